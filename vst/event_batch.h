// The one way our hosts and faces hand MIDI to an instance: a batch of fixed capacity, laid
// out as the VstEvents list processEvents reads, filled with each message's offset in the
// coming run. A run that holds more events than a batch is cut at the first event that does
// not fit (the events of the run's first frame go over in further batches before it renders),
// so every event keeps its frame. Nothing here allocates: the audio thread may fill, hand over
// and clear a batch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vst/aeffect.h"

namespace vst {

template <int Capacity>
class MidiEventBatch {
  static_assert(Capacity >= 1);

 public:
  MidiEventBatch() {
    for (int i = 0; i < Capacity; ++i)
      list_.events[i] = reinterpret_cast<VstEvent*>(&midi_[static_cast<std::size_t>(i)]);
  }
  MidiEventBatch(const MidiEventBatch&) = delete;
  MidiEventBatch& operator=(const MidiEventBatch&) = delete;

  static constexpr int capacity() { return Capacity; }
  int size() const { return list_.numEvents; }
  bool empty() const { return list_.numEvents == 0; }
  bool full() const { return list_.numEvents == Capacity; }
  void clear() { list_.numEvents = 0; }

  // A three-byte message at `deltaFrames` into the run; false (nothing added) when full.
  bool add(std::int32_t deltaFrames, unsigned char status, unsigned char data1, unsigned char data2) {
    if (full()) return false;
    VstMidiEvent& event = midi_[static_cast<std::size_t>(list_.numEvents++)];
    event = VstMidiEvent{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    return true;
  }

  // The i-th event's offset into the run (0 <= i < size()).
  std::int32_t deltaFrames(int i) const { return midi_[static_cast<std::size_t>(i)].deltaFrames; }

  // The list as processEvents reads it (valid until the batch changes).
  VstEvents* list() { return reinterpret_cast<VstEvents*>(&list_); }

  // A run cut inside the batch: the first `count` events go to `handOver` (as a list), and the
  // rest stay, each `renderedFrames` earlier, for the stretch that starts where the cut is.
  template <class HandOver>
  void handOverFront(int count, std::int32_t renderedFrames, HandOver handOver) {
    const int total = list_.numEvents;
    count = count < 0 ? 0 : (count > total ? total : count);
    if (count > 0) {
      list_.numEvents = count;
      handOver(list());
    }
    for (int i = count; i < total; ++i) {
      VstMidiEvent& kept = midi_[static_cast<std::size_t>(i - count)];
      kept = midi_[static_cast<std::size_t>(i)];
      kept.deltaFrames -= renderedFrames;
    }
    list_.numEvents = total - count;
  }

 private:
  struct List {  // VstEvents with room for Capacity pointers
    VstInt32 numEvents = 0;
    VstIntPtr reserved = 0;
    VstEvent* events[Capacity];
  };
  std::array<VstMidiEvent, Capacity> midi_{};
  List list_{};
};

// The run-cutting rule every host loop and face follows. A run from `start` that would end at
// `end` meets `count` waiting events, `frameOf(i)` the frame of the i-th (ascending). It takes
// at most `capacity` of them: when more act inside it, it ends at the first frame that does not
// fit and takes the events before that frame. When even the run's first frame holds more than
// fit, `end == start`: a full batch goes over and the caller asks again before rendering.
struct RunCut {
  std::size_t events;  // how many of the waiting events go over now
  std::int64_t end;    // where the run ends
};
template <class FrameOf>
RunCut cutRun(FrameOf frameOf, std::size_t count, std::int64_t start, std::int64_t end, std::size_t capacity) {
  std::size_t inside = 0;
  while (inside < count && frameOf(inside) < end) ++inside;
  if (inside <= capacity) return {inside, end};
  const std::int64_t crowded = frameOf(capacity);
  if (crowded <= start) return {capacity, start};
  std::size_t before = capacity;
  while (before > 0 && frameOf(before - 1) >= crowded) --before;
  return {before, crowded};
}

}  // namespace vst
