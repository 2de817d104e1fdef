// kv30-play as a user runs it, on a JACK server of the test's own with the dummy driver (no
// sound card, no real-time scheduling): a MIDI file played and recorded must equal
// kv30-render's render of it, and live notes from a JACK MIDI client must all sound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "../gui/xvfb.h"
#include "host/block_loop.h"
#include "support/midi_builder.h"
#include "support/pitch_meter.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

extern char** environ;

namespace kv30 {
namespace {

namespace fs = std::filesystem;
using test::midiFile;
using test::MidiTrackBuilder;
using test::runCommand;
using test::shellQuote;

constexpr int kRate = 48000;

// jackd -d dummy, stopped when the test ends. JACK's shared registry holds at most eight servers
// and frees the entry of a server that died only when one of the same name starts, so every run
// uses one fixed name (the tests that start a server run one at a time).
class DummyJackServer {
 public:
  DummyJackServer(int periodFrames, const std::string& log) : name_("kv30-test-jack") {
    const std::string rate = std::to_string(kRate), period = std::to_string(periodFrames);
    std::vector<std::string> arguments = {KV30_JACKD, "-n", name_, "--no-realtime", "-d", "dummy",
                                          "-r",       rate, "-p",  period};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, KV30_JACKD, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once a client can connect (up to 30 s on a loaded machine).
    for (int wait = 0; wait < 300 && pid_ > 0 && !ready_; ++wait) {
      jack_client_t* probe = jack_client_open(
          "kv30-test-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), nullptr, name_.c_str());
      if (probe != nullptr) {
        jack_client_close(probe);
        ready_ = true;
      } else if (int status = 0; waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // jackd gave up (its log says why)
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
  ~DummyJackServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool ready() const { return ready_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

std::vector<float> readStereo(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr || info.channels != 2) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * 2));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

// The first frame louder than -80 dBFS; -1 for none.
long firstOnset(const std::vector<float>& stereo) {
  for (std::size_t i = 0; i < stereo.size(); ++i)
    if (std::fabs(stereo[i]) > 1e-4f) return static_cast<long>(i / 2);
  return -1;
}

// The frame within `radius` of `around` where the level rises most from one 20 ms stretch to
// the next (long enough to hold a bass note's period): a note's attack over the ringing of the
// notes before it.
long attackNear(const std::vector<float>& stereo, long around, long radius) {
  constexpr long kStretch = kRate / 50;
  auto energy = [&](long from) {
    double sum = 0.0;
    for (long i = from; i < from + kStretch; ++i) {
      const std::size_t at = static_cast<std::size_t>(i) * 2;
      if (at + 1 < stereo.size()) sum += stereo[at] * stereo[at] + stereo[at + 1] * stereo[at + 1];
    }
    return sum;
  };
  long best = around;
  double bestRise = 0.0;
  for (long at = std::max(kStretch, around - radius); at < around + radius; at += kStretch / 8) {
    const double rise = energy(at) / (energy(at - kStretch) + 1e-12);
    if (rise > bestRise) {
      bestRise = rise;
      best = at;
    }
  }
  return best;
}

// A phrase with chords, the pedal, a tempo change and events in quick succession, 1.2 s.
std::string phrase() {
  MidiTrackBuilder conductor;
  conductor.tempo(0, 500000).tempo(960, 400000).endOfTrack();
  MidiTrackBuilder piano;
  piano.noteOn(0, 48, 90).noteOn(0, 55, 70).noteOn(0, 64, 80).controller(100, 64, 127);
  for (int i = 0; i < 12; ++i) piano.noteOn(i == 0 ? 7 : 13, 72 + i, 40 + 4 * i);
  piano.noteOff(200, 48).noteOff(0, 55).controller(31, 64, 0);
  for (int i = 0; i < 12; ++i) piano.noteOff(i == 0 ? 3 : 1, 72 + i);
  piano.noteOn(300, 36, 110).noteOff(400, 36).noteOff(0, 64).endOfTrack(60);
  return midiFile(1, 480, {conductor, piano});
}

class PlayTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(KV30_JACKD)) << "jackd (jackd2) is needed: make deps installs it";
    fs::copy_file(KV30_MODULE_FILE, module());
    test::writeWholeFile(input(), phrase());
  }
  std::string module() const { return temp_.file("KV30.so"); }
  std::string input() const { return temp_.file("phrase.mid"); }
  // kv30-play with its settings file in the test's folder.
  test::CommandResult play(const std::string& arguments) const {
    return runCommand("XDG_CONFIG_HOME=" + shellQuote(temp_.path().string()) + " " + shellQuote(KV30_PLAY_TOOL) +
                      " --plugin " + shellQuote(module()) + " " + arguments + " 2>&1");
  }

  test::TempFolder temp_;
};

TEST_F(PlayTool, AFilePlayedAndRecordedEqualsItsRenderAtEveryPeriodSize) {
  const std::string rendered = temp_.file("render.wav");
  const auto render = runCommand(shellQuote(KV30_RENDER_TOOL) + " " + shellQuote(input()) + " -o " +
                                 shellQuote(rendered) + " --plugin " + shellQuote(module()) + " --tail 3 2>&1");
  ASSERT_EQ(render.exitCode, 0) << render.output;
  const std::vector<float> reference = readStereo(rendered);
  const long referenceOnset = firstOnset(reference);
  ASSERT_GE(referenceOnset, 0);

  for (int period : {64, 256, 1024}) {
    SCOPED_TRACE("period " + std::to_string(period));
    DummyJackServer server(period, temp_.file("jackd.log"));
    ASSERT_TRUE(server.ready()) << test::readWholeFile(temp_.file("jackd.log"));
    const std::string recorded = temp_.file("play-" + std::to_string(period) + ".wav");
    const auto result = play("--device " + server.name() + " --midi-file " + shellQuote(input()) + " --record " +
                             shellQuote(recorded) + " --tail 3");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The line the tool prints, "output latency N frames (M ms)", kept in the test's record.
    const std::string& text = result.output;
    std::string latency;
    if (const std::size_t at = text.find("output latency "); at != std::string::npos)
      latency = text.substr(at, text.find(')', at) - at + 1);
    if (!latency.empty()) RecordProperty("latency_" + std::to_string(period), latency);
    std::printf("period %d: %s\n", period, latency.c_str());

    const std::vector<float> take = readStereo(recorded);
    const long onset = firstOnset(take);
    ASSERT_GE(onset, 0);
    EXPECT_EQ(onset, referenceOnset) << "the pre-roll and the file's timing should match exactly";
    const std::size_t from = static_cast<std::size_t>(onset) * 2,
                      referenceFrom = static_cast<std::size_t>(referenceOnset) * 2;
    const std::size_t count = std::min(take.size() - from, reference.size() - referenceFrom);
    EXPECT_GE(count + 2 * kRate / 100, reference.size() - referenceFrom) << "the recording ends early";
    float worst = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
      worst = std::max(worst, std::fabs(take[from + i] - reference[referenceFrom + i]));
    EXPECT_LE(worst, 1e-6f) << "differs from kv30-render by " << 20.0 * std::log10(std::max(worst, 1e-30f)) << " dB";
  }
}

TEST_F(PlayTool, LiveNotesFromAJackKeyboardAllSound) {
  DummyJackServer server(256, temp_.file("jackd.log"));
  ASSERT_TRUE(server.ready()) << test::readWholeFile(temp_.file("jackd.log"));
  const std::vector<int> keys = {40, 47, 52, 59, 64, 71, 76, 83, 88};
  constexpr int kSpacing = kRate / 4;
  const std::string recorded = temp_.file("live.wav");
  test::CommandResult player;
  std::thread playing([&] {
    player = play("--device " + server.name() + " --client-name kv30-live --midi-in none --no-window --record " +
                  shellQuote(recorded) + " --seconds 8");
  });
  std::string sendCommand = shellQuote(KV30_MIDI_SENDER) + " " + server.name() + " kv30-live:midi_in " +
                            std::to_string(kSpacing) + " " +
                            std::to_string(static_cast<int>((host::kPrerollSeconds + 1.0) * 1000));
  for (int key : keys) sendCommand.append(" ").append(std::to_string(key));
  const auto sender = runCommand(sendCommand + " 2>&1");
  playing.join();
  ASSERT_EQ(sender.exitCode, 0) << sender.output;
  ASSERT_EQ(player.exitCode, 0) << player.output;
  const std::string notesPlayed = std::to_string(keys.size()) + " notes)";
  EXPECT_NE(player.output.find(notesPlayed), std::string::npos) << player.output;

  const std::vector<float> take = readStereo(recorded);
  const long onset = firstOnset(take);
  ASSERT_GE(onset, 0) << "nothing sounded";
  // Each note starts one spacing after the one before (the keyboard counts the server's frames;
  // a period the loaded machine drops from the recording moves the later ones a little earlier,
  // so each attack is looked for near its place), and sounds at its own pitch.
  for (std::size_t n = 0; n < keys.size(); ++n) {
    SCOPED_TRACE("key " + std::to_string(keys[n]));
    const long attack = n == 0 ? onset : attackNear(take, onset + static_cast<long>(n) * kSpacing, kSpacing / 4);
    const std::size_t start = static_cast<std::size_t>(attack) + kRate / 100;
    const std::size_t length = kRate / 5;
    ASSERT_LE((start + length) * 2, take.size()) << "the recording ends before this note";
    std::vector<float> mono(length);
    float level = 0.0f;
    for (std::size_t i = 0; i < length; ++i) {
      mono[i] = 0.5f * (take[(start + i) * 2] + take[(start + i) * 2 + 1]);
      level = std::max(level, std::fabs(mono[i]));
    }
    EXPECT_GT(level, 1e-3f);
    const double expected = 440.0 * std::pow(2.0, (keys[n] - 69) / 12.0);
    const double measured = test::measureFundamental(mono.data(), mono.size(), kRate, expected);
    // Nearer its own key than either neighbour (the previous note still rings under it).
    EXPECT_NEAR(test::centsBetween(measured, expected), 0.0, 45.0);
  }
}

// The window (editor and bar) opens on an X server, plays until --seconds, and remembers the
// settings the command line gave in the user's configuration folder; the next start reads them.
TEST_F(PlayTool, TheWindowPlaysAndRemembersItsSettings) {
  test::Xvfb display;
  if (display.display().empty()) GTEST_SKIP() << "no Xvfb could be started";
  DummyJackServer server(256, temp_.file("jackd.log"));
  ASSERT_TRUE(server.ready()) << test::readWholeFile(temp_.file("jackd.log"));
  const std::string x = "DISPLAY=" + display.display() + " ";
  const auto first = runCommand(x + "XDG_CONFIG_HOME=" + shellQuote(temp_.path().string()) + " " +
                                shellQuote(KV30_PLAY_TOOL) + " --plugin " + shellQuote(module()) + " --device " +
                                server.name() + " --channel 3 --flip-sustain --midi-in none --seconds 1 2>&1");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const std::string settings = test::readWholeFile(temp_.file("kv30/kv30-play.conf"));
  for (const char* line : {"channel = 3\n", "flip-sustain = yes\n", "midi-in = none\n", "device = "})
    EXPECT_NE(settings.find(line), std::string::npos) << line << "\n" << settings;
  // The next start takes the remembered device: without --device it finds the test's server.
  const auto second = play("--no-window --seconds 0.5");
  EXPECT_EQ(second.exitCode, 0) << second.output;
  const auto broken = play("--backend jack --device kv30-no-such-server --no-window --seconds 0.5");
  EXPECT_EQ(broken.exitCode, 1) << broken.output;
}

TEST_F(PlayTool, WithoutAnAudioDeviceItSaysSoAndFails) {
  const auto result = play("--backend jack --device kv30-no-such-server --no-window --seconds 1");
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("no audio device: jack: no JACK server is running"), std::string::npos) << result.output;
  const auto missing =
      play("--backend jack --device kv30-no-such-server --midi-file " + shellQuote(temp_.file("none.mid")));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("none.mid"), std::string::npos) << missing.output;
  const auto usage = play("--channel 99");
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.output.find("bad value for --channel"), std::string::npos) << usage.output;
}

}  // namespace
}  // namespace kv30
