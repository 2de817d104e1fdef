/*
 * Turns a host's block into stretches of rendering and keeps the parameters, options and name
 * readable as text. Within a run, beginRun resets the cursor `rendered_`, midiAt collects events,
 * parameterAt and optionAt render up to their frame before acting, and endRun renders the rest.
 * Waiting events are stored relative to `rendered_`, so they have to be handed over before the
 * cursor moves. Outside an active period parameter values are held in this object, and activate
 * replays them once the engine is built. Loading a state takes the same setters as a host's single
 * changes, so the same checks apply.
 */
#include "plugin/instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/parameter_units.h"
#include "options/options_file.h"
#include "plugin/cplugin.h"

namespace kv30 {

// The instance itself, no VST2 record: what the editor reports goes to the listener.
std::unique_ptr<PluginInstance> PluginInstance::create(Instrument instrument) {
  try {
    // The constructor is private, so std::make_unique could not reach it. If building the CPlugin
    // throws, `face` is destroyed with a null plugin_, which the destructor allows for.
    std::unique_ptr<PluginInstance> face(new PluginInstance);
    face->plugin_ = std::make_unique<CPlugin>(instrument, OptionsNaming::AfterInstrument);
    return face;
  } catch (...) {  // memory exhausted, or a set-up step failed: the host gets no instance
    return nullptr;
  }
}

PluginInstance::PluginInstance() = default;

PluginInstance::~PluginInstance() {
  if (plugin_ == nullptr) return;
  // Suspends first, so options set during the last runs are stored after processing has ended.
  deactivate();
  storeRunOptions();
}

void PluginInstance::setListener(InstanceListener* listener) { plugin_->setListener(listener); }

void PluginInstance::activate(double sampleRate, int maxFrames) {
  // A second activate without a deactivate between them suspends first, so resume never follows
  // resume directly.
  if (active_) deactivate();
  storeRunOptions();  // the engine is built from the stored options
  plugin_->setSampleRate(static_cast<float>(sampleRate));
  plugin_->setBlockSize(std::max(maxFrames, 1));
  plugin_->resume();
  // Has to be true before the loop: setParameter would otherwise put each value back among the
  // early ones, and the next line would then clear its flag and lose it.
  active_ = true;
  for (int i = 0; i < kNumParams; ++i) {
    if (earlyValueSet_[static_cast<std::size_t>(i)]) setParameter(i, earlyValues_[static_cast<std::size_t>(i)]);
    earlyValueSet_[static_cast<std::size_t>(i)] = false;
  }
}

void PluginInstance::deactivate() {
  if (!active_) return;
  plugin_->suspend();
  active_ = false;
}

// --- One run ---

void PluginInstance::beginRun(float* left, float* right, int frames) {
  left_ = left;
  right_ = right;
  // A negative length counts as an empty run. Events still waiting from an earlier run are
  // discarded below, because their offsets belonged to that run's cursor.
  frames_ = std::max(frames, 0);
  rendered_ = 0;
  waiting_.clear();
}

void PluginInstance::sendWaiting() {
  if (waiting_.empty()) return;
  plugin_->queueEvents(waiting_.list());
  waiting_.clear();
}

void PluginInstance::renderStretch(int frame) {
  // A frame already reached renders nothing, so several changes at one frame cost a single cut.
  // With 64 frames rendered, a call for frame 100 writes 36 frames starting at left_ + 64.
  if (frame <= rendered_) return;
  float* outputs[2] = {left_ + rendered_, right_ + rendered_};
  plugin_->render(outputs, frame - rendered_);
  rendered_ = frame;
}

void PluginInstance::renderTo(int frame) {
  sendWaiting();
  renderStretch(frame);
}

void PluginInstance::midiAt(int frame, const unsigned char message[3]) {
  // An event behind the cursor moves up to it, since those frames are already written. In a run of
  // 512 frames with 100 rendered, frame 40 becomes 100 and frame 600 becomes 511.
  frame = std::clamp(frame, rendered_, std::max(frames_ - 1, 0));
  // A full batch meets the run-cutting rule with this event: the events before the first frame
  // that does not fit go over and render up to it, those at that frame wait with this one, so
  // every event keeps its frame. A full batch at the stretch's first frame goes over at once.
  while (waiting_.full()) {
    // Numbers the waiting events and then the new one as a single sequence, with offsets turned
    // back into frames of the run, so the cut is decided on one scale.
    const auto frameOf = [&](std::size_t i) -> std::int64_t {
      return i < static_cast<std::size_t>(waiting_.size()) ? rendered_ + waiting_.deltaFrames(static_cast<int>(i))
                                                           : frame;
    };
    const vst::RunCut cut = vst::cutRun(frameOf, static_cast<std::size_t>(waiting_.size()) + 1, rendered_,
                                        std::max(frames_, frame + 1), static_cast<std::size_t>(waiting_.capacity()));
    // For example, with nothing rendered yet, 500 events at frame 10, 12 at frame 20 and the new
    // one at 20, the 500 go over, 20 frames are rendered and the 12 wait on at offset 0. The
    // handover uses the old `rendered_`, so it comes before renderStretch moves it.
    const int end = static_cast<int>(cut.end);
    waiting_.handOverFront(static_cast<int>(cut.events), end - rendered_,
                           [this](vst::VstEvents* list) { plugin_->queueEvents(list); });
    renderStretch(end);
  }
  // The loop may have moved the cursor, so the offset is taken only here.
  waiting_.add(frame - rendered_, message[0], message[1], message[2]);
}

// The instance applies a value at the start of the next stretch it renders, so the run is cut
// at the change.
void PluginInstance::parameterAt(int frame, int index, float value) {
  frame = std::clamp(frame, rendered_, std::max(frames_ - 1, 0));
  // Events collected so far go over first; otherwise they would be rendered late, after the new
  // value had taken effect.
  renderTo(frame);
  plugin_->setParameter(index, value);
}

void PluginInstance::optionAt(int frame, OptionId id, int value) {
  frame = std::clamp(frame, rendered_, std::max(frames_ - 1, 0));
  renderTo(frame);
  plugin_->setOptionOnAudioThread(id, value);
}

PluginEditorInterface& PluginInstance::editorInterface() const { return *plugin_; }

bool PluginInstance::storeRunOptions() { return plugin_->storeAudioThreadOptions(); }

bool PluginInstance::tuningNeedsDesign() const { return plugin_->tuningNeedsDesign(); }

void PluginInstance::designTuning(int tuning) { plugin_->designTuning(tuning); }

void PluginInstance::endRun() {
  // Covers whatever follows the last cut, or the whole run if nothing cut it.
  renderTo(frames_);
  sendWaiting();  // a run without frames: the events wait for the next one
}

// --- Parameters ---

float PluginInstance::parameter(int index) const {
  // A held value hides the program's own, so a host that sets a parameter while inactive reads
  // back what it wrote.
  if (validParameterIndex(index) && earlyValueSet_[static_cast<std::size_t>(index)])
    return earlyValues_[static_cast<std::size_t>(index)];
  return plugin_->getParameter(index);
}

void PluginInstance::setParameter(int index, float value) {
  // While inactive the last value set wins. A bad index or a value that is not finite is not held
  // but passed on to CPlugin, whose own check decides.
  if (!active_ && validParameterIndex(index) && std::isfinite(value)) {
    earlyValues_[static_cast<std::size_t>(index)] = std::clamp(value, 0.0f, 1.0f);
    earlyValueSet_[static_cast<std::size_t>(index)] = true;
    return;
  }
  plugin_->setParameter(index, value);
}

// The editor's readout of the row, in its unit ("-4.4 dB", "3.10 Hz", "On").
void PluginInstance::parameterText(int index, float value, char* text, std::size_t size) {
  parameterValueText(index, value, text, size);
}

bool PluginInstance::parameterFromText(int index, const char* text, float& value) {
  return parameterValueFromText(index, text, value);
}

// --- Options and program name ---

int PluginInstance::option(OptionId id) const { return plugin_->getOption(id); }

void PluginInstance::setOption(OptionId id, int value) { plugin_->setOption(id, value); }

bool PluginInstance::setInstanceOption(int option, double value) {
  return plugin_->setInstanceOption(option, static_cast<float>(value));
}

void PluginInstance::programName(char* text, std::size_t size) {
  // The name is fetched into a buffer of the full VST2 length because getProgramName takes no
  // size; the caller's may be smaller and gets a cut copy.
  char name[vst::kVstMaxProgNameLen + 1] = {};
  plugin_->getProgramName(name);
  std::snprintf(text, size, "%s", name);
}

void PluginInstance::setProgramName(const char* text) {
  char name[kProgramNameSize] = {};
  std::snprintf(name, sizeof name, "%s", text);
  plugin_->setProgramName(name);
}

// --- State ---

namespace {
constexpr char kProgramKey[] = "Program";
}

std::string PluginInstance::stateText() const {
  plugin_->storeAudioThreadOptions();
  std::string text;
  char line[96];
  for (const ParameterInfo& row : kParameters) {
    // Nine significant digits bring a float back exactly when it is read again; 0.1f is written as
    // 0.100000001.
    std::snprintf(line, sizeof line, "%s=%.9g\n", row.name, static_cast<double>(parameter(row.index)));
    text += line;
  }
  for (const OptionInfo& row : kOptions) text += std::string(row.key) + "=" + std::to_string(option(row.id)) + "\n";
  // This is the name as displayed: a program called "Init" is saved with its number, and loading
  // makes that text the literal name.
  char name[vst::kVstMaxProgNameLen + 1] = {};
  plugin_->getProgramName(name);
  return text + kProgramKey + "=" + name + "\n";
}

PluginInstance::StateValues PluginInstance::readStateText(const std::string& text) {
  StateValues state;
  if (text.size() > kMaxStateBytes) return state;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its newline.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Only the first equals sign separates, so a program name may contain more of them:
    // "Program=A=B" gives the name "A=B".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const char* value = line.c_str() + equals + 1;
    char* after = nullptr;
    if (key == kProgramKey) {
      state.programName = value;
      state.known = true;
      continue;
    }
    for (const ParameterInfo& row : kParameters) {
      if (key != row.name) continue;
      state.known = true;
      const float number = std::strtof(value, &after);
      // `after` equal to `value` means no number was found. Such a line leaves an earlier good
      // value in place, and text behind a number is ignored. The range is not checked here: 1.5
      // stays 1.5 until setParameter clamps it.
      if (after != value && std::isfinite(number)) state.parameters[static_cast<std::size_t>(row.index)] = number;
    }
    for (const OptionInfo& row : kOptions) {
      if (key != row.key) continue;
      state.known = true;
      // Our own texts hold values in the option's range only: anything else (a number beyond
      // 32 bits too) is refused and the instance keeps its own.
      const std::optional<int> number = readLeadingInteger(value);
      if (number && *number >= 1 && *number <= optionMaximum(row.id))
        state.options[static_cast<std::size_t>(row.id)] = *number;
    }
  }
  return state;
}

bool PluginInstance::loadStateText(const std::string& text, bool withParameters) {
  const StateValues state = readStateText(text);
  if (state.programName) setProgramName(state.programName->c_str());
  // Before activation these values are held like any other early ones and reach the engine in
  // activate.
  for (int i = 0; withParameters && i < kNumParams; ++i)
    if (const auto& value = state.parameters[static_cast<std::size_t>(i)]) setParameter(i, *value);
  // Options that already have the value are skipped for two reasons: setOption may rewrite the
  // options file each time, and setting the tuning, even to its present value, drops a loaded
  // Scala scale.
  for (const OptionInfo& row : kOptions)
    if (const auto& value = state.options[static_cast<std::size_t>(row.id)]; value && *value != option(row.id))
      setOption(row.id, *value);
  // A recognised key is enough, even if its value was refused and nothing changed.
  return state.known;
}

// --- Editor ---

CPluginEditor* PluginInstance::editorView() const { return plugin_->editorView(); }
bool PluginInstance::openEditor(void* parent) { return plugin_->openEditor(parent); }
void PluginInstance::closeEditor() { plugin_->closeEditor(); }
void PluginInstance::idleEditor() { plugin_->idleEditor(); }
bool PluginInstance::openEditorOffscreen() { return plugin_->openEditorOffscreen(0); }
bool PluginInstance::snapshotEditor(const char* path) { return plugin_->snapshotEditor(path); }
bool PluginInstance::editorSize(int& width, int& height) { return plugin_->editorSize(width, height); }

void PluginInstance::setEditorHostScale(double factor) {
  // The editor takes whole percent, so 1.5 becomes 150. Rounding matters because 1.15 * 100.0
  // falls just below 115 and would be truncated to 114. Zero, negative and non-finite factors
  // become 0.
  plugin_->setEditorHostScale(std::isfinite(factor) && factor > 0.0 ? static_cast<int>(std::lround(factor * 100.0))
                                                                    : 0);
}

}  // namespace kv30
