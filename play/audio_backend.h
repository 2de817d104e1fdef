// Where kv30-play's sound goes and its MIDI comes from: JACK, RtAudio/RtMidi (ALSA, PulseAudio)
// or WinMM. A backend is opened on the main thread (it learns the rate and longest period),
// then started with the engine, whose process() its audio callback calls once a period.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kv30::play {

class PlayEngine;

struct AudioSettings {
  std::string clientName = "kv30-play";  // JACK client name
  std::string device;                    // audio device (JACK: server name); empty: the default
  int sampleRate = 48000;                // asked for where the backend lets us choose (not JACK)
  int bufferFrames = 256;                // likewise
  std::vector<std::string> midiInputs;   // MIDI sources to connect; "all": every hardware one
  std::vector<std::string> outputs;      // two playback ports; empty: the first two hardware ones
  bool verbose = false;                  // let the sound libraries print their own messages
};

// The longest names a backend's libraries take, in bytes without the terminating zero, and
// which library that is (for the message); 0 where none sets a limit of its own. Longer names
// are refused before any call is made.
struct NameLimit {
  std::size_t bytes = 0;
  const char* library = "";
};
struct NameLimits {
  NameLimit clientName;  // JACK client, ALSA sequencer client
  NameLimit device;      // JACK server, audio device
  NameLimit port;        // a MIDI source or playback port to connect
};

// Set once, from any thread (a server's shutdown callback, the audio thread), when the server or
// device has gone away; read by the main thread. The first report wins. Allocates nothing.
class DeviceLoss {
 public:
  void report(const char* why) noexcept;
  // Any thread, the audio thread too: whether the loss has been reported.
  bool reported() const noexcept { return reported_.load(std::memory_order_acquire); }
  // Empty while the device plays; then the report.
  std::string what() const;

 private:
  static constexpr std::size_t kLongest = 240;
  std::atomic<bool> claimed_{false};
  std::atomic<bool> reported_{false};
  char why_[kLongest + 1] = {};
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual const char* name() const = 0;
  // Connects to the system; false with `error` saying what is missing (no server, no device).
  virtual bool open(const AudioSettings& settings, std::string& error) = 0;
  virtual int sampleRate() const = 0;
  virtual int maxFrames() const = 0;     // longest period the callback may ask for
  virtual int periodFrames() const = 0;  // the current period
  // Frames from a sample leaving the engine to the speaker: the period plus what the system adds.
  virtual int outputLatencyFrames() const = 0;
  virtual bool start(PlayEngine& engine, std::string& error) = 0;
  virtual void stop() = 0;
  // Main thread, now and then: connects the wanted MIDI inputs that are there and not yet
  // connected (a keyboard plugged in again comes back). Answers how many are connected.
  virtual int connectMidiInputs() = 0;
  // Main thread: the sources to connect from now on (the others are disconnected).
  virtual void setMidiInputs(const std::vector<std::string>& sources) = 0;
  // Main thread: the playback ports to connect to from now on.
  virtual void setOutputs(const std::vector<std::string>& ports) { (void)ports; }
  virtual std::vector<std::string> midiInputNames() = 0;  // the sources there are now
  virtual std::vector<std::string> outputNames() = 0;     // the playback ports / devices
  virtual int xruns() const { return 0; }
  // Main thread: empty while the server or device plays; once it has gone away (the JACK server
  // shut down, the device was removed or failed) one line that says so. The audio callback is
  // not called again then.
  std::string lost() const { return loss_.what(); }

 protected:
  DeviceLoss loss_;
};

// The backends this build has, in the order they are tried.
std::vector<std::string> backendNames();
std::unique_ptr<AudioBackend> makeBackend(const std::string& name);

// The limits of the named backend; for "" (the first that opens) the strictest of this build's.
NameLimits nameLimits(const std::string& backend);

// Empty when every name of `settings` is within `limits` and holds no control character (the
// settings file keeps one per line); else what is wrong, naming the option that gives it.
std::string namesProblem(const AudioSettings& settings, const NameLimits& limits);

}  // namespace kv30::play
