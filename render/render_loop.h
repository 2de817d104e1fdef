// The block loop of kv30-render: cuts the audio into blocks at event times, so that every
// event takes effect at its own sample even though the plug-in applies a block's events
// before rendering it, then renders the tail until the sound has died away.
#pragma once

#include <cstdint>
#include <functional>

#include "render/midi_file.h"

namespace kv30::render {

// What the loop needs of the plug-in: the host's two audio-thread calls.
class BlockProcessor {
 public:
  virtual ~BlockProcessor() = default;
  // Events that act at the start of the next block (at most a handful per call).
  virtual void processEvents(const TimedMidiEvent* events, int count) = 0;
  virtual void processReplacing(float* left, float* right, int frames) = 0;
};

// Where the rendered frames go; returns false to stop (for example a write error).
using FrameSink = std::function<bool(const float* left, const float* right, int frames)>;

// Called now and then with the frames rendered so far and whether the tail has begun.
using ProgressCallback = std::function<void(std::int64_t framesDone, bool inTail)>;

struct RenderSettings {
  int sampleRate = 48000;
  int maxBlockFrames = 512;         // no block is longer; blocks also end at event times
  double tailLimitSeconds = 30.0;   // the tail after the last event stops here at the latest
  double silenceSeconds = 0.5;      // the tail ends after this long below the threshold
  float silenceThreshold = 1e-5f;   // -100 dBFS
};

struct RenderStats {
  std::int64_t frames = 0;      // total frames delivered
  std::int64_t songFrames = 0;  // frames up to the piece's end
  float peak = 0.0f;            // largest absolute sample of either channel
  std::int64_t nonFinite = 0;   // samples that were NaN or infinite (a fault of the plug-in)
  bool tailCutShort = false;    // the tail limit ended the render while still sounding
  bool stopped = false;         // the sink asked to stop
};

// The sample at which an event at `seconds` acts (rounded to the nearest sample).
std::int64_t frameOf(double seconds, int sampleRate);

RenderStats renderSequence(const MidiSequence& sequence, const RenderSettings& settings,
                           BlockProcessor& plugin, const FrameSink& sink,
                           const ProgressCallback& progress = {});

}  // namespace kv30::render
