// The instance's own state: program store, global options, MIDI learn, the options file and
// the engine built by resume. Each step is called in order by the constructor, destructor or
// resume in cplugin.cpp, on the host's main thread.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "options/options_file.h"
#include "plugin/cplugin.h"
#include "plugin/entry.h"

namespace kv30 {
namespace {

// Set by tests and tools before any instance exists; read only while constructing one.
std::string& optionsPathOverride() {
  static std::string path;
  return path;
}

// What the options file holds, taken from the instance's learn map and options.
StoredOptions currentStoredOptions(const MidiLearnMap& map, const GlobalOptions& options) {
  StoredOptions stored;
  for (int i = 0; i < kNumParams; ++i) stored.controllers[static_cast<std::size_t>(i)] = map.get(i);
  stored.options = options;
  return stored;
}

}  // namespace

void CPlugin::overrideOptionsFilePath(std::string path) { optionsPathOverride() = std::move(path); }

void CPlugin::createProgramStore() { engineReady = false; }  // the store is a member array

void CPlugin::fillProgramDefaults() {
  CPluginProgram& program = programs[0];
  std::memset(program.name, 0, sizeof program.name);
  std::memcpy(program.name, kDefaultProgramName, sizeof kDefaultProgramName);
  for (int i = 0; i < kNumParams; ++i) program.values[i].store(kDefaultParameterValues[static_cast<std::size_t>(i)], std::memory_order_relaxed);
}

void CPlugin::setOptionDefaults() {
  options = GlobalOptions{};
  curProgram = 0;
}

// The engine holds the learn map (default controllers 7, 46 and 1), learnArmed false and
// learnTarget -1. Its pedal-noise generator starts from the same fixed seed in every
// instance, so a render is repeatable and the host's own rand() is never touched. No buffer
// exists until resume.
void CPlugin::setLearnDefaults() {
  engine = std::make_unique<PianoEngine>();
  engine->setControllerSink(this);
}

void CPlugin::loadGlobalOptions() {
  optionsFilePath = optionsPathOverride().empty() ? optionsPathForModule(modulePath()) : optionsPathOverride();
  StoredOptions stored = currentStoredOptions(engine->midiLearn().map, options);
  if (!readOptionsFile(optionsFilePath, kParameterNames, stored)) return;  // no file: defaults
  for (int i = 0; i < kNumParams; ++i) engine->midiLearn().map.set(i, stored.controllers[static_cast<std::size_t>(i)]);
  options = stored.options;
}

// Steps 9 and 10: the engine builds the velocity map from `options.dynamics` and sets the key
// and pedal noise gains from the two levels whenever resume builds it (the only time notes can
// sound); a level outside 1..5 keeps the 0 dB gains (1.5 and 28). Nothing to do before that.
void CPlugin::buildVelocityMapStep() {}
void CPlugin::applyNoiseLevelsStep() {}

void CPlugin::saveGlobalOptions() { writeGlobalOptions(); }

void CPlugin::releaseEngine() { engine.reset(); }

void CPlugin::releaseState() {
  engine.reset();
  optionsFilePath.clear();
}

void CPlugin::buildEngine() {
  GlobalOptions current;
  {
    const std::lock_guard<std::mutex> reading(optionsLock);
    current = options;
  }
  engine->resume(getSampleRate(), current);  // a rate that is not positive keeps the last good one
  engineReady.store(true, std::memory_order_release);
  // setProgram(curProgram), applied at once: no block can be running during resume.
  applyProgram(Apply::Now);
}

void CPlugin::writeGlobalOptions() {
  if (!persistOptions.load()) return;
  const std::lock_guard<std::mutex> writing(optionsLock);  // one writer at a time, whole options
  writeOptionsFile(optionsFilePath, kParameterNames, currentStoredOptions(engine->midiLearn().map, options));  // an unwritable folder: skipped
}

}  // namespace kv30
