/*
 * Checks the small signal blocks one at a time against values worked out by hand from their
 * recurrences. Each test sets a block up, steps it sample by sample and compares both the output
 * and the public state fields, which several tests also write directly to reach a particular
 * situation. A tiny offset of 1e-8 runs through the filter and follower tests: it is added to the
 * signal or state, so silence settles near 1e-8 instead of at zero. Exact comparisons are used
 * where the arithmetic must match bit for bit, and tolerances where many steps add up rounding.
 */
#include "engine/dsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kv30 {
namespace {

// --- ResonantLowpass ---

TEST(ResonantLowpass, SetupClampsTheCoefficientAndDerivesFeedback) {
  struct Case {
    float k, q, coefficient, feedback;
  };
  // The coefficient is k limited to 0.0001 to 0.9999, and feedback is q + q / (1 - coefficient),
  // taken from the limited value so the divisor cannot reach zero. For k 0.5 and q 0.8 that is 0.8
  // + 0.8 / 0.5 = 2.4.
  const Case cases[] = {
      {0.0f, 0.5f, 0.0001f, 0.5f + 0.5f / (1.0f - 0.0001f)},
      {-3.0f, 0.5f, 0.0001f, 0.5f + 0.5f / (1.0f - 0.0001f)},
      {2.0f, 1.0f, 0.9999f, 1.0f + 1.0f / (1.0f - 0.9999f)},  // about 10^4
      {0.5f, 0.8f, 0.5f, 2.4f},
      {0.85f, 0.5f, 0.85f, 0.5f + 0.5f / 0.15f},  // velocity 127 at 48 kHz: 3.833
  };
  for (const Case& c : cases) {
    ResonantLowpass low;
    low.state1 = 0.25f;
    low.state2 = -0.5f;
    low.setup(c.k, c.q);
    EXPECT_EQ(low.coefficient, c.coefficient) << "k " << c.k;
    EXPECT_FLOAT_EQ(low.feedback, c.feedback) << "k " << c.k;
    EXPECT_EQ(low.state1, 0.25f);  // states are left alone
    EXPECT_EQ(low.state2, -0.5f);
  }
  ResonantLowpass extreme;
  extreme.setup(2.0f, 1.0f);
  // The tolerance is needed because 0.9999 is not exact in float: 1 - 0.9999f is slightly above
  // 0.0001, which gives a feedback of about 9999.3.
  EXPECT_NEAR(extreme.feedback, 10000.0f, 2.0f);
}

TEST(ResonantLowpass, SilenceSettlesAtTheOffsetNotAtZero) {
  ResonantLowpass low;
  low.setup(0.3f, 0.5f);
  // The feedback term is proportional to state1 - state2, so it vanishes once the two are equal.
  // Both then rest at the input plus its offset, 1e-8, and highpass, which is input minus state2,
  // gives -1e-8.
  for (int n = 0; n < 20000; ++n) low.lowpass(0.0f);
  EXPECT_FLOAT_EQ(low.state1, 1e-8f);
  EXPECT_FLOAT_EQ(low.state2, 1e-8f);
  EXPECT_FLOAT_EQ(low.highpass(0.0f), -1e-8f);
}

TEST(ResonantLowpass, FirstStepsFollowTheIntegrators) {
  ResonantLowpass low;
  // lowpass and highpass advance the same two states, so the second expectation depends on the
  // first call having left state1 at 0.5 and state2 at 0.25.
  low.setup(0.5f, 0.5f);  // feedback 1.5
  // state1 = 0 + 0.5 * (1 + 1e-8) ; state2 = 0.5 * state1
  EXPECT_FLOAT_EQ(low.lowpass(1.0f), 0.25f);
  // t = (0.5 - 0.25) * 1.5 = 0.375; state1 = 0.5 + 0.5 * (0.5 + 0.375) = 0.9375
  // state2 = 0.25 + 0.5 * (0.9375 - 0.25) = 0.59375; highpass = 1 - state2
  EXPECT_FLOAT_EQ(low.highpass(1.0f), 1.0f - 0.59375f);
}

TEST(ResonantLowpass, PassesDirectCurrentWithUnitGain) {
  for (float k : {0.01f, 0.3f, 0.9999f}) {
    ResonantLowpass low;
    low.setup(k, 0.5f);
    float out = 0.0f;
    // The step count is set by the smallest coefficient: at k 0.01 the states close only about a
    // hundredth of the gap per step.
    for (int n = 0; n < 200000; ++n) out = low.lowpass(0.7f);
    EXPECT_NEAR(out, 0.7f, 1e-5f) << "k " << k;
  }
}

// --- DelayLine ---

DelayLine filledLine(int cells, float value) {
  // The fill has to follow allocate, which zeroes the cells. The line comes back with position 0
  // and its length equal to its capacity.
  DelayLine line;
  line.allocate(cells);
  for (int i = 0; i < cells; ++i) line.buffer[i] = value;
  return line;
}

TEST(DelayLine, AllocateGivesZeroedCellsAndNeutralSettings) {
  DelayLine line;
  // Feedback, damping and position are moved off their neutral values first, so the checks below
  // show that allocate resets them. undamping is the complement of damping, hence 1.
  line.setFeedback(0.7f);
  line.setDamping(0.3f);
  line.position = 5;
  line.allocate(64);
  EXPECT_EQ(line.position, 0);
  EXPECT_EQ(line.capacity, 64);
  EXPECT_EQ(line.length, 64);
  EXPECT_EQ(line.feedback, 0.0f);
  EXPECT_EQ(line.damping, 0.0f);
  EXPECT_EQ(line.undamping, 1.0f);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(line.buffer[i], 0.0f);
}

TEST(DelayLine, SetLengthTruncatesAndZeroesOnlyTheTail) {
  struct Case {
    float fraction;
    int length;
  };
  // The length is the fraction of the capacity, truncated: 0.3337 of 1000 cells gives 333. As many
  // cells are zeroed at the end of the buffer, so a length of 100 clears cells 900 to 999 and
  // leaves 0 to 899 as they were.
  for (const Case c : {Case{1.0f, 1000}, Case{0.1f, 100}, Case{0.3337f, 333}, Case{0.0f, 0}}) {
    DelayLine line = filledLine(1000, 1.0f);
    line.position = 7;
    line.setLength(c.fraction);
    EXPECT_EQ(line.length, c.length) << c.fraction;
    EXPECT_EQ(line.position, 7);
    for (int i = 0; i < 1000; ++i)
      ASSERT_EQ(line.buffer[i], i >= 1000 - c.length ? 0.0f : 1.0f) << "cell " << i << " fraction " << c.fraction;
  }
}

TEST(DelayLine, PositionBeyondANewLengthIsUsedOnceThenWraps) {
  DelayLine line = filledLine(1000, 0.0f);
  line.position = 500;
  line.buffer[500] = 0.75f;
  // Length becomes 100 but the storage still has 1000 cells, so position 500 remains a valid
  // index. The step reads 0.75 there, writes the input (feedback is 0), and only then finds 501
  // beyond the length and returns to 0.
  line.setLength(0.1f);
  EXPECT_EQ(line.combStep(0.5f), 0.75f);
  EXPECT_EQ(line.buffer[500], 0.5f);
  EXPECT_EQ(line.position, 0);
}

TEST(DelayLine, ClearZeroesEveryCellAndKeepsPositionAndLength) {
  DelayLine line = filledLine(50, 2.0f);
  line.setLength(0.5f);
  line.position = 3;
  line.clear();
  EXPECT_EQ(line.position, 3);
  EXPECT_EQ(line.length, 25);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(line.buffer[i], 0.0f);
}

TEST(DelayLine, FreedLineToleratesClearAndSetLength) {
  DelayLine line = filledLine(50, 2.0f);
  line.position = 3;
  line.freeBuffer();
  EXPECT_EQ(line.position, 0);
  EXPECT_EQ(line.buffer, nullptr);
  line.clear();
  // The full fraction of a freed line is still zero cells, so no length is left that could lead a
  // step into the null buffer.
  line.setLength(1.0f);
  EXPECT_EQ(line.length, 0);
}

TEST(DelayLine, StepSequences) {
  struct Case {
    const char* name;
    bool allpass;
    int cells;
    float feedback;
    float damping;
    std::vector<float> output;  // response to a unit impulse
  };
  // In the comb the impulse leaves at step 2 as 1, so filterState becomes 0.75 and 0.375 is
  // written, heard at step 4. At step 3 the output is 0, but filterState keeps 0.1875 and writes
  // 0.09375 for step 5. Step 4 gives 0.375 * 0.75 + 0.1875 * 0.25 = 0.328125, half of which is
  // heard at step 6.
  const std::vector<Case> cases = {
      {"plain delay", false, 3, 0.0f, 0.0f, {0, 0, 0, 1, 0, 0, 0}},
      // comb: filterState = out * 0.75 + filterState * 0.25, written back times 0.5
      {"lowpass comb", false, 2, 0.5f, 0.25f, {0, 0, 1, 0, 0.375f, 0.09375f, 0.1640625f}},
      // allpass: b - x, with b + 0.5 x written back
      {"allpass", true, 3, 0.5f, 0.0f, {-1, 0, 0, 1, 0, 0, 0.5f}},
  };
  for (const Case& c : cases) {
    DelayLine line;
    line.allocate(c.cells);
    line.setFeedback(c.feedback);
    line.setDamping(c.damping);
    for (size_t n = 0; n < c.output.size(); ++n) {
      const float x = n == 0 ? 1.0f : 0.0f;
      // The allpass row shows x + 0.5 b being stored: the impulse goes in whole at step 0 while -1
      // comes out, returns as 1 at step 3, and the 0.5 stored then returns at step 6.
      const float out = c.allpass ? line.allpassStep(x) : line.combStep(x);
      EXPECT_FLOAT_EQ(out, c.output[n]) << c.name << " step " << n;
    }
  }
}

// --- Smoother, follower, one-pole, LFO ---

TEST(GainSmoother, FixedPoleAndComplement) {
  GainSmoother smoother;
  EXPECT_EQ(smoother.pole, 0.99f);
  // The complement is 1 - 0.99f computed in float, which is not the float nearest to 0.01.
  EXPECT_EQ(smoother.complement, 0.0099999905f);
  EXPECT_EQ(smoother.step(1.0f), 0.0099999905f);
  // The count starts at 1 because the line above has already taken the first of the 459 steps.
  for (int n = 1; n < 459; ++n) smoother.step(1.0f);
  EXPECT_NEAR(smoother.value, 0.99f, 0.0002f);  // 1 - 0.99^459
}

// advance stops stepping at the exact fixed point; its bits are those of stepping every frame,
// before the fixed point (few frames), across it and long after it.
TEST(GainSmoother, AdvanceGivesTheBitsOfStepping) {
  struct Row {
    float start;
    float target;
    int frames;
  };
  const Row rows[] = {{0.0f, 1.0f, 3},     {0.0f, 1.0f, 48000}, {0.5f, 0.6f, 20000},
                      {1.2f, 0.0f, 96000}, {0.3f, 0.3f, 10},    {0.0f, 0.0f, 5}};
  for (const Row& row : rows) {
    GainSmoother stepped, advanced;
    stepped.value = advanced.value = row.start;
    for (int n = 0; n < row.frames; ++n) stepped.step(row.target);
    advanced.advance(row.target, row.frames);
    // memcmp compares the bit pattern, so it would also tell -0 from +0, which compare equal as
    // floats.
    EXPECT_EQ(std::memcmp(&stepped.value, &advanced.value, sizeof stepped.value), 0)
        << row.start << " -> " << row.target << " in " << row.frames << ": " << stepped.value << " vs "
        << advanced.value;
  }
}

TEST(EnvelopeFollower, CoefficientsAndTimes) {
  struct Case {
    float rate, attack, release;
  };
  // Each coefficient is 0.01 to the power 1 / (time * rate), with 40 ms for attack and 250 ms for
  // release. At 48 kHz the attack spans 1920 samples, and 0.01^(1/1920) is 0.997604. After that
  // time 1% of the distance remains.
  for (const Case c : {Case{44100.0f, 0.997392774f, 0.99958241f}, Case{48000.0f, 0.99760437f, 0.999616325f},
                       Case{96000.0f, 0.99880147f, 0.999808133f}}) {
    EnvelopeFollower follower;
    follower.setup(c.rate);
    EXPECT_FLOAT_EQ(follower.attackCoefficient, c.attack);
    EXPECT_FLOAT_EQ(follower.releaseCoefficient, c.release);
    const int attackSamples = static_cast<int>(0.040f * c.rate);
    // The input is negative while the envelope rises to +0.99, so the follower tracks magnitude.
    for (int n = 0; n < attackSamples; ++n) follower.step(-1.0f);
    EXPECT_NEAR(follower.envelope, 0.99f, 0.0005f);
    const int releaseSamples = static_cast<int>(0.25f * c.rate);
    follower.envelope = 1.0f;
    for (int n = 0; n < releaseSamples; ++n) follower.step(0.0f);
    EXPECT_NEAR(follower.envelope, 0.01f, 0.0005f);
  }
}

TEST(EnvelopeFollower, ZeroInputFromZeroAttacksTowardTheOffset) {
  EnvelopeFollower follower;
  follower.setup(48000.0f);
  // The offset input lies above the zero envelope, so the attack coefficient applies.
  EXPECT_EQ(follower.step(0.0f), 1e-8f + (0.0f - 1e-8f) * follower.attackCoefficient);  // about 2.4e-11
  EXPECT_FLOAT_EQ(follower.lastInput, 1e-8f);
}

TEST(OnePoleLowpass, PoleAtTenHertz) {
  struct Case {
    float rate, pole;
  };
  // The pole is exp(-2 pi * 10 / rate); at 48 kHz that is exp(-0.001309) = 0.998692.
  for (const Case c : {Case{44100.0f, 0.998576283f}, Case{48000.0f, 0.998691857f}, Case{96000.0f, 0.99934572f}}) {
    OnePoleLowpass low;
    low.setup(c.rate);
    EXPECT_FLOAT_EQ(low.pole, c.pole);
    EXPECT_EQ(low.negPole, -low.pole);
    EXPECT_EQ(low.inputGain, 1.0f - low.pole);
  }
}

TEST(OnePoleLowpass, StepsCarryTheOffsetInTheState) {
  OnePoleLowpass low;
  low.setup(48000.0f);
  EXPECT_EQ(low.step(0.0f), 0.0f);
  EXPECT_EQ(low.state, 1e-8f);
  // step returns its result before the offset is added, and the stored state includes it. The
  // first call therefore returns exactly 0 and the second returns what the pole keeps of the 1e-8.
  EXPECT_FLOAT_EQ(low.step(0.0f), low.pole * 1e-8f);
  float out = 0.0f;
  for (int n = 0; n < 48000; ++n) out = low.step(1.0f);
  EXPECT_NEAR(out, 1.0f, 1e-4f);  // unit gain at DC
}

TEST(TriangleLfo, ShapeAndWrap) {
  TriangleLfo lfo;
  lfo.setup(100.0f);
  lfo.setRate(10.0f);  // increment 0.1
  EXPECT_FLOAT_EQ(lfo.increment, 0.1f);
  // The phase advances before the value is taken, so the first output belongs to phase 0.1. The
  // wave is 2p up to a quarter, 1 - 2p up to three quarters and 2p - 2 after that; phases 0.2 and
  // 0.3 straddle the peak of 0.5 and both give 0.4.
  const float expected[] = {0.2f, 0.4f, 0.4f, 0.2f, 0.0f, -0.2f, -0.4f, -0.4f, -0.2f, 0.0f};
  for (float value : expected) EXPECT_NEAR(lfo.step(), value, 1e-6f);

  lfo.phase = 0.9f;
  lfo.increment = 0.3f;
  EXPECT_NEAR(lfo.step(), 0.4f, 1e-6f);  // 1.2 wraps once to 0.2
  EXPECT_NEAR(lfo.phase, 0.2f, 1e-6f);

  // 0.5 + 0.5 is exact in binary, so the phase lands on 1 itself and exact comparison is possible.
  lfo.phase = 0.5f;
  lfo.increment = 0.5f;
  EXPECT_EQ(lfo.step(), 0.0f);  // phase exactly 1 is not wrapped
  EXPECT_EQ(lfo.phase, 1.0f);
}

}  // namespace
}  // namespace kv30
