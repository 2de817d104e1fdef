// kv30-play's option table (parser, --help, manual page) and its remembered settings.
#include <gtest/gtest.h>

#include <cstdlib>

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
