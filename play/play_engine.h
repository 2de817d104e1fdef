// The real-time heart of kv30-play: one plug-in instance driven period after period by an audio
// backend's callback. Each period it gathers the MIDI that arrived from the ports (each event
// with its frame in the period), from other threads (panic, the window: at the period's first
// frame) and from a scheduled file (each at its own frame of the engine's clock), hands them to
// the plug-in with their offsets and renders the period. process() runs on the audio thread
// and never allocates, locks or waits; the setters and meters are for any other thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/spsc_ring.h"
#include "host/block_loop.h"
#include "vst/aeffect.h"
#include "vst/event_batch.h"

namespace kv30::play {

struct StereoFrame {
  float left;
  float right;
};

class PlayEngine {
 public:
  // `effect` is a started instance (rate and block size sent, resumed); `maxFrames` the longest
  // period the backend asks for. Owns nothing of the instance.
  PlayEngine(vst::AEffect* effect, int maxFrames, int sampleRate);
  ~PlayEngine();  // after the backend has stopped
  PlayEngine(const PlayEngine&) = delete;
  PlayEngine& operator=(const PlayEngine&) = delete;

  // --- Audio thread. One period: start it, add the ports' events, then process.
  void beginPeriod();
  // A message from a MIDI port at `offset` frames into the period (ports give them in order).
  void addPortEvent(int offset, const unsigned char* bytes, std::size_t size);
  // Renders `frames` frames into `outputs` (2 buffers; a null pointer is rendered and dropped).
  void process(float* const* outputs, int frames);

  // --- Before the backend starts: a file's events, each at its frame of the engine's clock
  // (frame 0 is the first frame process() renders). Frames never decrease.
  void schedule(std::vector<host::TimedMidi> events);
  // Record the output from `startFrame` of the engine's clock on (before the backend starts).
  void recordFrom(std::int64_t startFrame, SpscRing<StereoFrame>* ring);

  // --- The window's transport, main thread while the backend runs. A file's events, each at
  // its frame of the engine's clock, replace the ones playing from the next period on; the
  // engine takes the vector and hands the one it drops back through takeRetiredFile (the audio
  // thread never frees memory). An empty vector stops the file.
  void playFile(std::unique_ptr<std::vector<host::TimedMidi>> events);
  std::unique_ptr<std::vector<host::TimedMidi>> takeRetiredFile();
  bool filePlaying() const { return filePlaying_.load(std::memory_order_acquire); }
  // Whether the output goes to the recording ring (from the start: yes).
  void setRecording(bool on) { recording_.store(on, std::memory_order_release); }
  bool recording() const { return recording_.load(std::memory_order_acquire); }

  // Another started instance (same rate and block size) takes over from the next period: the
  // MIDI goes to it from then on, and it is cross-faded in over kSwitchSeconds while the one it
  // replaces fades out (equal power, never a click). False while an earlier switch is still
  // under way. The replaced instance is handed back through takeRetiredEffect once the fade is
  // over; until then it must stay alive.
  static constexpr double kSwitchSeconds = 0.05;
  bool switchTo(vst::AEffect* next);
  vst::AEffect* takeRetiredEffect() { return retiredEffect_.exchange(nullptr, std::memory_order_acq_rel); }
  bool switching() const { return switching_.load(std::memory_order_acquire); }

  // --- Any thread.
  void setChannelFilter(int channel) { channelFilter_.store(channel); }  // 0 all, 1..16 only that one
  int channelFilter() const { return channelFilter_.load(); }
  void setSustainFlipped(bool flipped) { sustainFlipped_.store(flipped); }
  bool sustainFlipped() const { return sustainFlipped_.load(); }
  // All notes off and all sound off on every channel at the next period's first frame.
  void panic() { panicRequests_.fetch_add(1); }
  // One message from another thread (a MIDI input without frame times): the next period's first frame.
  bool post(unsigned char status, unsigned char data1, unsigned char data2);

  std::int64_t framesRendered() const { return framesRendered_.load(std::memory_order_acquire); }
  bool scheduleDone() const { return scheduleDone_.load(std::memory_order_acquire); }
  float takePeak();       // largest |sample| since the last call
  float cpuLoad() const;  // share of the last periods' time spent rendering, 0..1+
  std::int64_t droppedRecordFrames() const { return droppedRecordFrames_.load(); }
  std::int64_t eventsPlayed() const { return eventsPlayed_.load(); }
  std::int64_t noteOnsPlayed() const { return noteOnsPlayed_.load(); }

 private:
  struct PendingEvent {
    int offset;
    unsigned char bytes[3];
  };
  // Keeps the channel message when the filter lets it through, with the pedal flipped.
  void keep(int offset, unsigned char status, unsigned char data1, unsigned char data2);
  void dispatchEvents(const PendingEvent* events, int count, int blockStart);

  static constexpr int kMaxEventsPerPeriod = 4096;  // more wait for the next period (none lost)
  static constexpr int kMaxEventsPerCall = 512;     // the plug-in holds 1024 a block

  vst::AEffect* effect_;
  int maxFrames_;
  int sampleRate_;
  std::vector<PendingEvent> pending_;
  int pendingCount_ = 0;
  vst::MidiEventBatch<kMaxEventsPerCall> batch_;  // one block's events as the plug-in reads them
  std::vector<float> scratch_[2];
  std::vector<float> silentInputs_[2];
  float* inputPointers_[3] = {};

  std::vector<host::TimedMidi> scheduled_;
  std::size_t nextScheduled_ = 0;
  SpscRing<StereoFrame>* record_ = nullptr;
  std::int64_t recordStart_ = 0;
  std::atomic<bool> recording_{true};

  // The window's file: handed over by playFile, dropped ones handed back for freeing.
  std::atomic<std::vector<host::TimedMidi>*> incomingFile_{nullptr};
  std::atomic<std::vector<host::TimedMidi>*> retiredFile_{nullptr};
  std::vector<host::TimedMidi>* liveFile_ = nullptr;  // the audio thread's
  std::size_t nextLive_ = 0;
  std::atomic<bool> filePlaying_{false};

  // Switching instruments: the incoming one waits here until the next period takes it.
  std::atomic<vst::AEffect*> incomingEffect_{nullptr};
  std::atomic<vst::AEffect*> retiredEffect_{nullptr};
  std::atomic<bool> switching_{false};  // from switchTo until the replaced one is handed back
  vst::AEffect* outgoing_ = nullptr;    // the audio thread's: fading out
  int fadeFrames_ = 1;
  int fadeDone_ = 0;
  std::vector<float> fadeOut_[2];  // the outgoing instance's period

  struct PostedMessage {
    unsigned char bytes[3];
  };
  SpscRing<PostedMessage> posted_{1024};

  std::atomic<int> channelFilter_{0};
  std::atomic<bool> sustainFlipped_{false};
  std::atomic<int> panicRequests_{0};
  int panicsServed_ = 0;
  std::atomic<std::int64_t> framesRendered_{0};
  std::atomic<bool> scheduleDone_{true};
  std::atomic<float> peak_{0.0f};
  std::atomic<float> load_{0.0f};
  std::atomic<std::int64_t> droppedRecordFrames_{0};
  std::atomic<std::int64_t> eventsPlayed_{0};
  std::atomic<std::int64_t> noteOnsPlayed_{0};
};

}  // namespace kv30::play
