#include "render/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv30::render {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

TEST(RenderCommandLine, EveryOptionIsRead) {
  std::vector<std::string> arguments =
      words("in.mid -o out.wav --rate 96000 --block 64 --tail 2.5 --format pcm16 --tuning 12 "
            "--velocity-curve 4 --wood-noise 1 --pedal-noise 5 --tremolo-mode 2 --plugin /x/KV30.so");
  for (const char* setting : {"Reverb Level=0.4", "Piano Volume=1", "Tremolo OnOff=0"}) {
    arguments.push_back("--set");
    arguments.push_back(setting);
  }
  const CommandLineResult result = parseCommandLine(arguments);
  ASSERT_EQ(result.error, "");
  const RenderCommand& c = result.command;
  EXPECT_EQ(c.input, "in.mid");
  EXPECT_EQ(c.output, "out.wav");
  EXPECT_EQ(c.sampleRate, 96000);
  EXPECT_EQ(c.blockFrames, 64);
  EXPECT_EQ(c.tailSeconds, 2.5);
  EXPECT_EQ(c.format, SampleFormat::Pcm16);
  EXPECT_EQ(c.pluginPath, "/x/KV30.so");
  const int options[] = {12, 4, 1, 5, 2};
  for (int o = 0; o < 5; ++o) EXPECT_EQ(c.globalOptions[static_cast<std::size_t>(o)], options[o]) << o;
  ASSERT_EQ(c.settings.size(), 3u);
  EXPECT_EQ(c.settings[0].name, "Reverb Level");
  EXPECT_FLOAT_EQ(c.settings[0].value, 0.4f);
  EXPECT_EQ(c.settings[2].name, "Tremolo OnOff");
  EXPECT_EQ(c.settings[2].value, 0.0f);
}

TEST(RenderCommandLine, DefaultsLeaveTheOptionsFileInCharge) {
  const CommandLineResult result = parseCommandLine(words("song.mid -o song.wav"));
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.command.sampleRate, 48000);
  EXPECT_EQ(result.command.format, SampleFormat::Float32);
  for (const auto& option : result.command.globalOptions) EXPECT_FALSE(option.has_value());
  EXPECT_TRUE(parseCommandLine(words("--list-params")).error.empty()) << "no files needed to list";
  EXPECT_TRUE(parseCommandLine(words("--help")).command.help);
}

struct BadLine {
  std::vector<std::string> arguments;
  const char* message;
};

TEST(RenderCommandLine, BadCommandLinesSayWhatIsWrong) {
  const BadLine cases[] = {
      {{}, "no input MIDI file"},
      {words("in.mid"), "no output file"},
      {words("in.mid other.mid -o x.wav"), "more than one input"},
      {words("in.mid -o"), "-o needs a value"},
      {words("in.mid -o x.wav --rate 44.1"), "bad value for --rate: '44.1'"},
      {words("in.mid -o x.wav --rate 4000"), "8000..192000"},
      {words("in.mid -o x.wav --block 0"), "1..8192"},
      {words("in.mid -o x.wav --tail -1"), "0..600"},
      {words("in.mid -o x.wav --tail nan"), "0..600"},
      {words("in.mid -o x.wav --format wav"), "float32, pcm24 or pcm16"},
      {words("in.mid -o x.wav --tuning 15"), "bad value for --tuning: '15' (1..14)"},
      {words("in.mid -o x.wav --velocity-curve 0"), "(1..4)"},
      {words("in.mid -o x.wav --wood-noise 6"), "(1..5)"},
      {words("in.mid -o x.wav --tremolo-mode stereo"), "(1..2)"},
      {{"in.mid", "-o", "x.wav", "--set", "Reverb Level"}, "NAME=VALUE"},
      {{"in.mid", "-o", "x.wav", "--set", "=0.5"}, "NAME=VALUE"},
      {{"in.mid", "-o", "x.wav", "--set", "Reverb Level=1.5"}, "out of range 0..1"},
      {{"in.mid", "-o", "x.wav", "--set", "Reverb Level=-0.1"}, "out of range 0..1"},
      {{"in.mid", "-o", "x.wav", "--set", "Reverb Level=loud"}, "not a number"},
      {{"in.mid", "-o", "x.wav", "--set", "Reverb Level=nan"}, "not a number"},
      {words("in.mid -o x.wav --louder"), "unknown option --louder"},
  };
  for (const BadLine& c : cases) {
    const std::string error = parseCommandLine(c.arguments).error;
    EXPECT_NE(error.find(c.message), std::string::npos) << "expected '" << c.message << "', got '" << error << "'";
  }
}

}  // namespace
}  // namespace kv30::render
