/*
 * Checks the path from Scala text to the pitches the engine plays. Scale and mapping texts are
 * parsed into a result holding either a value or an error text; the two values together give a
 * frequency for each key, and those frequencies become the engine's tuning record, from which the
 * nearest built-in tuning type is picked. The tests take these stages in turn, then hold the
 * shipped temperaments against their definitions and against the copies built into the program.
 * The shipped files are read from KV30_TUNINGS_DIR while the tests run, so that directory must be
 * there.
 */
#include "engine/scala_tuning.h"
#include "resources/tunings/temperaments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace kv30 {
namespace {

// Positive when a is the higher. Both must be above zero: an unmapped key's 0 Hz would give an
// infinite result.
double centsBetween(double a, double b) { return 1200.0 * std::log2(a / b); }

// Mixes the notations on purpose: an indented count, "200." with nothing after its point, and a
// ratio as the last pitch, which is the period.
const char* const kTwelveEqual =
    "! 12-tet.scl\n"
    "!\n"
    "12 tone equal temperament\n"
    " 12\n"
    "!\n"
    "100.0\n200.\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n1000.0\n1100.0\n2/1\n";

TEST(ScalaScale, ReadsCentsRatiosCommentsAndTrailingText) {
  // Seven pitches follow the count; the comment between them is not one of them, and neither the
  // carriage returns nor the words after a value may reach the numbers.
  const auto read = parseScalaScale(
      "! just.scl\r\n"
      "Just major, with words after the values\r\n"
      "  7  notes\r\n"
      " 9/8   whole tone\r\n"
      "5/4\r\n"
      "!a comment between pitches\r\n"
      "4/3\r\n"
      "3/2 fifth\r\n"
      "5/3\r\n"
      "1088.26871\r\n"
      "2\r\n");
  ASSERT_TRUE(read.value) << read.error;
  EXPECT_EQ(read.value->description, "Just major, with words after the values");
  ASSERT_EQ(read.value->cents.size(), 7u);
  // The list leaves out 1/1, so index 0 is the second note of the scale: 9/8 is 1200 * log2(1.125)
  // = 203.910 cents.
  EXPECT_NEAR(read.value->cents[0], 203.910, 1e-3);
  EXPECT_NEAR(read.value->cents[3], 701.955, 1e-3);
  EXPECT_DOUBLE_EQ(read.value->cents[5], 1088.26871);
  EXPECT_DOUBLE_EQ(read.value->cents[6], 1200.0) << "a whole number is a ratio p/1";

  // The first line is there but blank, which counts as a description; a text with no line at all
  // is refused in the next test.
  const auto empty = parseScalaScale("\n0\n");
  ASSERT_TRUE(empty.value) << "an empty description and no notes: only 1/1";
  EXPECT_TRUE(empty.value->cents.empty());
}

TEST(ScalaScale, BadFilesAreRefusedWithTheLineAndTheReason) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1: no description line"},
      {"! only comments\n", "line 1: no description line"},
      {"desc\n", "the number of notes is missing"},
      {"desc\ntwelve\n", "line 2: 'twelve' is no number of notes"},
      {"desc\n-3\n", "line 2: '-3' is no number of notes"},
      {"desc\n2\n100.0\n", "the scale ends after 1 of its 2 notes"},
      {"desc\n2\n100.0\n3/0\n", "line 4: the ratio '3/0' is not positive"},
      {"desc\n2\n100.0\n-3/2\n", "line 4: the ratio '-3/2' is not positive"},
      {"desc\n1\nabc\n", "line 3: 'abc' is neither cents"},
      {"desc\n1\n12.3.4\n", "line 3: '12.3.4' is no value in cents"},
      {"desc\n1\n\n", "line 3: a pitch line is empty"},
      {"desc\n1\n2/1\n3/1\n", "line 4: more pitches than the 1"},
      {"desc\n1\n-100.0\n", "the period (the last pitch) is not above 1/1"},
      {"desc\n99999\n", "more than 4096 notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parseScalaScale(c.text);
    EXPECT_FALSE(read.value);
    EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
  }
}

TEST(KeyboardMapping, ReadsEveryFieldAndUnmappedKeys) {
  // One value a line: map size, first key, last key, middle key, reference key, its frequency, the
  // degree of the formal octave. The twelve entries after them belong to the keys from the middle
  // key up, so entry 11 is the B above key 60.
  const auto read = parseKeyboardMapping(
      "! white keys only\n"
      "12\n0\n127\n60\n69\n440.0\n7\n"
      "! mapping\n"
      "0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n");
  ASSERT_TRUE(read.value) << read.error;
  const KeyboardMapping& m = *read.value;
  EXPECT_EQ(m.mapSize, 12);
  EXPECT_EQ(m.middleKey, 60);
  EXPECT_EQ(m.referenceKey, 69);
  EXPECT_EQ(m.octaveDegree, 7);
  ASSERT_EQ(m.map.size(), 12u);
  EXPECT_EQ(m.map[1], kUnmappedKey);
  EXPECT_EQ(m.map[11], 6);

  // Too few entries are accepted, unlike too few pitches in a scale; too many are refused.
  const auto shortMap = parseKeyboardMapping("4\n0\n127\n60\n60\n261.6\n4\n0\n1\n");
  ASSERT_TRUE(shortMap.value) << shortMap.error;
  EXPECT_EQ(shortMap.value->map, (std::vector<int>{0, 1, kUnmappedKey, kUnmappedKey})) << "left out: unmapped";
}

TEST(KeyboardMapping, BadFilesAreRefusedWithTheLineAndTheReason) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1: the map size is missing"},
      {"200\n", "line 1: '200' is no value for the map size (0..128)"},
      {"0\n0\n128\n", "line 3: '128' is no value for the last key"},
      {"0\n60\n50\n60\n69\n440\n0\n", "the last key is below the first"},
      {"0\n0\n127\n60\n69\n", "the reference frequency is missing"},
      {"0\n0\n127\n60\n69\nloud\n0\n", "line 6: 'loud' is no frequency"},
      {"0\n0\n127\n60\n69\n0.0\n0\n", "line 6: '0.0' is no frequency"},
      {"0\n0\n127\n60\n69\n440\n", "the degree of the formal octave is missing"},
      {"2\n0\n127\n60\n69\n440\n2\n0\ny\n", "line 9: 'y' is neither a scale degree nor 'x'"},
      {"1\n0\n127\n60\n69\n440\n1\n0\n1\n", "line 9: more map entries than the 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parseKeyboardMapping(c.text);
    EXPECT_FALSE(read.value);
    EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
  }
}

TEST(ScalaFrequencies, StandardMappingOfTwelveEqualIsEqualTemperament) {
  const auto scale = parseScalaScale(kTwelveEqual);
  ASSERT_TRUE(scale.value);
  const KeyFrequencies keys = scalaKeyFrequencies(*scale.value, KeyboardMapping{});
  // The tolerance grows with the frequency, so low and high keys are held to the same relative
  // accuracy.
  for (int key = 0; key < kKeyCount; ++key)
    EXPECT_NEAR(keys.hz[static_cast<std::size_t>(key)], 440.0 * std::exp2((key - 69) / 12.0), 1e-9 * keys.hz[key]);
  EXPECT_DOUBLE_EQ(keys.key69Reference, 440.0);
}

TEST(ScalaFrequencies, AMappingWithUnmappedKeysAndAnotherReference) {
  // A seven-note just scale on the white keys, C4 = 261.6256 Hz, the black keys silent, keys
  // below 36 left alone.
  const auto scale = parseScalaScale("just\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n");
  // Key 67 is entry 7, degree 4, the ratio 3/2. Key 83 lies 23 keys above 60: one repeat of the
  // map, worth degree 7 (2/1), then entry 11, degree 6 (15/8).
  const auto mapping = parseKeyboardMapping("12\n36\n127\n60\n60\n261.6256\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n");
  ASSERT_TRUE(scale.value && mapping.value);
  const KeyFrequencies keys = scalaKeyFrequencies(*scale.value, *mapping.value);
  EXPECT_DOUBLE_EQ(keys.hz[60], 261.6256);
  EXPECT_NEAR(centsBetween(keys.hz[67], keys.hz[60]), 701.955, 1e-3) << "G: 3/2";
  EXPECT_NEAR(centsBetween(keys.hz[69], keys.hz[60]), 884.359, 1e-3) << "A: 5/3";
  EXPECT_NEAR(centsBetween(keys.hz[48], keys.hz[60]), -1200.0, 1e-9) << "an octave down";
  EXPECT_NEAR(centsBetween(keys.hz[83], keys.hz[72]), 1088.269, 1e-3) << "B5: 15/8 over C5";
  // Key 49 is 11 below the middle key and must wrap to entry 1, an x; a plain C++ remainder would
  // give -11 and miss the map.
  for (int key : {61, 63, 66, 68, 70, 73, 49}) EXPECT_EQ(keys.hz[key], 0.0) << key << " is unmapped";
  // Key 35 would wrap to entry 11, a mapped degree, so only the first key of 36 silences it.
  EXPECT_EQ(keys.hz[35], 0.0) << "below the first key";
  EXPECT_DOUBLE_EQ(keys.key69Reference, keys.hz[69]);
}

TEST(ScalaFrequencies, AnUnmappedReferenceAndKey69StillGiveEveryPitch) {
  const auto scale = parseScalaScale(kTwelveEqual);
  // Keys 69 (the reference) and 70 unmapped in a twelve-key map on 60.
  const auto mapping = parseKeyboardMapping("12\n0\n127\n60\n69\n440\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\nx\nx\n11\n");
  ASSERT_TRUE(scale.value && mapping.value) << mapping.error;
  const KeyFrequencies keys = scalaKeyFrequencies(*scale.value, *mapping.value);
  EXPECT_EQ(keys.hz[69], 0.0);
  // The 440 Hz stays at the pitch key 69 would have had, so key 68 is one semitone below it. Key
  // 56 takes degree 8 an octave lower, 13 semitones below.
  EXPECT_NEAR(keys.hz[68], 440.0 * std::exp2(-1.0 / 12.0), 1e-9);
  EXPECT_NEAR(keys.hz[56], 440.0 * std::exp2(-13.0 / 12.0), 1e-9);
  EXPECT_EQ(keys.hz[57], 0.0) << "the map repeats: an octave below 69 is unmapped too";
  EXPECT_NEAR(keys.key69Reference, 440.0, 1e-9) << "the excitations' reference comes from the mapping";
}

}  // namespace
}  // namespace kv30

namespace kv30 {
namespace {

// The historical temperaments shipped beside the built-in tunings, read as a user's files are.
ScalaScale shippedScale(const std::string& name) {
  // Binary mode keeps the line ends as they are in the file. A file that cannot be opened gives an
  // empty text, which the parser refuses.
  std::ifstream file(std::string(KV30_TUNINGS_DIR) + "/" + name + ".scl", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto read = parseScalaScale(text);
  EXPECT_TRUE(read.value) << name << ": " << read.error;
  // An empty scale after a failure lets the caller's check of the size stop the test before any
  // pitch is indexed.
  return read.value.value_or(ScalaScale{});
}

// The fifth from chromatic note `lower` (0 = C) up, in cents, within the octave.
double fifthAbove(const ScalaScale& scale, int lower) {
  // The scale's list has no 1/1, so multiples of 12 are handled apart and note 7 is cents[6]. For
  // lower = 8 the upper note is 15: cents[2] plus an octave. Needs a twelve-note scale with a
  // period of 1200 cents.
  auto at = [&](int note) {
    return note % 12 == 0 ? 1200.0 * (note / 12) : scale.cents[note % 12 - 1] + 1200.0 * (note / 12);
  };
  return at(lower + 7) - at(lower);
}

TEST(Temperaments, EachIsItsDefinitionWithA4At440) {
  const double pure = 701.955;
  const double pythagorean = 23.460;
  const double syntonic = 21.506;
  // Twelve pure fifths overshoot seven octaves by 12 * 701.955 - 8400 = 23.460 cents, so each row
  // must add up to that comma. In meantone eleven fifths give up more than it, and the twelfth
  // comes out negative, 23.460 - 59.142 = -35.68: a fifth wider than pure. Kirnberger's 1.954 is
  // what four quarters of 21.506 leave over.
  const struct {
    const char* file;
    // The fifth above each note C, C#, D, ... B, as the pure fifth less this many cents.
    double narrowedBy[12];
  } cases[] = {
      {"pythagorean", {0, 0, 0, 0, 0, 0, 0, 0, pythagorean, 0, 0, 0}},  // the wolf G#-Eb
      {"meantone-quarter-comma",
       {syntonic / 4, syntonic / 4, syntonic / 4, syntonic / 4, syntonic / 4, syntonic / 4, syntonic / 4, syntonic / 4,
        pythagorean - 11 * syntonic / 4, syntonic / 4, syntonic / 4, syntonic / 4}},
      {"werckmeister-iii",
       {pythagorean / 4, 0, pythagorean / 4, 0, 0, 0, 0, pythagorean / 4, 0, 0, 0, pythagorean / 4}},
      {"kirnberger-iii", {syntonic / 4, 0, syntonic / 4, 0, 0, 0, 1.954, syntonic / 4, 0, syntonic / 4, 0, 0}},
      {"vallotti",
       {pythagorean / 6, 0, pythagorean / 6, 0, pythagorean / 6, pythagorean / 6, 0, pythagorean / 6, 0,
        pythagorean / 6, 0, 0}},
      {"young",
       {pythagorean / 6, 0, pythagorean / 6, 0, pythagorean / 6, 0, 0, pythagorean / 6, 0, pythagorean / 6, 0,
        pythagorean / 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ScalaScale scale = shippedScale(c.file);
    ASSERT_EQ(scale.cents.size(), 12u);
    EXPECT_DOUBLE_EQ(scale.cents.back(), 1200.0);
    for (int note = 0; note < 12; ++note)
      EXPECT_NEAR(fifthAbove(scale, note), pure - c.narrowedBy[note], 2e-3) << "the fifth above note " << note;
    EXPECT_NEAR(scalaKeyFrequencies(scale, KeyboardMapping{}).hz[69], 440.0, 1e-9);
  }
  // Four fifths up from C, each a quarter of 21.506 narrow, less two octaves: 2807.820 - 21.506 -
  // 2400 = 386.314.
  EXPECT_NEAR(shippedScale("meantone-quarter-comma").cents[3], 386.3137, 1e-3) << "C-E a pure 5/4";
  EXPECT_NEAR(shippedScale("kirnberger-iii").cents[3], 386.3137, 1e-3) << "C-E a pure 5/4";
  const ScalaScale just = shippedScale("just-c");
  ASSERT_EQ(just.cents.size(), 12u);
  EXPECT_NEAR(just.cents[3], 386.3137, 1e-3);
  EXPECT_NEAR(just.cents[6], pure, 1e-3);
  // The default mapping fixes key 69 at 440 Hz, not the C the scale starts on, so key 60 moves to
  // 264 Hz.
  EXPECT_NEAR(scalaKeyFrequencies(just, KeyboardMapping{}).hz[60], 440.0 * 3.0 / 5.0, 1e-9) << "A is 5/3 above C";
}

}  // namespace
}  // namespace kv30

namespace kv30 {
namespace {

TEST(ScalaFrequencies, TheNearestBuiltInTuningTypeAndTheEngineRecord) {
  // A single step of 100 cents is also the period, so repeating it yields the same keys as
  // twelve-tone equal temperament.
  const auto scale = parseScalaScale("et\n1\n100.0\n");
  ASSERT_TRUE(scale.value);
  KeyboardMapping mapping;
  EXPECT_EQ(nearestTuningType(keyTuningFor(scalaKeyFrequencies(*scale.value, mapping))), 11) << "ET at 440 Hz";
  // No exact match is needed: 442.2 Hz is less than a cent from 442. A reference far outside the
  // built-in range still gets a type.
  mapping.referenceFrequency = 442.2;
  EXPECT_EQ(nearestTuningType(keyTuningFor(scalaKeyFrequencies(*scale.value, mapping))), 13) << "ET at 442 Hz";
  mapping.referenceFrequency = 100.0;
  EXPECT_EQ(nearestTuningType(keyTuningFor(scalaKeyFrequencies(*scale.value, mapping))), 1) << "far below: A = 437 Hz";
  KeyFrequencies odd;
  odd.hz[60] = std::nan("");
  // Finite as a double but far beyond a float's range, so it must be caught before narrowing. Like
  // NaN it becomes 0, the value of a key without a pitch, while a NaN reference falls back to 440.
  odd.hz[61] = 1e300;
  odd.hz[62] = 261.0;
  odd.key69Reference = std::nan("");
  const KeyTuning keys = keyTuningFor(odd);
  EXPECT_EQ(keys.frequency[60], 0.0f);
  EXPECT_EQ(keys.frequency[61], 0.0f);
  EXPECT_EQ(keys.frequency[62], 261.0f);
  EXPECT_EQ(keys.referenceA, 440.0f);
  EXPECT_EQ(nearestTuningType(KeyTuning{}), kDefaultTuningType) << "no key has a frequency";
}

}  // namespace
}  // namespace kv30

namespace kv30 {
namespace {

TEST(Temperaments, TheProgramCarriesTheShippedFilesWordForWord) {
  // The six temperaments checked fifth by fifth above, and just-c.
  ASSERT_EQ(shippedTunings().size(), 7u);
  for (const ShippedTuning& tuning : shippedTunings()) {
    SCOPED_TRACE(tuning.key);
    std::ifstream file(std::string(KV30_TUNINGS_DIR) + "/" + tuning.key + ".scl", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Compared byte for byte, so any edit to a shipped file, even to a comment or line end, fails
    // here until the built-in copy is made again.
    EXPECT_EQ(text, tuning.scale) << "run resources/tunings/make_temperaments.py";
    const auto read = parseScalaScale(tuning.scale);
    ASSERT_TRUE(read.value) << read.error;
    // The description line doubles as the tuning's name, so the two must change together.
    EXPECT_EQ(read.value->description, tuning.name);
  }
}

}  // namespace
}  // namespace kv30
