// The audio-thread operations of the voices, and a tuning rebuild after set-up, must not
// allocate.
#include <gtest/gtest.h>

#include <memory>

#include "engine/midi_learn.h"
#include "engine/voices.h"
#include "support/alloc_counter.h"
#include "support/standalone_voices.h"

namespace kv30 {
namespace {

// Strikes, sustains, releases and retunes the whole keyboard while an allocation counter runs, and
// expects the count to stay at zero. The owners, the first prepare, tuning and velocity map come
// before the counter starts, because that set-up may allocate and the playing that follows may
// not. The second test allocates on purpose, so a zero count cannot come from a counter that sees
// nothing.
TEST(VoiceAllocations, NoneWhilePlayingOrRebuildingTheTuning) {
  auto owner = std::make_unique<test::StandaloneVoices>();
  ClassicVoices* engine = &owner->voices;
  auto learn = std::make_unique<MidiLearn>();
  engine->prepare(48000.0f);
  engine->buildTuning(4);
  engine->resetForResume();
  KeyboardNoises* noises = &owner->noises;
  noises->buildVelocityMap(2);
  noises->reset(48000.0f);
  owner->values.releaseStep = 0.0001f;

  test::AllocationCounter counter;
  engine->startUndampedKeys();
  for (int key = kLowestKey; key <= kHighestKey; ++key) {
    const unsigned char on[3] = {0x90, static_cast<unsigned char>(key), 100};
    playEvent(decodeMidiEvent(on, noises->velocityMap(), 1.0f), *engine, *noises, false);
  }
  float sum = 0.0f;
  for (int n = 0; n < 2000; ++n) sum += engine->renderVoices(n == 0 ? 0.5f : 0.0f);
  engine->setSustainPedal(true);
  for (int key = kLowestKey; key <= kHighestKey; ++key) engine->noteOff(key);
  engine->setSustainPedal(false);
  engine->allNotesOff();
  for (int n = 0; n < 2000; ++n) sum += engine->renderVoices(0.0f);
  const unsigned char controller[3] = {0xB0, 7, 100};
  const MidiAction action = decodeMidiEvent(controller, noises->velocityMap(), 1.0f);
  // Arming first makes the next call handle a controller with a learn pending; the callback only
  // adds to the sum, so it allocates nothing itself.
  learn->arm(3);
  learn->handleController(action.controller, action.value, [&](int, float value) { sum += value; });
  engine->silenceAllVoices();
  engine->buildTuning(11);
  noises->buildVelocityMap(4);
  noises->applyNoiseLevels(1, 5);
  engine->prepare(48000.0f);  // same rate: buffers are kept
  engine->resetForResume();
  noises->reset(48000.0f);
  EXPECT_EQ(counter.count(), 0u);
  // Ties the rendered samples and the learned value to a checked result.
  EXPECT_NE(sum, 0.0f);
}

TEST(VoiceAllocations, CounterSeesAllocations) {
  test::AllocationCounter counter;
  auto block = std::make_unique<int[]>(16);
  EXPECT_GE(counter.count(), 1u);
}

}  // namespace
}  // namespace kv30
