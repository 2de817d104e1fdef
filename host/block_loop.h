// The block loop that kv30-host and kv30-render share: hands a plug-in its MIDI events, each
// with its offset (deltaFrames) in a block of fixed length, and renders its audio block after
// block, then (for a piece) renders the tail until the sound has died away. Runs on one
// thread, which plays the host's audio thread.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv30::host {

class Instance;

// How long a tool that plays a file lets a freshly resumed instance run before the file's time
// zero, rendering and discarding the output: a host resumes its instances long before playback,
// so the noises of the resume itself (the sustain pedal settling) are over by the first note.
inline constexpr double kPrerollSeconds = 2.0;

// A MIDI message at a frame of the whole rendering.
struct TimedMidi {
  std::int64_t frame;
  unsigned char status;
  unsigned char data1;
  unsigned char data2;
};

// Events in frame order, pulled one at a time: a MIDI file streams them without keeping them.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next event; false at the end. Frames never decrease from one event to the next.
  virtual bool next(TimedMidi& event) = 0;
};

// Events held in memory, put in frame order (simultaneous ones keep their order).
class EventList : public EventSource {
 public:
  explicit EventList(std::vector<TimedMidi> events);
  bool next(TimedMidi& event) override;

 private:
  std::vector<TimedMidi> events_;
  std::size_t next_ = 0;
};

// What the loop needs of a plug-in: the host's two audio-thread calls.
class BlockProcessor {
 public:
  virtual ~BlockProcessor() = default;
  virtual int outputCount() const = 0;
  // The events of the next block; each one's offset in the block is frame - blockStart.
  virtual void processEvents(const TimedMidi* events, int count, std::int64_t blockStart) = 0;
  virtual void processReplacing(float* const* outputs, int frames) = 0;
};

struct BlockLoopSettings {
  int sampleRate = 48000;
  int blockFrames = 512;  // block length (the last block of the piece and of the tail may be shorter)
  // A block that would carry more events ends where the next one acts (never inside a frame's
  // events): the plug-in then holds every event of a block and each acts at its own sample.
  int maxEventsPerBlock = 512;
  double prerollSeconds = 0.0;             // rendered without events and discarded before frame 0
  std::int64_t lengthFrames = 0;           // rendered in any case
  std::int64_t eventEndFrame = INT64_MAX;  // events at or after this frame are not sent
  double tailLimitSeconds = 0.0;           // then a tail of at most this long (0: none)
  double silenceSeconds = 0.5;             // the tail ends after this long below the threshold
  float silenceThreshold = 1e-5f;          // -100 dBFS
};

struct BlockLoopStats {
  std::int64_t frames = 0;        // total frames delivered
  std::int64_t lengthFrames = 0;  // of which before the tail
  float peak = 0.0f;              // largest absolute finite sample of any output
  std::int64_t nonFinite = 0;     // samples that were NaN, infinite, or never written
  bool tailCutShort = false;      // the tail limit ended the render while still sounding
  bool stopped = false;           // the sink asked to stop
};

// Receives every rendered block, one pointer per output; returns false to stop.
using FrameSink = std::function<bool(const float* const* outputs, int frames)>;
// Called now and then with the frames rendered so far and whether the tail has begun.
using ProgressCallback = std::function<void(std::int64_t framesDone, bool inTail)>;

BlockLoopStats runBlockLoop(EventSource& events, const BlockLoopSettings& settings, BlockProcessor& plugin,
                            const FrameSink& sink, const ProgressCallback& progress = {});

// A hosted instance as the loop sees it: silent inputs, effProcessEvents, processReplacing.
class InstanceProcessor : public BlockProcessor {
 public:
  InstanceProcessor(Instance& instance, int maxBlockFrames);
  int outputCount() const override;
  void processEvents(const TimedMidi* events, int count, std::int64_t blockStart) override;
  void processReplacing(float* const* outputs, int frames) override;

 private:
  Instance& instance_;
  std::vector<std::vector<float>> inputs_;
  std::vector<float*> inputPointers_;
  std::vector<TimedMidi> block_;
};

}  // namespace kv30::host
