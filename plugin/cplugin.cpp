#include "plugin/cplugin.h"

#include <memory>

namespace kv30 {

// Host's loading thread. The engine exists from here on but has no buffers until resume.
CPlugin::CPlugin(Instrument instrument, OptionsNaming naming)
    : instrument(instrument), engine(std::make_unique<PianoEngine>(instrument)) {
  fillProgramDefaults();
  engine->setControllerSink(this);
  loadOptionsFile(naming);
  for (const OptionInfo& row : kOptions) liveOptions[static_cast<int>(row.id)].store(options[row.id]);
  createEditor();
}

// Host's closing thread. The options are saved first, then the editor goes; the engine and its
// buffers go with the members.
CPlugin::~CPlugin() {
  saveOptionsFile();
  destroyEditor();
}

// The engine and every state stay as they are.
void CPlugin::suspend() {}

// Builds the engine for the current sample rate and applies the program at once (no block can
// run meanwhile). When memory runs out the instance stays silent and drops events until a
// later resume succeeds.
void CPlugin::resume() {
  blockEvents.clear();  // events of a block before the switch-off belong to the old engine
  if (buildEngine()) applyProgram(Apply::Now);
}

}  // namespace kv30
