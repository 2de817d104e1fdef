// Pitch of struck keys: every string must sound at its key's table frequency at any rate.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "engine/voices.h"
#include "support/pitch_meter.h"
#include "support/standalone_voices.h"

namespace kv30 {
namespace {

// Three cents is a ratio of about 1.0017, or some 0.76 Hz at 440 Hz.
constexpr double kToleranceCents = 3.0;

// Returns the owner because the voices live inside it; the local pointer only borrows them. A
// modelDecay of 1 leaves each key's own decay unscaled.
std::unique_ptr<test::StandaloneVoices> resumedEngine(float sampleRate, int tuningType) {
  auto owner = std::make_unique<test::StandaloneVoices>();
  ClassicVoices* engine = &owner->voices;
  engine->prepare(sampleRate);
  engine->buildTuning(tuningType);
  engine->resetForResume();
  owner->values.modelDecay = 1.0f;
  return owner;
}

// Strikes `key`, lets the excitation finish, then records stringA's delayed signal (the
// excitation itself plays slightly off the string's pitch).
double measuredCents(ClassicVoices& engine, int key) {
  const float rate = engine.sampleRate();
  engine.noteOn(key, 100);
  while (engine.key(key).exciter.playing()) engine.renderVoices(0.0f);
  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  EXPECT_TRUE(engine.stringState(key, StringSide::kFirst).gateOpen()) << "key " << key << " does not ring";
  const double expected = engine.tuning().frequency[key];
  const double period = rate / expected;
  // Records a tenth of a second or twelve periods, whichever is longer. At 48 kHz a 440 Hz string
  // gets 4800 samples, but a 40 Hz string, with a period of 1200, needs 14400.
  const auto count = static_cast<std::size_t>(std::max(0.1 * rate, 12.0 * period));
  std::vector<float> recorded(count);
  for (float& sample : recorded) {
    engine.renderVoices(0.0f);
    sample = engine.stringState(key, StringSide::kFirst).lastOutput;
  }
  // Stops this key so that it does not ring on into the next measurement.
  engine.silenceAllVoices();
  return test::centsBetween(test::measureFundamental(recorded.data(), count, rate, expected), expected);
}

struct PitchCase {
  float sampleRate;
  int tuningType;
  int keyStride;  // every key from 28 up to 100 in these steps, and key 100
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PitchCase.
void PrintTo(const PitchCase& c, std::ostream* os) { *os << c.sampleRate << " Hz, tuning " << c.tuningType; }

class VoicePitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(VoicePitch, StruckKeysSoundAtTheirTableFrequency) {
  const PitchCase c = GetParam();
  auto engine = resumedEngine(c.sampleRate, c.tuningType);
  // The bound lets the last step overshoot and be clamped to the top key. With a stride of 5 the
  // keys run 28 to 98, then 103 becomes 100; with a stride of 8 the loop lands on 100 and does not
  // repeat it.
  for (int key = kLowestKey; key <= kHighestKey + c.keyStride - 1; key += c.keyStride) {
    const int k = key > kHighestKey ? kHighestKey : key;
    EXPECT_NEAR(measuredCents(engine->voices, k), 0.0, kToleranceCents) << "key " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, VoicePitch,
                         ::testing::Values(PitchCase{44100.0f, 4, 1}, PitchCase{48000.0f, 4, 1},
                                           PitchCase{48000.0f, 11, 5}, PitchCase{96000.0f, 1, 6},
                                           PitchCase{192000.0f, 4, 8}),
                         [](const auto& info) {
                           // The rate alone would not be unique, since 48000 appears with two
                           // tunings.
                           return std::to_string(static_cast<int>(info.param.sampleRate)) + "Hz_tuning" +
                                  std::to_string(info.param.tuningType);
                         });

}  // namespace
}  // namespace kv30
