// The pitch meter itself: synthetic tones with harmonics and decay must read back exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/pitch_meter.h"

namespace kv30::test {
namespace {

struct ToneCase {
  double sampleRate;
  double frequency;
  double expected;        // what the caller believes, up to ~20 % off
  double decayPerSecond;  // amplitude factor per second
};

TEST(PitchMeter, ReadsDecayingHarmonicTonesWithinATwentiethOfACent) {
  const ToneCase cases[] = {
      {44100.0, 40.6, 41.2, 0.5},       // lowest key, slightly off the expectation
      {44100.0, 2662.1, 2637.0, 0.01},  // highest key, fast decay, 16.6-sample period
      {48000.0, 440.0, 400.0, 1.0},     // 10 % below the expectation
      {192000.0, 261.63, 300.0, 0.2},   // 13 % above
  };
  for (const ToneCase& c : cases) {
    const auto count = static_cast<std::size_t>(0.25 * c.sampleRate);
    std::vector<float> tone(count);
    const double decay = std::pow(c.decayPerSecond, 1.0 / c.sampleRate);
    double level = 1.0;
    for (std::size_t n = 0; n < count; ++n) {
      const double phase = 2.0 * std::numbers::pi * c.frequency * static_cast<double>(n) / c.sampleRate;
      tone[n] = static_cast<float>(level *
                                   (std::sin(phase) + 0.5 * std::sin(2.0 * phase + 1.0) + 0.3 * std::sin(3.0 * phase)));
      level *= decay;
    }
    const double measured = measureFundamental(tone.data(), count, c.sampleRate, c.expected);
    EXPECT_NEAR(centsBetween(measured, c.frequency), 0.0, 0.05) << c.frequency << " Hz at " << c.sampleRate;
  }
}

TEST(PitchMeter, TooShortOrSilentSignalsReadZero) {
  std::vector<float> silence(10000, 0.0f);
  EXPECT_EQ(measureFundamental(silence.data(), silence.size(), 48000.0, 440.0), 0.0);
  EXPECT_EQ(measureFundamental(silence.data(), 100, 48000.0, 440.0), 0.0);  // under ten periods
}

}  // namespace
}  // namespace kv30::test
