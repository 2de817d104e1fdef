/*
 * Checks the per-key pitch data that strings are built from: frequencies, delay lengths, stretch
 * fractions and string constants. Some tests compute a fresh table for a tuning type and sample
 * rate and compare it with known figures or with another type's table; others read the constant
 * tables directly. Types count from 1 while their array counts from 0, hence the `type - 1`
 * lookups. The tests share no state, so their order does not matter.
 */
#include "engine/tuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kv30 {
namespace {

// Passes the type on unchecked, so a test can also hand in an invalid one and see the fallback at
// work.
TuningTable tableFor(int type, float rate) {
  TuningTable table;
  computeTuningTable(table, type, rate);
  return table;
}

// Each tolerance is half a unit of the last printed decimal, with an allowance for float spacing
// where the value is large. Near 440 neighbouring floats are about 0.00003 apart, which is the
// extra 3e-5.
TEST(Tuning, ResultsAt44kHzToTheirPrintedPrecision) {
  struct Row {
    int type;
    double f28, f60, f69, f100;  // Hz, 4 decimals
    double d28, d69;             // samples, 3 decimals
    double d100;                 // samples, 4 decimals
  };
  // The stretch moves a key by a fraction of the distance to its neighbour. For type 4, key 69 has
  // fraction -0.01 and the key below lies at 415.3047 Hz, so 440 - 0.01 x 24.6953 = 439.7531. Type
  // 11 has no stretch and stays at 440.
  const Row rows[] = {
      {4, 40.8797, 261.3319, 439.7531, 2662.1094, 1078.775, 100.284, 16.5658},
      {11, 41.2034, 261.6256, 440.0000, 2637.0205, 1070.299, 100.227, 16.7234},
      {1, 40.6010, 259.5501, 436.7547, 2643.9585, 1086.181, 100.972, 16.6795},
  };
  for (const Row& r : rows) {
    const TuningTable t = tableFor(r.type, 44100.0f);
    const std::string type = "type " + std::to_string(r.type);
    EXPECT_NEAR(t.frequency[28], r.f28, 0.00005 + 1e-5) << type;
    EXPECT_NEAR(t.frequency[60], r.f60, 0.00005 + 3e-5) << type;
    EXPECT_NEAR(t.frequency[69], r.f69, 0.00005 + 3e-5) << type;
    EXPECT_NEAR(t.frequency[100], r.f100, 0.00005 + 2.5e-4) << type;  // float spacing there
    EXPECT_NEAR(t.delayLength[28], r.d28, 0.0005 + 1e-4) << type;
    EXPECT_NEAR(t.delayLength[69], r.d69, 0.0005) << type;
    EXPECT_NEAR(t.delayLength[100], r.d100, 0.00005) << type;
  }
}

TEST(Tuning, EqualTemperamentHitsTheReferenceExactly) {
  for (int type = 8; type <= 14; ++type) {
    const TuningTable t = tableFor(type, 48000.0f);
    // No tolerance: the reference key must come out of the calculation without any rounding error.
    EXPECT_EQ(t.frequency[69], tuningTypes[type - 1].referenceA) << type;
  }
  EXPECT_NEAR(tableFor(11, 48000.0f).frequency[0], 8.1758f, 0.00005f);
}

TEST(Tuning, StretchLowersTheBassAndRaisesTheTreble) {
  const TuningTable stretched = tableFor(4, 48000.0f);
  const TuningTable equal = tableFor(11, 48000.0f);
  for (int k = 0; k < kKeyCount; ++k) {
    // Types 4 and 11 share A=440, so they differ by the stretch alone. Where its fraction is 0,
    // outside the playable keys and from 70 to 76, the frequencies must match exactly.
    if (k < kLowestKey || k > kHighestKey || (k >= 70 && k <= 76))
      EXPECT_EQ(stretched.frequency[k], equal.frequency[k]) << k;
    else if (k < 70)
      EXPECT_LT(stretched.frequency[k], equal.frequency[k]) << k;
    else
      EXPECT_GT(stretched.frequency[k], equal.frequency[k]) << k;
  }
}

// Keys outside the range still have a frequency, but their delay length stays 0.
TEST(Tuning, OnlyPlayableKeysGetADelayLength) {
  const TuningTable t = tableFor(4, 48000.0f);
  for (int k = 0; k < kKeyCount; ++k) {
    if (k < kLowestKey || k > kHighestKey)
      EXPECT_EQ(t.delayLength[k], 0.0f) << k;
    else
      EXPECT_FLOAT_EQ(t.delayLength[k], 48000.0f / t.frequency[k]) << k;
  }
}

TEST(Tuning, TypesAndTheirFallback) {
  for (int type = 1; type <= kTuningTypeCount; ++type) {
    const TuningType& t = tuningTypes[type - 1];
    // Both families run through 437 to 443 Hz: type 4 gives 437 + 3 = 440, and type 11 gives 437 +
    // 10 % 7 = 440 as well.
    const int a = 437 + (type - 1) % 7;
    EXPECT_EQ(t.referenceA, static_cast<float>(a)) << type;
    EXPECT_EQ(t.stretch, type <= 7) << type;
    const std::string label =
        std::string(type <= 7 ? "Stretch Tuning" : "Equal Temperament") + ", A=" + std::to_string(a) + " Hz";
    EXPECT_EQ(std::string(t.label), label);
  }
  const std::pair<int, int> valid[] = {{1, 1}, {14, 14}, {0, 4}, {-1, 4}, {15, 4}, {1000, 4}};
  for (const auto& [value, type] : valid) EXPECT_EQ(validTuningType(value), type) << value;
  // The table calculation applies the same fallback as validTuningType: type 99 must equal type 4
  // key for key.
  const TuningTable fallback = tableFor(99, 44100.0f);
  const TuningTable standard = tableFor(4, 44100.0f);
  for (int k = 0; k < kKeyCount; ++k) ASSERT_EQ(fallback.frequency[k], standard.frequency[k]) << k;
}

TEST(Tuning, StretchTableRows) {
  // Rows mostly sit at the ends of runs of equal values, so a run shifted by one key shows up.
  // Keys 27 and 101 lie just outside the playable range and hold 0.
  const std::pair<int, float> rows[] = {
      {27, 0.0f},   {28, -0.14f}, {29, -0.14f}, {30, -0.13f}, {31, -0.13f}, {32, -0.12f}, {33, -0.12f}, {34, -0.11f},
      {35, -0.11f}, {36, -0.10f}, {37, -0.10f}, {38, -0.08f}, {39, -0.07f}, {40, -0.07f}, {41, -0.06f}, {43, -0.06f},
      {44, -0.05f}, {47, -0.05f}, {48, -0.04f}, {51, -0.04f}, {52, -0.03f}, {56, -0.03f}, {57, -0.02f}, {60, -0.02f},
      {61, -0.01f}, {69, -0.01f}, {70, 0.0f},   {76, 0.0f},   {77, 0.01f},  {80, 0.01f},  {81, 0.02f},  {83, 0.02f},
      {84, 0.03f},  {86, 0.03f},  {87, 0.04f},  {89, 0.04f},  {90, 0.05f},  {92, 0.05f},  {93, 0.06f},  {94, 0.07f},
      {95, 0.08f},  {96, 0.09f},  {97, 0.10f},  {98, 0.12f},  {99, 0.14f},  {100, 0.16f}, {101, 0.0f},
  };
  for (const auto& [key, stretch] : rows) EXPECT_EQ(stretchTable.semitoneFraction[key], stretch) << key;
}

TEST(Tuning, KeyModelRows) {
  struct Row {
    int key;
    float decayFactor, damping, detune;
  };
  // Decay, damping and detune change at different keys, so rows sit on both sides of the steps:
  // key 57 to 58 changes only the decay, 58 to 59 only the detune.
  const Row rows[] = {
      {28, 0.995f, 0.4f, 0.03f},     {30, 0.995f, 0.4f, 0.03f},     {31, 0.995f, 0.35f, 0.03f},
      {32, 0.995f, 0.35f, 0.03f},    {33, 0.995f, 0.35f, 0.025f},   {34, 0.995f, 0.25f, 0.025f},
      {35, 0.995f, 0.25f, 0.025f},   {36, 0.995f, 0.25f, 0.02f},    {37, 0.995f, 0.25f, 0.02f},
      {38, 0.995f, 0.15f, 0.02f},    {39, 0.995f, 0.15f, 0.015f},   {40, 0.995f, 0.15f, 0.015f},
      {41, 0.995f, 0.15f, 0.01f},    {42, 0.995f, 0.15f, 0.005f},   {43, 0.995f, 0.05f, 0.003f},
      {57, 0.995f, 0.05f, 0.003f},   {58, 0.996f, 0.05f, 0.003f},   {59, 0.996f, 0.05f, 0.002f},
      {64, 0.996f, 0.05f, 0.002f},   {65, 0.9972f, 0.01f, 0.0015f}, {79, 0.9972f, 0.01f, 0.0015f},
      {80, 0.9977f, 0.01f, 0.001f},  {82, 0.9977f, 0.01f, 0.001f},  {83, 0.9977f, 0.005f, 0.001f},
      {84, 0.9977f, 0.005f, 0.001f}, {85, 0.9978f, 0.005f, 0.001f}, {88, 0.9978f, 0.005f, 0.001f},
      {89, 0.9979f, 0.005f, 0.001f}, {92, 0.9979f, 0.005f, 0.001f}, {93, 0.998f, 0.005f, 0.001f},
      {100, 0.998f, 0.005f, 0.001f},
  };
  for (const Row& r : rows) {
    const KeyModel& m = keyModelTable[r.key];
    EXPECT_EQ(m.decayFactor, r.decayFactor) << r.key;
    EXPECT_EQ(m.damping, r.damping) << r.key;
    EXPECT_EQ(m.detune, r.detune) << r.key;
  }
  for (int k = kLowestKey; k <= kHighestKey; ++k) EXPECT_EQ(keyModelTable[k].frequencyOffset, 0.0f) << k;
}

TEST(Tuning, LongestStringDelayByRate) {
  // Key 28's second string in type 1 is the longest of all.
  const std::pair<float, float> rows[] = {{44100.0f, 1118.8f}, {48000.0f, 1217.7f}, {96000.0f, 2435.4f}};
  // At 44.1 kHz key 28 in type 1 has a delay of 1086.181 samples, and its detune of 0.03 makes the
  // second string 1.03 times that, 1118.8.
  for (const auto& [rate, longest] : rows) EXPECT_NEAR(longestStringDelay(rate), longest, 0.05f) << rate;
  EXPECT_GE(longestStringDelay(98600.0f), 2500.0f);  // the first rate that needs a larger buffer
}

}  // namespace
}  // namespace kv30
