/*
 * Checks how an instance's controllers and options turn into text, go to disk beside the module
 * and come back. The text tests work on strings alone, through formatOptionsText and
 * applyOptionsText, and pin the 21 fixed lines, the reader's tolerance of odd input and the scale
 * lines after them. The file tests put readOptionsFile and writeOptionsFile into a temporary
 * folder and check that a write replaces the text whole, leaves no temporary file and does not
 * touch links, pipes or devices. Most expectations are built from one default text, defaultText,
 * with at most one line replaced.
 */
#include "options/options_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/parameters.h"
#include "support/temp_folder.h"

namespace kv30 {
namespace {

namespace fs = std::filesystem;

// The engine's parameter names serve as the keys of the controller lines, in parameter order. The
// lines below are spelled out on purpose: renaming or reordering a parameter changes the file
// format, and these tests then fail.
const ControllerKeys kKeys = kParameterNames;

// The file an instance with every default writes, line for line.
const char* const kDefaultLines[kOptionsFileLineCount] = {
    "Piano Volume=7",     "Piano EQ Bass=0", "Piano EQ Middle=0",  "Piano EQ Treble=0", "Piano EQ Brilliance=0",
    "Tremolo OnOff=46",   "Tremolo Depth=1", "Tremolo Speed=0",    "Model Decay=0",     "Model Release=0",
    "Model Resonances=0", "Reverb Level=0",  "Reverb Room Size=0", "Reverb Decay=0",    "Reverb Stereo Spread=0",
    "Reverb Tone=0",      "Tuning=4",        "Dynamics=2",         "WoodLevel=3",       "PedalLevel=3",
    "TremoloMode=1"};

// Only the controllers are filled in, as a new StoredOptions already holds the default options 4,
// 2, 3, 3, 1 but has its controllers at 0. The order is that of the first 16 lines above.
StoredOptions defaults() {
  StoredOptions stored;
  stored.controllers = {7, 0, 0, 0, 0, 46, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return stored;
}

// The default file with line `replacedLine` (1-based; 0 for none) replaced by `replacement`.
std::string defaultText(std::string_view lineEnd, int replacedLine = 0, std::string_view replacement = {}) {
  std::string text;
  for (int i = 0; i < kOptionsFileLineCount; ++i) {
    // i + 1 runs from 1 to 21, so a replacedLine of 0 matches no line. The line end follows the
    // last line too.
    text += (i + 1 == replacedLine) ? replacement : std::string_view(kDefaultLines[i]);
    text += lineEnd;
  }
  return text;
}

// The scale and keyboard map texts are not part of this comparison. A test that is about them
// compares them itself.
bool sameValues(const StoredOptions& a, const StoredOptions& b) {
  return a.controllers == b.controllers && a.options[OptionId::Tuning] == b.options[OptionId::Tuning] &&
         a.options[OptionId::Dynamics] == b.options[OptionId::Dynamics] &&
         a.options[OptionId::WoodLevel] == b.options[OptionId::WoodLevel] &&
         a.options[OptionId::PedalLevel] == b.options[OptionId::PedalLevel] &&
         a.options[OptionId::TremoloMode] == b.options[OptionId::TremoloMode];
}

using test::readWholeFile;

// GoogleTest builds a new fixture object for each test, so a test starts with a folder of its own.
// That is what lets tests state exact entry counts, which reveal a temporary file left behind.
class OptionsFolder : public ::testing::Test {
 protected:
  std::string path(const char* name = "KV30.dat") const { return folder_.file(name); }
  int entriesInFolder() const { return folder_.entryCount(); }
  test::TempFolder folder_;
};

TEST(OptionsText, DefaultsGiveExactlyTheTwentyOneLines) {
  EXPECT_EQ(formatOptionsText(kKeys, defaults(), "\n"), defaultText("\n"));
  EXPECT_EQ(formatOptionsText(kKeys, defaults(), "\r\n"), defaultText("\r\n"));
}

TEST(OptionsText, NegativeAndLargeValuesAreWrittenAsPlainDecimals) {
  StoredOptions stored = defaults();
  stored.controllers[3] = -5;
  stored.options[OptionId::Tuning] = INT_MIN;
  stored.options[OptionId::TremoloMode] = INT_MAX;
  const std::string text = formatOptionsText(kKeys, stored, "\n");
  // The newlines on both sides make this match a whole line, so neither a longer key nor further
  // digits can pass.
  EXPECT_NE(text.find("\nPiano EQ Treble=-5\n"), std::string::npos);
  EXPECT_NE(text.find("\nTuning=-2147483648\n"), std::string::npos);
  EXPECT_NE(text.find("\nTremoloMode=2147483647\n"), std::string::npos);
}

struct IntegerCase {
  const char* text;
  int value;
};

// As with atoi, leading white space and one sign are skipped and digits are read up to the first
// other character, with 0 when there are none; "- 4" gives 0 because the space ends the number.
// atoi leaves overflow undefined, while here 2147483648, one above INT_MAX, gives INT_MAX and
// -2147483649 gives INT_MIN.
TEST(OptionsText, LeadingIntegerReadsLikeAtoiButSaturates) {
  const IntegerCase cases[] = {
      {"12", 12},
      {"  \t-3", -3},
      {"+5x", 5},
      {"", 0},
      {"abc", 0},
      {"=5", 0},
      {"7 apples", 7},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999", INT_MIN},
      {"0000012", 12},
      {"12\r", 12},
      {"\r\n", 0},
      {"- 4", 0},
  };
  for (const IntegerCase& c : cases) EXPECT_EQ(parseLeadingInteger(c.text), c.value) << '"' << c.text << '"';
}

// A row names just two controllers. The other 14 are expected to keep their defaults, so a value
// that lands on the wrong controller fails the row.
struct ReaderCase {
  const char* what;
  std::string text;
  int controller0;        // Piano Volume's controller afterwards
  int controller1;        // Piano EQ Bass's controller afterwards
  GlobalOptions options;  // the five options afterwards
};

TEST(OptionsText, ReaderQuirks) {
  const GlobalOptions d;  // 4, 2, 3, 3, 1
  // The first two lines change places and the rest, from Piano EQ Middle on, stays as it is. Both
  // carry a 9, so a reader that looked keys up by name would be noticed.
  const std::string swapped = std::string("Piano EQ Bass=9\nPiano Volume=9\n") +
                              defaultText("\n").substr(defaultText("\n").find("Piano EQ Middle"));
  const ReaderCase cases[] = {
      {"the default file", defaultText("\n"), 7, 0, d},
      {"line 17 changed to 12", defaultText("\n", 17, "Tuning=12"), 7, 0, {12, 2, 3, 3, 1}},
      {"a lone tuning line is compared with line 1 only", "Tuning=9\n", 7, 0, d},
      {"the separator is not examined", defaultText("\n", 17, "Tuning:7"), 7, 0, {7, 2, 3, 3, 1}},
      {"no digits read as 0", defaultText("\n", 18, "Dynamics="), 7, 0, {4, 0, 3, 3, 1}},
      {"letters read as 0", defaultText("\n", 18, "Dynamics=hard"), 7, 0, {4, 0, 3, 3, 1}},
      {"the key alone leaves the value", defaultText("\n", 18, "Dynamics"), 7, 0, d},
      {"keys are case-sensitive", defaultText("\n", 17, "tuning=9"), 7, 0, d},
      {"a key with a longer name matches its prefix", defaultText("\n", 17, "TuningX9"), 7, 0, {9, 2, 3, 3, 1}},
      {"swapped lines match neither position", swapped, 7, 0, d},
      {"values out of range are stored as they stand", defaultText("\n", 19, "WoodLevel=77"), 7, 0, {4, 2, 77, 3, 1}},
      {"too large saturates", defaultText("\n", 1, "Piano Volume=123456789012"), INT_MAX, 0, d},
      {"too small saturates", defaultText("\n", 2, "Piano EQ Bass=-123456789012"), 7, INT_MIN, d},
      {"CR LF line ends", defaultText("\r\n", 21, "TremoloMode=2"), 7, 0, {4, 2, 3, 3, 2}},
      {"lone CR line ends", defaultText("\r", 21, "TremoloMode=2"), 7, 0, {4, 2, 3, 3, 2}},
      {"early end after a complete line", "Piano Volume=20\nPiano EQ Bass=21\n", 20, 21, d},
      {"early end inside a line", "Piano Volume=20\nPiano EQ Bass=2", 20, 2, d},
      {"an empty file", "", 7, 0, d},
      {"lines after the 21st are not read", defaultText("\n") + "Tuning=9\n", 7, 0, d},
      {"trailing text after the number", defaultText("\n", 1, "Piano Volume=11 # volume"), 11, 0, d},
      {"a blank line takes its position", "\nPiano EQ Bass=5\n", 7, 5, d},
  };
  for (const ReaderCase& c : cases) {
    // Reading starts from the defaults and changes only what the text sets, so the expected values
    // are the defaults with the row's values laid over them.
    StoredOptions stored = defaults();
    applyOptionsText(c.text, kKeys, stored);
    StoredOptions expected = defaults();
    expected.controllers[0] = c.controller0;
    expected.controllers[1] = c.controller1;
    expected.options = c.options;
    EXPECT_TRUE(sameValues(stored, expected)) << c.what;
  }
}

TEST(OptionsText, EveryWrittenValueReadsBack) {
  StoredOptions written = defaults();
  // The values run from -3 to 126, for example 108 for i = 3 and 15 for i = 4. They all differ
  // from one another and from the defaults, so a controller that was skipped or mixed up with
  // another cannot pass unnoticed.
  for (int i = 0; i < kNumParams; ++i) written.controllers[i] = (i * 37) % 130 - 3;
  // In file order: Tuning, Dynamics, WoodLevel, PedalLevel, TremoloMode. None equals its default,
  // and the first two are the extremes an int can hold.
  written.options = {INT_MAX, INT_MIN, -1, 0, 2};
  for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
    StoredOptions read = defaults();
    applyOptionsText(formatOptionsText(kKeys, written, lineEnd), kKeys, read);
    EXPECT_TRUE(sameValues(read, written)) << "line end of " << std::string_view(lineEnd).size();
  }
}

struct ModulePathCase {
  const char* module;
  ModuleNaming naming;
  const char* options;
};

// Windows naming takes four characters off the file name whatever they are: KV30.vst3x loses
// "st3x" and becomes KV30.v.dat, while the three letters of abc are too few to cut. Posix naming
// cuts a real extension only, so neither the dot in /opt/a.b/ nor the leading one of .kv30 counts.
// An empty module path gives an empty options path, which reading and writing both refuse.
TEST(OptionsPath, TheModuleNameGivesTheOptionsName) {
  const ModulePathCase cases[] = {
      {"C:\\Plugins\\KV30.dll", ModuleNaming::Windows, "C:\\Plugins\\KV30.dat"},
      {"C:\\Plugins\\Piano.DLL", ModuleNaming::Windows, "C:\\Plugins\\Piano.dat"},
      {"C:\\Plugins\\KV30.vst3x", ModuleNaming::Windows, "C:\\Plugins\\KV30.v.dat"},
      {"C:\\x.y\\abc", ModuleNaming::Windows, "C:\\x.y\\abc.dat"},
      {"/usr/lib/vst/KV30.so", ModuleNaming::Posix, "/usr/lib/vst/KV30.dat"},
      {"/usr/lib/vst/KV30", ModuleNaming::Posix, "/usr/lib/vst/KV30.dat"},
      {"/opt/a.b/KV30", ModuleNaming::Posix, "/opt/a.b/KV30.dat"},
      {"/opt/.kv30", ModuleNaming::Posix, "/opt/.kv30.dat"},
      {"KV30.so", ModuleNaming::Posix, "KV30.dat"},
      {"", ModuleNaming::Posix, ""},
      {"", ModuleNaming::Windows, ""},
  };
  for (const ModulePathCase& c : cases) EXPECT_EQ(optionsPathForModule(c.module, c.naming), c.options) << c.module;
}

TEST_F(OptionsFolder, MissingFileChangesNothing) {
  StoredOptions stored = defaults();
  // A Tuning other than the default shows that a failed read leaves the caller's values alone and
  // does not reset them.
  stored.options[OptionId::Tuning] = 9;
  StoredOptions before = stored;
  EXPECT_FALSE(readOptionsFile(path(), kKeys, stored));
  EXPECT_TRUE(sameValues(stored, before));
  EXPECT_FALSE(readOptionsFile("", kKeys, stored));
  EXPECT_TRUE(sameValues(stored, before));
}

TEST_F(OptionsFolder, WriteCreatesTheDefaultFileAndReadsItBack) {
  ASSERT_TRUE(writeOptionsFile(path(), kKeys, defaults()));
  EXPECT_EQ(readWholeFile(path()), defaultText(nativeLineEnd()));
  // Starting from zeros means that the 7, 46 and 1 among the default controllers can only have
  // come from the file.
  StoredOptions read;  // controllers all 0, options default
  ASSERT_TRUE(readOptionsFile(path(), kKeys, read));
  EXPECT_TRUE(sameValues(read, defaults()));
  EXPECT_EQ(entriesInFolder(), 1) << "no temporary file may stay behind";
}

TEST_F(OptionsFolder, WriteReplacesAnExistingFileWhole) {
  { std::ofstream(path()) << std::string(5000, 'x'); }  // longer than the new text
  StoredOptions stored = defaults();
  stored.options[OptionId::Tuning] = 12;
  ASSERT_TRUE(writeOptionsFile(path(), kKeys, stored));
  // The whole content is compared, so any of the old 5000 characters left after the last line
  // would show.
  EXPECT_EQ(readWholeFile(path()), defaultText(nativeLineEnd(), 17, "Tuning=12"));
  EXPECT_EQ(entriesInFolder(), 1);
}

TEST_F(OptionsFolder, UnwritablePlacesFailQuietlyAndKeepTheOldFile) {
  // A path below a regular file, and a target that is a non-empty folder: both fail for root too.
  { std::ofstream(path("plain-file")) << "x"; }
  EXPECT_FALSE(writeOptionsFile(path("plain-file") + "/KV30.dat", kKeys, defaults()));
  fs::create_directories(folder_.path() / "KV30.dat" / "inside");
  EXPECT_FALSE(writeOptionsFile(path(), kKeys, defaults()));
  EXPECT_TRUE(fs::is_directory(path())) << "the old entry stays as it was";
  // The two are plain-file and the folder KV30.dat. Only the top level is counted, so "inside"
  // does not add to it.
  EXPECT_EQ(entriesInFolder(), 2) << "no temporary file may stay behind";
  EXPECT_FALSE(writeOptionsFile("", kKeys, defaults()));
}

TEST_F(OptionsFolder, ConcurrentWritersNeverLeaveATornFile) {
  // Two instances closing at the same time, and a third reading meanwhile: every read sees one
  // writer's whole text, never a mixture or an empty file.
  StoredOptions a = defaults();
  StoredOptions b = defaults();
  // Values that differ from the defaults make the two texts tell the writers apart. A mixture of
  // both would equal neither.
  b.options = {11, 3, 5, 1, 2};
  for (int& c : b.controllers) c = 100;
  const std::string textA = formatOptionsText(kKeys, a, nativeLineEnd());
  const std::string textB = formatOptionsText(kKeys, b, nativeLineEnd());
  // The file has to exist before the reader starts, as a read that found nothing would count as
  // torn.
  ASSERT_TRUE(writeOptionsFile(path(), kKeys, a));
  constexpr int kWrites = 60;
  // Both writer threads may add to this, so it is atomic. The torn count can be a plain int
  // because the reader alone changes it and it is looked at only after that thread is joined.
  std::atomic<int> failures{0};
  auto writer = [&](const StoredOptions& stored) {
    for (int i = 0; i < kWrites; ++i)
      if (!writeOptionsFile(path(), kKeys, stored)) ++failures;
  };
  std::atomic<bool> done{false};
  int torn = 0;
  std::thread reader([&] {
    while (!done.load()) {
      const std::string text = readWholeFile(path());
      if (text != textA && text != textB) ++torn;
    }
  });
  // std::thread copies its arguments, so cref is needed to pass the originals. They outlive the
  // threads, which are joined below.
  std::thread first(writer, std::cref(a));
  std::thread second(writer, std::cref(b));
  first.join();
  second.join();
  // Set only after both writers are joined, so the reader keeps checking until the last write is
  // done.
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(entriesInFolder(), 1);
}

// The fuzz target's seeds and every input that ever crashed it: what is read survives a
// round trip through the writer's text, here and under the sanitizers.
TEST(OptionsText, FuzzSeedsAndRegressionsReadSafely) {
  int files = 0;
  for (const char* folder : {"corpus/options", "regressions/options"}) {
    const fs::path path = fs::path(KV30_FUZZ_DIR) / folder;
    // A folder that does not exist is passed over, which is why the file count at the end matters:
    // without it the test would pass having read nothing.
    if (!fs::exists(path)) continue;
    for (const auto& entry : fs::directory_iterator(path)) {
      ++files;
      StoredOptions stored;
      applyOptionsText(readWholeFile(entry.path()), kKeys, stored);
      StoredOptions again;
      // The first reading may come from any bytes at all. Writing its result gives well-formed
      // text, and reading that must yield the same values even for extreme numbers.
      applyOptionsText(formatOptionsText(kKeys, stored, "\r\n"), kKeys, again);
      EXPECT_TRUE(sameValues(stored, again)) << entry.path();
    }
  }
  EXPECT_GE(files, 3) << "the seed corpus is there";
}

#if !defined(_WIN32)
// Names a planted link could have used: the old scheme's "<file>.tmp<pid>-<n>" and the prefix
// of today's names with a fixed suffix. None of them may be written through.
TEST_F(OptionsFolder, PlantedLinksAreNeverFollowed) {
  const std::string victim = path("victim.txt");
  test::writeWholeFile(victim, "precious");
  std::vector<std::string> planted;
  for (int n = 0; n < 8; ++n) planted.push_back(path() + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(n));
  planted.push_back(path() + ".tmp-XXXXXX");
  for (const std::string& link : planted) fs::create_symlink(victim, link);
  // Eight writes against eight numbered links: a name counted up from 0 by each write would have
  // met all of them.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(writeOptionsFile(path(), kKeys, defaults()));
  EXPECT_EQ(readWholeFile(victim), "precious");
  EXPECT_EQ(readWholeFile(path()), defaultText(nativeLineEnd()));
  // is_symlink looks at the link itself, so this fails if a write removed it or put a regular file
  // in its place.
  for (const std::string& link : planted) EXPECT_TRUE(fs::is_symlink(link)) << link;
}

TEST_F(OptionsFolder, StaleTemporariesGoOnlyWhenNoWriterHoldsThem) {
  // What a writer killed mid-write leaves, next to a live writer's locked file, a fresh file
  // (its writer may not have locked it yet), a link, and names that are not temporaries.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  // The text breaks off in the middle of a key, as after an interrupted write. The time is set
  // last because writing the content would make the file new again.
  auto makeFile = [&](const std::string& name, bool aged) {
    test::writeWholeFile(path(name.c_str()), "Piano Vol");
    if (aged) fs::last_write_time(path(name.c_str()), old);
  };
  // A temporary is the options file's own name, ".tmp-" and six characters. Only the two crash
  // files meet all the conditions for removal: such a name, a regular file, five minutes old and
  // not locked. Each of the others fails one of them, for example "longer-name" by its length and
  // Other.dat by belonging to another file.
  makeFile("KV30.dat.tmp-crash1", true);
  makeFile("KV30.dat.tmp-crash2", true);
  makeFile("KV30.dat.tmp-livewr", true);
  makeFile("KV30.dat.tmp-fresh1", false);
  makeFile("KV30.dat.tmp-longer-name", true);
  makeFile("Other.dat.tmp-crash3", true);
  makeFile("victim.txt", true);
  fs::create_symlink(path("victim.txt"), path("KV30.dat.tmp-link01"));
  const int live = open(path("KV30.dat.tmp-livewr").c_str(), O_RDWR);
  ASSERT_GE(live, 0);
  // An flock belongs to the open file, not to the process, so the write below meets this lock even
  // though it runs in the same process. The descriptor must stay open until that write is over,
  // since closing it drops the lock.
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  ASSERT_TRUE(writeOptionsFile(path(), kKeys, defaults()));
  close(live);

  const struct {
    const char* name;
    bool stays;
  } expected[] = {{"KV30.dat.tmp-crash1", false},
                  {"KV30.dat.tmp-crash2", false},
                  {"KV30.dat.tmp-livewr", true},
                  {"KV30.dat.tmp-fresh1", true},
                  {"KV30.dat.tmp-longer-name", true},
                  {"Other.dat.tmp-crash3", true},
                  {"KV30.dat.tmp-link01", true},
                  {"victim.txt", true},
                  {"KV30.dat", true}};
  // symlink_status examines the entry itself, so the link counts as present without its target
  // being looked at.
  for (const auto& e : expected) EXPECT_EQ(fs::exists(fs::symlink_status(path(e.name))), e.stays) << e.name;
  // Seven are the rows marked true, so this also shows that the write left no temporary of its
  // own.
  EXPECT_EQ(entriesInFolder(), 7);
  EXPECT_EQ(readWholeFile(path("victim.txt")), "Piano Vol");
}

TEST_F(OptionsFolder, OnlyARegularFileIsReadAndNothingWaits) {
  // A FIFO, directly or behind a link, and a link to a device: the read returns at once,
  // changing nothing (a host scanning the folder must never hang).
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  fs::create_symlink(path("pipe"), path("to-pipe.dat"));
  fs::create_symlink("/dev/zero", path("to-zero.dat"));
  for (const std::string& name : {path("pipe"), path("to-pipe.dat"), path("to-zero.dat")}) {
    StoredOptions stored = defaults();
    // The read runs in a thread of its own so that one that blocks can be timed and reported
    // instead of hanging the test.
    auto reading = std::async(std::launch::async, [&] { return readOptionsFile(name, kKeys, stored); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // The future from std::async waits for its thread when destroyed, so a read stuck in opening
      // the pipe has to be released before moving on. O_NONBLOCK keeps this open from waiting in
      // turn: with no reader there it fails at once.
      const int writer = open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open go on
      reading.wait();
      close(writer);
      ADD_FAILURE() << name << ": the read waited for a writer";
      continue;
    }
    EXPECT_FALSE(reading.get()) << name;
    EXPECT_TRUE(sameValues(stored, defaults())) << name;
  }
  test::writeWholeFile(path("real.dat"), defaultText("\n", 17, "Tuning=9"));
  fs::create_symlink(path("real.dat"), path("to-real.dat"));
  StoredOptions stored = defaults();
  EXPECT_TRUE(readOptionsFile(path("to-real.dat"), kKeys, stored)) << "a link to a regular file is read";
  EXPECT_EQ(stored.options[OptionId::Tuning], 9);
}

TEST_F(OptionsFolder, ALinkedFileKeepsItsLinkAndNothingElseIsWrittenThrough) {
  // A link to a regular file: the link stays, its target gets the text and keeps its mode.
  fs::create_directories(folder_.path() / "elsewhere");
  const std::string real = (folder_.path() / "elsewhere" / "options.dat").string();
  test::writeWholeFile(real, "old");
  // 0600 differs from the 0644 that a new file gets, so a target that was replaced without its
  // mode would be noticed.
  fs::permissions(real, fs::perms(0600));
  fs::create_symlink(real, path());
  ASSERT_TRUE(writeOptionsFile(path(), kKeys, defaults()));
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(readWholeFile(real), defaultText(nativeLineEnd()));
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));

  // A link to a device, to a FIFO or to nothing, and a FIFO in the file's place: refused, the
  // entry stays as it was, no file with the device's 0666 appears.
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", path("zero.dat"));
  fs::create_symlink(path("pipe"), path("to-pipe.dat"));
  fs::create_symlink(path("missing"), path("dangling.dat"));
  for (const char* name : {"zero.dat", "to-pipe.dat", "dangling.dat", "pipe"}) {
    EXPECT_FALSE(writeOptionsFile(path(name), kKeys, defaults())) << name;
    // lstat describes the link and does not follow it. A link that had been replaced by a newly
    // written regular file is therefore seen, which stat could not tell from a link to one.
    struct stat after {};
    ASSERT_EQ(lstat(path(name).c_str(), &after), 0) << name;
    EXPECT_FALSE(S_ISREG(after.st_mode)) << name << " was replaced by a file";
  }
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("missing"))));
  // The six are elsewhere, the link KV30.dat, pipe, zero.dat, to-pipe.dat and dangling.dat. The
  // linked options.dat lies inside elsewhere and is not counted.
  EXPECT_EQ(entriesInFolder(), 6) << "no temporary file may stay behind";
}

TEST_F(OptionsFolder, ReplacementKeepsTheFilesPermissions) {
  ASSERT_TRUE(writeOptionsFile(path(), kKeys, defaults()));
  EXPECT_EQ(fs::status(path()).permissions(), fs::perms(0644)) << "a new file is readable by everyone";
  // 0640 is not the mode of a new file, so finding it after the second write shows that it was
  // taken over from the file being replaced.
  fs::permissions(path(), fs::perms(0640));
  ASSERT_TRUE(writeOptionsFile(path(), kKeys, defaults()));
  EXPECT_EQ(fs::status(path()).permissions(), fs::perms(0640));
}
#endif

}  // namespace
}  // namespace kv30

namespace kv30 {
namespace {

// A Scala tuning rides after the 21 lines: a reader that stops at line 21 sees the nearest
// built-in tuning, this one the scale's and the mapping's text again.
TEST(OptionsFileScale, TheScaleAndMappingFollowTheTwentyOneLinesAndReadBack) {
  StoredOptions stored = defaults();
  stored.options[OptionId::Tuning] = 11;
  // The text has a comment, a line with a leading space and an empty line, all of which must come
  // back exactly. Each of its lines is written as a line of its own after "Scale=", the empty one
  // as the bare key.
  stored.scale = "! meantone\nQuarter-comma meantone\n 2\n\n193.157\n2/1\n";
  stored.keyboardMap = "0\n0\n127\n60\n69\n440.0\n0\n";
  for (std::string_view lineEnd : {"\n", "\r\n"}) {
    const std::string text = formatOptionsText(kKeys, stored, lineEnd);
    EXPECT_EQ(text.substr(0, defaultText(lineEnd, 17, "Tuning=11").size()), defaultText(lineEnd, 17, "Tuning=11"))
        << "the first 21 lines are what they always were";
    EXPECT_NE(text.find(std::string("Scale=! meantone") + std::string(lineEnd) + "Scale=Quarter-comma meantone"),
              std::string::npos);
    EXPECT_NE(text.find(std::string("Scale=") + std::string(lineEnd) + "Scale=193.157"), std::string::npos)
        << "an empty line stays a line";
    StoredOptions again;
    // The unknown line comes right after the mapping. It must be ignored and not be taken for a
    // further line of the mapping.
    applyOptionsText(text + "Something else=3" + std::string(lineEnd), kKeys, again);
    EXPECT_EQ(again.options[OptionId::Tuning], 11);
    // The stored text uses "\n" throughout, so with "\r\n" in the file this also shows that the
    // line ends are turned back while reading.
    EXPECT_EQ(again.scale, stored.scale);
    EXPECT_EQ(again.keyboardMap, stored.keyboardMap);
  }
  StoredOptions none;
  applyOptionsText(defaultText("\n") + "KeyboardMap=0\n", kKeys, none);
  EXPECT_EQ(none.scale, "");
  EXPECT_EQ(none.keyboardMap, "") << "a mapping without a scale is no tuning";
}

}  // namespace
}  // namespace kv30
