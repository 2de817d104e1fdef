/*
 * Checks a single string on its own, from the four-point interpolation and the gate to buffers
 * above the standard size. TestString prepares a record, and the tests then call render one sample
 * at a time and read its fields directly. Some plant values in the buffer and move the write index
 * to pin down one read, others send an impulse and count calls until it returns. Damping and
 * feedback are set after the length, because setLength resets both.
 */
#include "support/string_resonator.h"
#include "engine/string_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv30 {
namespace {

using test::hermite;
using test::StringResonator;

TEST(Hermite, ExactTapsAndStraightLines) {
  struct Case {
    float ym1, y0, y1, y2, f, expected;
  };
  // The row 0, 1, 3, 0 is the curve 1 + 1.5f + 3.5f^2 - 3f^3, which at 0.5 gives 1 + 0.75 + 0.875
  // - 0.375 = 2.25. A later test reads the same four taps from a buffer.
  const Case cases[] = {
      {5, 1, 3, 7, 0.0f, 1},                                     // f = 0 is y0
      {5, 1, 3, 7, 1.0f, 3},                                     // f = 1 is y1
      {0, 1, 0, 0, 0.5f, 0.5625f},                               // c1 0, c2 -2.5, c3 1.5
      {0, 1, 3, 0, 0.5f, 2.25f},   {-1, 0, 1, 2, 0.25f, 0.25f},  // a straight line is reproduced
      {-1, 0, 1, 2, 0.75f, 0.75f}, {4, 2, 0, -2, 0.3f, 1.4f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(hermite(c.ym1, c.y0, c.y1, c.y2, c.f), c.expected) << c.ym1 << " " << c.y0 << " " << c.f;
}

// A string ready to render: buffer allocated, reset for the rate and given a length.
struct TestString {
  StringResonator string;
  // The buffer is allocated before the length is set, because the length is limited by the number
  // of cells.
  explicit TestString(float length, float sampleRate = 48000.0f, int cells = kStringBufferCells) {
    string.allocate(cells);
    string.reset(sampleRate);
    string.setLength(length);
  }
};

TEST(StringResonator, ResetGivesTheGateReleaseForTheRate) {
  struct Case {
    float rate, release;
  };
  // The release is a factor per sample, so it moves closer to 1 as the rate rises. Each of these
  // falls to about 1/16 over one second of samples.
  for (const Case c : {Case{44100.0f, 0.999937117f}, Case{48000.0f, 0.999942243f}, Case{96000.0f, 0.999971092f}}) {
    TestString s(100.0f, c.rate);
    EXPECT_FLOAT_EQ(s.string.gateRelease, c.release) << c.rate;
    EXPECT_EQ(s.string.smoothPole, 0.99f);
    // This is 1.0f - 0.99f in single precision, which is not the float nearest to 0.01.
    EXPECT_EQ(s.string.smoothComplement, 0.0099999905f);
    EXPECT_EQ(s.string.feedback, 0.0f);
    EXPECT_EQ(s.string.gateEnvelope, 0.0f);
  }
}

TEST(StringResonator, SetLengthClearsTheLoopButKeepsReadAndGateState) {
  TestString s(100.0f);
  StringResonator& string = s.string;
  string.setFeedback(0.9f);
  string.setDamping(0.3f);
  // 300 calls take the impulse round the 100-sample loop more than once, so the fields saved below
  // have moved from their reset values.
  for (int n = 0; n < 300; ++n) string.render(n == 0 ? 1.0f : 0.0f);
  const float readPosition = string.readPosition;
  const float feedback = string.feedback;
  const float gate = string.gateEnvelope;
  const float lastOutput = string.lastOutput;
  string.setLength(50.25f);
  EXPECT_EQ(string.length, 50.25f);
  EXPECT_EQ(string.writeIndex, 0);
  EXPECT_EQ(string.loopState, 0.0f);
  EXPECT_EQ(string.damping, 0.0f);
  EXPECT_EQ(string.undamping, 1.0f);
  EXPECT_EQ(string.feedbackTarget, 0.0f);
  EXPECT_EQ(string.readPosition, readPosition);
  // Only the target drops to 0. The current feedback stays and glides down from where it was.
  EXPECT_EQ(string.feedback, feedback);
  EXPECT_EQ(string.gateEnvelope, gate);
  EXPECT_EQ(string.lastOutput, lastOutput);
  for (int i = 0; i < string.bufferCells; ++i) ASSERT_EQ(string.buffer[i], 0.0f) << i;
}

TEST(StringResonator, LengthsOutsideTheBufferAreLimited) {
  struct Case {
    float requested, length;
  };
  // The range is 1 to 2499, one less than the standard 2500 cells. NaN must end at the lower
  // limit, or it would reach the buffer index.
  const Case cases[] = {{0.5f, 1.0f},       {-3.0f, 1.0f},      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                        {2499.5f, 2499.0f}, {3000.0f, 2499.0f}, {2498.75f, 2498.75f}};
  for (const Case& c : cases) {
    TestString s(c.requested);
    EXPECT_EQ(s.string.length, c.length) << c.requested;
    // 6000 calls send the write index round the 2500 cells twice, so reads wrap at each of the
    // limited lengths.
    for (int n = 0; n < 6000; ++n) s.string.render(n % 100 == 0 ? 1.0f : 0.0f);  // stays inside the buffer
  }
}

TEST(StringResonator, FractionalReadPositionBehindTheWriteIndex) {
  TestString s(100.5f);
  StringResonator& string = s.string;
  // Render moves the index on to 10 before reading, so the position is 10 - 100.5 + 2500 = 2409.5.
  // The taps are cells 2408 to 2411, holding 0, 1, 3, 0.
  string.writeIndex = 9;
  string.buffer[2409] = 1.0f;
  string.buffer[2410] = 3.0f;
  string.render(0.5f);
  EXPECT_EQ(string.writeIndex, 10);
  EXPECT_EQ(string.readPosition, 2409.5f);
  EXPECT_FLOAT_EQ(string.lastOutput, 2.25f);  // hermite(0, 1, 3, 0, 0.5)
}

TEST(StringResonator, TapsWrapAroundTheBufferEnd) {
  TestString s(1.75f);
  StringResonator& string = s.string;
  // The read lands at 1 - 1.75 + 2500 = 2499.25, so the taps are cells 2498, 2499, 0 and 1. Cell 0
  // holds the input written in the same call, so the write must come before the read.
  string.writeIndex = 0;
  string.buffer[2498] = 1.0f;
  string.buffer[2499] = 2.0f;
  string.buffer[1] = 8.0f;
  string.render(4.0f);  // written into cell 0
  EXPECT_EQ(string.readPosition, 2499.25f);
  EXPECT_FLOAT_EQ(string.lastOutput, hermite(1.0f, 2.0f, 4.0f, 8.0f, 0.25f));
}

TEST(StringResonator, ReadPositionRoundedUpToTheBufferSizeStaysInside) {
  TestString s(100.00001f);
  StringResonator& string = s.string;
  string.writeIndex = 99;
  // Index 2500 lies one past the end, so the wrap has to be applied to the rounded position.
  // Reading 0.5 shows that it came back to cell 0.
  string.buffer[0] = 0.5f;
  string.render(1.0f);
  // 100 - 100.00001 + 2500 rounds to 2500 in single precision: read at cell 0.
  EXPECT_EQ(string.readPosition, 2500.0f);
  EXPECT_FLOAT_EQ(string.lastOutput, 0.5f);
}

TEST(StringResonator, ImpulseWithoutFeedbackEchoesOnceAtAQuarter) {
  TestString s(100.0f);
  for (int n = 0; n < 400; ++n) {
    const float out = s.string.render(n == 0 ? 1.0f : 0.0f);
    // The impulse sits in cell 0 and call n reads at n + 1 - 100, so the echo arrives on call 99
    // and not 100.
    const float expected = n == 0 ? 1.0f : (n == 99 ? 0.25f : 0.0f);
    ASSERT_FLOAT_EQ(out, expected) << "call " << n;
  }
}

TEST(StringResonator, FeedbackGlidesAndDampingZeroIsTransparent) {
  TestString s(100.0f);
  StringResonator& string = s.string;
  string.setFeedback(1.0f);
  string.setDamping(0.0f);
  string.render(1.0f);
  EXPECT_EQ(string.feedback, 0.0099999905f);
  EXPECT_EQ(string.loopState, string.lastOutput);
  for (int n = 0; n < 99; ++n) string.render(0.0f);
  // lastOutput holds the full value read from the loop, not the quarter that render adds to its
  // result.
  EXPECT_FLOAT_EQ(string.lastOutput, 1.0f);  // the impulse comes round
  EXPECT_FLOAT_EQ(string.loopState, 1.0f);
}

TEST(StringResonator, GateOpensAtTheThreshold) {
  struct Case {
    float input;
    bool open;
  };
  // The threshold itself counts as open, and the sign of the input does not matter.
  for (const Case c : {Case{1e-6f, false}, Case{9.9e-6f, false}, Case{1e-5f, true}, Case{-1e-5f, true}}) {
    TestString s(100.0f);
    float out = 0.0f;
    for (int n = 0; n < 200; ++n) out = s.string.render(c.input);
    EXPECT_EQ(s.string.gateOpen(), c.open) << c.input;
    EXPECT_EQ(out != 0.0f, c.open) << c.input;
    // 200 calls cannot wrap the index back to 0, so a non-zero index means the string really ran.
    EXPECT_EQ(s.string.writeIndex != 0, c.open) << c.input;
  }
}

TEST(StringResonator, GateClosesAboutFourSecondsAfterAFullScalePeak) {
  const float rate = 48000.0f;
  TestString s(100.0f, rate);
  StringResonator& string = s.string;
  string.render(1.0f);
  int calls = 1;
  // The cap of ten seconds ends the loop even if the gate stays open.
  while (string.gateOpen() && calls < 10 * static_cast<int>(rate)) {
    string.render(0.0f);
    ++calls;
  }
  // At a fall to 1/16 per second, going from 1 to 1e-5 takes ln(100000) / ln(16), about 4.15
  // seconds.
  EXPECT_NEAR(calls / rate, 4.15f, 0.01f);
}

TEST(StringResonator, ClosedStringHoldsItsStateAndZeroesTheWriteCell) {
  TestString s(100.0f);
  StringResonator& string = s.string;
  string.setDamping(0.2f);
  string.render(1.0f);
  for (int n = 0; n < 120; ++n) string.render(0.0f);
  string.gateEnvelope = 0.0f;  // as if it had decayed
  const int writeIndex = string.writeIndex;
  const float loopState = string.loopState;
  const float lastOutput = string.lastOutput;
  // A leftover value shows that a closed string still zeroes the cell under its standing write
  // index.
  string.buffer[writeIndex] = 0.7f;
  EXPECT_EQ(string.render(1e-6f), 0.0f);
  EXPECT_EQ(string.writeIndex, writeIndex);
  EXPECT_EQ(string.buffer[writeIndex], 0.0f);
  EXPECT_EQ(string.loopState, loopState);
  EXPECT_EQ(string.lastOutput, lastOutput);
}

// Both enlarged sizes are the delay rounded up plus 4: 4870.2 becomes 4871 + 4 = 4875. Below 2500
// the size stays standard, even at 2499.9.
TEST(StringResonator, BufferCellsGrowOnlyWhenADelayReachesTheStandardSize) {
  const std::pair<float, int> cases[] = {
      {16.5f, 2500}, {2435.4f, 2500}, {2499.9f, 2500}, {2500.0f, 2504}, {4870.2f, 4875}};
  for (const auto& [delay, cells] : cases) EXPECT_EQ(stringBufferCellsFor(delay), cells) << delay;
}

TEST(StringResonator, LongDelaysPlayInALargerBuffer) {
  // The standard buffer would limit this length to 2499. With 3004 cells it is kept, and the echo
  // comes on call 2999.
  TestString s(3000.0f, 192000.0f, stringBufferCellsFor(3000.0f));
  EXPECT_EQ(s.string.length, 3000.0f);
  for (int n = 0; n < 3000; ++n) {
    const float out = s.string.render(n == 0 ? 1.0f : 0.0f);
    ASSERT_FLOAT_EQ(out, n == 0 ? 1.0f : (n == 2999 ? 0.25f : 0.0f)) << n;
  }
}

}  // namespace
}  // namespace kv30
