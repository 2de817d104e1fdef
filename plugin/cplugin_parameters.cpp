// Parameters and programs: the host's view of the sixteen values and the one program.
#include "plugin/cplugin.h"

namespace kv30 {

void CPlugin::setParameter(vst::VstInt32 index, float value) {}
float CPlugin::getParameter(vst::VstInt32 index) { return 0.0f; }
vst::VstInt32 CPlugin::getProgram() { return curProgram; }
void CPlugin::setProgram(vst::VstInt32 program) {}
void CPlugin::setProgramName(char* name) {}
void CPlugin::getProgramName(char* name) { name[0] = '\0'; }
void CPlugin::getParameterLabel(vst::VstInt32 index, char* label) { label[0] = '\0'; }
void CPlugin::getParameterDisplay(vst::VstInt32 index, char* text) { text[0] = '\0'; }
void CPlugin::getParameterName(vst::VstInt32 index, char* text) { text[0] = '\0'; }
bool CPlugin::getProgramNameIndexed(vst::VstInt32 category, vst::VstInt32 index, char* text) {
  return false;
}

}  // namespace kv30
