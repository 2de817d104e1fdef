/*
 * Runs the preset functions against three kinds of input: the built-in factory table, texts put
 * together in memory, and files written to a temporary folder. Text goes out through
 * formatPresetText and comes back through parsePresetText, whose result holds either a preset or
 * an error. The folder functions answer with an empty string for success and a message for a
 * refusal. The disk is the only state they share between calls, so within a folder test each step
 * builds on the files left by the steps before it.
 */
#include "options/presets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/factory_presets.h"
#include "support/temp_folder.h"

namespace kv30 {
namespace {

using test::TempFolder;
using test::writeWholeFile;

// Returns a copy, so a test can change single values without touching the shared defaults.
PresetValues defaultValues() { return kDefaultParameterValues; }

// The values must stay within 0..1 because that is also the range parsePresetText accepts.
TEST(FactoryPresets, EveryRowIsAUsablePresetOfEachInstrument) {
  EXPECT_GE(kFactoryPresets.size(), 12u);
  std::set<std::string> names;
  for (const FactoryPreset& row : kFactoryPresets) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "two rows share the name";
    EXPECT_LE(std::string(row.name).size(), kPresetNameMaxLength);
    EXPECT_GT(std::string(row.character).size(), 10u);
    // Compares addresses, not contents: the lookup must return the row inside kFactoryPresets
    // itself.
    EXPECT_EQ(factoryPresetByName(row.name), &row);
    for (const InstrumentInfo& instrument : kInstruments)
      for (float value : row.valuesFor(instrument.id)) {
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 1.0f);
      }
  }
  EXPECT_EQ(factoryPresetByName("concert grand"), nullptr) << "names are matched exactly";
}

TEST(FactoryPresets, TheFirstIsTheDefaultProgram) {
  for (const InstrumentInfo& instrument : kInstruments)
    EXPECT_EQ(kFactoryPresets[0].valuesFor(instrument.id), defaultValues());
}

// The comparison at the end is exact, so the writer must print enough digits: 0.123457 comes back
// as the same float only if all six decimals are written. It also may not use exponents, since the
// parser refuses them.
TEST(PresetText, WrittenTextReadsBackToTheSameValues) {
  PresetValues values = kFactoryPresets[2].valuesFor(Instrument::classic);
  values[kReverbTone] = 1.0f;
  values[kTremoloOnOff] = 0.0f;
  values[kModelDecay] = 0.123457f;
  const PresetParse parsed = parsePresetText(formatPresetText("My Sound", values));
  ASSERT_TRUE(parsed.preset) << parsed.error;
  EXPECT_EQ(parsed.preset->name, "My Sound");
  EXPECT_EQ(parsed.preset->values, values);
}

// The parameter lines are added in reverse and the name comes last, so only the header has a fixed
// place, and even that may follow comments and blank lines. The spaces around '=' must not end up
// in the key, the name or the value. 0.25 is exact in binary, which makes the plain float
// comparison valid.
TEST(PresetText, CommentsBlankLinesCrLfAndAnyOrderAreRead) {
  std::string text = "# saved by hand\r\n\r\nKV30 preset\r\n";
  for (auto it = kParameterNames.rbegin(); it != kParameterNames.rend(); ++it) text += std::string(*it) + " = 0.25\r\n";
  text += "Name = Reversed\r\n";
  const PresetParse parsed = parsePresetText(text);
  ASSERT_TRUE(parsed.preset) << parsed.error;
  EXPECT_EQ(parsed.preset->name, "Reversed");
  for (float value : parsed.preset->values) EXPECT_EQ(value, 0.25f);
}

// A complete file with line `line` (1 = the header) replaced by `replacement`.
std::string presetWithLine(int line, const std::string& replacement) {
  // Copies the good text line by line and swaps one, so the lines after it keep their numbers. The
  // loop relies on the text ending in a newline: without one, find gives npos, end + 1 wraps to 0
  // and the copying starts over.
  std::string text;
  int number = 0;
  const std::string whole = formatPresetText("Good", defaultValues());
  std::size_t start = 0;
  while (start < whole.size()) {
    const std::size_t end = whole.find('\n', start);
    ++number;
    text += (number == line ? replacement : whole.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return text;
}

TEST(PresetText, DamagedOrForeignTextIsRefusedWithItsLineAndReason) {
  struct Case {
    const char* what;
    std::string text;
    const char* expected;  // part of the error
  };
  const Case cases[] = {
      {"empty", "", "line 1: empty"},
      {"foreign header", "[Preset]\nName=x\n", "line 1: not a KV30 preset"},
      {"binary", std::string("KV30 preset\nName=a\0b\n", 22), "line 2: a zero byte"},
      {"no separator", presetWithLine(4, "Piano EQ Bass 0.5"), "line 4: no '='"},
      {"unknown key", presetWithLine(5, "Piano EQ Mids=0.5"), "line 5: 'Piano EQ Mids' is no parameter"},
      {"value above 1", presetWithLine(3, "Piano Volume=1.5"), "line 3: '1.5' is no value 0..1"},
      {"negative", presetWithLine(3, "Piano Volume=-0.1"), "line 3: '-0.1' is no value"},
      {"text value", presetWithLine(3, "Piano Volume=loud"), "line 3: 'loud'"},
      {"exponent", presetWithLine(3, "Piano Volume=5e-1"), "line 3: '5e-1'"},
      {"twice", presetWithLine(4, "Piano Volume=0.5"), "line 4: 'Piano Volume' is given a second time"},
      {"missing parameter", presetWithLine(18, "# Reverb Tone left out"), "the line for Reverb Tone is missing"},
      {"no name", presetWithLine(2, "# nameless"), "the Name line is missing"},
      {"empty name", presetWithLine(2, "Name="), "line 2: the name is empty"},
      {"long name", presetWithLine(2, "Name=" + std::string(24, 'x')), "line 2: the name is longer than 23"},
      {"too large", "KV30 preset\n" + std::string(kMaxPresetFileBytes, '#'), "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PresetParse parsed = parsePresetText(c.text);
    EXPECT_FALSE(parsed.preset);
    EXPECT_NE(parsed.error.find(c.expected), std::string::npos) << parsed.error;
  }
}

TEST(PresetNames, RulesAndFileNames) {
  EXPECT_EQ(presetNameProblem("My Piano 2"), "");
  EXPECT_NE(presetNameProblem(""), "");
  EXPECT_NE(presetNameProblem(" padded"), "");
  EXPECT_NE(presetNameProblem("tab\there"), "");
  EXPECT_NE(presetNameProblem(std::string(24, 'a')), "");
  EXPECT_NE(presetNameProblem("Big Hall").find("factory"), std::string::npos);
  EXPECT_EQ(presetFileName("My Piano"), "My Piano.kv30preset");
  EXPECT_EQ(presetFileName("../up/../x"), "_._up_.._x.kv30preset");
  EXPECT_EQ(presetFileName(".hidden"), "_hidden.kv30preset");
  EXPECT_EQ(presetFileName("A\\B:C*"), "A_B_C_.kv30preset");
}

TEST(UserPresets, SaveListRenameOverwriteDelete) {
  TempFolder temp;
  const std::string folder = temp.file("presets");  // made by the first save
  PresetValues values = defaultValues();
  values[kReverbLevel] = 0.75f;

  EXPECT_EQ(readUserPresets(folder).presets.size(), 0u);
  EXPECT_EQ(saveUserPreset(folder, "Evening", values, false), "");
  EXPECT_EQ(saveUserPreset(folder, "Evening", defaultValues(), false), "a preset named 'Evening' exists");
  // Passing true allows replacing a user's preset, but not taking a factory name.
  EXPECT_NE(saveUserPreset(folder, "Cathedral", values, true), "") << "factory names stay the factory's";

  PresetLibrary library = presetLibrary(Instrument::refined, folder);
  ASSERT_EQ(library.presets.size(), kFactoryPresets.size() + 1);
  const Preset* saved = findPreset(library, "Evening");
  ASSERT_NE(saved, nullptr);
  EXPECT_FALSE(saved->factory);
  EXPECT_EQ(saved->values, values);
  EXPECT_TRUE(findPreset(library, "Big Hall")->factory);
  EXPECT_EQ(findPreset(library, "Big Hall")->values, factoryPresetByName("Big Hall")->valuesFor(Instrument::refined));

  values[kReverbLevel] = 0.5f;
  EXPECT_EQ(saveUserPreset(folder, "Evening", values, true), "");
  EXPECT_EQ(findPreset(readUserPresets(folder), "Evening")->values[kReverbLevel], 0.5f);

  // A rename onto a taken name is refused and must leave both presets as they were, or the next
  // rename would not find Evening. Morning is listed ahead of Night although it was saved later,
  // so the list does not follow the order of saving.
  EXPECT_EQ(saveUserPreset(folder, "Morning", defaultValues(), false), "");
  EXPECT_EQ(renameUserPreset(folder, "Evening", "Morning"), "a preset named 'Morning' exists");
  EXPECT_EQ(renameUserPreset(folder, "Evening", "Night"), "");
  library = readUserPresets(folder);
  ASSERT_EQ(library.presets.size(), 2u);
  EXPECT_EQ(library.presets[0].name, "Morning");
  EXPECT_EQ(library.presets[1].name, "Night");
  EXPECT_EQ(library.presets[1].values, values);
  EXPECT_EQ(library.presets[1].path, folder + "/Night.kv30preset");
  EXPECT_FALSE(std::filesystem::exists(folder + "/Evening.kv30preset"));

  EXPECT_EQ(renameUserPreset(folder, "Night", "Night?"), "") << "same file name, new name";
  EXPECT_EQ(readUserPresets(folder).presets[1].name, "Night?");
  // The number moves on only once a preset with that name has been saved; asking alone reserves
  // nothing.
  EXPECT_EQ(numberedPresetName(folder), "User Preset 1");
  EXPECT_EQ(saveUserPreset(folder, numberedPresetName(folder), values, false), "");
  EXPECT_EQ(numberedPresetName(folder), "User Preset 2");

  // The second delete fails because the file is already gone. What remains is "Night?" and "User
  // Preset 1".
  EXPECT_EQ(deleteUserPreset(folder, "Morning"), "");
  EXPECT_NE(deleteUserPreset(folder, "Morning"), "");
  EXPECT_NE(deleteUserPreset(folder, "Big Hall"), "") << "factory presets cannot be deleted";
  EXPECT_EQ(readUserPresets(folder).presets.size(), 2u);
}

TEST(UserPresets, DamagedAndForeignFilesAreSkippedWithAMessage) {
  TempFolder temp;
  const std::string folder = temp.path().string();
  ASSERT_EQ(saveUserPreset(folder, "Good", defaultValues(), false), "");
  // The value 2 is reported although most parameters are missing too: a bad line is named before
  // the check for completeness.
  writeWholeFile(temp.path() / "Broken.kv30preset", "KV30 preset\nName=Broken\nPiano Volume=2\n");
  writeWholeFile(temp.path() / "Foreign.kv30preset", "<?xml version=\"1.0\"?>\n");
  writeWholeFile(temp.path() / "Twin.kv30preset", formatPresetText("Good", defaultValues()));
  // A well-formed file, refused only for its name, just as saving under that name would be.
  writeWholeFile(temp.path() / "Shadow.kv30preset", formatPresetText("Big Hall", defaultValues()));
  writeWholeFile(temp.path() / "notes.txt", "not a preset and not looked at");
  std::filesystem::create_directory(temp.path() / "Folder.kv30preset");

  const PresetLibrary library = readUserPresets(folder);
  ASSERT_EQ(library.presets.size(), 1u);
  EXPECT_EQ(library.presets[0].name, "Good");
  ASSERT_EQ(library.problems.size(), 5u);
  // Both parts must occur in the same message, so a reason reported for another file does not
  // count.
  const auto mentions = [&](const char* file, const char* reason) {
    for (const std::string& problem : library.problems)
      if (problem.find(file) != std::string::npos && problem.find(reason) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(mentions("Broken.kv30preset", "line 3: '2' is no value 0..1"));
  EXPECT_TRUE(mentions("Foreign.kv30preset", "line 1: not a KV30 preset"));
  EXPECT_TRUE(mentions("Shadow.kv30preset", "factory preset's name"));
  EXPECT_TRUE(mentions("Folder.kv30preset", "cannot be read"));
  // Twin and Good hold the same preset name, and only one can be kept. Either file may be the one
  // reported, so the test does not depend on the order in which the folder is read.
  const bool twinReported =
      mentions("Twin.kv30preset", "already holds") || mentions("Good.kv30preset", "already holds");
  EXPECT_TRUE(twinReported);
  // A folder that does not exist yet is the normal state before the first save, not a problem to
  // report.
  EXPECT_EQ(readUserPresets(temp.file("missing")).problems.size(), 0u);
}

}  // namespace
}  // namespace kv30
