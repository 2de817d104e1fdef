// MIDI learn across the editor and audio threads; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/midi_learn.h"

namespace kv30 {
namespace {

// The editor arms while the audio thread handles controllers: every armed target must be
// captured by the controller that follows, never a stale one.
TEST(MidiLearn, EditorArmsWhileTheAudioThreadCaptures) {
  MidiLearn learn;
  std::atomic<int> round{0};
  std::thread audio([&] {
    for (int r = 1; r <= 200; ++r) {
      while (round.load(std::memory_order_acquire) != r) std::this_thread::yield();
      while (learn.learnArmed.load(std::memory_order_acquire) == false) std::this_thread::yield();
      learn.handleController(20 + r % 40, 64, [](int, float) {});
      round.store(-r, std::memory_order_release);
    }
  });
  for (int r = 1; r <= 200; ++r) {
    const int target = r % kNumParams;
    learn.arm(target);
    round.store(r, std::memory_order_release);
    while (round.load(std::memory_order_acquire) != -r) std::this_thread::yield();
    ASSERT_EQ(learn.map.get(target), 20 + r % 40) << "round " << r;
  }
  audio.join();
}

}  // namespace
}  // namespace kv30
