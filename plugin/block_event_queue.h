// The MIDI events of the coming audio block, each with the frame of the block it acts at.
// processEvents fills it and processReplacing drains it, both on the audio thread, so it needs
// no synchronisation. Fixed capacity, filled and drained without allocation.
#pragma once

#include <cstdint>

#include "engine/piano_engine.h"

namespace kv30 {

class BlockEventQueue {
 public:
  // Events one block can hold. A host sends far fewer (a MIDI cable carries about 1000
  // messages a second, 85 in a 4096-frame block at 48 kHz); past this the plug-in lets the
  // earliest waiting event act at once (see CPlugin::processEvents).
  static constexpr int kCapacity = 1024;

  bool empty() const { return begin_ == end_; }
  bool full() const { return end_ - begin_ == kCapacity; }
  int size() const { return end_ - begin_; }

  // Adds an event at `frame` (frames from the block's start; any value, the reader clamps it)
  // after every waiting event at the same or an earlier frame, so events keep their order
  // within a frame and across several lists of one block. False when full.
  bool push(std::int32_t frame, const MidiMessage& message) {
    if (full()) return false;
    if (end_ == kCapacity) compact();
    int at = end_;
    while (at > begin_ && frames_[at - 1] > frame) {  // hosts send in order: usually no step
      frames_[at] = frames_[at - 1];
      messages_[at] = messages_[at - 1];
      --at;
    }
    frames_[at] = frame;
    messages_[at] = message;
    ++end_;
    return true;
  }

  // The earliest waiting event and those after it; valid while not empty.
  std::int32_t frontFrame() const { return frames_[begin_]; }
  const MidiMessage* frontMessages() const { return &messages_[begin_]; }
  // How many waiting events, from the front, have a frame at or below `frame`.
  int countUpTo(std::int32_t frame) const {
    int count = 0;
    while (begin_ + count < end_ && frames_[begin_ + count] <= frame) ++count;
    return count;
  }
  void popFront(int count) {
    begin_ += count;
    if (begin_ >= end_) clear();
  }
  void clear() { begin_ = end_ = 0; }

 private:
  // Moves the waiting events to the start of the arrays (only when the tail is reached).
  void compact() {
    const int count = size();
    for (int i = 0; i < count; ++i) {
      frames_[i] = frames_[begin_ + i];
      messages_[i] = messages_[begin_ + i];
    }
    begin_ = 0;
    end_ = count;
  }

  std::int32_t frames_[kCapacity] = {};
  MidiMessage messages_[kCapacity] = {};
  int begin_ = 0;  // first waiting event
  int end_ = 0;    // one past the last
};

}  // namespace kv30
