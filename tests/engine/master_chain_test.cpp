// The master chain from the voice sum to the outputs: coefficients per sample rate, the
// saturator, limiter and equaliser, and the stereo properties of the whole chain.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/master_chain.h"
#include "engine/parameters.h"

namespace kv30 {
namespace {

// Holds a chain with the engine values that feed it, loaded with the default program. rateRatio is
// 48000 / sampleRate, so 1 at 48 kHz and about 1.088 at 44.1 kHz. The chain is set up before the
// parameters go in, because applyParameterToEngine takes the chain as well as the values.
struct ChainFixture {
  MasterChain chain;
  EngineValues values;
  float rateRatio;

  explicit ChainFixture(float sampleRate = 48000.0f) : rateRatio(48000.0f / sampleRate) {
    chain.setup(sampleRate, rateRatio);
    for (int index = 0; index < kNumParams; ++index) set(index, kDefaultParameterValues[index]);
  }
  void set(int index, float v) { applyParameterToEngine(index, v, rateRatio, values, chain); }
  // The third argument and the mono tremolo mode are fixed here, so a test varies just the voice
  // sum and the noise. One call makes one stereo sample, and the chain carries its state on to the
  // next call.
  void step(float voiceSum, float& left, float& right, NoiseInputs noise = {}) {
    chain.step(voiceSum, noise, 1.5f, kTremoloModeMono, values, left, right);
  }
};

TEST(MasterChain, LowpassCoefficientsPerSampleRate) {
  struct Row {
    const char* name;
    // A pointer to member lets one table name filters inside a chain that does not exist yet. Each
    // sample rate builds its own chain and reads it through chain.*row.filter.
    const ResonantLowpass MasterChain::*filter;
    float at48000, at44100, at32000, at22050;
  };
  // Coefficients grow with 48000 / rate until they meet this ceiling. The body filter has 0.64 at
  // 48 kHz and 0.64 * 1.5 = 0.96 at 32 kHz, but 0.64 * 2.177 = 1.39 at 22.05 kHz, so it is held.
  const float kHeld = kMaxLowpassCoefficient;
  const Row rows[] = {
      {"bodySplit", &MasterChain::bodySplitLowpass, 0.02f, 0.021769f, 0.03f, 0.043537f},
      {"body", &MasterChain::bodyLowpass, 0.64f, 0.696599f, 0.96f, kHeld},
      {"send", &MasterChain::sendLowpass, 0.25f, 0.272109f, 0.375f, 0.544218f},
      {"keyNoise", &MasterChain::keyNoiseLowpass, 0.14f, 0.152381f, 0.21f, 0.304762f},
      {"eqLowSplit", &MasterChain::eqLowSplit, 0.019f, 0.020680f, 0.0285f, 0.041361f},
      {"eqHighSplit", &MasterChain::eqHighSplit, 0.42f, 0.457143f, 0.63f, 0.914286f},
      {"resonance", &MasterChain::resonanceLowpass, 0.22f, 0.239456f, 0.33f, 0.478912f},
  };
  const float rates[] = {48000.0f, 44100.0f, 32000.0f, 22050.0f};
  for (int r = 0; r < 4; ++r) {
    MasterChain chain;
    chain.setup(rates[r], 48000.0f / rates[r]);
    for (const Row& row : rows) {
      const float expected[] = {row.at48000, row.at44100, row.at32000, row.at22050};
      const float tolerance = r == 0 ? 0.0f : 5e-7f;  // exact at 48 kHz, table precision elsewhere
      EXPECT_NEAR((chain.*row.filter).coefficient, expected[r], tolerance) << row.name << " at " << rates[r];
    }
    // Reverb lowpasses: the tone lowpass is held at 0.9999 from 32 kHz down.
    const float tone[] = {0.72f, 0.783674f, kHeld, kHeld};
    // The input split stays below the ceiling at all four rates: 0.12 * 1.5 = 0.18 at 32 kHz and
    // 0.12 * 2.177 = 0.2612 at 22.05 kHz.
    const float split[] = {0.12f, 0.130612f, 0.18f, 0.261224f};
    EXPECT_NEAR(chain.reverb.toneLowpass.coefficient, tone[r], r == 0 ? 0.0f : 5e-7f) << rates[r];
    EXPECT_NEAR(chain.reverb.inputSplit.coefficient, split[r], r == 0 ? 0.0f : 5e-7f) << rates[r];
  }
}

TEST(MasterChain, LowpassFeedbackFromQ) {
  MasterChain chain;
  chain.setup(48000.0f, 1.0f);
  // The expected feedback is q + q / (1 - coefficient). With q 0.7 and coefficient 0.64 that is
  // 0.7 + 0.7 / 0.36 = 2.644. A q of 0 gives exactly 0, which is why the send filter is compared
  // without tolerance. The coefficient has to stay below 1 or the division fails.
  EXPECT_FLOAT_EQ(chain.bodyLowpass.feedback, 0.7f + 0.7f / (1.0f - 0.64f));
  EXPECT_EQ(chain.sendLowpass.feedback, 0.0f);
  EXPECT_FLOAT_EQ(chain.bodySplitLowpass.feedback, 0.1f + 0.1f / (1.0f - 0.02f));
}

TEST(MasterChain, SaturatorCurve) {
  // These points fit x(27 + x²) / (27 + 9x²): an input of 1 gives 28 / 36, and an input of 3 gives
  // 108 / 108 = 1.
  const struct { float in, out; } rows[] = {{0.0f, 0.0f}, {3.0f, 1.0f}, {-3.0f, -1.0f}, {1.0f, 28.0f / 36.0f}};
  for (const auto& row : rows) EXPECT_FLOAT_EQ(saturate(row.in), row.out) << row.in;
  EXPECT_EQ(saturate(3.0f), 1.0f);
  EXPECT_EQ(saturate(-3.0f), -1.0f);
  // Symmetry is checked bit for bit, so positive and negative half waves must bend alike. The
  // input 10 lies beyond the point where the curve passes 1.
  for (float x : {0.01f, 0.5f, 2.0f, 10.0f}) EXPECT_EQ(saturate(-x), -saturate(x));
  EXPECT_NEAR(saturate(1e4f) / (1e4f / 9.0f), 1.0f, 1e-3f);  // grows like x / 9, no clip
}

TEST(MasterChain, LimiterGain) {
  // The gain is 1 / (envelope + kLimiterOffset), held at 1 from above. The rows fit an offset of
  // 0.01: an envelope of 1.99 gives 1 / 2 = 0.5 and 9.99 gives 0.1, while 0.5 would give 1.96 and
  // is held at 1.
  const struct {
    float envelope, gain;
  } rows[] = {{0.0f, 1.0f}, {0.5f, 1.0f}, {0.99f, 1.0f}, {1.99f, 0.5f}, {9.99f, 0.1f}};
  for (const auto& row : rows) EXPECT_FLOAT_EQ(limiterGain(row.envelope), row.gain) << row.envelope;
  EXPECT_EQ(limiterGain(0.99f), 1.0f);
  // Around the knee the skipped division must give the bits of the limited quotient.
  for (float start : {0.98f, 0.99f, 1.0f}) {
    float envelope = start;
    // Each start walks up through 2000 neighbouring floats, a span of only about 0.0001 to 0.0002,
    // so a rounding difference at any single value near the knee is caught.
    for (int step = 0; step < 2000; ++step) {
      const float quotient = 1.0f / (envelope + kLimiterOffset);
      const float limited = quotient > 1.0f ? 1.0f : quotient;
      ASSERT_EQ(limiterGain(envelope), limited) << envelope;
      envelope = std::nextafter(envelope, 2.0f);
    }
  }
}

TEST(MasterChain, LimiterHoldsALoudSignal) {
  // A sustained signal far above the threshold comes out at about the threshold level.
  ChainFixture f;
  float left = 0, right = 0;
  // One second of silence gives the smoothers time to settle before the loud sine starts.
  for (int n = 0; n < 48000; ++n) f.chain.step(0.0f, {}, 1.0f, kTremoloModeMono, f.values, left, right);
  float peakY = 0.0f;
  for (int n = 0; n < 48000; ++n) {
    const float x = 200.0f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(n) / 48000.0f);
    f.step(x, left, right);
    // Only the second half second counts, which leaves out the limiter's attack. What is tracked
    // is the follower's envelope, not an output sample.
    if (n > 24000) peakY = std::fmax(peakY, f.chain.limiterFollower.envelope);
  }
  EXPECT_GT(peakY, 0.99f);
  // A gain under 0.05 means the envelope has risen above about 20, since 1 / (19.99 + 0.01) =
  // 0.05.
  EXPECT_LT(limiterGain(f.chain.limiterFollower.envelope), 0.05f);
}

TEST(MasterChain, EqualiserAtUnityGainsPassesTheSignal) {
  ChainFixture f;
  f.values.bassGain = f.values.middleGain = f.values.trebleGain = 1.0f;
  // The smoothers are placed at 1 along with their targets. Otherwise the gains would still be
  // gliding during the first samples and the output would not match the input.
  f.chain.bassSmoother.value = f.chain.middleSmoother.value = f.chain.trebleSmoother.value = 1.0f;
  for (int n = 0; n < 4800; ++n) {
    // A slow and a fast sine put energy into more than one band, so the bands must add up to the
    // input again and not merely pass one of them.
    const float s = std::sin(0.05f * static_cast<float>(n)) + 0.3f * std::sin(1.3f * static_cast<float>(n));
    ASSERT_NEAR(f.chain.equaliserStep(s, f.values), s, 1e-6f) << n;
  }
}

TEST(MasterChain, DefaultBandGains) {
  ChainFixture f;
  // The same gains appear in the conversion table of the MasterValues tests for a setting of 0.5:
  // 0.6 for bass and treble, 0.5 for the middle.
  EXPECT_FLOAT_EQ(f.values.bassGain, 0.6f);
  EXPECT_FLOAT_EQ(f.values.middleGain, 0.5f);
  EXPECT_FLOAT_EQ(f.values.trebleGain, 0.6f);
}

// The sine stops at sample 20000, so a loop of 30000 samples also covers 10000 samples in which
// the chain rings out.
float testSignal(int n) { return 0.4f * std::sin(0.02f * static_cast<float>(n)) * (n < 20000 ? 1.0f : 0.0f); }

TEST(MasterChain, ReverbAndTremoloOffGiveIdenticalChannels) {
  for (float spread : {0.0f, 0.5f, 1.0f}) {
    ChainFixture f;
    f.set(kReverbLevel, 0.0f);
    f.set(kTremoloOnOff, 0.0f);
    f.set(kReverbStereoSpread, spread);
    // The reference keeps the default spread and the default tremolo switch. Equal samples
    // therefore also need the default tremolo to leave the signal unchanged.
    ChainFixture reference;
    reference.set(kReverbLevel, 0.0f);
    for (int n = 0; n < 30000; ++n) {
      float left = 0, right = 0, refLeft = 0, refRight = 0;
      f.step(testSignal(n), left, right, {0.01f, 0.02f});
      reference.step(testSignal(n), refLeft, refRight, {0.01f, 0.02f});
      // Exact equality is intended: with reverb and tremolo off, both channels must carry the same
      // value, not merely a close one.
      ASSERT_EQ(left, right) << n;
      ASSERT_EQ(left, refLeft) << "spread must not matter with the reverb off, sample " << n;
    }
  }
}

TEST(MasterChain, VolumeZeroKeepsReverbTailAndSend) {
  ChainFixture f;
  f.set(kReverbLevel, 1.0f);
  // Full resonance raises the send gain to 0.0007, so the send has something to show once the
  // volume is down.
  f.set(kModelResonances, 1.0f);
  float left = 0, right = 0;
  // These 9600 samples, 0.2 s, fill the reverb while the volume is still up. Without them there
  // would be no tail to find later.
  for (int n = 0; n < 9600; ++n) f.step(testSignal(n), left, right);
  f.set(kPianoVolume, 0.0f);
  const auto tone = [](int n) { return 0.3f * std::sin(0.03f * static_cast<float>(n)); };
  for (int n = 0; n < 4800; ++n) f.step(tone(n), left, right);  // volume smoother settles near 0
  float tail = 0.0f, send = 0.0f;
  for (int n = 0; n < 4800; ++n) {
    // The tone keeps playing while the peaks are taken, because the send follows the live voice
    // sum and would fade with it.
    f.step(tone(n), left, right);
    send = std::fmax(send, std::fabs(f.chain.sympatheticSend));
    tail = std::fmax(tail, std::fabs(left));
  }
  EXPECT_GT(tail, 1e-5f) << "the reverb tail still decays into the output";
  EXPECT_GT(send, 1e-5f) << "the send is taken before the volume";
}

TEST(MasterChain, ResonanceFeedbackSwitch) {
  ChainFixture f;
  f.chain.setResonanceFeedback(kResonanceFeedbackDown);
  // All the allpass stages have to switch together; the loop would show a stage left at the other
  // pedal position's feedback.
  for (const DelayLine& stage : f.chain.resonanceAllpass) EXPECT_EQ(stage.feedback, 0.89f);
  f.chain.setResonanceFeedback(kResonanceFeedbackUp);
  for (const DelayLine& stage : f.chain.resonanceAllpass) EXPECT_EQ(stage.feedback, 0.64f);
}

TEST(MasterChain, SilenceSettlesWithoutDenormals) {
  // With nothing playing for a long time every state stays finite and clear of denormals.
  ChainFixture f;
  f.set(kReverbLevel, 1.0f);
  f.set(kTremoloOnOff, 1.0f);
  float left = 0, right = 0;
  // A burst of 100 samples is followed by almost 20 s of zero input. Recursive states shrink by a
  // factor at each sample, so without a guard they could end up in the denormal range, where
  // arithmetic can be much slower.
  for (int n = 0; n < 48000 * 20; ++n) f.step(n < 100 ? 1.0f : 0.0f, left, right);
  const float states[] = {f.chain.bodyLowpass.state2,
                          f.chain.bodySplitLowpass.state2,
                          f.chain.resonanceLowpass.state2,
                          f.chain.sendLowpass.state2,
                          f.chain.eqLowSplit.state2,
                          f.chain.eqHighSplit.state2,
                          f.chain.limiterFollower.envelope,
                          f.chain.tremolo.panSmoother.state,
                          f.chain.reverb.toneLowpass.state2,
                          f.chain.reverb.combs[0].filterState,
                          left,
                          right};
  for (float state : states) {
    EXPECT_TRUE(std::isfinite(state));
    // A state of exactly zero passes, since it is classed as FP_ZERO and not as FP_SUBNORMAL.
    EXPECT_NE(std::fpclassify(state), FP_SUBNORMAL) << state;
  }
  // The whole buffer is scanned up to its capacity, not just the part the current delay length
  // uses.
  for (const DelayLine& stage : f.chain.resonanceAllpass)
    for (int i = 0; i < stage.capacity; ++i) ASSERT_NE(std::fpclassify(stage.buffer[i]), FP_SUBNORMAL);
}

}  // namespace
}  // namespace kv30
