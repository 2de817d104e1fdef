// The reverb stage: buffer sizes, lengths from the parameters, the level-0 bypass, the width
// matrix and the clearing rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/master_chain.h"
#include "engine/parameters.h"
#include "engine/reverb.h"

namespace kv30 {
namespace {

// Sets up a reverb with the engine-value conversion for the given parameters.
struct ReverbFixture {
  MasterChain chain;  // only its reverb is set up and stepped
  Reverb& reverb = chain.reverb;
  EngineValues values;
  float sampleRate;

  explicit ReverbFixture(float rate = 44100.0f) : sampleRate(rate) {
    // Allocation comes first because it restores full line lengths and resets lastRoomSize. The
    // defaults applied afterwards then really set the lengths.
    reverb.allocate(rate, 48000.0f / rate);
    for (int index : {kReverbLevel, kReverbRoomSize, kReverbDecay, kReverbStereoSpread, kReverbTone})
      set(index, kDefaultParameterValues[index]);
  }

  // A parameter may land in values, in the reverb's own records, or in both, so tests change
  // parameters only through this call. The ratio 48000 / sampleRate must match the one given to
  // allocate.
  void set(int index, float v) { applyParameterToEngine(index, v, 48000.0f / sampleRate, values, chain); }

  // The level and both width factors are passed on each call, so a set takes effect on the next
  // step. Both channels are replaced in place.
  void step(float& left, float& right) {
    reverb.step(values.reverbLevel, values.widthMid, values.widthSide, left, right);
  }
};

TEST(Reverb, CapacitiesAt44100And48000) {
  struct Row {
    float seconds;
    // Combs hold twice the cells of their delay time, the other lines hold it once. The first comb
    // has 992 cells per delay at 44100 Hz, hence 1984.
    int factor;
    int at44100;
    int at48000;
  };
  // The first eight rows must stay in comb order, since the capacity loop further down reads
  // rows[i] with the comb's index.
  const Row rows[] = {
      {kReverbCombSeconds[0], 2, 1984, 2160},      {kReverbCombSeconds[1], 2, 2530, 2754},
      {kReverbCombSeconds[2], 2, 2944, 3206},      {kReverbCombSeconds[3], 2, 3272, 3560},
      {kReverbCombSeconds[4], 2, 3624, 3944},      {kReverbCombSeconds[5], 2, 3932, 4280},
      {kReverbCombSeconds[6], 2, 4364, 4750},      {kReverbCombSeconds[7], 2, 4514, 4914},
      {kReverbAllpassSeconds[0], 1, 507, 552},     {kReverbAllpassSeconds[1], 1, 410, 446},
      {kReverbAllpassSeconds[2], 1, 383, 417},     {kReverbAllpassSeconds[3], 1, 277, 302},
      {kReverbPreDelaySeconds, 1, 2205, 2400},     {kReverbRightDelaySeconds, 1, 705, 768},
      {kResonanceAllpassSeconds[0], 1, 542, 590},  {kResonanceAllpassSeconds[1], 1, 776, 844},
      {kResonanceAllpassSeconds[2], 1, 983, 1070}, {kResonanceAllpassSeconds[3], 1, 1397, 1521},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.factor * delayCells(row.seconds, 44100.0f), row.at44100) << row.seconds;
    EXPECT_EQ(row.factor * delayCells(row.seconds, 48000.0f), row.at48000) << row.seconds;
  }
  // The records themselves carry those capacities.
  for (float rate : {44100.0f, 48000.0f}) {
    MasterChain chain;
    // The whole chain is set up here, not just its reverb, because the resonance all-passes
    // checked below belong to the chain.
    chain.setup(rate, 48000.0f / rate);
    for (int i = 0; i < kReverbCombCount; ++i)
      EXPECT_EQ(chain.reverb.combs[i].capacity, rows[i].factor * delayCells(rows[i].seconds, rate));
    for (int i = 0; i < kReverbAllpassCount; ++i)
      EXPECT_EQ(chain.reverb.allpasses[i].capacity, delayCells(kReverbAllpassSeconds[i], rate));
    EXPECT_EQ(chain.reverb.preDelay.capacity, delayCells(kReverbPreDelaySeconds, rate));
    EXPECT_EQ(chain.reverb.rightDelay.capacity, delayCells(kReverbRightDelaySeconds, rate));
    for (int i = 0; i < kResonanceAllpassCount; ++i) {
      EXPECT_EQ(chain.resonanceAllpass[i].capacity, delayCells(kResonanceAllpassSeconds[i], rate));
      // These lines run at their full capacity, so unlike the combs they have no shorter length to
      // follow.
      EXPECT_EQ(chain.resonanceAllpass[i].length, chain.resonanceAllpass[i].capacity);
      EXPECT_EQ(chain.resonanceAllpass[i].feedback, kResonanceFeedbackUp);
    }
  }
}

// The parameter 0 to 1 becomes a factor 0.1 to 1 on the capacity, and the result is cut to a whole
// number. At 0.5 the factor is 0.55: 1984 * 0.55 = 1091.2 gives 1091, and the pre-delay's 2205 *
// 0.55 = 1212.75 gives 1212, not 1213.
TEST(Reverb, CombAndPreDelayLengthsFollowRoomSizeAt44100) {
  struct Row {
    float parameter;
    int combs[kReverbCombCount];
    int preDelay;
  };
  const Row rows[] = {
      {0.0f, {198, 253, 294, 327, 362, 393, 436, 451}, 220},
      {0.5f, {1091, 1391, 1619, 1799, 1993, 2162, 2400, 2482}, 1212},
      {1.0f, {1984, 2530, 2944, 3272, 3624, 3932, 4364, 4514}, 2205},
  };
  for (const Row& row : rows) {
    // A fresh fixture for each row keeps one row's resize from hiding a missing one in the next.
    ReverbFixture f;
    f.set(kReverbRoomSize, row.parameter);
    for (int i = 0; i < kReverbCombCount; ++i) EXPECT_EQ(f.reverb.combs[i].length, row.combs[i]) << row.parameter;
    EXPECT_EQ(f.reverb.preDelay.length, row.preDelay) << row.parameter;
  }
}

// Spread scales the 705 cells directly, with no lower limit: 705 * 0.5 = 352.5 is cut to 352, and
// spread 0 gives a length of 0, which the delay must accept.
TEST(Reverb, RightDelayLengthFollowsSpreadAt44100) {
  const struct {
    float spread;
    int length;
  } rows[] = {{0.0f, 0}, {0.5f, 352}, {1.0f, 705}};
  for (const auto& row : rows) {
    ReverbFixture f;
    f.set(kReverbStereoSpread, row.spread);
    EXPECT_EQ(f.reverb.rightDelay.length, row.length) << row.spread;
  }
}

// At full decay the all-pass feedback is 0.8 times the comb feedback, 0.96 * 0.8 = 0.768. Damping
// and undamping add up to 1, so they have to change together.
TEST(Reverb, FeedbackAndDampingFollowDecayAndTone) {
  ReverbFixture f;
  f.set(kReverbDecay, 1.0f);
  f.set(kReverbTone, 1.0f);
  for (const DelayLine& comb : f.reverb.combs) {
    EXPECT_FLOAT_EQ(comb.feedback, 0.96f);
    EXPECT_FLOAT_EQ(comb.damping, 0.05f);
    EXPECT_FLOAT_EQ(comb.undamping, 0.95f);
  }
  for (const DelayLine& allpass : f.reverb.allpasses) EXPECT_FLOAT_EQ(allpass.feedback, 0.768f);
  // The plain delays keep feedback 0, damping 0 / undamping 1 for good.
  for (const DelayLine* plain : {&f.reverb.preDelay, &f.reverb.rightDelay}) {
    EXPECT_EQ(plain->feedback, 0.0f);
    EXPECT_EQ(plain->damping, 0.0f);
    EXPECT_EQ(plain->undamping, 1.0f);
  }
}

// Feeds a burst so every buffer holds something non-zero.
void excite(ReverbFixture& f, int samples) {
  for (int n = 0; n < samples; ++n) {
    // Right is half of left, so the sum that feeds the reverb cannot cancel. Both are declared
    // inside the loop because step overwrites them with its output.
    float left = n < 200 ? std::sin(0.3f * static_cast<float>(n)) : 0.0f;
    float right = left * 0.5f;
    f.step(left, right);
  }
}

// The scan covers the capacity and not just the current length, so values left behind in cells
// beyond a shortened length count as well.
bool anyNonZero(const DelayLine& line) {
  for (int i = 0; i < line.capacity; ++i)
    if (line.buffer[i] != 0.0f) return true;
  return false;
}

TEST(Reverb, SameRoomSizeResizesOnceAndAlwaysAfterAllocate) {
  ReverbFixture f;
  f.set(kReverbRoomSize, 1.0f);  // full length: a resize zeroes the whole comb buffer
  // The burst needs 2205 samples to cross the full pre-delay and is through by about 2405, so
  // after 3000 steps it has reached the combs.
  excite(f, 3000);
  ASSERT_TRUE(anyNonZero(f.reverb.combs[0]));
  f.set(kReverbRoomSize, 1.0f);
  EXPECT_TRUE(anyNonZero(f.reverb.combs[0])) << "an unchanged room size must not resize";
  f.set(kReverbRoomSize, 0.0f);
  // The remembered value is the factor after conversion, not the parameter, so parameter 0 is
  // stored as 0.1.
  EXPECT_EQ(f.reverb.lastRoomSize, 0.1f);
  // After a new allocate the same value resizes again.
  f.reverb.allocate(44100.0f, 48000.0f / 44100.0f);
  // No room size parameter from 0 to 1 converts to -1, so the next set must resize even when it
  // repeats the last value.
  EXPECT_EQ(f.reverb.lastRoomSize, -1.0f);
  EXPECT_EQ(f.reverb.combs[0].length, 1984);
  f.set(kReverbRoomSize, 0.0f);
  EXPECT_EQ(f.reverb.combs[0].length, 198);
}

TEST(Reverb, LevelExactlyZeroClearsCombsAndAllpassesOnly) {
  ReverbFixture f;
  f.set(kReverbRoomSize, 0.0f);  // pre-delay 220 samples
  f.set(kReverbStereoSpread, 1.0f);
  f.set(kReverbLevel, 1.0f);
  // The burst lasts 200 samples and the pre-delay 220. After 250 steps roughly the first 30
  // samples have reached the combs, while samples 30 to 199 are still waiting in the pre-delay.
  const int samples = 250;  // the pre-delay and right delay still hold the burst
  excite(f, samples);
  ASSERT_TRUE(anyNonZero(f.reverb.combs[0]));
  f.set(kReverbLevel, 0.0001f);
  EXPECT_TRUE(anyNonZero(f.reverb.combs[0])) << "a tiny level clears nothing";
  f.set(kReverbLevel, 0.0f);
  // The whole capacity of each comb and all-pass has to be zero, so no old tail can return when
  // the level goes up or the lines grow.
  for (const DelayLine& comb : f.reverb.combs) EXPECT_FALSE(anyNonZero(comb));
  for (const DelayLine& allpass : f.reverb.allpasses) EXPECT_FALSE(anyNonZero(allpass));
  EXPECT_TRUE(anyNonZero(f.reverb.preDelay));
}

TEST(Reverb, LevelZeroPassesInputAndFreezesEveryRecord) {
  ReverbFixture f;
  excite(f, 500);
  f.set(kReverbLevel, 0.0f);
  // Both values are taken after the level reaches 0, so only the spread changes and steps below
  // could still move them.
  const int combPosition = f.reverb.combs[3].position;
  const float smoothed = f.reverb.levelSmoother.value;
  // At spread 0 a running width matrix would make the two channels equal. Unequal inputs that come
  // back untouched show that the matrix is skipped along with the reverb.
  for (float spread : {0.0f, 1.0f}) {
    f.set(kReverbStereoSpread, spread);
    for (int n = 0; n < 100; ++n) {
      float left = 0.3f * static_cast<float>(n % 7), right = -0.2f;
      const float inLeft = left;
      f.step(left, right);
      EXPECT_EQ(left, inLeft);
      EXPECT_EQ(right, -0.2f);
    }
  }
  EXPECT_EQ(f.reverb.combs[3].position, combPosition);
  EXPECT_EQ(f.reverb.levelSmoother.value, smoothed);
}

TEST(Reverb, SpreadZeroGivesEqualChannels) {
  ReverbFixture f;
  f.set(kReverbLevel, 1.0f);
  f.set(kReverbStereoSpread, 0.0f);
  for (int n = 0; n < 4000; ++n) {
    // The inputs have opposite signs but still sum to 0.5, so the reverb is fed while the dry
    // channels differ. They can only come out equal if the side factor is 0, leaving (l2 + r2) *
    // widthMid on both.
    float left = n < 100 ? 1.0f : 0.0f, right = -0.5f * left;
    f.step(left, right);
    ASSERT_EQ(left, right) << n;
  }
}

TEST(Reverb, WidthMatrixAtFullSpread) {
  // Spread 1: left = L' - R'/3 and right = R' - L'/3 where L', R' carry the returns.
  ReverbFixture f;
  f.set(kReverbLevel, 1.0f);
  f.set(kReverbStereoSpread, 1.0f);
  float left = 0.9f, right = 0.3f;  // first sample: the returns are still (almost) zero
  f.step(left, right);
  // These gains correspond to widthMid 1/3 and widthSide 2/3. Left is 1.2 / 3 + 0.6 * 2 / 3 = 0.8
  // and right is 0.4 - 0.4 = 0.
  EXPECT_NEAR(left, 0.9f - 0.3f / 3.0f, 1e-6f);
  EXPECT_NEAR(right, 0.3f - 0.9f / 3.0f, 1e-6f);
}

// The reverb stepped one whole stage chain per sample, with the delay lines' own steps.
void referenceStep(Reverb& r, const EngineValues& v, float& left, float& right) {
  // There is no bypass for level 0 here, so this matches the reverb only at non-zero levels. The
  // order of the float operations matters too, because the results are compared bit for bit.
  const float x = r.inputSplit.highpass(left + right) * 0.5f;
  float c = 0.0f;
  const float q = r.preDelay.combStep(x);
  // The combs run in parallel on the same pre-delayed sample and are summed, while the all-passes
  // below run in series, each fed by the one before.
  for (DelayLine& comb : r.combs) c += comb.combStep(q);
  for (DelayLine& allpass : r.allpasses) c = allpass.allpassStep(c);
  const float t = r.toneLowpass.lowpass(c);
  // The right return is the left one delayed further, so the spread decides how far apart the two
  // are.
  const float rt = r.rightDelay.combStep(t);
  const float g = r.levelSmoother.step(v.reverbLevel);
  // Both wet sums are formed before either channel is overwritten, because each output needs both
  // of them.
  const float l2 = left + g * t;
  const float r2 = right + g * rt;
  left = (l2 + r2) * v.widthMid - (r2 - l2) * v.widthSide;
  right = (l2 + r2) * v.widthMid + (r2 - l2) * v.widthSide;
}

// Blocks run stage after stage over contiguous stretches of each delay line; whatever the
// block size, the bits are those of the per-sample chain, also across wraps, across a room
// size that shrinks below a line's position, and at a low rate where lines are shorter than
// a block.
TEST(Reverb, BlocksGiveTheBitsOfThePerSampleChain) {
  struct Row {
    float rate;
    int blockFrames;
  };
  // At 8000 Hz the shortest all-pass has about 50 cells (277 at 44100 Hz), so a block of 333 wraps
  // it several times.
  const Row rows[] = {{48000.0f, 1}, {48000.0f, 7}, {48000.0f, 256}, {48000.0f, 1000}, {8000.0f, 333}};
  for (const Row& row : rows) {
    ReverbFixture blocks(row.rate), reference(row.rate);
    for (ReverbFixture* f : {&blocks, &reference}) {
      f->set(kReverbLevel, 0.8f);
      f->set(kReverbRoomSize, 1.0f);
      f->set(kReverbStereoSpread, 0.7f);
    }
    std::vector<float> left(row.blockFrames), right(row.blockFrames);
    // This counter runs on across blocks, so the input pattern does not restart at a block
    // boundary.
    int at = 0;
    for (int block = 0; block < 40; ++block) {
      if (block == 20)  // every comb and the pre-delay shrink, most of them below their position
        for (ReverbFixture* f : {&blocks, &reference}) f->set(kReverbRoomSize, 0.1f);
      for (int n = 0; n < row.blockFrames; ++n, ++at) {
        left[n] = at % 97 < 5 ? 0.5f : 0.01f * static_cast<float>(at % 13);
        right[n] = -0.3f * left[n];
      }
      // runBlock works in place, so the reference needs copies of the untouched input.
      const std::vector<float> inLeft = left, inRight = right;
      blocks.reverb.runBlock(blocks.values.reverbLevel, blocks.values.widthMid, blocks.values.widthSide, left.data(),
                             right.data(), row.blockFrames);
      for (int n = 0; n < row.blockFrames; ++n) {
        float l = inLeft[n], r = inRight[n];
        referenceStep(reference.reverb, reference.values, l, r);
        // Comparing the bytes also tells 0.0 from -0.0, which == would accept as equal.
        ASSERT_EQ(std::memcmp(&l, &left[n], sizeof l), 0) << row.rate << " Hz, block " << row.blockFrames << ", " << at;
        ASSERT_EQ(std::memcmp(&r, &right[n], sizeof r), 0) << row.rate << " Hz, block " << row.blockFrames;
      }
    }
    // A difference left inside the lines might not have reached the output yet, so the final state
    // is compared as well.
    for (int i = 0; i < kReverbCombCount; ++i) {
      EXPECT_EQ(blocks.reverb.combs[i].position, reference.reverb.combs[i].position);
      EXPECT_EQ(blocks.reverb.combs[i].filterState, reference.reverb.combs[i].filterState);
    }
    EXPECT_EQ(blocks.reverb.preDelay.position, reference.reverb.preDelay.position);
  }
}

TEST(Reverb, TailDecaysWithoutDenormals) {
  ReverbFixture f(48000.0f);
  f.set(kReverbLevel, 1.0f);
  float peakLate = 0.0f, peakEarly = 0.0f;
  for (int n = 0; n < 48000 * 6; ++n) {
    float left = n < 48 ? 1.0f : 0.0f, right = left;
    f.step(left, right);
    ASSERT_TRUE(std::isfinite(left) && std::isfinite(right));
    // The input is silent after sample 47, so both peaks measure the tail alone: the early one
    // from 0.1 to 0.2 seconds, the late one over the last second.
    if (n > 4800 && n < 9600) peakEarly = std::fmax(peakEarly, std::fabs(left));
    if (n > 48000 * 5) peakLate = std::fmax(peakLate, std::fabs(left));
  }
  // Without this floor a reverb that returned next to nothing could not be told from one that
  // decays properly.
  EXPECT_GT(peakEarly, 1e-4f);
  EXPECT_LT(peakLate, peakEarly * 1e-4f);  // more than 80 dB down after five seconds
  for (const DelayLine& comb : f.reverb.combs) {
    EXPECT_NE(std::fpclassify(comb.filterState), FP_SUBNORMAL);
    for (int i = 0; i < comb.capacity; ++i) ASSERT_NE(std::fpclassify(comb.buffer[i]), FP_SUBNORMAL);
  }
}

}  // namespace
}  // namespace kv30
