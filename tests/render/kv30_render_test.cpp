// kv30-render as a user runs it: real MIDI files in, WAV files out, through a copy of the
// plug-in module in a folder of the test's own (so its options file is the test's too).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "support/midi_builder.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace kv30 {
namespace {

namespace fs = std::filesystem;
using test::midiFile;
using test::MidiTrackBuilder;
using test::readWholeFile;
using test::runCommand;
using test::shellQuote;
using test::writeWholeFile;

struct Wav {
  int sampleRate = 0;
  int format = 0;
  std::vector<float> samples;  // interleaved stereo
};

Wav readWav(const std::string& path) {
  Wav wav;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return wav;
  wav.sampleRate = info.samplerate;
  wav.format = info.format;
  wav.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, wav.samples.data(), info.frames);
  sf_close(file);
  return wav;
}

float peak(const Wav& wav) {
  float level = 0.0f;
  for (float sample : wav.samples) level = std::max(level, std::fabs(sample));
  return level;
}

// A short phrase: two notes with the pedal, a controller and a tempo change, 0.5 s in all.
std::string phrase() {
  MidiTrackBuilder conductor;
  conductor.tempo(0, 500000).tempo(240, 250000).endOfTrack();
  MidiTrackBuilder piano;
  piano.controller(0, 64, 127).noteOn(0, 48, 90).noteOn(120, 84, 70).noteOff(240, 48).controller(0, 64, 0)
      .noteOff(120, 84).endOfTrack(120);
  return midiFile(1, 480, {conductor, piano});
}

class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(KV30_MODULE_FILE, module());
    writeWholeFile(input(), phrase());
  }
  std::string module() const { return temp_.file("KV30.so"); }
  std::string input() const { return temp_.file("phrase.mid"); }
  std::string output() const { return temp_.file("out.wav"); }
  test::CommandResult render(const std::string& arguments) {
    return runCommand(std::string(KV30_RENDER_TOOL) + " --plugin " + shellQuote(module()) + " " + arguments);
  }
  test::TempFolder temp_;
};

TEST_F(RenderTool, RendersThroughThePluginAtSeveralRates) {
  const struct {
    int rate;
    int block;
  } cases[] = {{22050, 1000}, {44100, 64}, {48000, 512}, {96000, 4096}};
  for (const auto& c : cases) {
    const auto result = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 1 --rate " +
                               std::to_string(c.rate) + " --block " + std::to_string(c.block));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(" Hz, peak "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("x real time"), std::string::npos) << result.output;
    const Wav wav = readWav(output());
    EXPECT_EQ(wav.sampleRate, c.rate);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::size_t frames = wav.samples.size() / 2;
    EXPECT_GE(frames, static_cast<std::size_t>(c.rate / 2)) << "the whole phrase";
    EXPECT_LE(frames, static_cast<std::size_t>(c.rate * 3 / 2 + c.block)) << "phrase and at most the tail limit";
    for (float sample : wav.samples) ASSERT_TRUE(std::isfinite(sample)) << c.rate << " Hz";
    EXPECT_GT(peak(wav), 0.01f) << c.rate << " Hz: the notes sound";
    fs::remove(output());
  }
  EXPECT_EQ(temp_.entryCount(), 2) << "module and input only: no options file, no temporary file";
}

TEST_F(RenderTool, IntegerFormats) {
  for (const auto& [name, subtype] : {std::pair{"pcm16", SF_FORMAT_PCM_16}, std::pair{"pcm24", SF_FORMAT_PCM_24}}) {
    const auto result = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.2 --format " + name);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readWav(output()).format, SF_FORMAT_WAV | subtype) << name;
  }
}

TEST_F(RenderTool, OptionsAndParametersStayInTheRender) {
  const std::string optionsFile = temp_.file("KV30.dat");
  const std::string userOptions = "Piano Volume=7\nTuning=11\n";
  writeWholeFile(optionsFile, userOptions);
  const auto result = render(shellQuote(input()) + " -o " + shellQuote(output()) +
                             " --tail 0.2 --tuning 9 --velocity-curve 3 --wood-noise 5 --pedal-noise 1"
                             " --tremolo-mode 2 --set 'Reverb Level=0.4' --set 'Tremolo OnOff=1'");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(readWholeFile(optionsFile), userOptions) << "the user's options file is left alone";
}

TEST_F(RenderTool, ParametersSetByNameTakeEffect) {
  // With Piano Volume at 0 the plug-in ignores notes: only the pedal's own noise is left.
  ASSERT_EQ(render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.3").exitCode, 0);
  const float normal = peak(readWav(output()));
  const auto muted = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.3 --set 'Piano Volume=0'");
  ASSERT_EQ(muted.exitCode, 0) << muted.output;
  EXPECT_LT(peak(readWav(output())), normal * 0.1f);
}

TEST_F(RenderTool, ListsTheParameters) {
  const auto result = render("--list-params");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (const char* line : {"0    Piano Volume             0.500000", "11   Reverb Level             0.300000",
                           "15   Reverb Tone              0.500000"})
    EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

struct BadRun {
  const char* what;
  std::string inputBytes;  // written to the input file unless empty
  std::string arguments;   // after the input and output
  int exitCode;
  const char* message;
};

TEST_F(RenderTool, BadInputFailsClearlyAndLeavesNoOutput) {
  MidiTrackBuilder track;
  track.noteOn(0, 60, 100).noteOff(96, 60).endOfTrack();
  const std::string good = midiFile(0, 96, {track});
  MidiTrackBuilder endless;
  endless.noteOn(0x0FFFFFFF, 60, 100).endOfTrack();  // about sixteen days at 96 ticks per beat
  const BadRun cases[] = {
      {"not a MIDI file", "just some text, not music\n", "", 1, "not a Standard MIDI File"},
      {"truncated chunk", good.substr(0, good.size() - 4), "", 1, "truncated chunk"},
      {"unknown parameter", good, "--set 'Reverb Loudness=0.5'", 1, "unknown parameter 'Reverb Loudness'"},
      {"value out of range", good, "--set 'Reverb Level=2'", 2, "out of range 0..1"},
      {"parameter names are case-sensitive", good, "--set 'reverb level=0.5'", 1, "unknown parameter"},
      {"no such plug-in", good, "--plugin /nonexistent/KV30.so", 1, "cannot load the plug-in"},
      {"absurd length", midiFile(0, 96, {endless}), "", 1, "at most 4 hours"},
  };
  writeWholeFile(output(), "an older render");
  for (const BadRun& c : cases) {
    writeWholeFile(input(), c.inputBytes);
    const auto result = render(shellQuote(input()) + " -o " + shellQuote(output()) + " " + c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.what << "\n" << result.output;
    EXPECT_EQ(readWholeFile(output()), "an older render") << c.what;
    EXPECT_EQ(temp_.entryCount(), 3) << c.what << ": no temporary file stays behind";
  }
  const auto missing = render(shellQuote(temp_.file("missing.mid")) + " -o " + shellQuote(output()));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("cannot open '" + temp_.file("missing.mid") + "'"), std::string::npos) << missing.output;
  writeWholeFile(input(), good);
  writeWholeFile(temp_.file("file"), "x");
  const auto unwritable = render(shellQuote(input()) + " -o " + shellQuote(temp_.file("file") + "/out.wav"));
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.output.find("cannot write"), std::string::npos) << unwritable.output;
}

}  // namespace
}  // namespace kv30
