// The audio thread's two calls, handed to the engine. Before the first resume the engine drops
// events and writes silence.
#include <algorithm>

#include "plugin/cplugin.h"

namespace kv30 {
namespace {

constexpr int kMessagesPerHandOver = 64;  // events are copied to the engine in slices of this

}  // namespace

// Audio thread. Only MIDI events count; null entries and other types are skipped, and only the
// three message bytes are read (deltaFrames is not: every event acts before the block).
vst::VstInt32 CPlugin::processEvents(vst::VstEvents* events) {
  if (events == nullptr) {
    engine->processEvents(nullptr, 0);  // still hands over pending parameters and options
    return 1;
  }
  MidiMessage messages[kMessagesPerHandOver];
  int count = 0;
  for (vst::VstInt32 i = 0; i < events->numEvents; ++i) {
    const vst::VstEvent* event = events->events[i];
    if (event == nullptr || event->type != vst::kVstMidiType) continue;
    const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
    for (int b = 0; b < 3; ++b) messages[count].data[b] = static_cast<unsigned char>(midi->midiData[b]);
    if (++count == kMessagesPerHandOver) {
      engine->processEvents(messages, count);
      count = 0;
    }
  }
  engine->processEvents(messages, count);
  return 1;
}

// Audio thread: both outputs overwritten for any frame count; inputs are never read.
void CPlugin::processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) {
  if (outputs == nullptr || sampleFrames <= 0) return;
  if (outputs[0] != nullptr && outputs[1] != nullptr) {
    engine->process(outputs[0], outputs[1], sampleFrames);
    return;
  }
  for (int channel = 0; channel < kNumOutputs; ++channel) {
    if (outputs[channel] != nullptr) std::fill_n(outputs[channel], sampleFrames, 0.0f);
  }
}

}  // namespace kv30
