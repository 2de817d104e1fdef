// kv30-play as a user runs it, on a JACK server of the test's own with the dummy driver (no
// sound card, no real-time scheduling): a MIDI file played and recorded must equal
// kv30-render's render of it, and live notes from a JACK MIDI client must all sound. A server
// that goes away, a signal, names JACK cannot take and a settings file that is no file each end
// the player clearly, with nothing lost that was the musician's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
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

// Starts `arguments` (the program first) with standard output and error in `log`, and
// `environment` (name=value each) for its environment. -1 when it cannot start.
pid_t spawnWithLog(std::vector<std::string> arguments, std::vector<std::string> environment, const std::string& log) {
  std::vector<char*> argv, envp;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// This process's environment with the `settings` ("NAME=value" each) in place of its own.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> environment = settings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& setting : settings)
      replaced = replaced || std::strncmp(*entry, setting.c_str(), setting.find('=') + 1) == 0;
    if (!replaced) environment.emplace_back(*entry);
  }
  return environment;
}

// jackd -d dummy, stopped when the test ends. JACK's shared registry holds at most eight servers
// and frees the entry of a server that died only when one of the same name starts, so every run
// uses one fixed name (the tests that start a server run one at a time). Another run on the same
// machine may hold that name: ours then gives up at once ("already active") and is started
// again until the name is free, so that no test plays on, or stops, a server of another's.
class DummyJackServer {
 public:
  DummyJackServer(int periodFrames, const std::string& log) : name_("kv30-test-jack") {
    const std::string rate = std::to_string(kRate), period = std::to_string(periodFrames);
    const std::vector<std::string> environment = environmentWith({});
    for (int attempt = 0; attempt < 300 && !ready_; ++attempt) {  // the name free within 2.5 minutes
      pid_ = spawnWithLog({KV30_JACKD, "-n", name_, "--no-realtime", "-d", "dummy", "-r", rate, "-p", period},
                          environment, log);
      // Ready once a client can connect and ours is still running (up to 30 s on a loaded machine).
      for (int wait = 0; wait < 300 && pid_ > 0 && !ready_; ++wait) {
        jack_client_t* probe = jack_client_open(
            "kv30-test-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), nullptr, name_.c_str());
        if (probe != nullptr) {
          jack_client_close(probe);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));  // another's answered: ours is gone by now
        }
        if (int status = 0; waitpid(pid_, &status, WNOHANG) == pid_)
          pid_ = -1;  // jackd gave up (its log says why)
        else if (probe != nullptr)
          ready_ = true;
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (ready_ || pid_ > 0 || test::readWholeFile(log).find("already active") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  ~DummyJackServer() { stop(SIGTERM); }
  // Ends the server: SIGTERM shuts it down in order, SIGKILL as a crash would.
  void stop(int signalNumber) {
    if (pid_ <= 0) return;
    kill(pid_, signalNumber);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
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

// Two minutes of notes: a piece that is still playing whenever the test stops it.
std::string longPiece() {
  MidiTrackBuilder track;
  for (int i = 0; i < 240; ++i) track.noteOn(i == 0 ? 0 : 240, 40 + i % 40, 80).noteOff(240, 40 + i % 40);
  return midiFile(0, 480, {track.endOfTrack()});
}

// The size of the hidden temporary a recording is written to in `folder`; -1 when there is none.
long temporarySize(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".part") != std::string::npos) {
      std::error_code error;
      const auto size = fs::file_size(entry.path(), error);
      return error ? 0 : static_cast<long>(size);
    }
  return -1;
}

std::uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(b)]);
  return value;
}

// A finished WAV file: its RIFF size and its data chunk's size both agree with its length.
::testing::AssertionResult hasExactWavHeader(const std::string& path) {
  const std::string bytes = test::readWholeFile(path);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return ::testing::AssertionFailure() << path << " is no RIFF WAVE file (" << bytes.substr(0, 4) << ")";
  if (littleEndian32(bytes, 4) != bytes.size() - 8)
    return ::testing::AssertionFailure() << "RIFF size " << littleEndian32(bytes, 4) << " in a file of "
                                         << bytes.size();
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = littleEndian32(bytes, at + 4);
    if (bytes.compare(at, 4, "data") == 0) {
      if (at + 8 + size != bytes.size())
        return ::testing::AssertionFailure() << "data size " << size << " where " << bytes.size() - at - 8 << " follow";
      return ::testing::AssertionSuccess();
    }
    at += 8 + size + (size & 1);
  }
  return ::testing::AssertionFailure() << "no data chunk";
}

// kv30-play in the background, its output in a log: for the tests that stop its server or send
// it a signal while it plays. Killed if it is still running when the test ends.
class BackgroundPlayer {
 public:
  // `environment`: "NAME=value" settings in place of this process's own.
  BackgroundPlayer(std::vector<std::string> arguments, const std::vector<std::string>& environment,
                   const std::string& log)
      : log_(log) {
    arguments.insert(arguments.begin(), KV30_PLAY_TOOL);
    pid_ = spawnWithLog(arguments, environmentWith(environment), log);
  }
  ~BackgroundPlayer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  std::string log() const { return test::readWholeFile(log_); }
  // Whether `ready` holds within a minute (a loaded machine starts slowly), checked every 10 ms.
  template <class Condition>
  bool waitFor(Condition ready) const {
    for (int wait = 0; wait < 6000; ++wait) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool playing() const {
    return waitFor([&] { return log().find(": jack at ") != std::string::npos; });
  }
  void signal(int signalNumber) const { kill(pid_, signalNumber); }
  // Its exit status once it has ended, waiting up to a minute; -1 when it ended otherwise or
  // is still running then (it is killed).
  int exitStatus() {
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

class PlayTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(KV30_JACKD)) << "jackd (jackd2) is needed: make deps installs it";
    fs::copy_file(KV30_MODULE_FILE, module());
    test::writeWholeFile(input(), phrase());
  }
  std::string module() const { return temp_.file("KV30.so"); }
  // kv30-play in the background on `server`, with its settings file in the test's folder.
  std::unique_ptr<BackgroundPlayer> start(const DummyJackServer& server, std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--plugin", module(), "--device", server.name()});
    return std::make_unique<BackgroundPlayer>(
        arguments, std::vector<std::string>{"XDG_CONFIG_HOME=" + temp_.path().string()}, temp_.file("play.log"));
  }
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

// --preset starts the instance from a preset (the values a host would set: kv30-render's
// --preset applies the same, checked sample for sample there); an unknown name is refused with
// the names there are, before anything plays.
TEST_F(PlayTool, AnUnknownPresetIsRefusedWithTheNames) {
  const auto unknown = play("--midi-file " + shellQuote(input()) + " --tail 0 --no-window --preset 'Dark Fe1t'");
  EXPECT_EQ(unknown.exitCode, 1) << unknown.output;
  EXPECT_NE(unknown.output.find("no preset named 'Dark Fe1t' for KV30; the presets are: Concert Grand, Studio Dry"),
            std::string::npos)
      << unknown.output;
  // A known name passes on to the device (none answers here, or one plays the file at once).
  const auto known =
      play("--midi-file " + shellQuote(input()) + " --tail 0 --seconds 0.1 --no-window --preset 'Dark Felt'");
  EXPECT_EQ(known.output.find("no preset named"), std::string::npos) << known.output;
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

// The window's recorder and file player on the test's server: --play starts a file of the MIDI
// folder and --take the record button, as a click on each does; the take, closed with the
// window, holds the file's notes in a file named by the date and time in the record folder. The
// window's picture (editor and bar) is saved as it closes.
TEST_F(PlayTool, TheWindowsFilePlayerAndRecordButtonMakeATake) {
  test::Xvfb display;
  if (display.display().empty()) GTEST_SKIP() << "no Xvfb could be started";
  DummyJackServer server(256, temp_.file("jackd.log"));
  ASSERT_TRUE(server.ready()) << test::readWholeFile(temp_.file("jackd.log"));
  const fs::path pieces = temp_.path() / "pieces";
  const fs::path takes = temp_.path() / "takes";
  fs::create_directories(pieces);
  fs::copy_file(input(), pieces / "phrase.mid");
  const auto played =
      runCommand("DISPLAY=" + display.display() + " XDG_CONFIG_HOME=" + shellQuote(temp_.path().string()) + " " +
                 shellQuote(KV30_PLAY_TOOL) + " --plugin " + shellQuote(module()) + " --device " + server.name() +
                 " --midi-in none --midi-folder " + shellQuote(pieces.string()) + " --record-folder " +
                 shellQuote(takes.string()) + " --play phrase.mid --take --seconds 4 --screenshot " +
                 shellQuote(temp_.file("window.png")) + " 2>&1");
  ASSERT_EQ(played.exitCode, 0) << played.output;
  std::vector<fs::path> made;
  for (const fs::directory_entry& entry : fs::directory_iterator(takes)) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u) << "one take, no temporary left";
  const std::string name = made[0].filename().string();
  EXPECT_EQ(name.rfind("KV30 20", 0), 0u) << name;
  EXPECT_EQ(made[0].extension(), ".wav");
  EXPECT_NE(played.output.find("take written: " + made[0].string()), std::string::npos) << played.output;
  const std::vector<float> take = readStereo(made[0].string());
  EXPECT_GT(take.size() / 2, static_cast<std::size_t>(3 * kRate)) << "about the 4 s the window played";
  float peak = 0.0f;
  for (float sample : take) peak = std::max(peak, std::fabs(sample));
  EXPECT_GT(peak, 0.05f) << "the file's notes are in the take";
  const std::string settings = test::readWholeFile(temp_.file("kv30/kv30-play.conf"));
  EXPECT_NE(settings.find("record-folder = " + takes.string() + "\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("midi-folder = " + pieces.string() + "\n"), std::string::npos) << settings;
  const std::string picture = test::readWholeFile(temp_.file("window.png"));
  ASSERT_GT(picture.size(), 24u);
  EXPECT_EQ(picture.compare(1, 3, "PNG"), 0);
  auto bigEndian = [&](std::size_t at) {
    return (static_cast<unsigned char>(picture[at]) << 24) | (static_cast<unsigned char>(picture[at + 1]) << 16) |
           (static_cast<unsigned char>(picture[at + 2]) << 8) | static_cast<unsigned char>(picture[at + 3]);
  };
  EXPECT_EQ(bigEndian(16), 520u);
  EXPECT_EQ(bigEndian(20), 320u + 4u * 26u);  // the editor and the bar's four rows
}

// The editor's size is one of the options beside the module: at 150 % the window holds the
// editor at that size, with the bar beneath.
TEST_F(PlayTool, TheWindowHoldsTheEditorAtTheSizeTheOptionsSay) {
  test::Xvfb display;
  if (display.display().empty()) GTEST_SKIP() << "no Xvfb could be started";
  DummyJackServer server(256, temp_.file("jackd.log"));
  ASSERT_TRUE(server.ready()) << test::readWholeFile(temp_.file("jackd.log"));
  std::string options;
  for (const char* line :
       {"Piano Volume=7",     "Piano EQ Bass=0", "Piano EQ Middle=0",  "Piano EQ Treble=0", "Piano EQ Brilliance=0",
        "Tremolo OnOff=46",   "Tremolo Depth=1", "Tremolo Speed=0",    "Model Decay=0",     "Model Release=0",
        "Model Resonances=0", "Reverb Level=0",  "Reverb Room Size=0", "Reverb Decay=0",    "Reverb Stereo Spread=0",
        "Reverb Tone=0",      "Tuning=4",        "Dynamics=2",         "WoodLevel=3",       "PedalLevel=3",
        "TremoloMode=1",      "EditorScale=150"})
    options += std::string(line) + "\n";
  test::writeWholeFile(temp_.file("KV30.dat"), options);
  const auto played =
      runCommand("DISPLAY=" + display.display() + " XDG_CONFIG_HOME=" + shellQuote(temp_.path().string()) + " " +
                 shellQuote(KV30_PLAY_TOOL) + " --plugin " + shellQuote(module()) + " --device " + server.name() +
                 " --midi-in none --seconds 1 --screenshot " + shellQuote(temp_.file("big.png")) + " 2>&1");
  ASSERT_EQ(played.exitCode, 0) << played.output;
  const std::string picture = test::readWholeFile(temp_.file("big.png"));
  ASSERT_GT(picture.size(), 24u);
  auto bigEndian = [&](std::size_t at) {
    return (static_cast<unsigned char>(picture[at]) << 24) | (static_cast<unsigned char>(picture[at + 1]) << 16) |
           (static_cast<unsigned char>(picture[at + 2]) << 8) | static_cast<unsigned char>(picture[at + 3]);
  };
  EXPECT_EQ(bigEndian(16), 780u);
  EXPECT_EQ(bigEndian(20), 480u + 4u * 26u);
}

// A machine whose ALSA configuration names a card that is not there and whose PulseAudio
// server cannot be reached: the libraries complain while the devices are probed, but the list
// and the start-up message say only what matters; --verbose lets their own lines through.
TEST_F(PlayTool, ListingDevicesPrintsNoLibraryNoiseUnlessVerbose) {
  // The system's configuration with a default card that no machine here has.
  test::writeWholeFile(temp_.file("asound.conf"),
                       "</usr/share/alsa/alsa.conf>\ndefaults.ctl.card 7\ndefaults.pcm.card 7\n");
  const std::string environment = "ALSA_CONFIG_PATH=" + shellQuote(temp_.file("asound.conf")) +
                                  " PULSE_SERVER=unix:" + shellQuote(temp_.file("no-pulse")) +
                                  " JACK_DEFAULT_SERVER=kv30-no-such-server ";
  struct Case {
    const char* arguments;
    bool verbose;
  };
  for (const Case& c : {Case{"--list-devices", false}, Case{"--list-devices --verbose", true},
                        Case{"--backend rtaudio --no-window --seconds 1", false}}) {
    SCOPED_TRACE(c.arguments);
    const auto result =
        runCommand(environment + "XDG_CONFIG_HOME=" + shellQuote(temp_.path().string()) + " " +
                   shellQuote(KV30_PLAY_TOOL) + " --plugin " + shellQuote(module()) + " " + c.arguments + " 2>&1");
    const bool noisy = result.output.find("ALSA lib") != std::string::npos;
    EXPECT_EQ(noisy, c.verbose) << result.output;
    if (!c.verbose) {
      EXPECT_EQ(result.output.find("RtApi"), std::string::npos) << result.output;
    }
    if (std::string(c.arguments).rfind("--list", 0) == 0) {
      EXPECT_EQ(result.exitCode, 0) << result.output;
      EXPECT_NE(result.output.find("rtaudio: not available"), std::string::npos) << result.output;
    } else {
      EXPECT_EQ(result.exitCode, 1) << result.output;
      EXPECT_NE(result.output.find("no audio device: rtaudio:"), std::string::npos) << result.output;
    }
  }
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

namespace kv30 {
namespace {

// The server goes away while the player plays: one line says so, a live take is finished and
// kept, a file's recording is removed, and the status says it did not play to the end, long
// before --seconds or the file's end would have come.
TEST_F(PlayTool, AServerThatGoesAwayEndsThePlayAndSaysSo) {
  test::writeWholeFile(temp_.file("long.mid"), longPiece());
  const struct {
    const char* name;
    int serverSignal;
    bool fromFile;
  } cases[] = {
      {"a live take, the server shut down", SIGTERM, false},
      {"a file's recording, the server killed", SIGKILL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DummyJackServer server(256, temp_.file("jackd.log"));
    ASSERT_TRUE(server.ready()) << test::readWholeFile(temp_.file("jackd.log"));
    const std::string recorded = temp_.file(c.fromFile ? "piece.wav" : "take.wav");
    std::vector<std::string> arguments = {"--midi-in", "none", "--no-window", "--record", recorded};
    if (c.fromFile)
      arguments.insert(arguments.end(), {"--midi-file", temp_.file("long.mid")});
    else
      arguments.insert(arguments.end(), {"--seconds", "600"});
    auto player = start(server, arguments);
    ASSERT_TRUE(player->playing()) << player->log();
    // Some sound recorded (past the pre-roll), then the server goes.
    ASSERT_TRUE(player->waitFor([&] { return temporarySize(temp_.path()) > 64 * 1024; })) << player->log();
    server.stop(c.serverSignal);
    const int status = player->exitStatus();
    const std::string log = player->log();
    EXPECT_EQ(status, 3) << log;
    const std::string line = "kv30-play: the JACK server went away";
    const std::size_t said = log.find(line);
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("went away", said + line.size()), std::string::npos) << "said once\n" << log;
    EXPECT_EQ(temporarySize(temp_.path()), -1) << "no temporary stays";
    if (c.fromFile) {
      EXPECT_FALSE(fs::exists(recorded)) << log;
      EXPECT_NE(log.find("'" + recorded + "' was not written"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(hasExactWavHeader(recorded));
      EXPECT_GT(readStereo(recorded).size(), 0u);
      EXPECT_NE(log.find("the take is kept in '" + recorded + "' ("), std::string::npos) << log;
    }
  }
}

// A signal to a file's recording ends it as one to kv30-render does: the older file under the
// name untouched, no temporary left, the tool says so and exits with 128 + the signal. A live
// take is the musician's: finished, kept, and the tool says where and how long. (Each case
// starts the player once; the live ones wait for some sound past the pre-roll.)
TEST_F(PlayTool, SignalsRemoveAFilesRecordingAndKeepALiveTake) {
  test::writeWholeFile(temp_.file("long.mid"), longPiece());
  DummyJackServer server(256, temp_.file("jackd.log"));
  ASSERT_TRUE(server.ready()) << test::readWholeFile(temp_.file("jackd.log"));
  const std::string output = temp_.file("piece.wav");
  test::writeWholeFile(output, "an older recording");
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    auto player = start(server, {"--midi-in", "none", "--midi-file", temp_.file("long.mid"), "--record", output});
    ASSERT_TRUE(player->playing()) << player->log();
    player->signal(signalNumber);
    EXPECT_EQ(player->exitStatus(), 128 + signalNumber) << player->log();
    EXPECT_EQ(test::readWholeFile(output), "an older recording");
    EXPECT_EQ(temporarySize(temp_.path()), -1) << "no temporary stays";
    if (signalNumber == SIGINT) {
      EXPECT_NE(player->log().find("kv30-play: interrupted (Ctrl-C); nothing was written\n"), std::string::npos)
          << player->log();
    }
  }
  for (int signalNumber : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    const std::string take = temp_.file("take-" + std::to_string(signalNumber) + ".wav");
    auto player = start(server, {"--midi-in", "none", "--no-window", "--record", take});
    ASSERT_TRUE(player->playing()) << player->log();
    ASSERT_TRUE(player->waitFor([&] { return temporarySize(temp_.path()) > 64 * 1024; })) << player->log();
    player->signal(signalNumber);
    EXPECT_EQ(player->exitStatus(), 128 + signalNumber) << player->log();
    EXPECT_TRUE(hasExactWavHeader(take));
    const std::size_t frames = readStereo(take).size() / 2;
    EXPECT_GT(frames, 0u);
    char length[32];
    std::snprintf(length, sizeof length, "%.1f s)", static_cast<double>(frames) / kRate);
    EXPECT_NE(player->log().find("the take is kept in '" + take + "' (" + length), std::string::npos) << player->log();
    EXPECT_EQ(temporarySize(temp_.path()), -1) << "no temporary stays";
  }
}

// Names JACK would overrun its stack with, from the command line, the settings file or JACK's
// own environment variable, and a settings file that is a FIFO: each is named in one line
// before JACK is called, and nothing waits. (No server is needed: none is reached.)
TEST_F(PlayTool, OverlongNamesAndASettingsFifoAreRefusedClearly) {
  const std::string overlong(300, 'n');
  const std::string tool = "timeout 60 " + shellQuote(KV30_PLAY_TOOL) + " --plugin " + shellQuote(module()) +
                           " --backend jack --no-window --seconds 1";
  const std::string config = "XDG_CONFIG_HOME=" + shellQuote(temp_.path().string()) + " ";
  const std::string noServer = "JACK_DEFAULT_SERVER=kv30-no-such-server ";
  fs::create_directories(temp_.path() / "kv30");
  const std::string settings = temp_.file("kv30/kv30-play.conf");

  const auto fromCommandLine = runCommand(config + noServer + tool + " --device " + overlong + " 2>&1");
  EXPECT_EQ(fromCommandLine.exitCode, 2) << fromCommandLine.output;
  EXPECT_NE(fromCommandLine.output.find("bad value for --device: 300 bytes long (JACK takes at most 255)"),
            std::string::npos)
      << fromCommandLine.output;

  test::writeWholeFile(settings, "device = " + overlong + "\n");
  const auto fromSettings = runCommand(config + noServer + tool + " 2>&1");
  EXPECT_EQ(fromSettings.exitCode, 1) << fromSettings.output;
  EXPECT_NE(fromSettings.output.find("settings file ignored (bad value for --device: 300 bytes long"),
            std::string::npos)
      << fromSettings.output;
  EXPECT_NE(fromSettings.output.find("no JACK server is running"), std::string::npos) << fromSettings.output;
  fs::remove(settings);

  const auto fromEnvironment = runCommand(config + "JACK_DEFAULT_SERVER=" + overlong + " " + tool + " 2>&1");
  EXPECT_EQ(fromEnvironment.exitCode, 1) << fromEnvironment.output;
  EXPECT_NE(fromEnvironment.output.find("JACK_DEFAULT_SERVER is 300 bytes long"), std::string::npos)
      << fromEnvironment.output;

  ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
  const auto fifo = runCommand(config + noServer + tool + " 2>&1");
  EXPECT_EQ(fifo.exitCode, 1) << "not 124, timeout's status: the player waited\n" << fifo.output;
  EXPECT_NE(fifo.output.find(settings + ": a FIFO; not read, the defaults are used"), std::string::npos) << fifo.output;
}

// Through RtAudio the sound server is PulseAudio, one of the test's own with a null sink (no
// JACK server is reachable, so RtAudio takes the next system): killed while the player records,
// RtAudio's error callback reports the failed write and the player ends as it does when JACK
// goes away, its take kept.
TEST_F(PlayTool, AnRtAudioSoundServerThatGoesAwayEndsThePlayToo) {
  if (runCommand(shellQuote(KV30_PLAY_TOOL) + " --backend rtaudio --help").exitCode != 0)
    GTEST_SKIP() << "this build has no RtAudio backend";
  if (std::string(KV30_PULSEAUDIO).empty()) GTEST_SKIP() << "pulseaudio is not installed";
  const std::string runtime = temp_.file("runtime");
  fs::create_directories(runtime);
  const std::vector<std::string> pulseEnvironment = {"HOME=" + runtime, "XDG_RUNTIME_DIR=" + runtime};
  pid_t pulse = spawnWithLog({KV30_PULSEAUDIO, "--daemonize=no", "--exit-idle-time=-1", "-n", "--load=module-null-sink",
                              "--load=module-native-protocol-unix"},
                             environmentWith(pulseEnvironment), temp_.file("pulse.log"));
  struct Stop {
    pid_t& pid;
    ~Stop() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stopPulse{pulse};
  for (int wait = 0; wait < 300 && !fs::exists(runtime + "/pulse/native"); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The sound server is the test's stand-in for a sound card, not what it checks.
  if (!fs::exists(runtime + "/pulse/native"))
    GTEST_SKIP() << "PulseAudio did not start here:\n" << test::readWholeFile(temp_.file("pulse.log"));

  const std::string take = temp_.file("take.wav");
  std::vector<std::string> environment = pulseEnvironment;
  environment.insert(environment.end(),
                     {"XDG_CONFIG_HOME=" + temp_.path().string(), "JACK_DEFAULT_SERVER=kv30-no-such-server"});
  BackgroundPlayer player({"--plugin", module(), "--backend", "rtaudio", "--midi-in", "none", "--no-window", "--record",
                           take, "--seconds", "600"},
                          environment, temp_.file("play.log"));
  ASSERT_TRUE(player.waitFor([&] { return player.log().find(": rtaudio at ") != std::string::npos; })) << player.log();
  ASSERT_TRUE(player.waitFor([&] { return temporarySize(temp_.path()) > 64 * 1024; })) << player.log();
  kill(pulse, SIGKILL);
  waitpid(pulse, nullptr, 0);
  pulse = -1;
  EXPECT_EQ(player.exitStatus(), 3) << player.log();
  EXPECT_NE(player.log().find("kv30-play: the audio device went away (RtApiPulse"), std::string::npos) << player.log();
  EXPECT_TRUE(hasExactWavHeader(take));
  EXPECT_NE(player.log().find("the take is kept in '" + take + "' ("), std::string::npos) << player.log();
}

}  // namespace
}  // namespace kv30
