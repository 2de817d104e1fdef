// The tremolo stage in both modes: gain shape, pan, freezing while off, and cycle length.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/tremolo.h"

namespace kv30 {
namespace {

Tremolo makeTremolo(float sampleRate, float rateHz) {
  Tremolo tremolo;
  tremolo.setup(sampleRate);
  tremolo.setRate(rateHz);
  return tremolo;
}

// The first 1000 samples run the stage at 5 Hz for about a tenth of a cycle, so the LFO and both
// smoothers have left their starting values. Without that, a stage that reset itself when switched
// off would pass as one that froze.
TEST(Tremolo, OffPassesInputAndFreezesState) {
  Tremolo tremolo = makeTremolo(48000.0f, 5.0f);
  float left = 0, right = 0;
  for (int n = 0; n < 1000; ++n) tremolo.step(1.0f, 1.0f, 1.0f, kTremoloModeStereo, left, right);
  const Tremolo frozen = tremolo;
  for (int n = 0; n < 1000; ++n) {
    tremolo.step(0.75f, 0.0f, 1.0f, kTremoloModeStereo, left, right);
    ASSERT_EQ(left, 0.75f);
    ASSERT_EQ(right, 0.75f);
  }
  // Exact comparison is right here: a frozen value is not recomputed, so no rounding can creep in.
  EXPECT_EQ(tremolo.lfo.phase, frozen.lfo.phase);
  EXPECT_EQ(tremolo.depthSmoother.value, frozen.depthSmoother.value);
  EXPECT_EQ(tremolo.panSmoother.state, frozen.panSmoother.state);
}

TEST(Tremolo, DepthZeroLeavesSignalUnchangedInEveryMode) {
  for (int mode : {0, 1, 2, 3}) {
    Tremolo tremolo = makeTremolo(48000.0f, 7.0f);
    float left = 0, right = 0;
    // 20000 samples at 7 Hz cover almost three cycles, so the LFO's position cannot show through
    // at zero depth. In stereo both sides carry the full input, whereas at full depth they share
    // it.
    for (int n = 0; n < 20000; ++n) {
      tremolo.step(0.5f, 1.0f, 0.0f, mode, left, right);
      ASSERT_EQ(left, 0.5f) << "mode " << mode;
      ASSERT_EQ(right, 0.5f) << "mode " << mode;
    }
  }
}

TEST(Tremolo, MonoFullDepthFollowsTheTriangle) {
  // Every mode value but 2 acts as mono.
  for (int mode : {0, 1, 3, -7}) {
    Tremolo tremolo = makeTremolo(48000.0f, 3.1f);
    tremolo.depthSmoother.value = 1.0f;  // settled
    // Copied before the first step, so both LFOs start at the same phase and must advance once per
    // sample to stay aligned. The gain is the triangle plus 0.5, which puts its -0.5..0.5 swing on
    // 0..1.
    TriangleLfo triangle = tremolo.lfo;  // runs alongside the tremolo's own
    float minGain = 2, maxGain = -1;
    // One second at 3.1 Hz passes both peaks about three times. The start values 2 and -1 lie
    // outside the gain range, so the first sample replaces them.
    for (int n = 0; n < 48000; ++n) {
      float left = 0, right = 0;
      tremolo.step(1.0f, 1.0f, 1.0f, mode, left, right);
      ASSERT_EQ(left, right);
      ASSERT_NEAR(left, triangle.step() + 0.5f, 1e-6f);
      minGain = std::fmin(minGain, left);
      maxGain = std::fmax(maxGain, left);
    }
    EXPECT_NEAR(minGain, 0.0f, 1e-3f) << mode;
    EXPECT_NEAR(maxGain, 1.0f, 1e-3f) << mode;
  }
}

TEST(Tremolo, StereoFullDepthKeepsTheSumAndSwingsByRate) {
  struct Case {
    float rateHz;
    float low;   // lowest P once running
    float high;  // highest P once running
    float tolerance;
  };
  // At 0.8 Hz P settles within 0.1 % in each half cycle; at 10 Hz it swings about 0.04..0.96.
  const Case cases[] = {{0.8f, 0.0f, 1.0f, 0.001f}, {10.0f, 0.04f, 0.96f, 0.01f}};
  for (const Case& c : cases) {
    Tremolo tremolo = makeTremolo(48000.0f, c.rateHz);
    tremolo.depthSmoother.value = 1.0f;
    float low = 2, high = -1;
    // Four LFO cycles: about 240000 samples at 0.8 Hz, 19200 at 10 Hz.
    const int samples = static_cast<int>(48000.0f * 4.0f / c.rateHz);
    for (int n = 0; n < samples; ++n) {
      float left = 0, right = 0;
      tremolo.step(0.8f, 1.0f, 1.0f, kTremoloModeStereo, left, right);
      ASSERT_NEAR(left + right, 0.8f, 1e-6f);
      // Skips the first cycle, while the pan smoother is still moving from its starting value into
      // the steady swing.
      if (n > samples / 4) {
        const float p = left / 0.8f;
        low = std::fmin(low, p);
        high = std::fmax(high, p);
      }
    }
    EXPECT_NEAR(low, c.low, c.tolerance) << c.rateHz;
    EXPECT_NEAR(high, c.high, c.tolerance) << c.rateHz;
  }
}

TEST(Tremolo, OneCyclePerPeriodAtAnyRate) {
  for (float sampleRate : {22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
    for (float hz : {0.8f, 3.1f, 10.0f}) {
      Tremolo tremolo = makeTremolo(sampleRate, hz);
      int wraps = 0;
      float previous = 0.0f;
      const int seconds = 5;
      for (int n = 0; n < static_cast<int>(sampleRate) * seconds; ++n) {
        float left = 0, right = 0;
        tremolo.step(1.0f, 1.0f, 1.0f, kTremoloModeMono, left, right);
        // The phase falls only when it wraps. At 3.1 Hz five seconds hold 15.5 cycles, so the
        // tolerance of 1 covers the unfinished one.
        if (tremolo.lfo.phase < previous) ++wraps;
        previous = tremolo.lfo.phase;
      }
      EXPECT_NEAR(wraps, hz * seconds, 1.0f) << sampleRate << " Hz rate, " << hz << " Hz LFO";
    }
  }
}

TEST(Tremolo, PanSmootherAdvancesOnlyInStereo) {
  Tremolo tremolo = makeTremolo(48000.0f, 2.0f);
  float left = 0, right = 0;
  for (int n = 0; n < 5000; ++n) tremolo.step(1.0f, 1.0f, 1.0f, kTremoloModeStereo, left, right);
  // Taken after stereo samples have moved the smoother, so the mono run has a definite value to
  // preserve.
  const float state = tremolo.panSmoother.state;
  for (int n = 0; n < 5000; ++n) tremolo.step(1.0f, 1.0f, 1.0f, kTremoloModeMono, left, right);
  EXPECT_EQ(tremolo.panSmoother.state, state);
}

}  // namespace
}  // namespace kv30
