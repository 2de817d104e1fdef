// MIDI controller assignment of the parameters and learning of new assignments.
//
// Threads: the editor (GUI thread) arms learning, cancels it and edits the map; the audio
// thread captures and maps controllers while handling events. Every shared value is a single
// atomic word. The editor stores learnTarget before it sets learnArmed (release); the audio
// thread reads learnArmed with acquire, so it always sees the target that was armed.
#pragma once

#include <atomic>

#include "engine/excitation.h"  // kInverse127
#include "engine/parameters.h"

namespace kv30 {

inline constexpr int kNoController = 0;  // a map entry below 1 means no controller

// True for controller numbers the note handling consumes or ignores (bank select, sustain
// pedal, all-sound-off, reset-all, all-notes-off): they are never captured nor mapped.
inline bool controllerReservedForNotes(int controller) {
  return controller == 0 || controller == 64 || controller == 120 || controller == 121 || controller == 123;
}

struct MidiLearnMap {
  std::atomic<int> controller[kNumParams];  // per parameter index; < 1 = none

  MidiLearnMap() { setDefaults(); }
  MidiLearnMap(const MidiLearnMap&) = delete;
  MidiLearnMap& operator=(const MidiLearnMap&) = delete;

  // Any thread. Each parameter's default controller from its row.
  void setDefaults() {
    for (int i = 0; i < kNumParams; ++i)
      controller[i].store(parameterInfo(i).defaultController, std::memory_order_relaxed);
  }
  // Index outside 0..15 reads as no controller.
  int get(int index) const {
    if (index < 0 || index >= kNumParams) return kNoController;
    return controller[index].load(std::memory_order_relaxed);
  }
  // Index outside 0..15 is ignored.
  void set(int index, int controllerNumber) {
    if (index < 0 || index >= kNumParams) return;
    controller[index].store(controllerNumber, std::memory_order_relaxed);
  }
};

struct MidiLearn {
  MidiLearnMap map;
  std::atomic<bool> learnArmed{false};
  std::atomic<int> learnTarget{-1};  // parameter index 0..15 receiving the next capture

  // Editor thread: the next eligible controller becomes parameter `target`'s controller.
  void arm(int target) {
    learnTarget.store(target, std::memory_order_relaxed);
    learnArmed.store(true, std::memory_order_release);
  }
  // Editor thread.
  void cancel() { learnArmed.store(false, std::memory_order_release); }

  // Audio thread, for a controller message with number c and value d (bytes 0..255). Captures
  // c when armed (a target outside 0..15 ends learning without writing), then calls
  // setParameter(index, d / 127) for every parameter mapped to c, in index order. Reserved
  // numbers are neither captured nor mapped. Returns the number of parameters set.
  template <typename SetParameter>
  int handleController(int c, int d, SetParameter&& setParameter) {
    if (controllerReservedForNotes(c) || c < 1) return 0;
    if (learnArmed.load(std::memory_order_acquire)) {
      const int target = learnTarget.load(std::memory_order_relaxed);
      // Only the thread that turns learning off writes, so a cancel in between wins.
      bool armed = true;
      if (learnArmed.compare_exchange_strong(armed, false, std::memory_order_acq_rel)) map.set(target, c);
    }
    const float value = static_cast<float>(d) * kInverse127;
    int set = 0;
    for (int j = 0; j < kNumParams; ++j) {
      if (map.get(j) == c) {
        setParameter(j, value);
        ++set;
      }
    }
    return set;
  }
};

}  // namespace kv30
