// Pitch of struck keys: every string must sound at its key's table frequency at any rate.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/voices.h"
#include "support/pitch_meter.h"

namespace kv30 {
namespace {

constexpr double kToleranceCents = 3.0;

std::unique_ptr<VoiceEngine> resumedEngine(float sampleRate, int tuningType) {
  auto engine = std::make_unique<VoiceEngine>();
  engine->prepare(sampleRate);
  engine->buildTuning(tuningType);
  engine->resetForResume();
  engine->buildVelocityMap(2);
  engine->modelDecay = 1.0f;
  return engine;
}

// Strikes `key`, lets the excitation finish, then records stringA's delayed signal. A one-sample
// kick through the sympathetic input makes the string ring whatever the sample content is.
double measuredCents(VoiceEngine& engine, int key) {
  const float rate = engine.sampleRate;
  engine.noteOn(key, 100);
  engine.renderVoices(0.5f);
  while (engine.exciter[key].playing()) engine.renderVoices(0.0f);
  const double expected = engine.tuning.frequency[key];
  const double period = rate / expected;
  const auto count = static_cast<std::size_t>(std::max(0.25 * rate, 12.0 * period));
  std::vector<float> recorded(count);
  for (float& sample : recorded) {
    engine.renderVoices(0.0f);
    sample = engine.stringA[key].lastOutput;
  }
  engine.silenceAllVoices();
  return test::centsBetween(test::measureFundamental(recorded.data(), count, rate, expected), expected);
}

struct PitchCase {
  float sampleRate;
  int firstKey;
  int lastKey;
  int keyStride;
};

class VoicePitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(VoicePitch, StruckKeysSoundAtTheirTableFrequency) {
  const PitchCase c = GetParam();
  for (int tuningType : {4, 11}) {
    auto engine = resumedEngine(c.sampleRate, tuningType);
    for (int key = c.firstKey; key <= c.lastKey; key += c.keyStride) {
      const double cents = measuredCents(*engine, key);
      EXPECT_NEAR(cents, 0.0, kToleranceCents) << "key " << key << " type " << tuningType;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, VoicePitch,
                         ::testing::Values(PitchCase{44100.0f, kLowestKey, kHighestKey, 1},
                                           PitchCase{48000.0f, kLowestKey, kHighestKey, 1},
                                           PitchCase{96000.0f, kLowestKey, kHighestKey, 6},
                                           PitchCase{192000.0f, kLowestKey, kHighestKey, 8}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.sampleRate)); });

}  // namespace
}  // namespace kv30
