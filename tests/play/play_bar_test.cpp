// kv30-play's bar, whatever draws it: every field fits the editor's width without overlapping
// another, and a click on each field steps what it shows and rewrites the settings file.
#include "play/play_bar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "host/instrument_module.h"
#include "play/play_settings.h"
#include "support/midi_builder.h"
#include "support/temp_folder.h"

namespace kv30::play {
namespace {

// A sound card with two MIDI sources and four playback ports, that notes what it is asked.
class FakeBackend : public AudioBackend {
 public:
  const char* name() const override { return "fake"; }
  bool open(const AudioSettings&, std::string&) override { return true; }
  int sampleRate() const override { return 48000; }
  int maxFrames() const override { return 256; }
  int periodFrames() const override { return 256; }
  int outputLatencyFrames() const override { return 512; }
  bool start(PlayEngine&, std::string&) override { return true; }
  void stop() override {}
  int connectMidiInputs() override { return 0; }
  void setMidiInputs(const std::vector<std::string>& sources) override { midiInputs = sources; }
  void setOutputs(const std::vector<std::string>& ports) override { outputs = ports; }
  std::vector<std::string> midiInputNames() override { return {"keys", "pads"}; }
  std::vector<std::string> outputNames() override { return {"out1", "out2", "out3", "out4"}; }
  void goAway() { loss_.report("the fake device went away"); }

  std::vector<std::string> midiInputs, outputs;
};

class PlayBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the settings path into the temporary folder before a bar exists, so the clicks
    // rewrite a throwaway file instead of the user's own. The path has to be absolute, since
    // settingsPath() ignores a relative value.
    setenv("XDG_CONFIG_HOME", temp_.path().c_str(), 1);
    std::string error;
    module_ = host::loadInstrumentModule(KV30_MODULE_FILE, std::nullopt, error);
    // A fatal failure in SetUp keeps the test body from running, which is why the tests
    // dereference instance_ without checking it.
    ASSERT_TRUE(module_) << error;
    instance_ = host::Instance::create(*module_, host::HostSettings{}, error);
    ASSERT_TRUE(instance_) << error;
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  // The cell whose text starts with `prefix`; clicks land in its middle.
  static std::optional<BarCell> cellStartingWith(const std::vector<BarCell>& cells, const std::string& prefix) {
    // rfind with position 0 can match only at the start of the text, so comparing with 0 is a
    // prefix test. When several cells match, the first in the bar's order is returned.
    for (const BarCell& cell : cells)
      if (cell.text.rfind(prefix, 0) == 0) return cell;
    return std::nullopt;
  }

  test::TempFolder temp_;
  // Declared before instance_ because members are destroyed in reverse order: the instance has to
  // go before the module it was created from.
  std::unique_ptr<host::Module> module_;
  std::unique_ptr<host::Instance> instance_;
  // Shared with the bar through WindowContext, so a click's effect can be read here directly.
  PlayCommand command_;
  FakeBackend backend_;
  std::atomic<bool> stop_{false};
};

// Takes kept in memory: what the window's recorder writes, and when.
struct MemoryTakes final : TakeWriter {
  std::string path;
  std::vector<float> left, right;
  int begun = 0;
  int finished = 0;
  std::string begin(const std::string& file, int) override {
    path = file;
    left.clear();
    right.clear();
    ++begun;
    return {};
  }
  std::string write(const float* const* channels, int frames) override {
    left.insert(left.end(), channels[0], channels[0] + frames);
    right.insert(right.end(), channels[1], channels[1] + frames);
    return {};
  }
  std::string finish() override {
    ++finished;
    return {};
  }
};

void playPeriods(PlayEngine& engine, int periods) {
  float left[256], right[256];
  float* outputs[2] = {left, right};
  for (int period = 0; period < periods; ++period) {
    engine.beginPeriod();
    engine.process(outputs, 256);
  }
}

TEST_F(PlayBarTest, FieldsFitTheEditorsWidthWithoutOverlapping) {
  PlayEngine engine(instance_->effect(), 256, 48000);
  WindowContext context{command_, backend_, engine, *instance_, stop_};
  const std::vector<BarCell> cells = PlayBar(context).cells();
  ASSERT_EQ(cells.size(), 17u);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const BarCell& a = cells[i];
    SCOPED_TRACE(a.text);
    EXPECT_GE(a.x, 0);
    EXPECT_LE(a.x + a.width, kBarMinWidth);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.y + a.height, kBarHeight);
    // The X core font and GDI's default both draw about 6 pixels a character.
    EXPECT_LE(6 * static_cast<int>(a.text.size()) + 4, a.width);
    for (std::size_t j = i + 1; j < cells.size(); ++j) {
      const BarCell& b = cells[j];
      const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
      EXPECT_TRUE(apart) << "overlaps " << b.text;
    }
  }
}

TEST_F(PlayBarTest, EachClickStepsItsFieldAndIsRemembered) {
  PlayEngine engine(instance_->effect(), 256, 48000);
  WindowContext context{command_, backend_, engine, *instance_, stop_};
  PlayBar bar(context);
  // Asks for the cells afresh at each click, because the previous click may have changed the
  // texts. A failed ASSERT leaves only this lambda, so the test goes on with its next line.
  auto click = [&](const std::string& prefix) {
    const std::optional<BarCell> cell = cellStartingWith(bar.cells(), prefix);
    ASSERT_TRUE(cell) << prefix;
    bar.click(cell->x + cell->width / 2, cell->y + cell->height / 2);
  };

  click("MIDI: ");
  EXPECT_EQ(backend_.midiInputs, std::vector<std::string>{"keys"});
  // Only the third and fourth clicks are checked here: the cycle has to reach "all" and then an
  // empty list, which is a state of its own.
  click("MIDI: ");
  click("MIDI: ");
  EXPECT_EQ(backend_.midiInputs, std::vector<std::string>{"all"});
  click("MIDI: ");
  EXPECT_TRUE(backend_.midiInputs.empty());

  // The four ports step as two stereo pairs, so the third click wraps round to the first pair.
  click("Out: ");
  EXPECT_EQ(backend_.outputs, (std::vector<std::string>{"out1", "out2"}));
  click("Out: ");
  EXPECT_EQ(backend_.outputs, (std::vector<std::string>{"out3", "out4"}));
  click("Out: ");
  EXPECT_EQ(backend_.outputs, (std::vector<std::string>{"out1", "out2"}));

  click("Ch ");
  click("Ch ");
  EXPECT_EQ(command_.channel, 2);
  click("Pedal: ");
  EXPECT_TRUE(command_.flipSustain);
  // This prefix and the next contain the current value, so finding the cell also proves what it
  // showed before the step.
  click("256 fr");
  EXPECT_EQ(command_.audio.bufferFrames, 512);
  click("48000 Hz");
  EXPECT_EQ(command_.audio.sampleRate, 88200);
  click(instance_->effectName());
  EXPECT_EQ(command_.instrument, "refined");
  EXPECT_TRUE(cellStartingWith(bar.cells(), "KV30 > KV30 Refined")) << "the next start's instrument is shown";

  std::vector<std::string> warnings;
  // The file comes back as command-line arguments and goes through the ordinary parser, so this
  // covers the whole way from click to command. Each field is expected at the value its last click
  // left.
  const std::vector<std::string> saved = readSettings(settingsPath(), warnings);
  EXPECT_TRUE(warnings.empty());
  const PlayCommandResult reread = parsePlayCommand(saved);
  ASSERT_TRUE(reread.error.empty()) << reread.error;
  EXPECT_EQ(reread.command.channel, 2);
  EXPECT_TRUE(reread.command.flipSustain);
  EXPECT_EQ(reread.command.audio.bufferFrames, 512);
  EXPECT_EQ(reread.command.instrument, "refined");
  EXPECT_EQ(reread.command.audio.outputs, (std::vector<std::string>{"out1", "out2"}));
}

TEST_F(PlayBarTest, TheClockStopsAtTheSecondsAskedOrAStopRequest) {
  PlayEngine engine(instance_->effect(), 256, 48000);
  WindowContext context{command_, backend_, engine, *instance_, stop_};
  PlayBar bar(context);
  EXPECT_TRUE(bar.tick());
  stop_ = true;
  EXPECT_FALSE(bar.tick());
  // Cleared first, so that only the time limit can end the next tick.
  stop_ = false;
  command_.seconds = 1e-9;
  // A new bar is built after the limit is set, and a limit this small has to count as reached on
  // its first tick.
  EXPECT_FALSE(PlayBar(context).tick());
}

// --seconds counts the sound the device has taken, not the time passed: a server that stalls
// (or a loaded machine) plays no less. A device that goes away closes the window.
TEST_F(PlayBarTest, TheWindowsClockIsTheSoundPlayed) {
  instance_->start();
  PlayEngine engine(instance_->effect(), 256, 48000);
  WindowContext context{command_, backend_, engine, *instance_, stop_};
  command_.seconds = 0.02;  // 960 frames
  PlayBar bar(context);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(bar.tick()) << "nothing has played yet";
  float left[256], right[256];
  float* outputs[2] = {left, right};
  for (int period = 0; period < 3; ++period) {
    engine.beginPeriod();
    engine.process(outputs, 256);
  }
  EXPECT_TRUE(bar.tick()) << "768 frames of 960";
  engine.beginPeriod();
  engine.process(outputs, 256);
  EXPECT_FALSE(bar.tick()) << "1024 frames";

  command_.seconds.reset();
  PlayBar untimed(context);
  EXPECT_TRUE(untimed.tick());
  backend_.goAway();
  EXPECT_FALSE(untimed.tick());
}

// The instrument field switches at once where the window can: the engine gets the new
// instance and the bar (and so the window's editor) follows it; a switch that fails leaves the
// instrument playing and says why. Without a switcher the choice waits for the next start.
TEST_F(PlayBarTest, TheInstrumentFieldSwitchesAtOnce) {
  instance_->start();
  PlayEngine engine(instance_->effect(), 256, 48000);
  struct Switch final : InstrumentSwitch {
    PlayEngine& engine;
    host::Module& module;
    std::vector<std::unique_ptr<host::Instance>> made;
    std::vector<Instrument> asked;
    bool fail = false;
    Switch(PlayEngine& e, host::Module& m) : engine(e), module(m) {}
    host::Instance* switchTo(Instrument instrument, std::string& error) override {
      asked.push_back(instrument);
      if (fail) {
        error = "the module is gone";
        return nullptr;
      }
      made.push_back(host::Instance::create(module, host::HostSettings{}, error));
      made.back()->start();
      engine.switchTo(made.back()->effect());
      return made.back().get();
    }
    void collect() override { engine.takeRetiredEffect(); }
  } switcher(engine, *module_);
  WindowContext context{command_, backend_, engine, *instance_, stop_, nullptr, nullptr, &switcher};
  PlayBar bar(context);
  auto click = [&](const std::string& prefix) {
    const std::optional<BarCell> cell = cellStartingWith(bar.cells(), prefix);
    ASSERT_TRUE(cell) << prefix;
    bar.click(cell->x + cell->width / 2, cell->y + cell->height / 2);
  };
  click(instance_->effectName());
  ASSERT_EQ(switcher.asked, std::vector<Instrument>{Instrument::refined});
  ASSERT_EQ(switcher.made.size(), 1u);
  EXPECT_EQ(&bar.instance(), switcher.made[0].get());
  EXPECT_TRUE(engine.switching());
  EXPECT_EQ(command_.instrument, "refined") << "remembered for the next start";
  playPeriods(engine, 10);  // the fade
  bar.tick();
  EXPECT_FALSE(engine.switching());

  switcher.fail = true;
  click(instance_->effectName());
  EXPECT_EQ(&bar.instance(), switcher.made[0].get()) << "the instrument playing plays on";
  EXPECT_TRUE(cellStartingWith(bar.cells(), "the module is gone"));
}

// The record button: a take holds exactly what played between its two clicks, in a file named
// by the date and time in the record folder; a build without audio files says it has none.
TEST_F(PlayBarTest, RecordButtonTakesWhatPlayedBetweenItsClicks) {
  instance_->start();
  PlayEngine engine(instance_->effect(), 256, 48000);
  SpscRing<StereoFrame> ring(48000);
  engine.recordFrom(0, &ring);
  MemoryTakes takes;
  command_.recordFolder = temp_.file("takes");
  WindowContext context{command_, backend_, engine, *instance_, stop_, &ring, &takes};
  PlayBar bar(context);
  auto click = [&](const std::string& prefix) {
    const std::optional<BarCell> cell = cellStartingWith(bar.cells(), prefix);
    ASSERT_TRUE(cell) << prefix;
    bar.click(cell->x + cell->width / 2, cell->y + cell->height / 2);
  };
  playPeriods(engine, 2);  // before the take: not in it
  click("REC");
  ASSERT_TRUE(bar.takeRunning());
  const std::string name = std::filesystem::path(takes.path).filename().string();
  EXPECT_EQ(std::filesystem::path(takes.path).parent_path().string(), command_.recordFolder);
  EXPECT_EQ(name.rfind("KV30 20", 0), 0u) << name;  // "KV30 2027-01-03 01-40-12.wav"
  EXPECT_EQ(name.size(), std::string("KV30 2027-01-03 01-40-12.wav").size()) << name;
  EXPECT_TRUE(cellStartingWith(bar.cells(), "STOP REC"));
  playPeriods(engine, 3);
  EXPECT_TRUE(bar.tick());
  EXPECT_EQ(takes.left.size(), 768u);
  EXPECT_TRUE(cellStartingWith(bar.cells(), "Take 0:00"));
  playPeriods(engine, 1);
  click("STOP REC");
  EXPECT_FALSE(bar.takeRunning());
  EXPECT_EQ(takes.finished, 1);
  EXPECT_EQ(takes.left.size(), 1024u);
  playPeriods(engine, 2);  // after the take: not in it
  bar.tick();
  EXPECT_EQ(takes.left.size(), 1024u);
  EXPECT_TRUE(cellStartingWith(bar.cells(), "REC"));

  WindowContext none{command_, backend_, engine, *instance_, stop_};
  PlayBar without(none);
  EXPECT_EQ(without.startTake(), "this build records no takes");
  EXPECT_FALSE(without.takeRunning());
}

// The file player lists the MIDI folder's files by name, steps through them, plays the one
// shown from a moment after the click (its notes reach the instrument) and stops it.
TEST_F(PlayBarTest, FilePlayerPlaysTheFolderFilesAndStops) {
  instance_->start();
  PlayEngine engine(instance_->effect(), 256, 48000);
  command_.midiFolder = temp_.file("pieces");
  std::filesystem::create_directories(command_.midiFolder);
  test::MidiTrackBuilder track;
  track.noteOn(0, 60, 100).noteOff(960, 60);
  for (const char* name : {"b.mid", "a.MID"})
    test::writeWholeFile(command_.midiFolder + "/" + name, test::midiFile(0, 480, {track.endOfTrack()}));
  test::writeWholeFile(command_.midiFolder + "/notes.txt", "not music");
  WindowContext context{command_, backend_, engine, *instance_, stop_};
  PlayBar bar(context);
  auto click = [&](const std::string& prefix) {
    const std::optional<BarCell> cell = cellStartingWith(bar.cells(), prefix);
    ASSERT_TRUE(cell) << prefix;
    bar.click(cell->x + cell->width / 2, cell->y + cell->height / 2);
  };
  EXPECT_EQ(bar.midiFiles(), (std::vector<std::string>{"a.MID", "b.mid"}));
  EXPECT_TRUE(cellStartingWith(bar.cells(), "File: a.MID"));
  click("File: ");
  EXPECT_TRUE(cellStartingWith(bar.cells(), "File: b.mid"));
  click("PLAY");
  EXPECT_TRUE(cellStartingWith(bar.cells(), "STOP"));
  EXPECT_TRUE(cellStartingWith(bar.cells(), "0:00 / 0:01"));
  playPeriods(engine, 10);  // inside the lead: nothing yet
  EXPECT_TRUE(engine.filePlaying());
  EXPECT_EQ(engine.noteOnsPlayed(), 0);
  playPeriods(engine, 20);
  EXPECT_EQ(engine.noteOnsPlayed(), 1);
  click("STOP");
  playPeriods(engine, 2);
  bar.tick();
  EXPECT_FALSE(engine.filePlaying());
  EXPECT_TRUE(cellStartingWith(bar.cells(), "PLAY"));
  // Played to its end, it stops by itself.
  EXPECT_EQ(bar.playFile("a.MID"), "");
  playPeriods(engine, 19 + 200);  // the lead and the file's second
  bar.tick();
  EXPECT_FALSE(engine.filePlaying());
  EXPECT_EQ(engine.noteOnsPlayed(), 2);
  EXPECT_TRUE(cellStartingWith(bar.cells(), "PLAY"));
  EXPECT_NE(bar.playFile("missing.mid").find("no MIDI file 'missing.mid'"), std::string::npos);
}

}  // namespace
}  // namespace kv30::play
