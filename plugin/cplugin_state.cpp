// The instance's own state: the program's defaults, the options file and the engine built by
// resume. Called by the constructor, the destructor and resume in cplugin.cpp, and (the file
// write) after every option change.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <optional>

#include "engine/scala_tuning.h"
#include "options/options_file.h"
#include "options/options_location.h"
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
StoredOptions currentStoredOptions(const MidiLearnMap& map, const GlobalOptions& options, int editorScale) {
  StoredOptions stored;
  for (int i = 0; i < kNumParams; ++i) stored.controllers[static_cast<std::size_t>(i)] = map.get(i);
  stored.options = options;
  stored.editorScale = editorScale;
  return stored;
}

}  // namespace

void CPlugin::overrideOptionsFilePath(std::string path) { optionsPathOverride() = std::move(path); }

void CPlugin::fillProgramDefaults() {
  CPluginProgram& program = programs[0];
  std::memset(program.name, 0, sizeof program.name);
  const char* name = instrumentRow().defaultProgramName;
  std::memcpy(program.name, name, std::min(std::strlen(name), sizeof program.name - 1));
  for (int i = 0; i < kNumParams; ++i)
    program.values[i].store(kDefaultParameterValues[static_cast<std::size_t>(i)], std::memory_order_relaxed);
}

// The engine's learn map starts from the default controllers; a file overrides them and the
// options' defaults.
void CPlugin::loadOptionsFile(OptionsNaming naming) {
  OptionsFiles files{optionsPathOverride(), {}};
  if (files.primary.empty()) {
    const std::string module = modulePath();
    files = locateOptionsFiles(naming == OptionsNaming::AfterModule
                                   ? optionsPathForModule(module)
                                   : optionsPathForInstrument(module, instrumentRow().moduleBaseName));
  }
  optionsFilePath = files.primary;
  StoredOptions stored = currentStoredOptions(engine->midiLearn().map, options, editorScale.load());
  if (!readOptionsFile(optionsFilePath, kParameterNames, stored) &&
      (files.fallback.empty() || !readOptionsFile(files.fallback, kParameterNames, stored)))
    return;  // no file: defaults
  for (int i = 0; i < kNumParams; ++i) engine->midiLearn().map.set(i, stored.controllers[static_cast<std::size_t>(i)]);
  options = stored.options;
  editorScale.store(stored.editorScale);
  if (stored.scale.empty()) return;
  // A damaged scale falls back to the default tuning; the reason stays for the editor.
  const auto keys = readScalaKeyTuning(stored.scale, stored.keyboardMap);
  if (!keys.value) {
    tuningProblem_ =
        "The tuning in " + optionsFilePath + " was not read (" + keys.error + "); the default tuning plays";
    options[OptionId::Tuning] = kDefaultTuningType;
    return;
  }
  scaleText_ = stored.scale;
  mappingText_ = stored.keyboardMap;
  engine->requestKeyTuning(&*keys.value);  // taken by the first resume
}

// Editor thread: kept in the options file with the other settings of no program.
void CPlugin::setEditorScale(int percent) {
  editorScale.store(percent);
  saveOptionsFile();
}

bool CPlugin::buildEngine() {
  GlobalOptions current;
  {
    const std::lock_guard<std::mutex> reading(optionsLock);
    current = options;
  }
  return engine->resume(sampleRate_, current);  // a rate that is not positive keeps the last good one
}

void CPlugin::saveOptionsFile() {
  if (!persistOptions.load()) return;
  const std::lock_guard<std::mutex> writing(optionsLock);  // one writer at a time, whole options
  // The user's configuration folder may not exist yet; no other folder is ever created.
  if (const std::string user = userOptionsFolder(); !user.empty() && optionsFilePath.rfind(user, 0) == 0)
    createFolderFor(optionsFilePath);
  StoredOptions stored = currentStoredOptions(engine->midiLearn().map, options, editorScale.load());
  stored.scale = scaleText_;
  stored.keyboardMap = mappingText_;
  writeOptionsFile(optionsFilePath, kParameterNames, stored);  // an unwritable folder: skipped
}

}  // namespace kv30
