#include "resources/samples/excitation_data.h"
#include "resources/samples/zone_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

namespace kv30::samples {
namespace {

std::span<const float> zoneSamples(int zone) {
  return {kExcitationSamples + zoneOffset(zone), static_cast<size_t>(kZoneLayouts[zone].length)};
}

float peakOf(std::span<const float> s) {
  float peak = 0.0f;
  for (float x : s) peak = std::fabs(x) > peak ? std::fabs(x) : peak;
  return peak;
}

// Level a zone ends at: the peak of its last 64 samples, relative to full scale.
float endLevelOf(std::span<const float> s) { return peakOf(s.last(64)); }

// Amplitude of one frequency over a stretch of samples: a Hann-windowed Goertzel filter.
double amplitudeAt(std::span<const float> s, double frequency, double rate) {
  const double w = 2.0 * M_PI * frequency / rate;
  const double coefficient = 2.0 * std::cos(w);
  const double count = static_cast<double>(s.size());
  double s1 = 0.0, s2 = 0.0;
  for (size_t n = 0; n < s.size(); ++n) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(n) / count);
    const double s0 = hann * s[n] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 4.0 * std::sqrt(power > 0.0 ? power : 0.0) / count;
}

double rootFrequency(int zone) { return 440.0 * std::pow(2.0, (kZoneLayouts[zone].rootKey - 69) / 12.0); }

TEST(SampleZones, LayoutMatchesTheZoneTable) {
  struct Row {
    int length, rate, rootKey;
  };
  const Row expected[kZoneCount] = {
      {19574, 44100, 27}, {13343, 44100, 35}, {8994, 44100, 42}, {7081, 44100, 46}, {5929, 44100, 50},
      {2496, 44100, 53},  {3418, 44100, 57},  {2695, 44100, 60}, {3126, 44100, 63}, {2283, 44100, 65},
      {1969, 44100, 68},  {1186, 44100, 72},  {1518, 44100, 76}, {988, 44100, 80},  {876, 44100, 82},
      {744, 44100, 85},   {558, 44100, 88},   {512, 44100, 91},  {404, 44100, 95},  {344, 44100, 97},
      {7895, 16000, 0},   {8800, 16000, 1},   {4802, 16000, 2},  {3097, 16000, 3},
  };
  for (int zone = 0; zone < kZoneCount; ++zone) {
    SCOPED_TRACE(zone);
    EXPECT_EQ(kZoneLayouts[zone].length, expected[zone].length);
    EXPECT_EQ(kZoneLayouts[zone].rate, static_cast<float>(expected[zone].rate));
    EXPECT_EQ(kZoneLayouts[zone].rootKey, expected[zone].rootKey);
  }
  EXPECT_EQ(zoneOffset(kZoneCount), 102632);
  EXPECT_EQ(zoneOffset(20), 78038);  // the noises follow the 20 key zones
}

TEST(SampleZones, EverySampleIsFiniteAndWithinFullScale) {
  for (int n = 0; n < kExcitationSampleCount; ++n) {
    ASSERT_TRUE(std::isfinite(kExcitationSamples[n])) << "sample " << n;
    ASSERT_LE(std::fabs(kExcitationSamples[n]), 1.0f) << "sample " << n;
  }
}

// The strings get a strong, full excitation: loud, and still sounding at the zone's end so that
// the player's linear fade (not the recording) takes it to silence.
TEST(SampleZones, KeyZonesPeakHighAndEndFirm) {
  for (int zone = 0; zone < kKeyZoneCount; ++zone) {
    SCOPED_TRACE(zone);
    const auto s = zoneSamples(zone);
    EXPECT_GE(peakOf(s), 0.89f);
    EXPECT_LE(peakOf(s), 0.99f);
    EXPECT_GE(endLevelOf(s), 0.2f);
    EXPECT_LE(endLevelOf(s), 0.76f);
  }
}

// The mechanical noises are quiet, start without a click, carry no DC offset and die away
// before their end.
TEST(SampleZones, NoiseZonesAreQuietAndSelfContained) {
  for (int zone = kKeyZoneCount; zone < kZoneCount; ++zone) {
    SCOPED_TRACE(zone);
    const auto s = zoneSamples(zone);
    const float peak = peakOf(s);
    EXPECT_GE(peak, 0.09f);
    EXPECT_LE(peak, 0.33f);
    EXPECT_LT(std::fabs(s.front()), 0.01f * peak);
    EXPECT_LT(endLevelOf(s), 0.05f * peak);
    double sum = 0.0;
    for (float x : s) sum += x;
    EXPECT_LT(std::fabs(sum / static_cast<double>(s.size())), 0.001 * peak);
  }
}

// Each key zone carries its root pitch: in its second half the first harmonics stand well
// above the points halfway between them, so a zone in the wrong slot or at a wrong pitch fails.
TEST(SampleZones, KeyZonesSoundAtTheirRootPitch) {
  for (int zone = 0; zone < kKeyZoneCount; ++zone) {
    SCOPED_TRACE(zone);
    const auto s = zoneSamples(zone);
    const auto tail = s.last(s.size() / 2);
    const double rate = kZoneLayouts[zone].rate;
    const double root = rootFrequency(zone);
    double harmonics = 0.0, between = 0.0;
    for (int n = 1; n <= 6 && (n + 0.5) * root < 0.42 * rate; ++n) {
      harmonics += amplitudeAt(tail, n * root, rate);
      between += amplitudeAt(tail, (n + 0.5) * root, rate);
    }
    EXPECT_GT(harmonics, 5.0 * between);
  }
}

// The strike is brighter than the ringing that follows: the first milliseconds hold more
// energy far above the root pitch than the zone's last ones.
TEST(SampleZones, KeyZoneAttacksAreBrighterThanTheirEnds) {
  const auto highBand = [](std::span<const float> s, double root) {
    double sum = 0.0;
    for (double f = 3000.0; f <= 9000.0; f += 250.0)
      if (f > 2.5 * root) sum += amplitudeAt(s, f, 44100.0);
    return sum;
  };
  for (int zone = 0; zone < kKeyZoneCount; ++zone) {
    SCOPED_TRACE(zone);
    const auto s = zoneSamples(zone);
    const double root = rootFrequency(zone);
    const size_t window = s.size() / 4 < 256 ? s.size() / 4 : 256;  // at most 5.8 ms
    EXPECT_GT(highBand(s.first(window), root), 1.5 * highBand(s.last(window), root));
  }
}

}  // namespace
}  // namespace kv30::samples
