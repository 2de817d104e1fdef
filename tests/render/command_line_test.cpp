/*
 * Hands argument lists to parseCommandLine and checks the RenderCommand or the error text that
 * comes back, with no file opened and nothing rendered. An accepted line leaves the error empty
 * and fills the command; outputFormat then works out container, encoding and quality from that
 * command, so format checks go through it and not through a stored field. The tests go from a line
 * with nearly each option set, over defaults and output formats, to a table of refused lines. The
 * messages are compared as text, so a reworded error in the parser has to be changed here too.
 */
#include "render/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv30::render {
namespace {

// Splits at whitespace only and knows no quotes, so an argument that holds a space, such as
// "Reverb Level=0.4", cannot pass through it. Tests that need one build the vector by hand.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

TEST(RenderCommandLine, EveryOptionIsRead) {
  std::vector<std::string> arguments = words(
      "in.mid -o out.wav --rate 96000 --block 64 --tail 2.5 --format pcm16 --tuning 12 "
      "--velocity-curve 4 --wood-noise 1 --pedal-noise 5 --tremolo-mode 2 --plugin /x/KV30.so --model refined "
      "--normalize-loudness -23 --jobs 3");
  // Each setting goes in as one element after its own --set. The checks on settings[0] and
  // settings[2] below rely on the parser keeping this order.
  for (const char* setting : {"Reverb Level=0.4", "Piano Volume=1", "Tremolo OnOff=0"}) {
    arguments.push_back("--set");
    arguments.push_back(setting);
  }
  const CommandLineResult result = parseCommandLine(arguments);
  ASSERT_EQ(result.error, "");
  const RenderCommand& c = result.command;
  EXPECT_EQ(c.inputs, std::vector<std::string>{"in.mid"});
  EXPECT_EQ(c.output, "out.wav");
  EXPECT_EQ(c.sampleRate, 96000);
  EXPECT_EQ(c.blockFrames, 64);
  EXPECT_EQ(c.tailSeconds, 2.5);
  EXPECT_EQ(outputFormat(c).container, host::Container::Wav);
  EXPECT_EQ(outputFormat(c).encoding, host::SampleEncoding::Pcm16);
  EXPECT_EQ(c.normalizeLoudnessLufs, -23.0);
  EXPECT_FALSE(c.normalizePeakDb.has_value());
  EXPECT_EQ(c.jobs, 3);
  EXPECT_EQ(c.pluginPath, "/x/KV30.so");
  EXPECT_EQ(c.model, Instrument::refined);
  // The order is that of globalOptions: tuning, velocity curve, wood noise, pedal noise, tremolo
  // mode. The five values differ from each other, so two options stored in each other's place
  // would fail.
  const int options[] = {12, 4, 1, 5, 2};
  for (int o = 0; o < 5; ++o) EXPECT_EQ(c.globalOptions[static_cast<std::size_t>(o)], options[o]) << o;
  ASSERT_EQ(c.settings.size(), 3u);
  EXPECT_EQ(c.settings[0].name, "Reverb Level");
  // 0.4 has no exact binary form, hence the tolerant comparison; values like 2.5 and -23 are exact
  // and are compared with EXPECT_EQ.
  EXPECT_FLOAT_EQ(c.settings[0].value, 0.4f);
  EXPECT_EQ(c.settings[2].name, "Tremolo OnOff");
  EXPECT_EQ(c.settings[2].value, 0.0f);
}

TEST(RenderCommandLine, DefaultsLeaveTheOptionsFileInCharge) {
  const CommandLineResult result = parseCommandLine(words("song.mid -o song.wav"));
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.command.sampleRate, 48000);
  EXPECT_EQ(outputFormat(result.command).encoding, host::SampleEncoding::Float32);
  EXPECT_EQ(result.command.jobs, 0) << "one job per processor";
  // An option that was not given has to stay empty and not take a default number, or a caller
  // could not tell "not given" from a chosen value.
  for (const auto& option : result.command.globalOptions) EXPECT_FALSE(option.has_value());
  EXPECT_TRUE(parseCommandLine(words("--list-params")).error.empty()) << "no files needed to list";
  EXPECT_TRUE(parseCommandLine(words("--list-presets")).command.listPresets);
  EXPECT_EQ(parseCommandLine(words("song.mid -o song.wav --preset Cathedral")).command.preset, "Cathedral");
  EXPECT_EQ(parseCommandLine(words("song.mid -o song.wav --preset")).error, "--preset needs a value");
  EXPECT_TRUE(parseCommandLine(words("--help")).command.help);
}

TEST(RenderCommandLine, FoldersAndFormats) {
  // Words that belong to no option are inputs, wherever they stand, and keep their order. "pieces"
  // has no extension and is still taken.
  const CommandLineResult many =
      parseCommandLine(words("a.mid pieces b.mid -O out --format flac16 --normalize-peak -1"));
  ASSERT_EQ(many.error, "");
  EXPECT_EQ(many.command.inputs, (std::vector<std::string>{"a.mid", "pieces", "b.mid"}));
  EXPECT_EQ(many.command.outputFolder, "out");
  EXPECT_EQ(many.command.normalizePeakDb, -1.0);
  EXPECT_EQ(outputFormat(many.command).container, host::Container::Flac);
  // The word flac16 settles both container and sample width. With the extension alone, as in the
  // next case, FLAC gets 24 bits and not the float samples a WAV file defaults to.
  EXPECT_EQ(outputFormat(many.command).encoding, host::SampleEncoding::Pcm16);
  const CommandLineResult flac = parseCommandLine(words("a.mid -o a.flac"));
  EXPECT_EQ(outputFormat(flac.command).container, host::Container::Flac);
  EXPECT_EQ(outputFormat(flac.command).encoding, host::SampleEncoding::Pcm24);
  // "-" has no extension and pcm24 names only an encoding, so neither says which container to use
  // and WAV is the result.
  const CommandLineResult stream = parseCommandLine(words("a.mid -o - --format pcm24"));
  ASSERT_EQ(stream.error, "");
  EXPECT_EQ(outputFormat(stream.command).container, host::Container::Wav);
  // The lossy formats by extension or word, with their quality; an unknown extension is taken
  // when --format names the container, a name without one is WAV.
  const struct {
    const char* line;
    host::Container container;
  } chosen[] = {{"a.mid -o a.mp3 --quality 0.25", host::Container::Mp3},
                {"a.mid -o a.ogg", host::Container::OggVorbis},
                {"a.mid -o a.opus", host::Container::Opus},
                {"a.mid -o a.audio --format opus", host::Container::Opus},
                {"a.mid -o a --rate 44100", host::Container::Wav},
                {"a.mid -O out --format mp3", host::Container::Mp3}};
  for (const auto& c : chosen) {
    const CommandLineResult parsed = parseCommandLine(words(c.line));
    ASSERT_EQ(parsed.error, "") << c.line;
    EXPECT_EQ(outputFormat(parsed.command).container, c.container) << c.line;
  }
  EXPECT_EQ(outputFormat(parseCommandLine(words("a.mid -o a.mp3 --quality 0.25")).command).quality, 0.25);
}

// The arguments are already split, so a row can hold a parameter name with a space. The message is
// a piece that must occur somewhere in the error, not the whole text.
struct BadLine {
  std::vector<std::string> arguments;
  const char* message;
};

TEST(RenderCommandLine, BadCommandLinesSayWhatIsWrong) {
  // The empty list lacks an input as well as an output, and the missing input is what has to be
  // reported. The nan rows matter because NaN compares false with both limits: a check written as
  // "below 0 or above 600" would let it through.
  const BadLine cases[] = {
      {{}, "no input MIDI file"},
      {words("in.mid"), "no output given"},
      {words("in.mid other.mid -o x.wav"), "more than one input file with -o; use -O OUTDIR"},
      {words("in.mid -o x.wav -O out"), "-o and -O exclude each other"},
      {words("in.mid -O out --jobs 0"), "bad value for --jobs: '0' (1..64)"},
      {words("in.mid -O out --normalize-peak 3"), "-60..0 dBFS"},
      {words("in.mid -O out --normalize-loudness -80"), "-70..0 LUFS"},
      {words("in.mid -O out --normalize-loudness -23 --normalize-peak -1"), "exclude each other"},
      {words("in.mid -o x.flac --format float32"), "FLAC holds 16 or 24-bit"},
      {words("in.mid -o"), "-o needs a value"},
      {words("in.mid -o x.wav --rate 44.1"), "bad value for --rate: '44.1'"},
      {words("in.mid -o x.wav --rate 4000"), "8000..192000"},
      {words("in.mid -o x.wav --block 0"), "1..8192"},
      {words("in.mid -o x.wav --tail -1"), "0..600"},
      {words("in.mid -o x.wav --tail nan"), "0..600"},
      {words("in.mid -o x.wav --format aac"),
       "float32, pcm24, pcm16, wav, rf64, flac, flac24, flac16, mp3, ogg or opus"},
      {words("in.mid -o x.opus --rate 44100"), "Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not 44100 Hz"},
      {words("in.mid -o x.wav --format mp3 --rate 96000"), "MP3 takes rates up to 48000 Hz, not 96000 Hz"},
      {words("in.mid -o x.mp3 --format pcm16"), "mp3 is encoded from the float samples"},
      {words("in.mid -o x.mp3 --quality 1.5"), "bad value for --quality: '1.5' (0..1)"},
      {words("in.mid -o x.mp4"), "'x.mp4': unknown extension; name the file .wav, .rf64, .flac, .mp3, .ogg, .opus"},
      {words("in.mid -o song.aiff --format pcm16"), "unknown extension"},
      {words("in.mid -o x.wav --tuning 15"), "bad value for --tuning: '15' (1..14)"},
      {words("in.mid -o x.wav --model grand"), "bad value for --model: 'grand' (classic|refined)"},
      {words("in.mid -o x.wav --model"), "--model needs a value"},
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
    // A line that is wrongly accepted fails here as well: its error is empty, and no expected
    // message is found in an empty string.
    EXPECT_NE(error.find(c.message), std::string::npos) << "expected '" << c.message << "', got '" << error << "'";
  }
}

}  // namespace
}  // namespace kv30::render
