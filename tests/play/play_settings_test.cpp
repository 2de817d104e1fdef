// kv30-play's option table (parser, --help, manual page) and its remembered settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/manual_page.h"
#include "play/play_options.h"
#include "play/play_settings.h"
#include "support/temp_folder.h"

namespace kv30::play {
namespace {

TEST(PlayOptions, BadCommandLinesAreRefusedWithTheReason) {
  // The messages are fragments searched for in the error, so a row may give just the part that
  // matters, such as the permitted range.
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--channel", "17"}, "bad value for --channel: '17' (0..16)"},
      {{"--channel"}, "--channel needs a value (N)"},
      {{"--rate", "44.1"}, "bad value for --rate"},
      {{"--buffer", "8"}, "(16..8192)"},
      {{"--seconds", "0"}, "(0.1..86400)"},
      {{"--outputs", "a,b,c"}, "at most two ports"},
      {{"--backend", "coreaudio"}, "not in this build"},
  };
  for (const auto& c : cases) {
    const PlayCommandResult result = parsePlayCommand(c.arguments);
    EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
  }
}

// Every name goes to a library with limits of its own (JACK copies a server's name unchecked):
// refused by the parser, whichever option comes first, before anything is opened.
TEST(PlayOptions, NamesBeyondTheLibrariesLimitsAreRefused) {
  const std::string longest(255, 's');
  const struct {
    std::vector<std::string> arguments;
    const char* message;  // "" when the command is good
  } cases[] = {
      {{"--device", longest}, ""},
      {{"--device", longest + "s"}, "bad value for --device: 256 bytes long (JACK takes at most 255)"},
      {{"--device", std::string(1000, 's'), "--backend", "jack"}, "bad value for --device: 1000 bytes long"},
      {{"--client-name", std::string(63, 'c')}, ""},
      {{"--client-name", std::string(64, 'c')}, "bad value for --client-name: 64 bytes long"},
      {{"--client-name", ""}, "bad value for --client-name: empty"},
      {{"--midi-in", "a:out," + std::string(400, 'p')}, "bad value for --midi-in: 400 bytes long (JACK takes at most"},
      {{"--outputs", std::string(321, 'p')}, "bad value for --outputs: 321 bytes long"},
      {{"--device", "studio\nrate = 8000"}, "bad value for --device: holds a control character"},
      {{"--midi-in", std::string("a\x7f")}, "bad value for --midi-in: holds a control character"},
  };
  for (const auto& c : cases) {
    const PlayCommandResult result = parsePlayCommand(c.arguments);
    if (c.message[0] == '\0')
      EXPECT_EQ(result.error, "") << c.arguments[1].size();
    else
      EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
  }
}

// The second --channel replaces the 3 with 5. Port names contain colons, so a list may be split at
// commas only.
TEST(PlayOptions, LaterOptionsWinAndListsSplitOnCommas) {
  const PlayCommandResult result = parsePlayCommand(
      {"--channel", "3", "--midi-in", "a:out,b:out", "--flip-sustain", "--channel", "5", "--outputs", "x:1"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.command.channel, 5);
  EXPECT_EQ(result.command.audio.midiInputs, (std::vector<std::string>{"a:out", "b:out"}));
  EXPECT_EQ(result.command.audio.outputs, (std::vector<std::string>{"x:1"}));
  EXPECT_TRUE(result.command.flipSustain);
  // "none" stands for an empty list, not for a source of that name.
  EXPECT_TRUE(parsePlayCommand({"--midi-in", "none"}).command.audio.midiInputs.empty());
}

TEST(PlayOptions, HelpAndManualPageNameEveryOption) {
  const std::string help = playHelp();
  // The page is made from the help text, so an option missing from the help is missing here too.
  const std::string page = host::manualPage("kv30-play", "9.9.9", "play", help);
  for (const char* flag : {"--midi-file", "--record", "--channel", "--flip-sustain", "--list-devices", "--version"}) {
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
    std::string roff;
    // Rebuilds the flag as the page spells it, with a backslash before each dash: --record becomes
    // \-\-record. Searching for the plain flag would miss it.
    for (const char* c = flag; *c != '\0'; ++c) roff += *c == '-' ? std::string("\\-") : std::string(1, *c);
    EXPECT_NE(page.find(".B " + roff), std::string::npos) << flag;
  }
  // Compares with 0 and not npos: the title line has to be the very start of the page.
  EXPECT_EQ(page.rfind(".TH KV30-PLAY 1", 0), 0u);
  EXPECT_NE(page.find(".SH \"EXIT STATUS\""), std::string::npos);
}

// A script that runs the player learns from its status how it ended: each one is explained.
TEST(PlayOptions, HelpAndManualPageSayWhatEachExitStatusMeans) {
  const std::string help = playHelp();
  const std::string page = host::manualPage("kv30-play", "9.9.9", "play", help);
  const std::string statuses = page.substr(page.find(".SH \"EXIT STATUS\""));
  for (const char* line :
       {" 0      played (and recorded) to the end", " 1      no audio device", " 2      bad command line",
        " 3      the audio server or device went away", " 128+N  stopped by signal N"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
    EXPECT_NE(statuses.find(line), std::string::npos) << line;
  }
  EXPECT_NE(statuses.find("A live recording (no \\-\\-midi\\-file) is finished and kept"), std::string::npos)
      << statuses;
}

TEST(PlaySettings, WrittenSettingsReadBackAsTheSameCommand) {
  test::TempFolder temp;
  const std::string path = temp.file("conf/kv30-play.conf");
  PlayCommand command;
  // The parser refuses a backend that isn't in the build, so this test needs one with jack.
  command.backend = "jack";
  command.audio.device = "studio";
  command.audio.sampleRate = 96000;
  command.audio.bufferFrames = 128;
  // Two names, so that joining the list on writing and splitting it on reading are both exercised.
  command.audio.midiInputs = {"a:midi_out", "b:capture"};
  command.channel = 10;
  command.flipSustain = true;
  std::string error;
  ASSERT_TRUE(writeSettings(path, command, error)) << error;
  std::vector<std::string> warnings;
  // readSettings() returns arguments, not a command; parsing them checks that what was written is
  // valid on the command line as well.
  const PlayCommandResult read = parsePlayCommand(readSettings(path, warnings));
  ASSERT_EQ(read.error, "");
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(read.command.backend, "jack");
  EXPECT_EQ(read.command.audio.device, "studio");
  EXPECT_EQ(read.command.audio.sampleRate, 96000);
  EXPECT_EQ(read.command.audio.bufferFrames, 128);
  EXPECT_EQ(read.command.audio.midiInputs, command.audio.midiInputs);
  EXPECT_EQ(read.command.channel, 10);
  EXPECT_TRUE(read.command.flipSustain);
}

TEST(PlaySettings, LinesThatAreNoSettingAreNamedAndSkipped) {
  test::TempFolder temp;
  const std::string path = temp.file("kv30-play.conf");
  test::writeWholeFile(path, "# comment\nchannel = 4\nrecord = /tmp/x.wav\nnonsense\n\nflip-sustain = no\n");
  std::vector<std::string> warnings;
  const std::vector<std::string> arguments = readSettings(path, warnings);
  // A setting with a value becomes two arguments, but a switch becomes one: "no" turns into the
  // --no- form of the flag.
  EXPECT_EQ(arguments, (std::vector<std::string>{"--channel", "4", "--no-flip-sustain"}));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find(":3: not a setting"), std::string::npos);
  // A file that doesn't exist gives no arguments, so the caller can go on with its defaults.
  EXPECT_TRUE(readSettings(temp.file("missing.conf"), warnings).empty());
}

// Only a regular file of a sensible size is read; anything else in its place is named and the
// defaults are used, at once: a FIFO is opened without waiting for a writer.
TEST(PlaySettings, WhatIsNotARegularFileIsReportedAndNotRead) {
  test::TempFolder temp;
  const std::string fifo = temp.file("fifo.conf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer that comes and goes at once, so that a reader that waits for one is not stuck for
  // ever (it then reads nothing and reports nothing, which fails the case).
  std::thread writer([&] {
    const int descriptor = open(fifo.c_str(), O_WRONLY);
    if (descriptor >= 0) close(descriptor);
  });
  // When the case ends, however it ends: a reader of our own lets the writer go.
  struct ReleaseWriter {
    const std::string& fifo;
    std::thread& writer;
    ~ReleaseWriter() {
      const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      writer.join();
      if (release >= 0) close(release);
    }
  } releaseWriter{fifo, writer};
  const std::string folder = temp.file("folder.conf");
  std::filesystem::create_directory(folder);
  const std::string large = temp.file("large.conf");
  test::writeWholeFile(large, std::string(64 * 1024 + 1, '#'));
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {
      {fifo, ": a FIFO; not read"},
      {folder, ": a folder; not read"},
      {"/dev/null", ": a device; not read"},
      {large, ": larger than 64 KiB; not read"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    EXPECT_TRUE(readSettings(c.path, warnings).empty()) << c.path;
    ASSERT_EQ(warnings.size(), 1u) << c.path;
    EXPECT_EQ(warnings[0], c.path + c.kind + ", the defaults are used");
  }
  // The window's settings never replace what was not read.
  std::string error;
  EXPECT_FALSE(writeSettings(fifo, PlayCommand{}, error));
  EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
  struct stat after {};
  ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
}

TEST(PlaySettings, TheFileLivesUnderTheUsersConfigFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied before the first setenv(), which may invalidate the text getenv() returned. Afterwards
  // `saved` is only compared with null, to tell an unset variable from an empty one.
  const std::string restore = saved != nullptr ? saved : "";
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(settingsPath(), "/somewhere/config/kv30/kv30-play.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  // Searches for the ending only, because the part before it depends on the user's home folder.
  EXPECT_NE(settingsPath().find("/.config/kv30/kv30-play.conf"), std::string::npos);
  // Puts the environment back as it was, so that later tests in this process find their settings
  // path unchanged.
  if (saved != nullptr)
    setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace kv30::play
