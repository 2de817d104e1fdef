// Key tunings (a Scala scale with its mapping) played by both instruments: the table takes each
// key's frequency where its strings can hold it, the rest are silent, and the keys sound at
// the scale's pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/piano_engine.h"
#include "engine/scala_tuning.h"
#include "support/pitch_meter.h"

namespace kv30 {
namespace {

std::string shipped(const std::string& name) {
  std::ifstream file(std::string(KV30_TUNINGS_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(KeyTuningTable, KeysTakeTheirFrequencyWhereTheirStringsHoldIt) {
  constexpr float kRate = 48000.0f;
  KeyTuning keys;
  for (int k = 0; k < kKeyCount; ++k)
    keys.frequency[static_cast<std::size_t>(k)] = 440.0f * std::exp2((k - 69) / 12.0f);
  keys.referenceA = 441.0f;
  keys.frequency[50] = 0.0f;            // unmapped
  keys.frequency[28] = 19.5f;           // below 20 Hz
  keys.frequency[100] = 0.46f * kRate;  // above 0.45 x the rate
  keys.frequency[40] =
      static_cast<float>(lowestStringFrequency(40) / kKeyTuningRoom * 0.995);  // below Refined's room only
  keys.frequency[10] = 3.0f;                                                   // not playable: kept as given
  const struct {
    const char* instrument;
    StringRoom room;
    bool key40Sounds;
  } rooms[] = {{"Refined", StringRoom{}, false}, {"Classic", ClassicVoices::stringRoomFor(kRate), true}};
  for (const auto& r : rooms) {
    SCOPED_TRACE(r.instrument);
    TuningTable table;
    computeTuningTable(table, 11, kRate, &keys, r.room);
    TuningTable builtIn;
    computeTuningTable(builtIn, 11, kRate);
    EXPECT_EQ(table.referenceA, 441.0f);
    EXPECT_EQ(table.frequency[10], 3.0f);
    for (int k : {28, 50, 100}) {
      EXPECT_TRUE(table.silent[k]) << k;
      EXPECT_EQ(table.frequency[k], builtIn.frequency[k]) << k << ": the strings stay on a valid length";
      EXPECT_EQ(table.delayLength[k], builtIn.delayLength[k]) << k;
    }
    EXPECT_EQ(table.silent[40], !r.key40Sounds);
    for (int k : {29, 60, 99}) {
      EXPECT_FALSE(table.silent[k]) << k;
      EXPECT_EQ(table.frequency[k], keys.frequency[static_cast<std::size_t>(k)]) << k;
      EXPECT_EQ(table.delayLength[k], kRate / keys.frequency[static_cast<std::size_t>(k)]) << k;
    }
  }
  TuningTable plain;
  computeTuningTable(plain, 4, kRate);
  EXPECT_EQ(plain.referenceA, plain.frequency[69]);
  for (bool silent : plain.silent) EXPECT_FALSE(silent);
}

// Strikes `key` and measures the fundamental of the output between 0.5 s and 1.5 s (after the
// attack, whose noise and hammer pull the bass pitch).
double measuredCents(PianoEngine& engine, int key, double expectedHz) {
  const float rate = engine.sampleRate();
  const MidiMessage on{{0x90, static_cast<unsigned char>(key), 100}};
  engine.processEvents(&on, 1);
  std::vector<float> left(static_cast<std::size_t>(1.5 * rate)), right(left.size());
  for (std::size_t at = 0; at < left.size(); at += 256)
    engine.process(left.data() + at, right.data() + at, static_cast<int>(std::min<std::size_t>(256, left.size() - at)));
  const MidiMessage off{{0x80, static_cast<unsigned char>(key), 0}};
  engine.processEvents(&off, 1);
  std::vector<float> rest(256 * 200), restRight(rest.size());  // the key dies away
  for (std::size_t at = 0; at < rest.size(); at += 256) engine.process(rest.data() + at, restRight.data() + at, 256);
  const std::size_t from = static_cast<std::size_t>(0.5 * rate);
  return test::centsBetween(test::measureFundamental(left.data() + from, left.size() - from, rate, expectedHz),
                            expectedHz);
}

double peakAfterStriking(PianoEngine& engine, int key) {
  const MidiMessage on{{0x90, static_cast<unsigned char>(key), 127}};
  engine.processEvents(&on, 1);
  std::vector<float> left(4800), right(4800);
  double peak = 0.0;
  for (int block = 0; block < 10; ++block) {
    engine.process(left.data(), right.data(), 4800);
    for (float x : left) peak = std::max(peak, static_cast<double>(std::fabs(x)));
  }
  return peak;
}

// Refined's strings are designed on the scale's frequency (the first partial within 0.02 cents,
// RefinedString tests); what sounds is the unisons' centre, which measures up to about a cent
// above the table in the built-in tunings too.
constexpr double kRefinedToleranceCents = 1.1;

struct ScaleCase {
  const char* name;
  const char* scale;    // a shipped file
  const char* mapping;  // .kbm text; empty: the standard mapping
};

class KeyTuningPitch : public ::testing::TestWithParam<Instrument> {};

TEST_P(KeyTuningPitch, EveryKeySoundsAtItsScalePitchAndUnmappedKeysAreSilent) {
  const Instrument instrument = GetParam();
  // Refined is designed for any frequency; Classic holds its own pitch tolerance.
  const double toleranceCents = instrument == Instrument::refined ? kRefinedToleranceCents : 3.0;
  const ScaleCase cases[] = {
      {"quarter-comma meantone", "meantone-quarter-comma.scl", ""},
      {"Werckmeister III, C4 = 262 Hz, C# and Eb unmapped", "werckmeister-iii.scl",
       "12\n0\n127\n60\n60\n262.0\n12\n0\nx\n2\nx\n4\n5\n6\n7\n8\n9\n10\n11\n"},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scale = parseScalaScale(shipped(c.scale));
    ASSERT_TRUE(scale.value) << scale.error;
    KeyboardMapping mapping;
    if (c.mapping[0] != '\0') {
      const auto read = parseKeyboardMapping(c.mapping);
      ASSERT_TRUE(read.value) << read.error;
      mapping = *read.value;
    }
    const KeyFrequencies frequencies = scalaKeyFrequencies(*scale.value, mapping);
    const KeyTuning keys = keyTuningFor(frequencies);
    auto engine = std::make_unique<PianoEngine>(instrument);
    engine->requestKeyTuning(&keys);
    std::array<float, kNumParams> values = kDefaultParameterValues;
    values[kReverbLevel] = 0.0f;
    ASSERT_TRUE(engine->resume(48000.0f, GlobalOptions{}, values.data()));
    ASSERT_TRUE(engine->keyTuned());
    // Classic's output mixes two detuned strings and an excitation off their pitch: measured on
    // the keys where that stays within its tolerance (its strings' own pitch is checked by
    // VoicePitch for every key).
    double lowest = 1e9, highest = -1e9;
    const int highestMeasured = instrument == Instrument::refined ? kHighestKey : 84;
    for (int key = kLowestKey; key <= highestMeasured; key += 7) {
      const double hz = frequencies.hz[static_cast<std::size_t>(key)];
      if (hz == 0.0) continue;
      const double cents = measuredCents(*engine, key, hz);
      EXPECT_NEAR(cents, 0.0, toleranceCents) << "key " << key << " at " << hz << " Hz";
      lowest = std::min(lowest, cents);
      highest = std::max(highest, cents);
    }
    std::printf("%-12s %-50s measured %+.2f .. %+.2f cents\n", instrumentInfo(instrument).displayName, c.name, lowest,
                highest);
    for (int key = kLowestKey; key <= kHighestKey; ++key)
      if (frequencies.hz[static_cast<std::size_t>(key)] == 0.0) {
        EXPECT_LT(peakAfterStriking(*engine, key), 1e-4) << "unmapped key " << key << " sounds nothing";
      }
  }
}

TEST_P(KeyTuningPitch, AKeyTuningHandedOverWhileRunningActsAtTheNextBlockAndCanBeUndone) {
  const Instrument instrument = GetParam();
  auto engine = std::make_unique<PianoEngine>(instrument);
  std::array<float, kNumParams> values = kDefaultParameterValues;
  values[kReverbLevel] = 0.0f;
  ASSERT_TRUE(engine->resume(48000.0f, GlobalOptions{}, values.data()));
  const auto scale = parseScalaScale(shipped("just-c.scl"));
  ASSERT_TRUE(scale.value);
  const KeyTuning keys = keyTuningFor(scalaKeyFrequencies(*scale.value, KeyboardMapping{}));
  engine->stageTuning(4, &keys);
  engine->requestKeyTuning(&keys);
  engine->processEvents(nullptr, 0);
  EXPECT_TRUE(engine->keyTuned());
  const double e4 = keys.frequency[64];
  EXPECT_NEAR(measuredCents(*engine, 64, e4), 0.0, instrument == Instrument::refined ? kRefinedToleranceCents : 3.0);
  engine->requestKeyTuning(nullptr);
  engine->processEvents(nullptr, 0);
  EXPECT_FALSE(engine->keyTuned());
  EXPECT_EQ(engine->tuning().frequency[64], [] {
    TuningTable table;
    computeTuningTable(table, 4, 48000.0f);
    return table.frequency[64];
  }());
}

INSTANTIATE_TEST_SUITE_P(Instruments, KeyTuningPitch, ::testing::Values(Instrument::classic, Instrument::refined),
                         [](const auto& info) { return std::string(instrumentInfo(info.param).key); });

}  // namespace
}  // namespace kv30
