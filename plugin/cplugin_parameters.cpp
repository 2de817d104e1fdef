// Parameters, the one program, the global options and MIDI learn as the host and the editor
// reach them. Values are stored in the program (atomics: any thread may read them) and handed
// to the engine, which applies them on the audio thread between blocks.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/parameter_units.h"
#include "plugin/cplugin.h"

#include <optional>
#include <utility>

#include "engine/scala_tuning.h"
#include "options/options_file.h"

namespace kv30 {
namespace {

// Longest text written for a parameter: a name (at most 20 characters), "%f" of a value in
// 0..1 (8) or a value in its unit (at most 6). Hosts give at least this much room for parameter texts.
constexpr std::size_t kParameterTextBytes = 24;

void copyText(char* destination, const char* text, std::size_t size) { std::snprintf(destination, size, "%s", text); }

}  // namespace

// --- Host parameter and program requests ---

// Any thread: the host's edge, checked here once. Dropped before the first resume; NaN
// ignored; other values clamped to 0..1.
void CPlugin::setParameter(int index, float value) {
  if (!engine->engineReady()) return;
  if (const auto change = checkParameter(index, value)) storeParameter(*change, Apply::Pending);
}

void CPlugin::storeParameter(CheckedParameter change, Apply apply) {
  programs[0].values[change.index].store(change.value, std::memory_order_relaxed);
  if (apply == Apply::Now)
    engine->applyParameterNow(change);
  else
    engine->setParameter(change);
  editorParameterChanged(change.index);
}

// Audio thread: the engine has applied the change already. Only records it: the editor moves
// its control from its own thread.
void CPlugin::controllerChangedParameter(CheckedParameter change) {
  programs[0].values[change.index].store(change.value, std::memory_order_relaxed);
  editorParameterChanged(change.index);
}

float CPlugin::getParameter(int index) const {
  return validParameterIndex(index) ? programs[0].values[index].load(std::memory_order_relaxed) : 0.0f;
}

// Only program 0 is accepted: it is applied again.
void CPlugin::setProgram(int program) {
  if (!engine->engineReady() || program != 0) return;
  applyProgram(Apply::Pending);
}

// The program holds only values that passed a check (or the defaults).
void CPlugin::applyProgram(Apply apply) {
  for (const ParameterInfo& row : kParameters)
    storeParameter(CheckedParameter{row.index, programs[0].values[row.index].load(std::memory_order_relaxed)}, apply);
}

// A longer name is cut to the field's 23 characters. Any thread (the name is copied under
// programNameLock, never on the audio thread).
void CPlugin::setProgramName(const char* name) {
  const std::lock_guard<std::mutex> naming(programNameLock);
  copyText(programs[0].name, name, sizeof programs[0].name);
}

void CPlugin::getProgramName(char* name) {
  const std::lock_guard<std::mutex> naming(programNameLock);
  // A program called exactly "Init" reads as "Init" and its number counted from 1.
  if (std::strcmp(programs[0].name, "Init") == 0)
    std::snprintf(name, vst::kVstMaxProgNameLen, "Init %d", getProgram() + 1);
  else
    copyText(name, programs[0].name, vst::kVstMaxProgNameLen);
}

bool CPlugin::getProgramNameIndexed(int index, char* text) {
  if (index != 0) return false;
  const std::lock_guard<std::mutex> naming(programNameLock);
  copyText(text, programs[0].name, vst::kVstMaxProgNameLen);
  return true;
}

// The instrument's row says which texts it gives (parameterUnits): Classic keeps the texts its
// hosts have always stored, an empty label and "%f" of the value (0.500000); Refined shows the
// value the sound has, the number ("3.10", "-4.4", "On") with its unit as the label ("Hz",
// "dB"), as a VST2 host joins them. An index outside 0..15 gets empty texts.
void CPlugin::getParameterLabel(int index, char* label) {
  const char* text = "";
  if (validParameterIndex(index))
    text = instrumentInfo(instrument).parameterUnits ? parameterUnit(index).unit : parameterInfo(index).label;
  copyText(label, text, kParameterTextBytes);
}

void CPlugin::getParameterDisplay(int index, char* text) {
  if (!validParameterIndex(index)) {
    text[0] = '\0';
  } else if (!instrumentInfo(instrument).parameterUnits) {
    std::snprintf(text, kParameterTextBytes, "%f", static_cast<double>(getParameter(index)));
  } else {
    parameterValueText(index, getParameter(index), text, kParameterTextBytes, false);
  }
}

void CPlugin::getParameterName(int index, char* text) {
  copyText(text, validParameterIndex(index) ? parameterInfo(index).name : "", kParameterTextBytes);
}

// --- What the editor asks (PluginEditorInterface) ---

float CPlugin::getParameterValue(int index) { return getParameter(index); }
// GUI thread: the editor's edge, checked here once. The editor's moves reach the listener (a
// VST2 host as automation, what setParameterAutomated does without checking again), bracketed
// by the begin and end of the control's gesture. A value the instance would drop (before the
// first resume, NaN, no such parameter) is not reported either.
void CPlugin::setParameterValue(int index, float value) {
  if (!engine->engineReady()) return;
  const auto change = checkParameter(index, value);
  if (!change) return;
  storeParameter(*change, Apply::Pending);
  listener().parameterEdited(change->index, change->value);
}
void CPlugin::getParameterNameText(int index, char* text) { getParameterName(index, text); }
int CPlugin::getCurrentProgram() { return getProgram(); }
void CPlugin::setCurrentProgram(int program) { setProgram(program); }

int CPlugin::getOption(OptionId option) const {
  return liveOptions[static_cast<int>(option)].load(std::memory_order_relaxed);
}

// A value set here supersedes one the audio thread set before and has not had stored yet.
void CPlugin::storeOption(OptionId option, int value) {
  audioThreadOptions.fetch_and(~(1u << static_cast<int>(option)), std::memory_order_relaxed);
  options[option] = value;
  liveOptions[static_cast<int>(option)].store(value, std::memory_order_relaxed);
  if (option == OptionId::Tuning && !scaleText_.empty()) {  // a built-in tuning replaces the scale
    scaleText_.clear();
    mappingText_.clear();
    engine->requestKeyTuning(nullptr);
  }
  if (option == OptionId::Tuning) engine->stageTuning(value);
  engine->requestOption(option, value);
  editorOptionChanged(option);
}

// Editor thread: store, have the engine brought up to date between blocks, rewrite the file.
void CPlugin::setOption(OptionId option, int value) {
  {
    const std::lock_guard<std::mutex> storing(optionsLock);
    storeOption(option, value);
  }
  saveOptionsFile();
}

void CPlugin::setOptionOnAudioThread(OptionId option, int value) {
  liveOptions[static_cast<int>(option)].store(value, std::memory_order_relaxed);
  engine->requestOption(option, value);
  audioThreadOptions.fetch_or(1u << static_cast<int>(option), std::memory_order_release);
  editorOptionChanged(option);
}

bool CPlugin::storeAudioThreadOptions() {
  {
    const std::lock_guard<std::mutex> storing(optionsLock);
    std::uint32_t set = audioThreadOptions.exchange(0, std::memory_order_acquire);
    if (set == 0) return false;
    for (int bit = 0; set != 0; ++bit, set >>= 1)
      if (set & 1u) options[static_cast<OptionId>(bit)] = liveOptions[bit].load(std::memory_order_relaxed);
  }
  saveOptionsFile();
  return true;
}

int CPlugin::getLearnedController(int parameter) const { return engine->midiLearn().map.get(parameter); }
void CPlugin::clearLearnedController(int parameter) { engine->midiLearn().map.set(parameter, kNoController); }

void CPlugin::armLearn(int parameter) {
  if (validParameterIndex(parameter)) engine->midiLearn().arm(parameter);  // target stored, then armed
}

void CPlugin::cancelLearn() { engine->midiLearn().cancel(); }
bool CPlugin::isLearnArmed() const { return engine->midiLearn().learnArmed.load(std::memory_order_acquire); }

// --- Scala tunings ---

namespace {

// The scale's key tuning, or the reason it is refused.
std::optional<KeyTuning> scaleKeyTuning(const std::string& scale, const std::string& mapping, std::string& error) {
  if (scale.size() + mapping.size() > kMaxStoredTuningBytes) {
    error = "the scale and its mapping are too large to keep (more than 48 KiB)";
    return std::nullopt;
  }
  ScalaRead<KeyTuning> read = readScalaKeyTuning(scale, mapping);
  if (!read.value) error = std::move(read.error);
  return read.value;
}

}  // namespace

bool CPlugin::setScaleTuning(const std::string& scale, const std::string& mapping, std::string& error) {
  const std::optional<KeyTuning> keys = scaleKeyTuning(scale, mapping, error);
  if (!keys) return false;
  const int nearest = nearestTuningType(*keys);
  {
    const std::lock_guard<std::mutex> storing(optionsLock);
    audioThreadOptions.fetch_and(~(1u << static_cast<int>(OptionId::Tuning)), std::memory_order_relaxed);
    options[OptionId::Tuning] = nearest;
    liveOptions[static_cast<int>(OptionId::Tuning)].store(nearest, std::memory_order_relaxed);
    scaleText_ = scale;
    mappingText_ = mapping;
    engine->stageTuning(nearest, &*keys);
    engine->requestKeyTuning(&*keys);
    engine->requestTuning(nearest);
  }
  editorOptionChanged(OptionId::Tuning);
  saveOptionsFile();
  return true;
}

void CPlugin::clearScaleTuning() {
  {
    const std::lock_guard<std::mutex> storing(optionsLock);
    if (scaleText_.empty()) return;
    storeOption(OptionId::Tuning, options[OptionId::Tuning]);  // which drops the scale
  }
  saveOptionsFile();
}

std::string CPlugin::scaleTuningText() const {
  const std::lock_guard<std::mutex> reading(optionsLock);
  return scaleText_;
}

// --- Options kept in this instance only ---

bool CPlugin::setInstanceOption(int option, float value) {
  if (option < -1 || option >= kOptionCount) return false;
  if (option >= 0 && !std::isfinite(value)) return false;
  persistOptions.store(false);
  if (option < 0) return true;
  const double whole = std::nearbyint(static_cast<double>(value));
  const std::lock_guard<std::mutex> storing(optionsLock);
  storeOption(
      static_cast<OptionId>(option),
      static_cast<int>(std::fmax(std::numeric_limits<int>::min(), std::fmin(std::numeric_limits<int>::max(), whole))));
  return true;
}

}  // namespace kv30
