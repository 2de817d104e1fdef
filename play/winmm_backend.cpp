// kv30-play on Windows through WinMM: waveOut for sound (32-bit float stereo, a ring of three
// buffers refilled by an audio thread of our own) and midiIn for every MIDI input. midiIn calls
// back on a system thread with one message at a time: each input hands its messages to the
// audio thread through a queue of its own, and they act at the next period's first frame. A
// device that goes away refuses the next buffer, or never hands one back: either is reported.
// windows.h first (the multimedia headers need its types), each in a block of its own.
#include <windows.h>

#include <mmsystem.h>

#include <mmreg.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/spsc_ring.h"
#include "play/audio_backend.h"
#include "play/play_engine.h"

namespace kv30::play {

// Plays the engine through a waveOut device and feeds it from up to eight MIDI inputs. Opening
// finds the device and prepares the buffers; starting launches the audio thread, which fills all
// buffers once and then refills each one the device hands back. MIDI callbacks only push into
// their slot's queue, and the audio thread empties the queues at the start of each period, so the
// engine is fed from one thread. Stopping joins that thread before the device is reset, and a lost
// device ends the thread's loop after the loss is reported.
NameLimits winMmNameLimits();

namespace {

constexpr int kBufferCount = 3;
// No buffer handed back for this long: the device has stopped playing (a period is milliseconds).
constexpr ULONGLONG kSilentDeviceMilliseconds = 10000;

struct MidiMessage {
  unsigned char bytes[3];
};

// A null handle marks a free slot. The system holds the slot's address while the input is open, so
// a slot must not move.
struct MidiInputSlot {
  HMIDIIN handle = nullptr;
  std::string name;
  // One writer, the input's callback, and one reader, the audio thread.
  SpscRing<MidiMessage> queue{512};
};

std::string midiInName(UINT index) {
  MIDIINCAPSA caps{};
  if (midiInGetDevCapsA(index, &caps, sizeof caps) != MMSYSERR_NOERROR) return {};
  return caps.szPname;
}

class WinMmBackend : public AudioBackend {
 public:
  // The audio thread ends first because it uses everything else. The event goes last, since the
  // open device still signals it.
  ~WinMmBackend() override {
    stop();
    closeMidiInputs();
    if (wave_ != nullptr) waveOutClose(wave_);
    if (ready_ != nullptr) CloseHandle(ready_);
  }
  const char* name() const override { return "winmm"; }

  bool open(const AudioSettings& settings, std::string& error) override {
    // Kept because the MIDI inputs are connected later, from start and from setMidiInputs.
    settings_ = settings;
    if (std::string problem = namesProblem(settings, winMmNameLimits()); !problem.empty()) {
      error = problem;
      return false;
    }
    const UINT devices = waveOutGetNumDevs();
    if (devices == 0) {
      error = "no audio output device (WinMM)";
      return false;
    }
    UINT device = WAVE_MAPPER;
    if (!settings.device.empty()) {
      bool found = false;
      for (UINT i = 0; i < devices && !found; ++i) {
        WAVEOUTCAPSA caps{};
        // The setting may be a device's name or its index: "1" picks the second device.
        if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
            (settings.device == caps.szPname || settings.device == std::to_string(i))) {
          device = i;
          found = true;
        }
      }
      if (!found) {
        error = "no audio device named '" + settings.device + "'";
        return false;
      }
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = 2;
    format.nSamplesPerSec = static_cast<DWORD>(settings.sampleRate);
    format.wBitsPerSample = 32;
    // 2 channels of 32 bits make 8 bytes a frame; at 48000 Hz that is 384000 bytes a second.
    format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    // Auto-reset and unsignalled: one wait consumes the signal. The device sets it when it is done
    // with a buffer.
    ready_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const MMRESULT opened =
        waveOutOpen(&wave_, device, &format, reinterpret_cast<DWORD_PTR>(ready_), 0, CALLBACK_EVENT);
    if (opened != MMSYSERR_NOERROR) {
      // Keeps the destructor from closing a device that did not open.
      wave_ = nullptr;
      char text[MAXERRORLENGTH] = {};
      waveOutGetErrorTextA(opened, text, sizeof text);
      error = std::string("the audio device does not open (") + text + ")";
      return false;
    }
    sampleRate_ = settings.sampleRate;
    periodFrames_ = settings.bufferFrames;
    for (int b = 0; b < kBufferCount; ++b) {
      // The header points into this vector, so it must not be resized while the device is in use.
      // A period of 512 frames takes 1024 floats, or 4096 bytes.
      samples_[b].assign(static_cast<std::size_t>(periodFrames_) * 2, 0.0f);
      headers_[b] = WAVEHDR{};
      headers_[b].lpData = reinterpret_cast<LPSTR>(samples_[b].data());
      headers_[b].dwBufferLength = static_cast<DWORD>(samples_[b].size() * sizeof(float));
      waveOutPrepareHeader(wave_, &headers_[b], sizeof(WAVEHDR));
    }
    left_.assign(static_cast<std::size_t>(periodFrames_), 0.0f);
    right_.assign(static_cast<std::size_t>(periodFrames_), 0.0f);
    return true;
  }

  int sampleRate() const override { return sampleRate_; }
  int maxFrames() const override { return periodFrames_; }
  int periodFrames() const override { return periodFrames_; }
  // A new period queues behind the other buffers: three of 512 frames are 1536 frames, 32 ms at
  // 48000 Hz.
  int outputLatencyFrames() const override { return periodFrames_ * kBufferCount; }

  bool start(PlayEngine& engine, std::string&) override {
    engine_ = &engine;
    // Set before the thread exists, because its loop ends as soon as it reads false.
    running_.store(true);
    thread_ = std::thread([this] { audioThread(); });
    connectMidiInputs();
    return true;
  }

  void stop() override {
    // Makes a second call, or one without a start, return at once: there is no thread to join
    // then.
    if (!running_.exchange(false)) return;
    // Wakes the thread from its wait, so the join need not sit out the 100 ms timeout.
    SetEvent(ready_);
    thread_.join();
    // Hands back the buffers still queued; a header cannot be unprepared while the device holds
    // it. It follows the join so that no new buffer is written after it.
    waveOutReset(wave_);
    for (WAVEHDR& header : headers_) waveOutUnprepareHeader(wave_, &header, sizeof(WAVEHDR));
  }

  // Can be called again while playing: inputs already open are counted and left alone, and the
  // result is the number of wanted inputs that are open.
  int connectMidiInputs() override {
    const bool all =
        std::find(settings_.midiInputs.begin(), settings_.midiInputs.end(), "all") != settings_.midiInputs.end();
    int connected = 0;
    const UINT count = midiInGetNumDevs();
    for (UINT index = 0; index < count; ++index) {
      const std::string name = midiInName(index);
      const bool wanted = all || std::find(settings_.midiInputs.begin(), settings_.midiInputs.end(), name) !=
                                     settings_.midiInputs.end();
      if (!wanted) continue;
      auto open = std::find_if(inputs_.begin(), inputs_.end(), [&](const MidiInputSlot& s) { return s.name == name; });
      if (open != inputs_.end() && open->handle != nullptr) {
        ++connected;
        continue;
      }
      auto free = std::find_if(inputs_.begin(), inputs_.end(), [](const MidiInputSlot& s) { return !s.handle; });
      // With the slots all taken, the remaining devices are not opened.
      if (free == inputs_.end()) break;
      if (midiInOpen(&free->handle, index, reinterpret_cast<DWORD_PTR>(&WinMmBackend::midiCallback),
                     reinterpret_cast<DWORD_PTR>(&*free), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        // Leaves the slot free for the next device.
        free->handle = nullptr;
        continue;
      }
      free->name = name;
      midiInStart(free->handle);
      ++connected;
    }
    return connected;
  }

  // Closes each open input, even one that stays wanted, and opens the new choice from scratch.
  void setMidiInputs(const std::vector<std::string>& sources) override {
    settings_.midiInputs = sources;
    closeMidiInputs();
    connectMidiInputs();
  }

  std::vector<std::string> midiInputNames() override {
    std::vector<std::string> names;
    for (UINT i = 0; i < midiInGetNumDevs(); ++i) names.push_back(midiInName(i));
    return names;
  }

  std::vector<std::string> outputNames() override {
    std::vector<std::string> names;
    for (UINT i = 0; i < waveOutGetNumDevs(); ++i) {
      WAVEOUTCAPSA caps{};
      if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR) names.emplace_back(caps.szPname);
    }
    return names;
  }

 private:
  // A device that went away reports errors: its input is closed and opened again when it is back.
  static void CALLBACK midiCallback(HMIDIIN, UINT message, DWORD_PTR user, DWORD_PTR data, DWORD_PTR) {
    // Notices of opening, closing, errors and long messages are passed over; a short message
    // arrives as MIM_DATA.
    if (message != MIM_DATA) return;
    auto* slot = reinterpret_cast<MidiInputSlot*>(user);
    const auto packed = static_cast<DWORD>(data);
    // The status byte is lowest: 0x00643C90 unpacks to 0x90, 0x3C, 0x64, a note-on for key 60 at
    // velocity 100.
    slot->queue.push(
        MidiMessage{{static_cast<unsigned char>(packed & 0xFF), static_cast<unsigned char>((packed >> 8) & 0x7F),
                     static_cast<unsigned char>((packed >> 16) & 0x7F)}});
  }

  void closeMidiInputs() {
    for (MidiInputSlot& slot : inputs_) {
      if (slot.handle == nullptr) continue;
      midiInStop(slot.handle);
      midiInClose(slot.handle);
      slot.handle = nullptr;
      slot.name.clear();
    }
  }

  // False (and the loss reported) when the device refuses the buffer.
  bool fill(WAVEHDR& header) {
    // The order matters: the period begins, then the queued messages are added, then the engine
    // renders with them.
    engine_->beginPeriod();
    MidiMessage message{};
    for (MidiInputSlot& slot : inputs_)
      while (slot.queue.pop(message)) engine_->addPortEvent(0, message.bytes, 3);
    float* channels[2] = {left_.data(), right_.data()};
    engine_->process(channels, periodFrames_);
    auto* out = reinterpret_cast<float*>(header.lpData);
    // The engine renders each channel apart, the device wants them interleaved: frame 0 goes to
    // out[0] and out[1], frame 1 to out[2] and out[3].
    for (int i = 0; i < periodFrames_; ++i) {
      out[2 * i] = left_[static_cast<std::size_t>(i)];
      out[2 * i + 1] = right_[static_cast<std::size_t>(i)];
    }
    // Queues the buffer and returns without waiting for it to play. The device owns it until
    // WHDR_DONE is set again.
    const MMRESULT written = waveOutWrite(wave_, &header, sizeof(WAVEHDR));
    if (written == MMSYSERR_NOERROR) return true;
    char text[MAXERRORLENGTH] = {};
    waveOutGetErrorTextA(written, text, sizeof text);
    char line[MAXERRORLENGTH + 64] = {};
    std::snprintf(line, sizeof line, "the audio device went away (%s)", text);
    loss_.report(line);
    return false;
  }

  void audioThread() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    bool playing = true;
    // Once a buffer is refused, the && skips the remaining fills and the loop below does not
    // start.
    for (WAVEHDR& header : headers_) playing = playing && fill(header);
    ULONGLONG lastDone = GetTickCount64();
    while (playing && running_.load()) {
      // The timeout lets the loop check running_ and the silence limit even when the device
      // signals nothing.
      WaitForSingleObject(ready_, 100);
      // One signal may stand for several finished buffers, so each header is looked at. The sound
      // is rendered as a buffer is refilled, so it plays in the right order whichever buffer comes
      // first.
      for (WAVEHDR& header : headers_) {
        if (!playing || !running_.load() || (header.dwFlags & WHDR_DONE) == 0) continue;
        playing = fill(header);
        lastDone = GetTickCount64();
      }
      // Catches a device that took its buffers but returns none: each refill restarts the count,
      // and more than 10000 ms without one is a loss.
      if (playing && GetTickCount64() - lastDone > kSilentDeviceMilliseconds) {
        loss_.report("the audio device went away (it has taken no sound for 10 seconds)");
        playing = false;
      }
    }
  }

  AudioSettings settings_;
  HWAVEOUT wave_ = nullptr;
  HANDLE ready_ = nullptr;
  // The flags in these headers are how the audio thread learns which buffer is free.
  std::array<WAVEHDR, kBufferCount> headers_{};
  std::array<std::vector<float>, kBufferCount> samples_;
  std::vector<float> left_, right_;
  std::array<MidiInputSlot, 8> inputs_;
  PlayEngine* engine_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{false};
  int sampleRate_ = 0;
  int periodFrames_ = 0;
};

}  // namespace

std::unique_ptr<AudioBackend> makeWinMmBackend() { return std::make_unique<WinMmBackend>(); }

// MAXPNAMELEN counts the terminating zero: with its value of 32, a name has at most 31 characters.
NameLimits winMmNameLimits() {
  NameLimits limits;
  limits.device = {MAXPNAMELEN - 1, "WinMM"};  // its device names: no longer one can match
  limits.port = {MAXPNAMELEN - 1, "WinMM"};
  return limits;
}

}  // namespace kv30::play
