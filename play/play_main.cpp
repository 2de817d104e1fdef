// kv30-play: the KV30 instrument as a program of its own. It loads the plug-in module through
// host/'s loader, exactly as kv30-render does, and drives the instance from an audio backend's
// callback (play/play_engine.h) instead of host/'s block loop: the loop pulls a whole piece as
// fast as it renders, while a sound card pushes one period at a time and must never wait.
// The main thread opens everything, writes recordings, reconnects MIDI inputs and runs the
// window; the audio thread only renders.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/block_loop.h"
#include "host/host.h"
#include "host/instrument_module.h"
#include "host/manual_page.h"
#include "kv30_version.h"
#include "options/presets.h"
#include "play/audio_backend.h"
#include "play/play_engine.h"
#include "play/play_options.h"
#include "play/play_settings.h"
#include "play/play_window.h"
#include "render/midi_file.h"

#ifdef KV30_PLAY_RECORDING
#include "host/audio_file.h"
#include "host/interrupted_outputs.h"
#else
#include "host/wav_writer.h"
#endif
#ifdef _WIN32
#include <windows.h>
#endif

namespace kv30::play {
namespace {

namespace fs = std::filesystem;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDeviceLost = 3;
constexpr int kExitSignalBase = 128;          // + the signal's number
constexpr double kRecordBufferSeconds = 8.0;  // the audio thread never waits for the disk
constexpr double kSilenceSeconds = 0.5;       // a file's tail ends after this long below...
constexpr float kSilenceThreshold = 1e-5f;    // ... -100 dBFS (as kv30-render's tail)
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr auto kReconnectEvery = std::chrono::seconds(1);

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};  // the first signal that asked to stop
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "set in a signal handler");

void requestStop(int signalNumber) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, signalNumber);
  stopRequested.store(true);
}

#ifdef _WIN32
std::atomic<bool> takesFinished{false};        // no window, or the window is gone with the take it wrote
constexpr DWORD kConsoleClosingWaitMs = 4000;  // Windows ends the process some 5 s after the event

// The console window closed, the user logs off or Windows shuts down: the process ends as soon
// as this returns, so it asks the window to close and waits until its take is finished. Ctrl-C
// and Ctrl-Break go on to signal()'s handler.
BOOL WINAPI onConsoleClosing(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  requestStop(SIGTERM);
  for (DWORD waited = 0; !takesFinished.load() && waited < kConsoleClosingWaitMs; waited += 10) Sleep(10);
  return TRUE;
}
#endif

// A live play ends where a signal asks, with its take finished; a file rendered into a
// recording follows kv30-render: a signal removes the unfinished file and ends the tool at once.
void handleStopSignals(bool renderingAFile) {
#ifdef KV30_PLAY_RECORDING
  if (renderingAFile)
    host::removeOutputsOnEndingSignals("kv30-play", false);
  else
    host::handleEndingSignals(requestStop);
#else
  (void)renderingAFile;
  for (int signalNumber : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signalNumber, requestStop);
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleClosing, TRUE);  // after signal()'s own: asked first
#endif
#endif
}

const char* stopSignalDescription(int signalNumber) {
#ifdef KV30_PLAY_RECORDING
  return host::signalDescription(signalNumber);
#else
  return signalNumber == SIGINT ? "interrupted (Ctrl-C)" : "stopped by a signal";
#endif
}

std::string secondsText(std::int64_t frames, int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frames) / rate);
  return text;
}

int failWith(const std::string& message, int status = kExitFailure) {
  std::fprintf(stderr, "kv30-play: %s\n", message.c_str());
  return status;
}

#ifdef _WIN32
constexpr const char* kModuleSuffix = ".dll";
fs::path toolFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return length == 0 || length == MAX_PATH ? fs::path(".") : fs::path(path).parent_path();
}
#else
constexpr const char* kModuleSuffix = ".so";
fs::path toolFolder() {
  std::error_code error;
  const fs::path tool = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(".") : tool.parent_path();
}
#endif

#ifdef KV30_PLAY_RECORDING
using RecordingFile = host::AudioFile;
#else
// This build has no libsndfile: --record is refused before anything starts (the window's takes
// are WAV files of our own writer).
struct RecordingFile {
  std::string write(const float* const*, int) { return {}; }
  std::int64_t framesWritten() const { return 0; }
};
#endif

// The plug-in module: --plugin, else KV30 in the build tree (plugin/ beside the tool's folder),
// beside the tool, or where the release archives install it (lib/vst beside bin/). --model then
// picks its instrument's module beside it.
std::string modulePath(const PlayCommand& command) {
  if (!command.pluginPath.empty()) return command.pluginPath;
  const std::string file = std::string("KV30") + kModuleSuffix;
  const fs::path folder = toolFolder();
  std::error_code error;
  for (const fs::path& candidate :
       {folder.parent_path() / "plugin" / file, folder / file, folder.parent_path() / "lib" / "vst" / file}) {
    if (fs::exists(candidate, error)) return candidate.string();
  }
  return (folder / file).string();
}

// Sets the preset's sixteen values on the started instance, as a host applies a program; the
// error (with the names there are) for an unknown name. Skipped preset files are reported.
std::string applyPreset(host::Instance& instance, const std::string& name) {
  vst::AEffect* effect = instance.effect();
  const std::optional<Instrument> instrument = instrumentByUniqueId(effect->uniqueID);
  if (!instrument) return "the module is no KV30 instrument, which has presets";
  const PresetLibrary library = presetLibrary(*instrument, userPresetFolder());
  for (const std::string& problem : library.problems)
    std::fprintf(stderr, "kv30-play: skipped a preset file: %s\n", problem.c_str());
  const Preset* preset = findPreset(library, name);
  if (preset == nullptr) return unknownPresetMessage(library, name, *instrument);
  for (std::size_t i = 0; i < preset->values.size(); ++i)
    effect->setParameter(effect, static_cast<vst::VstInt32>(i), preset->values[i]);
  return {};
}

#ifdef KV30_PLAY_RECORDING
// The window's takes, written as the recordings of --record are (a temporary beside the target,
// renamed when complete; a signal removes an unfinished temporary).
class FileTakeWriter final : public TakeWriter {
 public:
  explicit FileTakeWriter(int slot) : slot_(slot) {}
  std::string begin(const std::string& path, int sampleRate) override {
    file_ = std::make_unique<host::AudioFile>();
    return host::openRemembered(*file_, slot_, path, sampleRate, 2, host::formatForPath(path), -1);
  }
  std::string write(const float* const* channels, int frames) override {
    return file_ ? file_->write(channels, frames) : "no take is open";
  }
  std::string finish() override {
    if (!file_) return "no take is open";
    std::string failed = file_->finish();
    host::forgetTemporary(slot_);
    file_.reset();
    return failed;
  }

 private:
  int slot_;
  std::unique_ptr<host::AudioFile> file_;
};
#else
// The window's takes where there is no libsndfile: 32-bit float WAV through our own writer,
// also a temporary beside the target that is renamed when complete.
class WavTakeWriter final : public TakeWriter {
 public:
  std::string begin(const std::string& path, int sampleRate) override {
    if (fs::path(path).extension() != ".wav")
      return "this build writes its takes as WAV only (--take-format wav), not '" + path + "'";
    return file_.open(path, sampleRate, 2);
  }
  std::string write(const float* const* channels, int frames) override { return file_.write(channels, frames); }
  std::string finish() override { return file_.finish(); }

 private:
  host::WavWriter file_;
};
#endif

// The instruments the window switches to: each loaded beside the first module (as --model
// loads it) and started as the first was; freed once the engine has faded it out and handed it
// back. The first instance stays with run(), which frees it after the backend has stopped.
class EngineInstrumentSwitch final : public InstrumentSwitch {
 public:
  EngineInstrumentSwitch(PlayEngine& engine, std::string modulePath, const host::HostSettings& settings)
      : engine_(engine), modulePath_(std::move(modulePath)), settings_(settings) {}

  host::Instance* switchTo(Instrument instrument, std::string& error) override {
    collect();
    if (engine_.switching()) {
      error = "the last switch is not over yet";
      return nullptr;
    }
    Loaded loaded;
    loaded.module = host::loadInstrumentModule(modulePath_, instrument, error);
    if (loaded.module) loaded.instance = host::Instance::create(*loaded.module, settings_, error);
    if (!loaded.instance) return nullptr;
    loaded.instance->start();
    if (!engine_.switchTo(loaded.instance->effect())) {
      error = "the last switch is not over yet";
      return nullptr;
    }
    loaded_.push_back(std::move(loaded));
    return loaded_.back().instance.get();
  }

  void collect() override {
    vst::AEffect* retired = engine_.takeRetiredEffect();
    if (retired == nullptr) return;
    for (auto it = loaded_.begin(); it != loaded_.end(); ++it)
      if (it->instance->effect() == retired) {
        loaded_.erase(it);  // its editor was closed when the next one's opened
        return;
      }
  }

 private:
  struct Loaded {
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Instance> instance;
  };
  PlayEngine& engine_;
  std::string modulePath_;
  host::HostSettings settings_;
  std::vector<Loaded> loaded_;
};

// Opens the asked backend, or the first that opens; every failure is named.
std::unique_ptr<AudioBackend> openBackend(const PlayCommand& command, std::string& error) {
  std::vector<std::string> names = command.backend.empty() ? backendNames() : std::vector{command.backend};
  for (const std::string& name : names) {
    std::unique_ptr<AudioBackend> backend = makeBackend(name);
    std::string problem;
    if (backend && backend->open(command.audio, problem)) return backend;
    error += (error.empty() ? "" : "; ") + name + ": " + problem;
  }
  return nullptr;
}

int listDevices(const PlayCommand& command) {
  for (const std::string& name : backendNames()) {
    std::unique_ptr<AudioBackend> backend = makeBackend(name);
    std::string problem;
    if (!backend || !backend->open(command.audio, problem)) {
      std::printf("%s: not available (%s)\n", name.c_str(), problem.c_str());
      continue;
    }
    std::printf("%s: %d Hz, %d-frame periods\n", name.c_str(), backend->sampleRate(), backend->periodFrames());
    for (const std::string& output : backend->outputNames()) std::printf("  audio out: %s\n", output.c_str());
    for (const std::string& input : backend->midiInputNames()) std::printf("  MIDI in:   %s\n", input.c_str());
  }
  return 0;
}

// Writes what the audio thread records and decides when a played file has ended: after its
// last event, once the output has stayed below -100 dBFS for half a second (ending at the
// sample that completes that run, as kv30-render does), or at the tail limit.
class Recorder {
 public:
  Recorder(SpscRing<StereoFrame>& ring, RecordingFile* file, int sampleRate, std::int64_t pieceFrames,
           std::int64_t endFrames)
      : ring_(ring),
        file_(file),
        pieceFrames_(pieceFrames),
        endFrames_(endFrames),
        silenceFrames_(static_cast<std::int64_t>(std::ceil(kSilenceSeconds * sampleRate))) {
    left_.reserve(kChunk);
    right_.reserve(kChunk);
  }

  // Takes what has arrived; false once the recording is complete.
  bool drain(std::string& error) {
    StereoFrame frame{};
    while (!done_ && ring_.pop(frame)) {
      left_.push_back(frame.left);
      right_.push_back(frame.right);
      ++frames_;
      const float level = std::max(std::fabs(frame.left), std::fabs(frame.right));
      quietRun_ = frames_ > pieceFrames_ && level < kSilenceThreshold ? quietRun_ + 1 : 0;
      if ((frames_ > pieceFrames_ && quietRun_ >= silenceFrames_) || frames_ >= endFrames_) done_ = true;
      if (left_.size() == kChunk && !flush(error)) return false;
    }
    if (!flush(error)) return false;
    return !done_;
  }
  std::int64_t frames() const { return frames_; }
  bool complete() const { return done_; }

 private:
  static constexpr std::size_t kChunk = 4096;
  bool flush(std::string& error) {
    if (file_ != nullptr && !left_.empty()) {
      const float* channels[2] = {left_.data(), right_.data()};
      error = file_->write(channels, static_cast<int>(left_.size()));
    }
    left_.clear();
    right_.clear();
    return error.empty();
  }

  SpscRing<StereoFrame>& ring_;
  RecordingFile* file_;
  std::int64_t pieceFrames_;
  std::int64_t endFrames_;
  std::int64_t silenceFrames_;
  std::int64_t frames_ = 0;
  std::int64_t quietRun_ = 0;
  bool done_ = false;
  std::vector<float> left_, right_;
};

int run(PlayCommand command) {
#ifndef KV30_PLAY_RECORDING
  if (!command.record.empty())
    return failWith("--record is not available in this build (the window's takes are written as WAV)");
#endif
  const bool renderingAFile = !command.midiFile.empty() && !command.record.empty();
  handleStopSignals(renderingAFile);
  // 1. The file to play, before any device is opened.
  std::shared_ptr<const render::MidiFile> midi;
  if (!command.midiFile.empty()) {
    render::MidiReadResult read = render::readMidiFile(command.midiFile);
    if (!read.error.empty()) return failWith(read.error);
    midi = read.file;
  }
  const bool windowed = command.midiFile.empty() && command.record.empty() && !command.noWindow;
#ifdef _WIN32
  takesFinished.store(!windowed);
#endif
  // The preset's name, before any device is opened: --model's instrument, else the module's by
  // its file name (the instance's own identity decides when it is applied).
  if (!command.preset.empty()) {
    const std::optional<Instrument> named =
        !command.instrument.empty() ? instrumentByKey(command.instrument)
                                    : instrumentByModuleBaseName(fs::path(modulePath(command)).stem().string());
    const PresetLibrary library = presetLibrary(named.value_or(Instrument::classic), userPresetFolder());
    if (findPreset(library, command.preset) == nullptr)
      return failWith(unknownPresetMessage(library, command.preset, named.value_or(Instrument::classic)));
  }

  // 2. The sound card (or server).
  std::string error;
  std::unique_ptr<AudioBackend> backend = openBackend(command, error);
  if (!backend) return failWith("no audio device: " + error);
  const int rate = backend->sampleRate();

  // 3. The instrument: one instance of the module, started at the backend's rate.
  const std::string path = modulePath(command);
  std::optional<Instrument> model;
  if (!command.instrument.empty()) model = instrumentByKey(command.instrument);
  std::unique_ptr<host::Module> module = host::loadInstrumentModule(path, model, error);
  if (!module) return failWith("cannot load the instrument: " + error);
  host::HostSettings hostSettings;
  hostSettings.sampleRate = static_cast<float>(rate);
  hostSettings.blockSize = backend->maxFrames();
  hostSettings.keepRequests = false;  // the audio and editor threads both call back
  std::unique_ptr<host::Instance> instance = host::Instance::create(*module, hostSettings, error);
  if (!instance) return failWith("the module '" + module->path() + "' gives no instance: " + error);
  instance->start();
  if (!command.preset.empty())
    if (std::string problem = applyPreset(*instance, command.preset); !problem.empty()) return failWith(problem);
  PlayEngine engine(instance->effect(), backend->maxFrames(), rate);
  engine.setChannelFilter(command.channel);
  engine.setSustainFlipped(command.flipSustain);

  // 4. A file's events and the recording, both on the engine's clock after the pre-roll.
  // The same pre-roll as kv30-render's block loop, rounded the same way.
  const std::int64_t preRoll = std::llround(host::kPrerollSeconds * rate);
  std::int64_t pieceFrames = 0;
  if (midi) {
    std::vector<host::TimedMidi> events;
    render::MidiEventCursor cursor = midi->events();
    for (render::TimedMidiEvent event; cursor.next(event);)
      events.push_back({preRoll + std::llround(event.seconds * rate), event.bytes[0], event.bytes[1], event.bytes[2]});
    engine.schedule(std::move(events));
    pieceFrames = std::llround(midi->lengthSeconds() * rate);
  }
  std::int64_t endFrames = INT64_MAX;
  if (midi) endFrames = pieceFrames + static_cast<std::int64_t>(std::ceil(command.tailSeconds * rate));
  if (command.seconds)
    endFrames = std::min(endFrames, static_cast<std::int64_t>(std::llround(*command.seconds * rate)));
  if (!midi) pieceFrames = endFrames;  // a live recording has no tail of its own
  RecordingFile file;
#ifdef KV30_PLAY_RECORDING
  if (!command.record.empty()) {
    if (std::string failed = host::openRemembered(file, 0, command.record, rate, 2, host::formatForPath(command.record),
                                                  endFrames == INT64_MAX ? -1 : endFrames);
        !failed.empty())
      return failWith(failed);
  }
#endif
  SpscRing<StereoFrame> ring(static_cast<std::size_t>(kRecordBufferSeconds * rate));
  engine.recordFrom(windowed ? 0 : preRoll, &ring);  // the window's takes: from when their button is pressed
  Recorder recorder(ring, command.record.empty() ? nullptr : &file, rate, pieceFrames, endFrames);

  // 5. Play.
  if (!backend->start(engine, error)) return failWith(error);
  const int latency = backend->outputLatencyFrames();
  std::fprintf(stderr, "kv30-play %s: %s at %d Hz, %d-frame periods, output latency %d frames (%.1f ms)\n",
               KV30_RELEASE_VERSION, backend->name(), rate, backend->periodFrames(), latency, 1000.0 * latency / rate);

  std::string writeError;
  EngineInstrumentSwitch switcher(engine, path, hostSettings);  // lives until the backend has stopped
  if (windowed) {
#ifdef KV30_PLAY_RECORDING
    FileTakeWriter takes(1);
    WindowContext context{command, *backend, engine, *instance, stopRequested, &ring, &takes, &switcher};
#else
    WavTakeWriter takes;
    WindowContext context{command, *backend, engine, *instance, stopRequested, &ring, &takes, &switcher};
#endif
    const std::string problem = runWindow(context);
#ifdef _WIN32
    takesFinished.store(true);
#endif
    if (!problem.empty()) {
      backend->stop();
      return failWith(problem);
    }
  } else {
    auto lastReconnect = std::chrono::steady_clock::now();
    while (!stopRequested.load() && backend->lost().empty() && recorder.drain(writeError)) {
      std::this_thread::sleep_for(kPoll);
      if (std::chrono::steady_clock::now() - lastReconnect >= kReconnectEvery) {
        backend->connectMidiInputs();
        lastReconnect = std::chrono::steady_clock::now();
      }
      if (!writeError.empty()) break;
    }
  }
  backend->stop();
  if (writeError.empty()) recorder.drain(writeError);  // what the last periods gave
  std::fprintf(stderr, "kv30-play: %lld events played (%lld notes), %d xruns\n",
               static_cast<long long>(engine.eventsPlayed()), static_cast<long long>(engine.noteOnsPlayed()),
               backend->xruns());
  instance.reset();
  if (!writeError.empty()) return failWith(writeError);

  // 6. How it ended: played to the end (or the window closed), stopped by a signal, or the
  // server or device went away. A live take is finished and kept whatever stopped it; a file's
  // render that did not reach its end is removed, as kv30-render removes one.
  // What came after the end (a signal during the last writes, a server that stopped then) no
  // longer changes it.
  const bool toTheEnd = recorder.complete();
  const std::string lost = toTheEnd ? std::string() : backend->lost();
  const int signalNumber = toTheEnd ? 0 : stopSignal.load();
  std::string ending;
  int status = 0;
  if (!lost.empty()) {
    ending = lost + " after " + secondsText(recorder.frames(), rate) + " of sound";
    status = kExitDeviceLost;
  } else if (signalNumber != 0) {
    ending = stopSignalDescription(signalNumber);
    status = kExitSignalBase + signalNumber;
  }
#ifdef KV30_PLAY_RECORDING
  if (!command.record.empty()) {
    struct Forget {
      ~Forget() { host::forgetTemporary(0); }
    } forget;
    if (const std::int64_t dropped = engine.droppedRecordFrames(); dropped > 0) {
      file.abandon();
      return failWith("the recording lost " + std::to_string(dropped) +
                      " frames (the disk was too slow); nothing written");
    }
    if (status != 0 && renderingAFile) {
      file.abandon();
      return failWith(ending + "; '" + command.record + "' was not written (the file did not play to its end)", status);
    }
    if (std::string failed = file.finish(); !failed.empty()) return failWith(failed);
    if (status != 0)
      ending += "; the take is kept in '" + command.record + "' (" + secondsText(file.framesWritten(), rate) + ")";
  }
#endif
  if (status != 0) return failWith(ending, status);
  return 0;
}

}  // namespace
}  // namespace kv30::play

int main(int argc, char** argv) {
  using namespace kv30::play;
  const std::vector<std::string> given(argv + 1, argv + argc);
  PlayCommandResult parsed = parsePlayCommand(given);
  if (parsed.error.empty() && (parsed.command.help || parsed.command.version || parsed.command.manPage)) {
    if (parsed.command.version) std::printf("kv30-play %s\n", KV30_RELEASE_VERSION);
    if (parsed.command.help) std::fputs(playHelp().c_str(), stdout);
    if (parsed.command.manPage)
      std::fputs(kv30::host::manualPage("kv30-play", KV30_RELEASE_VERSION,
                                        "play the KV30 instrument from a MIDI keyboard", playHelp())
                     .c_str(),
                 stdout);
    return 0;
  }
  if (!parsed.error.empty()) return failWith(parsed.error, kExitUsage);

  // The remembered settings first, then the command line over them.
  std::vector<std::string> warnings;
  std::vector<std::string> arguments = {"--midi-in", "all"};
  for (const std::string& argument : readSettings(settingsPath(), warnings)) arguments.push_back(argument);
  for (const std::string& warning : warnings) std::fprintf(stderr, "kv30-play: %s\n", warning.c_str());
  arguments.insert(arguments.end(), given.begin(), given.end());
  parsed = parsePlayCommand(arguments);
  if (!parsed.error.empty()) {
    // A bad remembered value must not lock the user out: the command line alone then.
    std::fprintf(stderr, "kv30-play: %s: settings file ignored (%s)\n", settingsPath().c_str(), parsed.error.c_str());
    parsed = parsePlayCommand(given);
  }
  if (parsed.command.listDevices) return listDevices(parsed.command);
  return run(parsed.command);
}
