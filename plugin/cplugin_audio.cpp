// The audio thread's two calls. Until the engine is hooked in, the instrument is silent.
#include "plugin/cplugin.h"

#include <algorithm>

namespace kv30 {

vst::VstInt32 CPlugin::processEvents(vst::VstEvents* events) { return 1; }

void CPlugin::processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) {
  if (outputs == nullptr || sampleFrames <= 0) return;
  for (int channel = 0; channel < kNumOutputs; ++channel) {
    if (outputs[channel] != nullptr) std::fill_n(outputs[channel], sampleFrames, 0.0f);
  }
}

}  // namespace kv30
