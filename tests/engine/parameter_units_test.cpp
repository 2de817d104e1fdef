// The value texts in units, held against what the engine does with the value: the equaliser's
// band gains measured on a signal, the tremolo's rate counted in cycles, a released key's loop
// gain stepped to zero.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/master_chain.h"
#include "engine/parameter_units.h"
#include "engine/voices.h"

namespace kv30 {
namespace {

std::string text(int index, float v, bool withUnit = true) {
  char buffer[32];
  parameterValueText(index, v, buffer, sizeof buffer, withUnit);
  return buffer;
}

EngineValues valuesAt(int index, float v) {
  EngineValues values;
  convertParameter(index, v, 1.0f, values);
  return values;
}

TEST(ParameterUnits, TextsAtTheEndsAndDefaults) {
  struct Case {
    int index;
    float v;
    const char* text;
  };
  const Case cases[] = {
      {kPianoVolume, 0.5f, "0.0 dB"},       {kPianoVolume, 1.0f, "+6.0 dB"},
      {kPianoVolume, 0.25f, "-6.0 dB"},     {kPianoVolume, 0.0f, "-inf dB"},
      {kEqBass, 0.5f, "-4.4 dB"},           {kEqBass, 1.0f, "+1.6 dB"},
      {kEqMiddle, 1.0f, "0.0 dB"},          {kEqMiddle, 0.5f, "-6.0 dB"},
      {kEqTreble, 0.0f, "-inf dB"},         {kEqBrilliance, 0.0f, "0.0 %"},
      {kTremoloOnOff, 0.0f, "Off"},         {kTremoloOnOff, 1.0f, "On"},
      {kTremoloOnOff, 0.2f, "On"},  // the tremolo runs at any value above 0
      {kTremoloDepth, 0.5f, "50.0 %"},      {kTremoloSpeed, 0.0f, "0.80 Hz"},
      {kTremoloSpeed, 0.5f, "3.10 Hz"},     {kTremoloSpeed, 1.0f, "10.00 Hz"},
      {kModelDecay, 0.0f, "5.24 s"},        {kModelDecay, 0.5f, "6.53 s"},
      {kModelDecay, 1.0f, "8.68 s"},        {kModelRelease, 0.0f, "0.13 s"},
      {kModelRelease, 0.5f, "0.23 s"},      {kModelRelease, 1.0f, "1.39 s"},
      {kModelResonances, 0.5f, "50.0 %"},   {kReverbLevel, 0.3f, "30.0 %"},
      {kReverbRoomSize, 0.0f, "10.0 %"},    {kReverbRoomSize, 1.0f, "100.0 %"},
      {kReverbDecay, 0.5f, "50.0 %"},       {kReverbStereoSpread, 0.5f, "100.0 %"},
      {kReverbStereoSpread, 0.0f, "0.0 %"}, {kReverbStereoSpread, 1.0f, "200.0 %"},
      {kReverbTone, 0.25f, "25.0 %"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.index, c.v), c.text) << parameterInfo(c.index).name << " at " << c.v;
}

TEST(ParameterUnits, NumberWithoutUnitAndBadIndexOrValue) {
  EXPECT_EQ(text(kTremoloSpeed, 0.5f, false), "3.10");
  EXPECT_EQ(text(kPianoVolume, 0.0f, false), "-inf");
  EXPECT_EQ(text(kTremoloOnOff, 1.0f, false), "On");
  EXPECT_EQ(text(-1, 0.5f), "");
  EXPECT_EQ(text(kNumParams, 0.5f), "");
  EXPECT_EQ(text(kTremoloSpeed, NAN), "");
  EXPECT_EQ(text(kTremoloSpeed, 7.0f), "10.00 Hz");  // clamped as a host's value is
  EXPECT_TRUE(std::isnan(parameterUnitValue(kNumParams, 0.5f)));
  char untouched[1] = {'x'};
  parameterValueText(kPianoVolume, 0.5f, untouched, 0);
  EXPECT_EQ(untouched[0], 'x');
  // Every text fits a VST2 host's eight characters without its unit.
  for (int index = 0; index < kNumParams; ++index)
    for (float v = 0.0f; v <= 1.0f; v += 0.01f) EXPECT_LE(text(index, v, false).size(), 7u) << index << " " << v;
}

// What is written reads back to the same text, for every parameter over its travel.
TEST(ParameterUnits, TextsReadBackToTheirValue) {
  for (int index = 0; index < kNumParams; ++index) {
    for (int step = 0; step <= 100; ++step) {
      const float v = static_cast<float>(step) / 100.0f;
      const std::string written = text(index, v);
      float back = -1.0f;
      ASSERT_TRUE(parameterValueFromText(index, written.c_str(), back)) << written;
      EXPECT_EQ(text(index, back), written) << parameterInfo(index).name << " at " << v;
    }
  }
  struct Case {
    int index;
    const char* text;
    float v;
  };
  const Case cases[] = {
      {kTremoloSpeed, "3.1", 0.5f},   {kTremoloSpeed, " 0.8 Hz", 0.0f},   {kTremoloSpeed, "99", 1.0f},
      {kPianoVolume, "-inf", 0.0f},   {kPianoVolume, "0", 0.5f},          {kPianoVolume, "+6.0206 dB", 1.0f},
      {kTremoloOnOff, "on", 1.0f},    {kTremoloOnOff, "OFF", 0.0f},       {kTremoloOnOff, "1", 1.0f},
      {kReverbRoomSize, "5 %", 0.0f}, {kReverbStereoSpread, "100", 0.5f},
  };
  for (const Case& c : cases) {
    float v = -1.0f;
    ASSERT_TRUE(parameterValueFromText(c.index, c.text, v)) << c.text;
    EXPECT_NEAR(v, c.v, 1e-4f) << c.text;
  }
  float v = 0.25f;
  for (const char* bad : {"", "loud", "dB", "nan"}) EXPECT_FALSE(parameterValueFromText(kPianoVolume, bad, v)) << bad;
  EXPECT_FALSE(parameterValueFromText(kNumParams, "1", v));
  EXPECT_FALSE(parameterValueFromText(kPianoVolume, nullptr, v));
  EXPECT_EQ(v, 0.25f);
}

// Peak output of the equaliser, once settled, for DC or for a tone at the Nyquist frequency.
float equaliserPeak(const EngineValues& values, bool nyquist) {
  MasterChain chain;
  chain.setup(48000.0f, 1.0f);
  float peak = 0.0f;
  for (int n = 0; n < 48000; ++n) {
    const float out = chain.equaliserStep(nyquist && n % 2 == 1 ? -1.0f : 1.0f, values);
    if (n > 24000) peak = std::fmax(peak, std::fabs(out));
  }
  return peak;
}

// A band's gain in dB, measured as what DC (bass) or the Nyquist tone (treble) meets against
// that band at unity gain, and, with every band at the same gain, what the whole equaliser
// gives against unity (middle: the bands add up to the input scaled by it).
TEST(ParameterUnits, EqualiserBandsMeasureAsTheirTexts) {
  struct Band {
    int index;
    bool nyquist;
    float EngineValues::*gain;
  };
  const Band bands[] = {{kEqBass, false, &EngineValues::bassGain},
                        {kEqTreble, true, &EngineValues::trebleGain},
                        {kEqMiddle, false, nullptr}};
  for (const Band& band : bands) {
    for (float v : {0.1f, 0.5f, 0.8f, 1.0f}) {
      const EngineValues set = valuesAt(band.index, v);
      EngineValues values;
      EngineValues unity;
      if (band.gain != nullptr) {
        values.*band.gain = set.*band.gain;
        unity.*band.gain = 1.0f;
      } else {
        values.bassGain = values.middleGain = values.trebleGain = set.middleGain;
        unity.bassGain = unity.middleGain = unity.trebleGain = 1.0f;
      }
      const double measuredDb =
          20.0 * std::log10(equaliserPeak(values, band.nyquist) / equaliserPeak(unity, band.nyquist));
      EXPECT_NEAR(measuredDb, parameterUnitValue(band.index, v), 0.05) << parameterInfo(band.index).name << " at " << v;
    }
  }
}

// The volume text is the volume stage's gain against the default's.
TEST(ParameterUnits, VolumeIsTheStagesGainAgainstTheDefault) {
  const float defaultGain = valuesAt(kPianoVolume, parameterInfo(kPianoVolume).defaultValue).volumeGain;
  for (float v : {0.05f, 0.3f, 0.5f, 0.9f, 1.0f})
    EXPECT_NEAR(parameterUnitValue(kPianoVolume, v),
                20.0 * std::log10(valuesAt(kPianoVolume, v).volumeGain / defaultGain), 1e-6);
}

// Cycles of the running tremolo (depth 1, mono: the gain touches 0 once a cycle) in 20 s.
TEST(ParameterUnits, TremoloSpeedIsTheRateTheTremoloRuns) {
  for (float v : {0.0f, 0.3f, 0.5f, 1.0f}) {
    const float rate = 48000.0f;
    MasterChain chain;
    chain.setup(rate, 1.0f);
    const EngineValues values = valuesAt(kTremoloSpeed, v);
    chain.tremolo.setRate(values.tremoloRate);
    int troughs = 0;
    int first = -1;
    int last = -1;
    float before = 1.0f;
    float previous = 1.0f;
    for (int n = 0; n < 20 * 48000; ++n) {
      float left, right;
      chain.tremolo.step(1.0f, 1.0f, 1.0f, kTremoloModeMono, left, right);
      if (n > 48000 && previous < before && previous <= left) {
        if (first < 0) first = n;
        last = n;
        ++troughs;
      }
      before = previous;
      previous = left;
    }
    ASSERT_GT(troughs, 2);
    const double measuredHz = (troughs - 1) * rate / (last - first);
    EXPECT_NEAR(measuredHz / parameterUnitValue(kTremoloSpeed, v), 1.0, 0.005) << v;
  }
}

// Samples a released key's loop gain takes from 1 to 0, at 48 kHz and at 96 kHz (the step
// scales with the rate; the time stays).
TEST(ParameterUnits, ReleaseIsTheTimeTheLoopGainTakesToRunOut) {
  for (float rate : {48000.0f, 96000.0f}) {
    for (float v : {0.0f, 0.5f, 1.0f}) {
      EngineValues values;
      convertParameter(kModelRelease, v, 48000.0f / rate, values);
      KeyRecord key;
      key.strike(1.0f);
      key.lift(false);
      int samples = 0;
      while (key.decayGain > 0.0f && samples < 10 * 96000) {
        key.releaseStep(values.releaseStep, 0.0f);
        ++samples;
      }
      // float steps: a few samples in a thousand
      EXPECT_NEAR(samples / rate / parameterUnitValue(kModelRelease, v), 1.0, 0.002) << rate << " " << v;
    }
  }
}

TEST(ParameterUnits, EveryRowRisesWithItsValue) {
  for (int index = 0; index < kNumParams; ++index)
    for (int step = 1; step <= 100; ++step)
      EXPECT_GE(parameterUnitValue(index, step / 100.0f), parameterUnitValue(index, (step - 1) / 100.0f))
          << parameterInfo(index).name << " " << step;
}

}  // namespace
}  // namespace kv30
