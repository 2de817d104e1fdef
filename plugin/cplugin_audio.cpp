// The audio thread's two calls. queueEvents keeps the block's MIDI events with their frames;
// render renders up to each event's frame, hands the event to the engine and goes
// on, so every event acts at its own sample and the output does not depend on how the host
// cuts its blocks. Before the first resume the engine drops events and writes silence.
#include <algorithm>

#include "plugin/cplugin.h"

namespace kv30 {

// Audio thread, before render of the same block. Only MIDI events count; null
// entries and other types are skipped, and only the three message bytes and deltaFrames are
// read. Should a block bring more events than the queue holds, the earliest of them act at
// once (at the block's first sample), in time order, to make room: nothing is dropped and no
// event overtakes an earlier one, only those earliest ones lose their exact frame. A lost
// note-off or pedal release would leave notes hanging, which costs a musician far more than a
// few early events.
void CPlugin::queueEvents(const vst::VstEvents* events) {
  if (events == nullptr) return;
  blockEvents.pushAll(
      events->numEvents,
      [events](int i, std::int32_t& frame, MidiMessage& message) {
        // The list is as long as numEvents says, whatever length the record declares.
        vst::VstEvent* const* list = events->events;
        const vst::VstEvent* event = list[i];
        if (event == nullptr || event->type != vst::kVstMidiType) return false;
        const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
        for (int b = 0; b < 3; ++b) message.data[b] = static_cast<unsigned char>(midi->midiData[b]);
        frame = midi->deltaFrames;
        return true;
      },
      [this](const MidiMessage& message) { engine->processEvents(&message, 1); });
}

// Audio thread: both outputs overwritten for any frame count. Events whose frame lies outside
// the block act at its nearest end (before its first or its last sample). A block without
// events is a single engine call.
void CPlugin::render(float** outputs, int sampleFrames) {
  if (outputs == nullptr || sampleFrames <= 0) return;  // the events wait for the next block
  float* left = outputs[0];
  float* right = outputs[1];
  if (left == nullptr || right == nullptr) {
    if (!blockEvents.empty()) engine->processEvents(blockEvents.frontMessages(), blockEvents.size());
    blockEvents.clear();
    for (int channel = 0; channel < kNumOutputs; ++channel) {
      if (outputs[channel] != nullptr) std::fill_n(outputs[channel], sampleFrames, 0.0f);
    }
    return;
  }
  const vst::VstInt32 lastFrame = sampleFrames - 1;
  vst::VstInt32 rendered = 0;
  while (!blockEvents.empty()) {
    const vst::VstInt32 at = std::clamp(blockEvents.frontFrame(), vst::VstInt32{0}, lastFrame);
    if (at > rendered) {
      engine->process(left + rendered, right + rendered, at - rendered);
      rendered = at;
    }
    // Every event acting at this frame, in order, in one hand-over.
    const int count = at == lastFrame ? blockEvents.size() : blockEvents.countUpTo(at);
    engine->processEvents(blockEvents.frontMessages(), count);
    blockEvents.popFront(count);
  }
  if (rendered < sampleFrames) engine->process(left + rendered, right + rendered, sampleFrames - rendered);
}

}  // namespace kv30
