/*
 * Checks how a key and velocity become a stream of excitation samples. The zone table is verified
 * first, since the player takes its data pointer, length, root key and rate from it. start() then
 * picks a zone, derives the read step, gain and lowpass setting and rewinds the position; render()
 * advances the position, interpolates, fades, scales and filters until the end of the zone. Tests
 * of the rendered signal swap the real samples for a ramp, which makes the expected output
 * computable, and must set zoneTable before start().
 */
#include "engine/excitation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "resources/samples/excitation_data.h"

namespace kv30 {
namespace {

TEST(SampleZones, TableRowsAreExact) {
  struct Row {
    int rootKey, lowKey, highKey;
    float rate;
    int length;
  };
  const Row rows[kSampleZoneCount] = {
      {27, 27, 31, 44100, 19574}, {35, 32, 41, 44100, 13343}, {42, 42, 45, 44100, 8994}, {46, 46, 49, 44100, 7081},
      {50, 50, 52, 44100, 5929},  {53, 53, 56, 44100, 2496},  {57, 57, 59, 44100, 3418}, {60, 60, 62, 44100, 2695},
      {63, 63, 64, 44100, 3126},  {65, 65, 67, 44100, 2283},  {68, 68, 71, 44100, 1969}, {72, 72, 75, 44100, 1186},
      {76, 76, 79, 44100, 1518},  {80, 80, 81, 44100, 988},   {82, 82, 84, 44100, 876},  {85, 85, 87, 44100, 744},
      {88, 88, 90, 44100, 558},   {91, 91, 94, 44100, 512},   {95, 95, 96, 44100, 404},  {97, 97, 100, 44100, 344},
      {0, 0, 0, 16000, 7895},     {1, 1, 1, 16000, 8800},     {2, 2, 2, 16000, 4802},    {3, 3, 3, 16000, 3097},
  };
  // This pointer moves on by each zone's length, so every zone must begin exactly where the one
  // before it ended. The check after the loop then shows that the zones use up the whole sample
  // array, without gaps or overlap.
  const float* expectedData = kExcitationSamples;
  for (int z = 0; z < kSampleZoneCount; ++z) {
    const SampleZone& zone = sampleZones[z];
    EXPECT_EQ(zone.rootKey, rows[z].rootKey) << "zone " << z;
    EXPECT_EQ(zone.lowKey, rows[z].lowKey) << "zone " << z;
    EXPECT_EQ(zone.highKey, rows[z].highKey) << "zone " << z;
    EXPECT_EQ(zone.rate, rows[z].rate) << "zone " << z;
    EXPECT_EQ(zone.length, rows[z].length) << "zone " << z;
    EXPECT_EQ(zone.data, expectedData) << "zones are concatenated in order; zone " << z;
    expectedData += zone.length;
  }
  EXPECT_EQ(expectedData, kExcitationSamples + kExcitationSampleCount);
}

TEST(ExcitationPlayer, ConstructionIsIdle) {
  const ExcitationPlayer player(44100.0f, 436.0f);
  EXPECT_EQ(player.zone, -1);
  EXPECT_EQ(player.length, 0);
  // The factor is 1/440, so a reference of 440 Hz gives a ratio of about 1 and 436 Hz plays
  // slightly slower.
  EXPECT_FLOAT_EQ(player.tuningRatio, 436.0f * 0.0022727272f);
  EXPECT_FLOAT_EQ(player.rateRatio, 48000.0f / 44100.0f);
  EXPECT_EQ(player.velocityLowpass.coefficient, 0.0f);
  // The player is const here and render() changes state, so a copy is rendered. With length 0 it
  // is already finished.
  ExcitationPlayer copy = player;
  EXPECT_EQ(copy.render(), 0.0f);
}

TEST(ExcitationPlayer, StartPicksTheFirstZoneHoldingTheKey) {
  // Keys 0 to 3 have zones of their own, 4 to 26 and everything above 100 have none, and the other
  // entries probe the edges of key ranges. A key without a zone gets zone -1 and length 0, which
  // leaves the player finished from the start.
  const std::pair<int, int> keyToZone[] = {{0, 20},  {1, 21},  {2, 22},  {3, 23},   {4, -1},   {26, -1},
                                           {27, 0},  {31, 0},  {32, 1},  {41, 1},   {42, 2},   {60, 7},
                                           {69, 10}, {94, 17}, {97, 19}, {100, 19}, {101, -1}, {255, -1}};
  for (const auto& [key, zone] : keyToZone) {
    ExcitationPlayer player(48000.0f, 440.0f);
    player.start(key, 100);
    EXPECT_EQ(player.zone, zone) << "key " << key;
    EXPECT_EQ(player.length, zone < 0 ? 0 : sampleZones[zone].length) << "key " << key;
  }
}

TEST(ExcitationPlayer, StepTransposesFromTheRootKey) {
  struct Case {
    float rate, reference;
    int key;
    float step;
  };
  // The step is zone rate / output rate * 2^((key - root) / 12) * reference / 440. For key 32 at
  // 48 kHz this is 0.91875 * 2^(-3/12) = 0.772574.
  const Case cases[] = {
      {44100.0f, 436.0f, 69, 1.0498323f},      // zone 10, root 68, one semitone up, 436/440
      {44100.0f, 470.0f, 0, 0.38754895f},      // key noise: 16000/44100 x 470/440
      {48000.0f, 440.0f, 35, 0.91875f},        // zone 1 root 35: rate ratio only
      {48000.0f, 440.0f, 32, 0.77257351f},     // three semitones below root 35
      {96000.0f, 435.7531f, 100, 0.5410192f},  // zone 19 root 97 at 96 kHz, type-4 reference
  };
  for (const Case& c : cases) {
    ExcitationPlayer player(c.rate, c.reference);
    player.start(c.key, 64);
    EXPECT_NEAR(player.step, c.step, 2e-6f) << "key " << c.key;
  }
}

TEST(ExcitationPlayer, VelocitySetsGainAndLowpass) {
  struct Case {
    float rate;
    int velocity;
    float gain, coefficient, feedback;
  };
  // Gain is velocity / 127. The coefficient runs linearly from 0.004 to 0.85 and is then scaled by
  // 48000 / rate: velocity 64 gives 0.004 + 0.503937 * 0.846 = 0.430331, and velocity 127 at 44.1
  // kHz gives 0.85 * 1.088435 = 0.925170. Feedback follows from the coefficient with q 0.5.
  const Case cases[] = {
      {48000.0f, 0, 0.0f, 0.004f, 1.002008f},
      {48000.0f, 64, 0.503937f, 0.430331f, 0.5f + 0.5f / (1.0f - 0.430331f)},
      {48000.0f, 127, 0.99999999f, 0.85f, 3.833333f},
      {48000.0f, 200, 1.0f, 0.85f, 3.833333f},  // clamped
      {44100.0f, 127, 0.99999999f, 0.925170f, 0.5f + 0.5f / (1.0f - 0.925170f)},
  };
  for (const Case& c : cases) {
    ExcitationPlayer player(c.rate, 440.0f);
    player.start(60, c.velocity);
    EXPECT_FLOAT_EQ(player.velocityGain, c.gain) << "velocity " << c.velocity;
    EXPECT_NEAR(player.velocityLowpass.coefficient, c.coefficient, 1e-5f) << "velocity " << c.velocity;
    EXPECT_NEAR(player.velocityLowpass.feedback, c.feedback, 1e-4f) << "velocity " << c.velocity;
  }
}

// A table of 24 zones whose data is a ramp (sample i holds i), so linear interpolation returns
// the read position itself.
struct RampZones {
  // Owns the samples that every zone below points to, so the fixture must outlive a player using
  // it, and a copied fixture would still point into the original's ramp. Its 20000 cells exceed
  // the longest zone, 19574.
  std::vector<float> ramp;
  std::array<SampleZone, kSampleZoneCount> zones;
  RampZones() {
    ramp.resize(20000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    for (int z = 0; z < kSampleZoneCount; ++z) {
      // Keys, rates and lengths stay those of the real table, so zone choice and step are
      // unchanged; only the data differs.
      zones[z] = sampleZones[z];
      zones[z].data = ramp.data();
    }
  }
};

TEST(ExcitationPlayer, RendersInterpolatedFadedFilteredSamples) {
  RampZones fixture;
  ExcitationPlayer player(44100.0f, 440.0f);
  player.zoneTable = fixture.zones.data();
  player.start(98, 127);  // zone 19, 344 samples, root 97: step 2^(1/12)
  // Copied after start() and before the first render(), so the reference filter has the same
  // setting and states as the player's and can be stepped alongside it.
  ResonantLowpass reference = player.velocityLowpass;
  const float length = 344.0f;
  int rendered = 0;
  float position = 0.0f;
  while (position < length) {
    // The position moves before the read, so the first sample comes from position 1.0595 and not
    // from 0.
    position += player.step;
    const int i = static_cast<int>(position);
    // Reads at or past the end are silence: the last cell fades toward 0, beyond it all is 0.
    float s = position;
    // The interpolation partner of cell 343 counts as 0, so the value falls from 343 to 0 across
    // that last cell instead of reading cell 344 of the ramp.
    if (i == 343) s = 343.0f * (1.0f - (position - 343.0f));
    if (i >= 344) s = 0.0f;
    const float x = s * (1.0f - position / length) * player.velocityGain;
    ASSERT_NEAR(player.render(), reference.lowpass(x), 1e-3f) << "sample " << rendered;
    ++rendered;
  }
  // 344 / 1.059463 is 324.7, hence 325 samples. The last one is read at about 344.3, past the end,
  // so it feeds the lowpass a zero.
  EXPECT_EQ(rendered, static_cast<int>(std::ceil(length / player.step)));
  // Finished: silence, and the lowpass is no longer stepped.
  const ResonantLowpass frozen = player.velocityLowpass;
  for (int n = 0; n < 10; ++n) EXPECT_EQ(player.render(), 0.0f);
  EXPECT_EQ(player.velocityLowpass.state1, frozen.state1);
  EXPECT_EQ(player.velocityLowpass.state2, frozen.state2);
}

TEST(ExcitationPlayer, LastSampleMayLieOneStepPastTheEnd) {
  RampZones fixture;
  ExcitationPlayer player(44100.0f, 440.0f);
  player.zoneTable = fixture.zones.data();
  player.start(100, 127);  // zone 19 with a step above 1
  float lastPosition = 0.0f;
  // playing() is tested before each advance, so the final step can start just below 344 and
  // overshoot. With a step of 1.1892 the 290th render ends at about 344.9, which is why reads
  // beyond the end have to be silent.
  while (player.playing()) {
    player.render();
    lastPosition = player.position;
  }
  EXPECT_GE(lastPosition, 344.0f);
  EXPECT_LT(lastPosition, 344.0f + player.step);
}

TEST(ExcitationPlayer, RestartJumpsBackAndKeepsTheLowpassState) {
  RampZones fixture;
  ExcitationPlayer player(48000.0f, 440.0f);
  player.zoneTable = fixture.zones.data();
  player.start(60, 100);
  // At a step of 0.91875 this reaches position 459 of 2695, so the second start() interrupts a
  // sounding note. Keeping the filter states lets the output continue from its present level
  // instead of jumping.
  for (int n = 0; n < 500; ++n) player.render();
  const float state2 = player.velocityLowpass.state2;
  ASSERT_NE(state2, 0.0f);
  player.start(61, 100);
  EXPECT_EQ(player.position, 0.0f);
  EXPECT_EQ(player.velocityLowpass.state2, state2);
}

TEST(ExcitationPlayer, VelocityZeroOnlyPassesTheOffset) {
  RampZones fixture;
  ExcitationPlayer player(48000.0f, 440.0f);
  player.zoneTable = fixture.zones.data();
  player.start(60, 0);
  EXPECT_EQ(player.zone, 7);
  float peak = 0.0f;
  while (player.playing()) peak = std::max(peak, std::fabs(player.render()));
  // A peak above zero shows that the zone is played and the filter stepped although the gain is 0.
  // The upper bound leaves the 1e-8 offset room for the filter's overshoot.
  EXPECT_GT(peak, 0.0f);
  EXPECT_LT(peak, 2e-8f);
}

TEST(ExcitationPlayer, KeyOutsideEveryZoneStaysSilentUntilTheNextStart) {
  RampZones fixture;
  ExcitationPlayer player(48000.0f, 440.0f);
  player.zoneTable = fixture.zones.data();
  player.start(60, 100);
  player.render();
  // Starting a key without a zone ends the running note at once: render() returns exactly 0 and
  // not the tail of the lowpass.
  player.start(120, 100);
  EXPECT_EQ(player.zone, -1);
  EXPECT_EQ(player.render(), 0.0f);
  player.start(60, 100);
  EXPECT_NE(player.render(), 0.0f);
}

}  // namespace
}  // namespace kv30
