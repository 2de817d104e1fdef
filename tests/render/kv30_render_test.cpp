// kv30-render as a user runs it: real MIDI files in, WAV files out, through a copy of the
// plug-in module in a folder of the test's own (so its options file is the test's too).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "engine/parameters.h"
#include "options/presets.h"
#include "render/levels.h"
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

// The format is libsndfile's code, container and sample type joined by OR. A file that cannot be
// opened leaves the zeros and no samples, so the checks on rate or format fail instead of the
// reader.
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
  // Counts in frames, while the buffer was sized in samples: 100 stereo frames need room for 200
  // floats.
  sf_readf_float(file, wav.samples.data(), info.frames);
  sf_close(file);
  return wav;
}

// The largest absolute sample, linear with 1.0 as full scale; 0 when there are no samples.
float peak(const Wav& wav) {
  float level = 0.0f;
  for (float sample : wav.samples) level = std::max(level, std::fabs(sample));
  return level;
}

// A short phrase: two notes with the pedal, a controller and a tempo change, 0.5 s in all.
std::string phrase() {
  MidiTrackBuilder conductor;
  // At 480 ticks per beat and 500000 microseconds per beat, the first 240 ticks last 0.25 s. After
  // the change each tick lasts half as long, so a tool that ignored the tempo track would get
  // another length.
  conductor.tempo(0, 500000).tempo(240, 250000).endOfTrack();
  MidiTrackBuilder piano;
  // The first argument of each call is the time since the previous event of the same track, not
  // since the start; the pedal's release with 0 therefore falls together with the note-off before
  // it.
  piano.controller(0, 64, 127)
      .noteOn(0, 48, 90)
      .noteOn(120, 84, 70)
      .noteOff(240, 48)
      .controller(0, 64, 0)
      .noteOff(120, 84)
      .endOfTrack(120);
  return midiFile(1, 480, {conductor, piano});
}

// Googletest makes a new fixture for each test, so each one starts with a folder of its own that
// holds exactly two entries, the module and the input. The entryCount checks build on that number:
// whatever a test adds itself comes on top, and any surplus is a file the tool left behind.
class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(KV30_MODULE_FILE, module());
    writeWholeFile(input(), phrase());
  }
  std::string module() const { return temp_.file("KV30.so"); }
  std::string input() const { return temp_.file("phrase.mid"); }
  std::string output() const { return temp_.file("out.wav"); }
  // The arguments go to a shell as they are, so callers quote their paths. --plugin comes first,
  // which lets a test name another module in its arguments: the later one wins, as the "no such
  // plug-in" case needs.
  test::CommandResult render(const std::string& arguments) {
    return runCommand(std::string(KV30_RENDER_TOOL) + " --plugin " + shellQuote(module()) + " " + arguments);
  }
  test::TempFolder temp_;
};

TEST_F(RenderTool, RendersThroughThePluginAtSeveralRates) {
  // 1000 is no power of two and is no divisor of any of these rates, so the phrase and tail do not
  // fall on block borders by luck.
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
    // At 48000 Hz with blocks of 512 this allows 24000 to 72512 frames: half a second for the
    // phrase, up to a second of tail, and one block of slack. The tail may end earlier, hence a
    // range.
    EXPECT_GE(frames, static_cast<std::size_t>(c.rate / 2)) << "the whole phrase";
    EXPECT_LE(frames, static_cast<std::size_t>(c.rate * 3 / 2 + c.block)) << "phrase and at most the tail limit";
    // ASSERT stops at the first bad sample; EXPECT would print a failure for each one.
    for (float sample : wav.samples) ASSERT_TRUE(std::isfinite(sample)) << c.rate << " Hz";
    EXPECT_GT(peak(wav), 0.01f) << c.rate << " Hz: the notes sound";
    // Removed so that the next rate cannot be judged by this file, and so that the count after the
    // loop comes to two.
    fs::remove(output());
  }
  EXPECT_EQ(temp_.entryCount(), 2) << "module and input only: no options file, no temporary file";
}

TEST_F(RenderTool, EveryBlockSizeGivesTheSameFile) {
  // The phrase, plus a burst of 700 pedal and expression changes within 15 ms that crowds one
  // block: every event acts at its own sample, and the tail ends at the same sample.
  MidiTrackBuilder burst;
  burst.noteOn(100, 72, 100);
  // Every fiftieth change moves on by one tick, 14 ticks in all; at 1.04 ms per tick that is about
  // 14.6 ms. Even steps are the pedal, odd ones expression, and i x 37 modulo 128 scatters the
  // values over the controller range, so two events applied in the wrong order change the sound.
  for (int i = 0; i < 700; ++i) burst.controller(i % 50 == 0 ? 1 : 0, i % 2 == 0 ? 64 : 11, (i * 37) % 128);
  burst.noteOff(200, 72).endOfTrack();
  MidiTrackBuilder conductor;
  conductor.tempo(0, 500000).endOfTrack();
  writeWholeFile(input(), midiFile(1, 480, {conductor, burst}));
  std::string reference;
  // The first size, one frame per block, becomes the reference, as no event can fall inside such a
  // block. The last one, 8192, is the largest the command line takes.
  for (int block : {1, 64, 500, 4096, 8192}) {
    const auto result =
        render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 1 --block " + std::to_string(block));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string bytes = readWholeFile(output());
    if (reference.empty()) reference = bytes;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files on a mismatch;
    // the sizes are enough to start from.
    EXPECT_TRUE(bytes == reference) << "block " << block << ": " << bytes.size() << " bytes against "
                                    << reference.size();
  }
}

TEST_F(RenderTool, IntegerFormats) {
  // Both passes write to the same name, so the second one also has to replace a finished file.
  for (const auto& [name, subtype] : {std::pair{"pcm16", SF_FORMAT_PCM_16}, std::pair{"pcm24", SF_FORMAT_PCM_24}}) {
    const auto result = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.2 --format " + name);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readWav(output()).format, SF_FORMAT_WAV | subtype) << name;
  }
}

TEST_F(RenderTool, LossyFormatsByExtensionAndRefusedNames) {
  const std::pair<const char*, int> cases[] = {{"out.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
                                               {"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                                               {"out.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS}};
  for (const auto& [name, format] : cases) {
    const auto result =
        render(shellQuote(input()) + " -o " + shellQuote(temp_.file(name)) + " --tail 0.2 --quality 0.5");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const Wav file = readWav(temp_.file(name));
    // The mask keeps container and codec and drops the byte-order bits, which say nothing about
    // the choice tested here.
    EXPECT_EQ(file.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), format) << name;
    // A lossy codec does not give the samples back unchanged, so the test only asks whether the
    // notes can be heard.
    EXPECT_GT(peak(file), 0.01f) << name;
    fs::remove(temp_.file(name));
  }
  // Refused before anything is rendered or written: an unknown extension, a rate Opus does not take.
  for (const char* arguments : {"-o out.m4a", "-o out.opus --rate 44100"}) {
    const auto refused = render(shellQuote(input()) + " " + arguments);
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
  }
  EXPECT_EQ(temp_.entryCount(), 2) << "module and input only";
  // With a file already there, an unknown extension ends with 1 and not 2, and the bytes of that
  // file must survive the refusal.
  writeWholeFile(temp_.file("old.m4a"), "kept");
  const auto existing = render(shellQuote(input()) + " -o " + shellQuote(temp_.file("old.m4a")));
  EXPECT_EQ(existing.exitCode, 1) << existing.output;
  EXPECT_NE(existing.output.find("unknown extension"), std::string::npos) << existing.output;
  EXPECT_EQ(readWholeFile(temp_.file("old.m4a")), "kept");
}

TEST_F(RenderTool, OptionsAndParametersStayInTheRender) {
  const std::string optionsFile = temp_.file("KV30.dat");
  // The values differ from those on the command line, tuning 11 here against 9 there, so an option
  // written back to the file would change its bytes.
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
  // Measured before the second run writes over the same file.
  const float normal = peak(readWav(output()));
  const auto muted = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.3 --set 'Piano Volume=0'");
  ASSERT_EQ(muted.exitCode, 0) << muted.output;
  // The limit follows the unmuted peak, a tenth of it being 20 dB lower, so the test does not
  // depend on how loud the phrase happens to be.
  EXPECT_LT(peak(readWav(output())), normal * 0.1f);
}

// --model renders through the instrument's module beside --plugin's, the same parameters in
// both; without that module beside it the render fails and names the file it looked for.
TEST_F(RenderTool, ModelRendersThroughTheInstrumentsModuleBeside) {
  // SetUp copies only the module named by --plugin, so at this point the refined one is still
  // missing. It must come first: after the copy below, this failure could no longer be provoked.
  const auto missing = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --model refined");
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
  EXPECT_NE(missing.output.find("KV30 Refined.so"), std::string::npos) << missing.output;
  EXPECT_FALSE(fs::exists(output()));

  fs::copy_file(KV30_REFINED_MODULE_FILE, temp_.file("KV30 Refined.so"));
  for (const char* model : {"classic", "refined"}) {
    // Listing needs neither input nor output but does load the module, so it shows on its own that
    // --model finds the right file.
    const auto listed = render(std::string("--list-params --model ") + model);
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("15   Reverb Tone              0.500000"), std::string::npos) << listed.output;
    const auto result = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 1 --model " + model);
    ASSERT_EQ(result.exitCode, 0) << model << "\n" << result.output;
    EXPECT_GT(peak(readWav(output())), 0.01f) << model << ": the notes sound";
    fs::remove(output());
  }
  EXPECT_EQ(temp_.entryCount(), 3) << "modules and input only: no options file, no temporary file";
}

TEST_F(RenderTool, ListsTheParameters) {
  const auto result = render("--list-params");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // Index, name and value are compared with their padding, so a change of column width in the
  // listing breaks these strings. The indices count from 0.
  for (const char* line : {"0    Piano Volume             0.500000", "11   Reverb Level             0.300000",
                           "15   Reverb Tone              0.500000"})
    EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

// Presets by name: a factory preset, a user preset from the configuration folder (the same
// file the editor saves), an unknown name refused with the list of names.
TEST_F(RenderTool, PresetsByNameAndTheirList) {
  // The tool looks for user presets in kv30/presets below XDG_CONFIG_HOME. Setting that variable
  // keeps the test away from the presets of whoever runs it.
  const std::string config = temp_.file("config");
  fs::create_directories(config + "/kv30/presets");
  PresetValues values = kDefaultParameterValues;
  // Two values move away from the defaults, so a preset that was silently ignored would not match
  // the render made from the same values below.
  values[kReverbLevel] = 0.0f;
  values[kEqTreble] = 0.9f;
  writeWholeFile(config + "/kv30/presets/Mine.kv30preset", formatPresetText("Mine", values));
  // Has a name but no values. The listing has to report it with its line and still succeed, with
  // the good preset shown beside it.
  writeWholeFile(config + "/kv30/presets/Broken.kv30preset", "KV30 preset\nName=Broken\n");
  const std::string environment = "XDG_CONFIG_HOME=" + shellQuote(config) + " ";
  // The assignment in front of the command holds for that one process only. The fixture's render()
  // does not set it, so the runs of this test go through this lambda.
  auto run = [&](const std::string& arguments) {
    return runCommand(environment + KV30_RENDER_TOOL + " --plugin " + shellQuote(module()) + " " + arguments);
  };

  const auto listed = run("--list-presets");
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("Dark Felt"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Mine"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Broken.kv30preset: line 2: the line for Piano Volume is missing"), std::string::npos)
      << listed.output;

  // Passes each value of the preset by parameter name. std::to_string writes six decimals, and
  // 0.9f becomes 0.900000, which rounds back to the same float, so both ways can be compared byte
  // by byte.
  std::string settings;
  for (std::size_t i = 0; i < values.size(); ++i)
    settings += " --set " + shellQuote(std::string(kParameterNames[i]) + "=" + std::to_string(values[i]));
  const std::string bySettings = temp_.file("settings.wav");
  ASSERT_EQ(run(shellQuote(input()) + " -o " + shellQuote(bySettings) + " --tail 0.5" + settings).exitCode, 0);
  const auto byPreset = run(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.5 --preset Mine");
  ASSERT_EQ(byPreset.exitCode, 0) << byPreset.output;
  EXPECT_EQ(readWholeFile(output()), readWholeFile(bySettings)) << "the preset is its sixteen values";

  const auto later =
      run(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.5 --preset Mine --set 'Piano Volume=0'");
  ASSERT_EQ(later.exitCode, 0) << later.output;
  EXPECT_LT(peak(readWav(output())), 0.01f) << "--set applies after the preset";
  // Without this the check at the end, that a refused preset writes no output, would find the file
  // of the render before.
  fs::remove(output());

  const auto unknown = run(shellQuote(input()) + " -o " + shellQuote(output()) + " --preset 'Big hall'");
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.output.find("no preset named 'Big hall' for KV30; the presets are: Concert Grand, Studio Dry"),
            std::string::npos)
      << unknown.output;
  // The user's preset is listed after the factory ones, and it is offered in the error as well as
  // in --list-presets.
  EXPECT_NE(unknown.output.find("Ambient Wash, Mine"), std::string::npos) << unknown.output;
  EXPECT_FALSE(fs::exists(output()));
}

// Used by two tests. The message is a piece of the expected output. The status tells the kinds of
// failure apart: 'Reverb Level=2' is refused while the command line is read and gives 2, while an
// unknown parameter name gives 1.
struct BadRun {
  const char* what;
  std::string inputBytes;  // written to the input file unless empty
  std::string arguments;   // after the input and output
  int exitCode;
  const char* message;
};

// A Scala scale and mapping tune the render; refused files name their line and reason; keys
// that sound nothing are named.
TEST_F(RenderTool, ScalaScalesAndKeyboardMapsTuneTheRender) {
  const std::string scale = std::string(KV30_TUNINGS_DIR) + "/werckmeister-iii.scl";
  // The same render without a scale; the tuned one has to differ from it in its bytes.
  ASSERT_EQ(render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.5").exitCode, 0);
  const std::string plain = readWholeFile(output());
  const auto tuned =
      render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.5 --scale " + shellQuote(scale));
  ASSERT_EQ(tuned.exitCode, 0) << tuned.output;
  EXPECT_NE(readWholeFile(output()), plain) << "the scale retunes the notes";
  // The scale alone keeps each key playable, so the warning about silent keys must not appear
  // without cause.
  EXPECT_EQ(tuned.output.find("sound nothing"), std::string::npos) << tuned.output;

  // Every key unmapped (a one-entry map of x), then every key below what its strings hold.
  writeWholeFile(temp_.file("holes.kbm"),
                 "! two holes\n12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");
  // In a Scala mapping the first number is the map size, and the pattern repeats over the
  // keyboard. A size of 1 with the entry x therefore leaves each key unmapped.
  writeWholeFile(temp_.file("silent.kbm"), "1\n0\n127\n48\n28\n10.0\n1\nx\n");
  const auto holes = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.5 --scale " +
                            shellQuote(scale) + " --keyboard-map " + shellQuote(temp_.file("silent.kbm")));
  ASSERT_EQ(holes.exitCode, 0) << holes.output;
  EXPECT_NE(holes.output.find("keys the mapping leaves unmapped sound nothing: 28 (E1), 29 (F1)"), std::string::npos)
      << holes.output;
  EXPECT_LT(peak(readWav(output())), 0.05f) << "no key sounds, only the pedal's noise";

  // A map size of 0 means a linear mapping without a table. Key 28 is set to 15 Hz, and key 29,
  // one step of the scale higher, is near 16 Hz; both lie below the 20 Hz limit in the message.
  writeWholeFile(temp_.file("low.kbm"), "0\n0\n127\n60\n28\n15.0\n0\n");
  const auto low = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.5 --scale " +
                          shellQuote(scale) + " --keyboard-map " + shellQuote(temp_.file("low.kbm")));
  ASSERT_EQ(low.exitCode, 0) << low.output;
  EXPECT_NE(low.output.find("cannot hold (20 Hz .. 0.45 x 48000 Hz, and no deeper than the strings reach) sound "
                            "nothing: 28 (E1), 29 (F1)"),
            std::string::npos)
      << low.output;

  writeWholeFile(temp_.file("bad.scl"), "! broken\nbroken\n 3\n100.0\nseven\n");
  const BadRun refused[] = {
      {"bad scale", "", "--scale " + shellQuote(temp_.file("bad.scl")), 1,
       "bad.scl': line 5: 'seven' is neither cents"},
      {"bad map", "", "--scale " + shellQuote(scale) + " --keyboard-map " + shellQuote(temp_.file("bad.scl")), 1,
       "bad.scl': line 2: 'broken' is no value for the map size"},
      {"missing", "", "--scale " + shellQuote(temp_.file("none.scl")), 1, "cannot read"},
      {"map alone", "", "--keyboard-map " + shellQuote(temp_.file("holes.kbm")), 2, "--keyboard-map needs a --scale"},
      {"both tunings", "", "--scale " + shellQuote(scale) + " --tuning 3", 2,
       "--scale and --tuning exclude each other"},
  };
  // The renders above left an output. It has to go, or the check that a refused run writes nothing
  // would fail at once.
  fs::remove(output());
  for (const BadRun& bad : refused) {
    SCOPED_TRACE(bad.what);
    const auto result = render(shellQuote(input()) + " -o " + shellQuote(output()) + " " + bad.arguments);
    EXPECT_EQ(result.exitCode, bad.exitCode) << result.output;
    EXPECT_NE(result.output.find(bad.message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(output()));
  }
  EXPECT_FALSE(fs::exists(temp_.file("KV30.dat"))) << "the render keeps its tuning to itself";
}
TEST_F(RenderTool, BadInputFailsClearlyAndLeavesNoOutput) {
  MidiTrackBuilder track;
  track.noteOn(0, 60, 100).noteOff(96, 60).endOfTrack();
  const std::string good = midiFile(0, 96, {track});
  MidiTrackBuilder endless;
  // 0x0FFFFFFF is the largest delta time MIDI's four-byte number can hold. At the default 120
  // beats per minute, 268435455 / 96 x 0.5 s is about 1.4 million seconds.
  endless.noteOn(0x0FFFFFFF, 60, 100).endOfTrack();  // about sixteen days at 96 ticks per beat
  // Each row breaks one thing only, so the message can be tied to it. For the truncated chunk the
  // last 4 bytes are cut off while the chunk header still announces the full length.
  const BadRun cases[] = {
      {"not a MIDI file", "just some text, not music\n", "", 1, "not a Standard MIDI File"},
      {"truncated chunk", good.substr(0, good.size() - 4), "", 1, "truncated chunk"},
      {"unknown parameter", good, "--set 'Reverb Loudness=0.5'", 1, "unknown parameter 'Reverb Loudness'"},
      {"value out of range", good, "--set 'Reverb Level=2'", 2, "out of range 0..1"},
      {"parameter names are case-sensitive", good, "--set 'reverb level=0.5'", 1, "unknown parameter"},
      {"no such plug-in", good, "--plugin /nonexistent/KV30.so", 1, "cannot load the plug-in"},
      {"absurd length", midiFile(0, 96, {endless}), "", 1, "at most 4 hours"},
  };
  // An output that already exists has to come through each failure unchanged, so the tool may not
  // open it for writing before the render has succeeded. It is also the third entry in the count
  // below.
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
  EXPECT_NE(missing.output.find("cannot open '" + temp_.file("missing.mid") + "'"), std::string::npos)
      << missing.output;
  writeWholeFile(input(), good);
  // A plain file where the path needs a folder. Unlike a folder without write permission, this
  // also fails when the tests run as root.
  writeWholeFile(temp_.file("file"), "x");
  const auto unwritable = render(shellQuote(input()) + " -o " + shellQuote(temp_.file("file") + "/out.wav"));
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.output.find("cannot write"), std::string::npos) << unwritable.output;
}

TEST_F(RenderTool, OutputsThatMustNotBeReplaced) {
  // The input, the module and a folder are refused before anything is rendered; each stays.
  const std::string inputBytes = readWholeFile(input());
  // Kept to compare afterwards: a tool that opened its output too early would have emptied the
  // very module it was running from.
  const std::string moduleBytes = readWholeFile(module());
  fs::create_directories(temp_.file("folder.wav"));
  // The link has another name than the input, so comparing path strings would not notice it. The
  // tool has to recognise that both lead to the same file.
  fs::create_symlink(input(), temp_.file("link-to-input.wav"));
  const struct {
    std::string output;
    const char* message;
  } cases[] = {
      {input(), "is the input file itself"},
      {temp_.file("link-to-input.wav"), "is the input file itself"},
      {module(), "is the plug-in module itself"},
      {temp_.file("folder.wav"), "is a folder"},
  };
  for (const auto& c : cases) {
    const auto result = render(shellQuote(input()) + " -o " + shellQuote(c.output) + " --tail 0.1");
    EXPECT_EQ(result.exitCode, 1) << c.output << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  EXPECT_EQ(readWholeFile(input()), inputBytes);
  EXPECT_EQ(readWholeFile(module()), moduleBytes);
  EXPECT_TRUE(fs::is_directory(temp_.file("folder.wav")));
  EXPECT_EQ(temp_.entryCount(), 4) << "module, input, folder, link: no temporary";
}

TEST_F(RenderTool, StandardOutputAndFifosAreWrittenInPlace) {
  // TMPDIR points into the test's folder so that a spool file left behind would show up in the
  // count at the end. The audio goes through the shell's redirection, which means the tool may
  // write nothing but audio to standard output.
  const auto piped = runCommand("TMPDIR=" + shellQuote(temp_.path().string()) + " " + KV30_RENDER_TOOL + " --plugin " +
                                shellQuote(module()) + " " + shellQuote(input()) +
                                " --tail 0.2 --format pcm24 -o - > " + shellQuote(temp_.file("piped.wav")));
  ASSERT_EQ(piped.exitCode, 0) << piped.output;
  const Wav wav = readWav(temp_.file("piped.wav"));
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  // The samples of both channels count: 48000 of them are 24000 frames, half a second at 48 kHz.
  EXPECT_GE(wav.samples.size(), 48000u) << "the whole phrase came through";

  ASSERT_EQ(mkfifo(temp_.file("fifo.wav").c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs a thread of its
  // own and has to start before the render.
  std::thread reader([&] { received = readWholeFile(temp_.file("fifo.wav")); });
  const auto fifo = render(shellQuote(input()) + " -o " + shellQuote(temp_.file("fifo.wav")) + " --tail 0.2");
  // Joined before the ASSERT below, which may return from the test: destroying a thread that is
  // still joinable ends the whole process.
  reader.join();
  ASSERT_EQ(fifo.exitCode, 0) << fifo.output;
  struct stat after {};
  // Checks the entry itself. A tool that wrote to a temporary and renamed it over the output would
  // leave a regular file here.
  ASSERT_EQ(lstat(temp_.file("fifo.wav").c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode)) << "the FIFO is still there, not replaced by a file";
  // 24000 frames of two 4-byte floats are 192000 bytes.
  EXPECT_GT(received.size(), 48000u / 2 * 8) << "half a second or more of stereo float";
  EXPECT_EQ(received.substr(0, 4), "RIFF");

  // A reader that goes away early: the render ends like an interrupted one (SIGPIPE).
  const auto closed =
      runCommand("( ( TMPDIR=" + shellQuote(temp_.path().string()) + " " + KV30_RENDER_TOOL + " --plugin " +
                 shellQuote(module()) + " " + shellQuote(input()) +
                 " --tail 0.2 -o - 2>/dev/null; echo \"status $?\" >&3 ) | head -c 10 > /dev/null ) 3>&1");
  // head leaves after 10 bytes, so a later write hits a closed pipe. The status cannot travel
  // through that same pipe, so the shell sends it round on descriptor 3. SIGPIPE is 13, hence 141.
  EXPECT_NE(closed.output.find("status 141"), std::string::npos) << "128 + SIGPIPE\n" << closed.output;

  // Standard output on a terminal (script(1) gives it one): refused, no audio on the screen.
  const auto terminal = runCommand("script -qec " +
                                   shellQuote(std::string(KV30_RENDER_TOOL) + " --plugin " + shellQuote(module()) +
                                              " " + shellQuote(input()) + " -o -") +
                                   " /dev/null < /dev/null");
  // With -e, script hands on the status of the command it ran, so this 1 comes from the renderer.
  // The command is quoted twice because script passes it to a shell of its own.
  EXPECT_EQ(terminal.exitCode, 1) << terminal.output;
  EXPECT_NE(terminal.output.find("standard output is a terminal"), std::string::npos) << terminal.output;
  EXPECT_EQ(temp_.entryCount(), 4) << "module, input, piped.wav, FIFO: no spool file stays";
}

// Runs kv30-render with `arguments` in the background and interrupts it with `signalNumber`
// once its temporary output exists. Answers its exit status (-1 if it ended otherwise).
int interruptRender(const std::string& tool, const std::vector<std::string>& arguments, const fs::path& folder,
                    int signalNumber, const std::string& errorLog = "/dev/null") {
  const pid_t child = fork();
  if (child == 0) {
    // execv wants an array of char pointers ended by a null pointer. It does not write to the
    // strings, which is why the const can be cast away; the vectors they point into live on in the
    // child's copy of memory.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    freopen(errorLog.c_str(), "w", stderr);
    execv(tool.c_str(), argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and the buffered output the
    // child inherited from the test program, which must not run or appear twice.
    _exit(127);
  }
  bool started = false;
  // 6000 waits of 5 ms make the 30 s. A file with .part in its name shows that the render has
  // begun to write, so the signal meets a run that has something to clean up.
  for (int wait = 0; wait < 6000 && !started; ++wait) {  // up to 30 s on a loaded machine
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      started = started || entry.path().filename().string().find(".part") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Sent even when no temporary was seen, so that the waitpid below does not have to sit through a
  // full render.
  kill(child, signalNumber);
  int status = 0;
  waitpid(child, &status, 0);
  // A process that a signal kills directly does not count as exited and gives -1. The statuses the
  // callers expect therefore prove that the tool caught the signal, cleaned up and ended by
  // itself.
  return started && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RenderTool, InterruptionsLeaveNoPartialFile) {
  // Two minutes of notes: long enough to be caught while rendering.
  MidiTrackBuilder track;
  // Each note takes 240 ticks of rest and 240 of sound, one beat; 240 beats at the default half
  // second make the two minutes. The keys run from 40 to 79 and stay within the instrument's
  // range.
  for (int i = 0; i < 240; ++i) track.noteOn(i == 0 ? 0 : 240, 40 + i % 40, 80).noteOff(240, 40 + i % 40);
  writeWholeFile(input(), midiFile(0, 480, {track.endOfTrack()}));
  writeWholeFile(output(), "an older render");
  // Kept outside the test's folder, where it would upset the count of entries. The process number
  // keeps test programs that run at the same time from sharing one log.
  const std::string log = ::testing::TempDir() + "kv30-interrupt-" + std::to_string(getpid()) + ".log";
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU}) {
    const int status = interruptRender(KV30_RENDER_TOOL, {"--plugin", module(), input(), "-o", output()}, temp_.path(),
                                       signalNumber, log);
    // SIGINT is 2, so its run has to end with 130, the way a shell reports a command ended by that
    // signal.
    EXPECT_EQ(status, 128 + signalNumber) << strsignal(signalNumber);
    EXPECT_EQ(readWholeFile(output()), "an older render") << strsignal(signalNumber);
    EXPECT_EQ(temp_.entryCount(), 3) << strsignal(signalNumber) << ": no partial file stays";
    // The log is opened anew for each run, so here it holds only what the SIGINT run said.
    if (signalNumber == SIGINT) {
      const std::string said = readWholeFile(log);
      EXPECT_NE(said.find("kv30-render: interrupted (Ctrl-C); nothing was written\n"), std::string::npos) << said;
    }
  }
  fs::remove(log);
}

TEST_F(RenderTool, AFileSizeLimitIsAWriteErrorAndStaleTemporariesGo) {
  // Past `ulimit -f` the write fails (SIGXFSZ would end the process and leave the temporary).
  writeWholeFile(output(), "an older render");
  for (const char* format : {"float32", "flac16"}) {
    // The limit is set in the shell that starts the tool, and the tool inherits it, while the test
    // program stays unlimited. Whether the shell counts in blocks of 512 or 1024 bytes, 40 of them
    // are at most 40960 bytes, far less than the 192000 that half a second of stereo float needs.
    const auto limited =
        runCommand("ulimit -f 40; " + std::string(KV30_RENDER_TOOL) + " --plugin " + shellQuote(module()) + " " +
                   shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 1 --format " + format);
    EXPECT_EQ(limited.exitCode, 1) << format << "\n" << limited.output;
    EXPECT_NE(limited.output.find("File too large"), std::string::npos) << limited.output;
    EXPECT_EQ(readWholeFile(output()), "an older render") << format;
    EXPECT_EQ(temp_.entryCount(), 3) << format << ": no temporary stays";
  }

  // What killed writers left: old and unlocked goes; a live writer's (locked), a fresh one, a
  // link and names of another pattern stay.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  // The flag says whether the entry has to be there after the next render. A leftover is
  // recognised by a leading dot, a name, six characters and .part. The one for other.flac goes
  // too, so the cleaning covers the folder and not just this output. Of the last two names one
  // lacks the six characters, the other the dot.
  const std::vector<std::pair<std::string, bool>> entries = {
      {".out.wav.a1B2c3.part", false}, {".other.flac.Zz9Yy8.part", false}, {".out.wav.live00.part", true},
      {".out.wav.fresh0.part", true},  {".out.wav.link00.part", true},     {".out.wav.part", true},
      {"out.wav.abcdef.part", true}};
  for (const auto& [name, stays] : entries) {
    if (name == ".out.wav.link00.part") {
      // Made as a link and then left alone: writing through it, or setting its time, would reach
      // the output file it points to.
      fs::create_symlink(output(), temp_.file(name));
      continue;
    }
    writeWholeFile(temp_.file(name), "partial");
    // Set after the contents, since writing renews the time. The fresh file keeps its time and
    // stays only because it is young.
    if (name != ".out.wav.fresh0.part") fs::last_write_time(temp_.file(name), old);
  }
  const int live = open(temp_.file(".out.wav.live00.part").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  // The lock belongs to this open file. The tool opens the file for itself and so finds it locked,
  // just as if another renderer were still writing. It has to be held until the render is over,
  // which is why close comes after it.
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  const auto result = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.1");
  close(live);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // symlink_status looks at the link itself and not at what it points to, so a link that was
  // removed is noticed.
  for (const auto& [name, stays] : entries) EXPECT_EQ(fs::exists(fs::symlink_status(temp_.file(name))), stays) << name;
}

TEST_F(RenderTool, AFolderRendersInParallelAndOneBadFileFailsAlone) {
  const fs::path pieces = temp_.path() / "pieces";
  fs::create_directories(pieces);
  MidiTrackBuilder soft;
  soft.noteOn(0, 60, 30).noteOff(480, 60).endOfTrack();
  writeWholeFile(pieces / "loud.mid", phrase());
  writeWholeFile(pieces / "soft.mid", midiFile(0, 480, {soft}));
  writeWholeFile(pieces / "broken.mid", "not a MIDI file");
  writeWholeFile(pieces / "notes.txt", "ignored");
  // Entries named like MIDI files that are none: each is reported on its own line.
  fs::create_symlink(pieces / "loop-b.mid", pieces / "loop-a.mid");
  // A link may be made before its target exists, so the pair can point at each other; following
  // either one never arrives at a file.
  fs::create_symlink(pieces / "loop-a.mid", pieces / "loop-b.mid");
  fs::create_symlink(pieces / "gone.mid", pieces / "dangling.mid");
  // Opening a FIFO to read would wait for a writer that never comes. The tool has to look at the
  // kind of entry before it opens it, or this test would hang.
  ASSERT_EQ(mkfifo((pieces / "pipe.mid").c_str(), 0600), 0);
  fs::create_directories(pieces / "folder.mid");
  const std::string outputs = temp_.file("out");
  const auto result = render(shellQuote(pieces.string()) + " -O " + shellQuote(outputs) +
                             " --jobs 2 --tail 0.5 --format flac --normalize-loudness -23");
  // The status is 1 as soon as one file fails, although the other two are rendered. The "3 files"
  // in the output are loud, soft and broken: the text file and the odd entries are not counted.
  EXPECT_EQ(result.exitCode, 1) << "one file failed\n" << result.output;
  for (const char* line : {"3 files, 2 at a time", "broken.mid: FAILED: ", "not a Standard MIDI File", "file ",
                           "peak dBFS", "LUFS", "clipped", "2 rendered, 1 failed"})
    EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
  const std::pair<const char*, const char*> skipped[] = {{"loop-a.mid", "a loop of symbolic links"},
                                                         {"loop-b.mid", "a loop of symbolic links"},
                                                         {"dangling.mid", "a symbolic link to nothing"},
                                                         {"pipe.mid", "a FIFO"},
                                                         {"folder.mid", "a folder"}};
  for (const auto& [name, reason] : skipped)
    EXPECT_NE(result.output.find("kv30-render: skipped '" + (pieces / name).string() + "': " + reason + "\n"),
              std::string::npos)
        << name << "\n"
        << result.output;
  for (const char* name : {"loud.flac", "soft.flac"}) {
    const Wav wav = readWav((fs::path(outputs) / name).string());
    EXPECT_EQ(wav.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24) << name;
    EXPECT_GT(wav.samples.size(), 48000u) << name;
    // Turns "loud.flac" back into "loud.mid", the name under which the table lists the file.
    const std::string row = std::string(name).substr(0, std::string(name).find('.')) + ".mid";
    // The newline in front ties the match to the start of a line, so the name inside a path or a
    // message does not count.
    const std::size_t at = result.output.find("\n" + row + " ");
    ASSERT_NE(at, std::string::npos) << row << "\n" << result.output;
    // Cuts out this one row, up to the next newline after the one it starts with, so that a -23.0
    // in another file's row cannot satisfy the check.
    EXPECT_NE(result.output.substr(at, result.output.find('\n', at + 1) - at).find("-23.0"), std::string::npos)
        << "normalised to -23 LUFS\n"
        << result.output;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(outputs), fs::directory_iterator()), 2) << "no temporaries";

  // Rendered alone, a file comes out the same as in the parallel run.
  const auto alone = render(shellQuote((pieces / "loud.mid").string()) + " -o " + shellQuote(temp_.file("alone.flac")) +
                            " --tail 0.5 --normalize-loudness -23");
  ASSERT_EQ(alone.exitCode, 0) << alone.output;
  EXPECT_TRUE(readWholeFile(temp_.file("alone.flac")) == readWholeFile((fs::path(outputs) / "loud.flac").string()));
  fs::remove(temp_.file("alone.flac"));

  // Two inputs that would meet in one output are refused before rendering.
  const auto clash = render(shellQuote((pieces / "loud.mid").string()) + " " + shellQuote(input()) + " " +
                            shellQuote(input()) + " -O " + shellQuote(outputs));
  EXPECT_EQ(clash.exitCode, 1);
  EXPECT_NE(clash.output.find("would both be rendered to"), std::string::npos) << clash.output;
}

TEST_F(RenderTool, MessagesAreOneLineWithAPointerToHelp) {
  const struct {
    std::string arguments;
    const char* message;
  } cases[] = {
      {"--bogus", "kv30-render: unknown option --bogus\n"},
      {shellQuote(input()), "kv30-render: no output given"},
      {shellQuote(input()) + " -o x.wav --rate 7", "kv30-render: bad value for --rate: '7' (8000..192000)\n"},
  };
  for (const auto& c : cases) {
    const auto result = render(c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.arguments;
    // Position 0 means the output begins with the message, with no banner or log line before it.
    // Together with the two newlines counted below, this leaves room for the message and the
    // pointer to help only.
    EXPECT_EQ(result.output.find(c.message), 0u) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 2) << result.output;
    EXPECT_NE(result.output.find("Try 'kv30-render --help' for the options.\n"), std::string::npos) << result.output;
  }
  // Run without render(), which would add --plugin and so make the command line no longer empty.
  const auto bare = runCommand(KV30_RENDER_TOOL);
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_EQ(bare.output.find("usage: kv30-render"), 0u) << "no arguments: the usage\n" << bare.output;
  const auto help = render("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--no-preroll"), std::string::npos) << help.output;

  // Notes the instrument has no key for are counted, not dropped without a word.
  MidiTrackBuilder track;
  // 20, 27, 101 and 127 lie outside and make the 4; 27 and 101 are the nearest keys beyond either
  // end. The note-on for 28 with velocity 0 is a note-off in MIDI, and the real note-off for 20
  // must not be counted again.
  track.noteOn(0, 20, 100).noteOn(0, 60, 100).noteOn(0, 101, 100).noteOn(0, 27, 100).noteOn(0, 127, 1);
  track.noteOn(0, 28, 0).noteOff(240, 60).noteOff(0, 20).endOfTrack();
  writeWholeFile(input(), midiFile(0, 480, {track}));
  const auto outside = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.1");
  ASSERT_EQ(outside.exitCode, 0) << outside.output;
  EXPECT_NE(outside.output.find("kv30-render: 4 notes outside keys 28..100 (E1..E7) were not played\n"),
            std::string::npos)
      << outside.output;
}

TEST_F(RenderTool, TheFileStartsSilentUnlessTheResumeIsAskedFor) {
  // One note after a second: before it, the pre-roll leaves nothing above -100 dBFS; without
  // it the resume's pedal noise sounds at the start.
  MidiTrackBuilder track;
  // 960 ticks at 480 per beat are two beats, one second at the default tempo.
  track.noteOn(960, 60, 100).noteOff(480, 60).endOfTrack();
  writeWholeFile(input(), midiFile(0, 480, {track}));
  const auto beforeTheNote = [&](const std::string& extra) {
    const auto result = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.1 " + extra);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const Wav wav = readWav(output());
    float level = 0.0f;
    // 2 x 48000 x 9 / 10 = 86400 samples are 43200 stereo frames, or 0.9 s. The search stops a
    // tenth of a second before the note, so its attack cannot get into the result.
    for (std::size_t i = 0; i < std::min<std::size_t>(wav.samples.size(), 2 * 48000 * 9 / 10); ++i)
      level = std::max(level, std::fabs(wav.samples[i]));
    return level;
  };
  // 1e-5 is -100 dBFS and 1e-4 is -80 dBFS. The gap between the two limits keeps both checks clear
  // of each other.
  EXPECT_LT(beforeTheNote(""), 1e-5f);
  EXPECT_GT(beforeTheNote("--no-preroll"), 1e-4f);
}

// The integrated loudness of a stereo file, measured as a listener's meter would.
double loudnessOf(const Wav& wav) {
  render::LevelMeter meter(2, wav.sampleRate);
  std::vector<float> left, right;
  // The meter takes one array per channel, so the interleaved samples are split first. Testing i +
  // 1 keeps the loop within the samples if their number is odd.
  for (std::size_t i = 0; i + 1 < wav.samples.size(); i += 2) {
    left.push_back(wav.samples[i]);
    right.push_back(wav.samples[i + 1]);
  }
  const float* channels[2] = {left.data(), right.data()};
  meter.add(channels, static_cast<int>(left.size()));
  return meter.integratedLufs();
}

TEST_F(RenderTool, NormalisingReachesItsTargetOrSaysWhyNot) {
  // Quiet material with a long decay and a short staccato note: the -70 LUFS gate lets more of
  // the decay through once the gain is applied, which one measurement does not foresee.
  MidiTrackBuilder soft;
  // The pedal goes down and is not released, so the string keeps decaying through the 20 s tail
  // after the key is let go.
  soft.controller(0, 64, 127).noteOn(0, 50, 20).noteOff(480, 50).endOfTrack();
  MidiTrackBuilder staccato;
  staccato.noteOn(0, 84, 60).noteOff(60, 84).endOfTrack();
  const struct {
    const char* what;
    std::string midi;
    const char* arguments;
  } cases[] = {
      {"quiet", midiFile(0, 480, {soft}), "--tail 20 --set 'Piano Volume=0.1'"},
      {"quieter", midiFile(0, 480, {soft}), "--tail 20 --set 'Piano Volume=0.3'"},
      {"short", midiFile(0, 480, {staccato}), "--tail 1"},
  };
  for (const auto& c : cases) {
    writeWholeFile(input(), c.midi);
    const auto result =
        render(shellQuote(input()) + " -o " + shellQuote(output()) + " " + c.arguments + " --normalize-loudness -23");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Measured again from the written file and not read from the tool's report, so a wrong gain
    // cannot hide behind a right message.
    const double reached = loudnessOf(readWav(output()));
    EXPECT_NEAR(reached, -23.0, 0.1) << c.what;
    std::printf("%s: %.3f LUFS\n", c.what, reached);
  }

  // Nothing above the gate, and a render silent by the tool's own -100 dBFS rule: no gain, and
  // the tool says so.
  MidiTrackBuilder faint;
  faint.noteOn(0, 40, 3).noteOff(960, 40).endOfTrack();
  writeWholeFile(input(), midiFile(0, 480, {faint}));
  const auto silent = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --normalize-peak -1");
  ASSERT_EQ(silent.exitCode, 0) << silent.output;
  EXPECT_NE(silent.output.find("the render is silent (peak below -100 dBFS); written without gain"), std::string::npos)
      << silent.output;
  // 1e-5 is the -100 dBFS of the message. Had the gain for a -1 dBFS peak been applied after all,
  // the file would be far above it.
  EXPECT_LT(peak(readWav(output())), 1e-5f);
  // The other way to have nothing to go by: a loudness target needs something above the gate, so
  // this run gets a message of its own and still succeeds.
  writeWholeFile(input(), midiFile(0, 480, {soft}));
  const auto ungated = render(shellQuote(input()) + " -o " + shellQuote(output()) +
                              " --set 'Piano Volume=0.03' --normalize-loudness -23");
  ASSERT_EQ(ungated.exitCode, 0) << ungated.output;
  EXPECT_NE(ungated.output.find("nothing in the render is above the -70 LUFS gate"), std::string::npos)
      << ungated.output;
}

TEST_F(RenderTool, LevelsClippingAndPeakNormalising) {
  // Raised by 30 dB in 16 bits, the phrase clips, and says so with a count.
  const auto loud = render(shellQuote(input()) + " -o " + shellQuote(output()) +
                           " --tail 0.3 --format pcm16 --normalize-loudness -3");
  ASSERT_EQ(loud.exitCode, 0) << loud.output;
  EXPECT_NE(loud.output.find("clipped: "), std::string::npos) << loud.output;
  EXPECT_NE(loud.output.find(" samples beyond 0 dBFS"), std::string::npos) << loud.output;
  // Without --format the samples are float. The peak in the report is the one after the gain,
  // -1.0, and a level below full scale must not bring up the clipping message.
  const auto scaled = render(shellQuote(input()) + " -o " + shellQuote(output()) + " --tail 0.3 --normalize-peak -1");
  ASSERT_EQ(scaled.exitCode, 0) << scaled.output;
  EXPECT_NE(scaled.output.find("peak -1.0 dBFS"), std::string::npos) << scaled.output;
  EXPECT_EQ(scaled.output.find("clipped"), std::string::npos) << scaled.output;
  // -1 dBFS is about 0.891 in linear samples. The file is read back, so this checks what was
  // written and not only what was reported.
  EXPECT_NEAR(20.0 * std::log10(peak(readWav(output()))), -1.0, 0.01);
}

}  // namespace
}  // namespace kv30
