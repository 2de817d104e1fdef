// The instance's own state: program store, global options, MIDI learn map, velocity map,
// noise levels and the engine built by resume. Each step is called in order by the
// constructor, destructor or resume in cplugin.cpp.
#include "plugin/cplugin.h"

namespace kv30 {

void CPlugin::createProgramStore() { engineReady = false; }
void CPlugin::fillProgramDefaults() {}
void CPlugin::setOptionDefaults() { curProgram = 0; }
void CPlugin::setLearnDefaults() {}
void CPlugin::loadGlobalOptions() {}
void CPlugin::buildVelocityMapStep() {}
void CPlugin::applyNoiseLevelsStep() {}

void CPlugin::saveGlobalOptions() {}
void CPlugin::releaseEngine() {}
void CPlugin::releaseState() {}

void CPlugin::buildEngine() {
  engineReady = true;
  setProgram(curProgram);
}

}  // namespace kv30
