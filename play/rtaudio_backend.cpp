// kv30-play through RtAudio (ALSA, PulseAudio) for sound and RtMidi (ALSA sequencer) for MIDI,
// where no JACK server runs. RtMidi gives messages on a thread of its own per input without
// frame times: each input hands them to the audio callback through a queue of its own, and
// they act at the next period's first frame. RtAudio reports a device that fails or goes away
// through its error callback, which carries no pointer of ours: one stream is open at a time.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <rtaudio/RtAudio.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/spsc_ring.h"
#include "play/audio_backend.h"
#include "play/play_engine.h"

namespace kv30::play {

NameLimits rtAudioNameLimits();

namespace {

// The ALSA sequencer keeps a client's name in 64 bytes (and cuts a longer one short).
constexpr std::size_t kLongestSequencerClientName = 63;

// Plays the engine through one RtAudio stream and feeds it from up to eight RtMidi inputs. open
// picks the device and opens the stream, start hands over the engine and sets it running, and stop
// ends and closes it. In each period process empties every slot's queue into the engine, then
// renders straight into RtAudio's buffer. connectMidiInputs may open and close inputs while the
// audio callback reads the queues, so the queues live as long as the backend and only the RtMidiIn
// objects come and go.
struct MidiMessage {
  unsigned char bytes[3];
  unsigned char size;
};

// One MIDI input: the port it is open on (main thread) and its queue to the audio thread.
struct MidiInputSlot {
  // Null marks a free slot. While the backend runs, input and port are set together and cleared
  // together.
  std::unique_ptr<RtMidiIn> input;
  std::string port;
  SpscRing<MidiMessage> queue{512};
};

// ALSA's library prints a line to stderr for every card or configuration it cannot find while
// the devices are probed (19 on a machine without a sound card); the reason that matters
// reaches the user as the backend's error. --verbose lets them through.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// RtAudio's constructor probes every API it was built with and prints their warnings before
// showWarnings can be called: stderr goes to /dev/null for that while not verbose.
class QuietStderr {
 public:
  explicit QuietStderr(bool quiet) {
    if (!quiet) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved_ < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0) restore();
    if (null >= 0) close(null);
  }
  ~QuietStderr() { restore(); }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
};

class RtAudioBackend : public AudioBackend {
 public:
  ~RtAudioBackend() override {
    stop();
    RtAudioBackend* self = this;
    openStream_.compare_exchange_strong(self, nullptr);
    for (MidiInputSlot& slot : inputs_) slot.input.reset();
  }
  const char* name() const override { return "rtaudio"; }

  bool open(const AudioSettings& settings, std::string& error) override {
    settings_ = settings;
    if (std::string problem = namesProblem(settings, rtAudioNameLimits()); !problem.empty()) {
      error = problem;
      return false;
    }
    RtAudioBackend* none = nullptr;
    if (!openStream_.compare_exchange_strong(none, this) && none != this) {
      error = "another RtAudio stream is open in this process";
      return false;
    }
    snd_lib_error_set_handler(settings.verbose ? nullptr : quietAlsa);
    try {
      {
        const QuietStderr quiet(!settings.verbose);
        audio_ = std::make_unique<RtAudio>();
      }
      audio_->showWarnings(settings.verbose);
      const unsigned count = audio_->getDeviceCount();
      if (count == 0) {
        error = "no audio output device (ALSA or PulseAudio)";
        return false;
      }
      unsigned device = audio_->getDefaultOutputDevice();
      bool found = settings.device.empty();
      for (unsigned i = 0; i < count && !found; ++i) {
        const RtAudio::DeviceInfo info = audio_->getDeviceInfo(i);
        if (info.probed && info.outputChannels > 0 &&
            (info.name == settings.device || std::to_string(i) == settings.device)) {
          device = i;
          found = true;
        }
      }
      if (!found) {
        error = "no audio device named '" + settings.device + "'";
        return false;
      }
      RtAudio::StreamParameters output;
      output.deviceId = device;
      output.nChannels = 2;
      RtAudio::StreamOptions options;
      options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_MINIMIZE_LATENCY;
      options.streamName = settings.clientName;
      unsigned frames = static_cast<unsigned>(settings.bufferFrames);
      audio_->openStream(&output, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned>(settings.sampleRate), &frames,
                         &RtAudioBackend::callback, this, &options, &RtAudioBackend::errorCallback);
      periodFrames_ = static_cast<int>(frames);
      sampleRate_ = static_cast<int>(audio_->getStreamSampleRate());
      if (sampleRate_ <= 0) sampleRate_ = settings.sampleRate;
    } catch (const RtAudioError& problem) {
      error = problem.getMessage();
      return false;
    }
    return true;
  }

  int sampleRate() const override { return sampleRate_; }
  // At least 8192, whatever the period: 256 gives 8192, 16384 gives 16384.
  int maxFrames() const override { return std::max(periodFrames_, 8192); }
  int periodFrames() const override { return periodFrames_; }
  int outputLatencyFrames() const override {
    // One period of our own plus what the stream reports. open must have created audio_ before
    // this is called.
    return periodFrames_ + static_cast<int>(audio_->isStreamOpen() ? audio_->getStreamLatency() : 0);
  }

  bool start(PlayEngine& engine, std::string& error) override {
    // Set before the stream starts, because process uses the pointer without a check.
    engine_ = &engine;
    try {
      audio_->startStream();
    } catch (const RtAudioError& problem) {
      error = problem.getMessage();
      return false;
    }
    connectMidiInputs();
    return true;
  }

  void stop() override {
    try {
      // Both tests let stop run in any state: before open, after a failed open, or a second time
      // from the destructor. The stream is closed too, so another start needs another open.
      if (audio_ && audio_->isStreamRunning()) audio_->stopStream();
      if (audio_ && audio_->isStreamOpen()) audio_->closeStream();
    } catch (const RtAudioError&) {
    }
  }

  int connectMidiInputs() override {
    const std::vector<std::string> present = midiInputNames();
    // An input whose port has gone is closed, so that it is opened again when it comes back.
    for (MidiInputSlot& slot : inputs_) {
      // The name must go with the input. A stale one would match in the search for an open port
      // below, and the returning port would count as connected without being opened.
      if (slot.input && std::find(present.begin(), present.end(), slot.port) == present.end()) {
        slot.input.reset();
        slot.port.clear();
      }
    }
    const bool all =
        std::find(settings_.midiInputs.begin(), settings_.midiInputs.end(), "all") != settings_.midiInputs.end();
    int connected = 0;
    for (unsigned index = 0; index < present.size(); ++index) {
      const std::string& port = present[index];
      // "all" leaves out ALSA's "Midi Through" port, which can still be had by giving its full
      // name in the list.
      const bool wanted =
          all ? port.find("Midi Through") == std::string::npos
              : std::find(settings_.midiInputs.begin(), settings_.midiInputs.end(), port) != settings_.midiInputs.end();
      if (!wanted) continue;
      // A port that is already open is left alone, so repeated calls do not interrupt playing.
      auto open = std::find_if(inputs_.begin(), inputs_.end(), [&](const MidiInputSlot& s) { return s.port == port; });
      if (open != inputs_.end()) {
        ++connected;
        continue;
      }
      auto free = std::find_if(inputs_.begin(), inputs_.end(), [](const MidiInputSlot& s) { return !s.input; });
      if (free == inputs_.end()) break;
      try {
        auto input = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, settings_.clientName);
        input->ignoreTypes(true, true, true);
        // The callback is in place before the port opens, so no message lands in RtMidi's own
        // queue. The pointer stays valid because the slots sit in a fixed array.
        input->setCallback(&RtAudioBackend::midiCallback, &free->queue);
        input->openPort(index, "midi_in");
        // The slot takes the input only after openPort succeeded. If it throws, the input is
        // destroyed, the slot stays free and the loop goes on to the next port.
        free->input = std::move(input);
        free->port = port;
        ++connected;
      } catch (const RtMidiError&) {
      }
    }
    return connected;
  }

  void setMidiInputs(const std::vector<std::string>& sources) override {
    settings_.midiInputs = sources;
    for (MidiInputSlot& slot : inputs_) {
      // Ports that are in both the old and the new list are closed and reopened too. Messages
      // already queued still reach the engine.
      slot.input.reset();
      slot.port.clear();
    }
    connectMidiInputs();
  }

  std::vector<std::string> midiInputNames() override {
    std::vector<std::string> names;
    try {
      // This client only lists ports and opens none; it is gone when the function returns.
      RtMidiIn probe(RtMidi::UNSPECIFIED, settings_.clientName + " probe");
      for (unsigned i = 0; i < probe.getPortCount(); ++i) names.push_back(probe.getPortName(i));
    } catch (const RtMidiError&) {
    }
    return names;
  }

  std::vector<std::string> outputNames() override {
    std::vector<std::string> names;
    for (unsigned i = 0; i < audio_->getDeviceCount(); ++i) {
      const RtAudio::DeviceInfo info = audio_->getDeviceInfo(i);
      if (info.probed && info.outputChannels > 0) names.push_back(info.name);
    }
    return names;
  }
  int xruns() const override { return xruns_.load(); }

 private:
  static void midiCallback(double, std::vector<unsigned char>* message, void* user) {
    // Only messages of one to three bytes fit an item; longer ones are dropped whole, never cut.
    if (message == nullptr || message->empty() || message->size() > 3) return;
    MidiMessage item{{0, 0, 0}, static_cast<unsigned char>(message->size())};
    std::copy(message->begin(), message->end(), item.bytes);
    // The result is ignored: when 512 messages are already waiting, the new one is lost rather
    // than making the MIDI thread wait.
    static_cast<SpscRing<MidiMessage>*>(user)->push(item);
  }

  // On the stream's thread (or the main thread's calls). Any error has stopped the stream
  // (RtAudio aborts it before calling us). Warnings are the stream going on, underruns among
  // them, except a failed write that is no underrun and ALSA's DISCONNECTED state: a device that
  // was unplugged, or a sound server that went away, takes no sound again.
  static void errorCallback(RtAudioError::Type type, const std::string& text) {
    RtAudioBackend* self = openStream_.load();
    if (self == nullptr || type == RtAudioError::DEBUG_WARNING) return;
    const bool gone = (text.find("write error") != std::string::npos && text.find("underrun") == std::string::npos) ||
                      text.find("DISCONNECTED") != std::string::npos ||
                      text.find(std::strerror(ENODEV)) != std::string::npos;
    if (type == RtAudioError::WARNING && !gone) return;
    const std::string line = "the audio device went away (" + text + ")";
    self->loss_.report(line.c_str());
  }

  // A stream whose writes fail goes on calling at once, again and again: once the loss is
  // reported it is aborted (2), so that nothing more is rendered or recorded.
  static int callback(void* output, void*, unsigned frames, double, RtAudioStreamStatus status, void* self) {
    auto* backend = static_cast<RtAudioBackend*>(self);
    if (backend->loss_.reported()) {
      std::fill_n(static_cast<float*>(output), 2 * static_cast<std::size_t>(frames), 0.0f);
      return 2;
    }
    backend->process(static_cast<float*>(output), static_cast<int>(frames), status);
    return 0;
  }

  void process(float* output, int frames, RtAudioStreamStatus status) {
    if ((status & RTAUDIO_OUTPUT_UNDERFLOW) != 0) xruns_.fetch_add(1, std::memory_order_relaxed);
    engine_->beginPeriod();
    MidiMessage message{};
    // The slots are emptied one after another, all into port 0, so order is kept within an input
    // but not between inputs.
    for (MidiInputSlot& slot : inputs_)
      while (slot.queue.pop(message)) engine_->addPortEvent(0, message.bytes, message.size);
    // The left channel fills the first half of the buffer and the right the second: with 256
    // frames, right starts at output + 256.
    float* channels[2] = {output, output + frames};
    engine_->process(channels, frames);
  }

  AudioSettings settings_;
  std::unique_ptr<RtAudio> audio_;
  std::array<MidiInputSlot, 8> inputs_;
  PlayEngine* engine_ = nullptr;
  int periodFrames_ = 0;
  int sampleRate_ = 0;
  std::atomic<int> xruns_{0};
  static inline std::atomic<RtAudioBackend*> openStream_{nullptr};
};

}  // namespace

std::unique_ptr<AudioBackend> makeRtAudioBackend() { return std::make_unique<RtAudioBackend>(); }

NameLimits rtAudioNameLimits() {
  NameLimits limits;
  limits.clientName = {kLongestSequencerClientName, "the ALSA sequencer"};
  return limits;
}

}  // namespace kv30::play
