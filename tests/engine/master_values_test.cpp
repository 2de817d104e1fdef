// Parameter values into engine values: the conversion table and the handling of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/parameters.h"

namespace kv30 {
namespace {

// One row checks one field, named by a pointer to member. A parameter that writes several fields
// gets several rows, as kModelRelease does for modelRelease and releaseStep.
struct ConversionCase {
  int index;
  float v;
  float EngineValues::*field;
  float expected;
};

TEST(MasterValues, ConversionTableAt48k) {
  // Most curves are straight lines, such as the room size 0.1 + 0.9v. Tremolo speed fits 0.8 +
  // 9.2v², so 0.5 gives 0.8 + 2.3 = 3.1. Release runs downwards as 1.1 - v. Spread gives a width w
  // = 2v, from which mid is 1 / (1 + w) and side w / (1 + w): a spread of 1 gives 1/3 and 2/3.
  const ConversionCase cases[] = {
      {kPianoVolume, 0.5f, &EngineValues::volumeGain, 0.1f},
      {kPianoVolume, 0.0f, &EngineValues::volumeGain, 0.0f},
      {kEqBass, 0.5f, &EngineValues::bassGain, 0.6f},
      {kEqMiddle, 0.5f, &EngineValues::middleGain, 0.5f},
      {kEqTreble, 0.5f, &EngineValues::trebleGain, 0.6f},
      {kEqTreble, 1.0f, &EngineValues::trebleGain, 1.2f},
      {kTremoloOnOff, 0.25f, &EngineValues::tremoloOn, 0.25f},
      {kTremoloDepth, 0.7f, &EngineValues::tremoloDepth, 0.7f},
      {kTremoloSpeed, 0.0f, &EngineValues::tremoloRate, 0.8f},
      {kTremoloSpeed, 0.5f, &EngineValues::tremoloRate, 3.1f},
      {kTremoloSpeed, 1.0f, &EngineValues::tremoloRate, 10.0f},
      {kModelDecay, 0.0f, &EngineValues::modelDecay, 0.999f},
      {kModelDecay, 0.5f, &EngineValues::modelDecay, 1.0f},
      {kModelDecay, 1.0f, &EngineValues::modelDecay, 1.001f},
      {kModelRelease, 0.5f, &EngineValues::modelRelease, 0.6f},
      {kModelRelease, 0.5f, &EngineValues::releaseStep, 0.6f * 0.00015f},
      {kModelRelease, 1.0f, &EngineValues::releaseStep, 0.1f * 0.00015f},
      {kModelResonances, 1.0f, &EngineValues::resonanceSend, 0.0007f},
      {kModelResonances, 1.0f, &EngineValues::resonanceInput, 0.02f},
      {kModelResonances, 0.5f, &EngineValues::resonanceInput, 0.01f},
      {kReverbLevel, 0.3f, &EngineValues::reverbLevel, 0.0036f},
      {kReverbLevel, 1.0f, &EngineValues::reverbLevel, 0.012f},
      {kReverbRoomSize, 0.0f, &EngineValues::roomSize, 0.1f},
      {kReverbRoomSize, 0.5f, &EngineValues::roomSize, 0.55f},
      {kReverbRoomSize, 1.0f, &EngineValues::roomSize, 1.0f},
      {kReverbDecay, 0.0f, &EngineValues::reverbDecay, 0.7f},
      {kReverbDecay, 1.0f, &EngineValues::reverbDecay, 0.96f},
      {kReverbTone, 0.0f, &EngineValues::reverbTone, 0.55f},
      {kReverbTone, 1.0f, &EngineValues::reverbTone, 0.05f},
      {kReverbStereoSpread, 0.5f, &EngineValues::widthMid, 0.5f},
      {kReverbStereoSpread, 0.5f, &EngineValues::widthSide, 0.5f},
      {kReverbStereoSpread, 0.0f, &EngineValues::widthMid, 1.0f},
      {kReverbStereoSpread, 0.0f, &EngineValues::widthSide, 0.0f},
      {kReverbStereoSpread, 1.0f, &EngineValues::widthMid, 1.0f / 3.0f},
      {kReverbStereoSpread, 1.0f, &EngineValues::widthSide, 2.0f / 3.0f},
      {kReverbStereoSpread, 1.0f, &EngineValues::reverbWidth, 2.0f},
  };
  for (const ConversionCase& c : cases) {
    // New values for each row keep an earlier conversion from supplying the expected number.
    EngineValues values;
    convertParameter(c.index, c.v, 1.0f, values);
    // The tolerance scales with the expected value, 5e-6 for a tremolo rate of 10. The small
    // constant leaves some room in the rows that expect 0.
    EXPECT_NEAR(values.*c.field, c.expected, 5e-7f * std::fabs(c.expected) + 1e-12f)
        << "parameter " << c.index << " at " << c.v;
  }
}

TEST(MasterValues, ReleaseStepFollowsRateRatio) {
  EngineValues values;
  // The step is taken once per sample, so fewer samples per second need a larger one: 0.6 * 1.0884
  // * 0.00015 is about 0.000098 at 44.1 kHz, against 0.00009 at 48 kHz.
  const float rateRatio = 48000.0f / 44100.0f;
  convertParameter(kModelRelease, 0.5f, rateRatio, values);
  EXPECT_FLOAT_EQ(values.releaseStep, (1.1f - 0.5f) * rateRatio * 0.00015f);
}

TEST(MasterValues, BrillianceAndUnknownIndicesChangeNothing) {
  // Comparing the raw bytes with an unconverted object covers all fields at once. -1 and 16 are
  // the nearest indices outside the parameter range, and 1000 is far outside it.
  const EngineValues before;
  for (int index : {static_cast<int>(kEqBrilliance), -1, 16, 1000}) {
    EngineValues values;
    convertParameter(index, 1.0f, 1.0f, values);
    EXPECT_EQ(0, std::memcmp(&values, &before, sizeof values)) << index;
  }
}

TEST(MasterValues, SanitizeIgnoresNaNAndClampsTheRest) {
  struct Case {
    float in;
    bool accepted;
    float out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The value is clamped in place to 0..1 and the result says whether it may be used. Infinities
  // are clamped like other large numbers; only NaN is refused, because it has no place in the
  // range.
  const Case cases[] = {{0.25f, true, 0.25f}, {-0.5f, true, 0.0f}, {1.5f, true, 1.0f},
                        {inf, true, 1.0f},    {-inf, true, 0.0f},  {std::nanf(""), false, 0.0f}};
  for (const Case& c : cases) {
    float v = c.in;
    EXPECT_EQ(sanitizeParameterValue(v), c.accepted) << c.in;
    // After a refusal the content of v is not checked, so the out column of the NaN row carries no
    // meaning.
    if (c.accepted) {
      EXPECT_EQ(v, c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace kv30
