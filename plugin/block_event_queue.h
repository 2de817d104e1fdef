// The MIDI events of the coming audio block, each with the frame of the block it acts at.
// processEvents fills it and processReplacing drains it, both on the audio thread, so it needs
// no synchronisation. Fixed capacity, filled and drained without allocation.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "engine/piano_engine.h"

namespace kv30 {

class BlockEventQueue {
 public:
  // Events one block can hold. A host sends far fewer (a MIDI cable carries about 1000
  // messages a second, 85 in a 4096-frame block at 48 kHz); past this the earliest events act
  // at once, in time order (see pushAll).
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

  // Adds a host's list of `count` entries; `read(i, frame, message)` gives entry i and returns
  // false for one that is no MIDI event. It may be called several times for one entry. When
  // the waiting and arriving events do not all fit, the earliest of them (by frame, then by
  // arrival) go to `actNow(message)` at once, in that order, until the rest fit: whatever the
  // order of the list, no event acts before one that comes earlier in time (a note-off never
  // overtakes its note-on). Only an event earlier than one an earlier list already made act at
  // once comes after it. Without allocation: the selection works in rounds of at most
  // kCapacity events through a fixed heap.
  template <class Read, class ActNow>
  void pushAll(int count, const Read& read, const ActNow& actNow) {
    std::int32_t frame = 0;
    MidiMessage message;
    int arriving = 0;
    bool after = true;  // every arriving event at or after every waiting one, in order
    std::int32_t latest = empty() ? INT32_MIN : frames_[end_ - 1];
    for (int i = 0; i < count; ++i) {
      if (!read(i, frame, message)) continue;
      ++arriving;
      after = after && frame >= latest;
      latest = std::max(latest, frame);
    }
    int overflow = size() + arriving - kCapacity;
    if (overflow <= 0 || after) {
      // The front is then always the earliest of all: it may act at once as room is needed.
      for (int i = 0; i < count; ++i) {
        if (!read(i, frame, message)) continue;
        if (full()) {
          actNow(messages_[begin_]);
          popFront(1);
        }
        push(frame, message);
      }
      return;
    }
    // Keys of waiting events are negative (their place counted back from end_), so they come
    // before arriving ones of the same frame; arriving ones are their index in the list.
    const int waitingEnd = end_;
    bool anyActed = false;
    Key lastActed{};
    while (overflow > 0) {
      const int round = std::min(overflow, kCapacity);
      int held = 0;
      auto consider = [&](Key key) {
        if (anyActed && !(lastActed < key)) return;  // acted in an earlier round
        if (held < round) {
          heap_[held++] = key;
          std::push_heap(heap_, heap_ + held);
        } else if (key < heap_[0]) {
          std::pop_heap(heap_, heap_ + held);
          heap_[held - 1] = key;
          std::push_heap(heap_, heap_ + held);
        }
      };
      for (int at = begin_; at < end_; ++at) consider({frames_[at], at - waitingEnd});
      for (int i = 0; i < count; ++i)
        if (read(i, frame, message)) consider({frame, i});
      std::sort_heap(heap_, heap_ + held);
      for (int k = 0; k < held; ++k) {
        if (heap_[k].origin < 0) {  // always the front: waiting events leave in their order
          actNow(messages_[begin_]);
          ++begin_;
        } else {
          read(heap_[k].origin, frame, message);
          actNow(message);
        }
      }
      if (begin_ >= end_) clear();
      lastActed = heap_[held - 1];
      anyActed = true;
      overflow -= held;
    }
    for (int i = 0; i < count; ++i)
      if (read(i, frame, message) && (!anyActed || lastActed < Key{frame, i})) push(frame, message);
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
  struct Key {
    std::int32_t frame;
    std::int32_t origin;
    bool operator<(const Key& other) const {
      return frame != other.frame ? frame < other.frame : origin < other.origin;
    }
  };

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
  Key heap_[kCapacity] = {};  // pushAll's selection of the earliest events
  int begin_ = 0;             // first waiting event
  int end_ = 0;               // one past the last
};

}  // namespace kv30
