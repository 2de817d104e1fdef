/*
 * Drives a plug-in through a whole sequence and hands the audio to a sink. Each turn of the loop
 * passes on the events due at the current frame, picks a block end no later than the next event,
 * renders, then measures and delivers. No block crosses the end of the piece, so the quiet count
 * starts with the tail. The loop ends when the tail has gone quiet, when its limit is reached or
 * when the sink returns false.
 */
#include "render/render_loop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kv30::render {

namespace {

constexpr int kMaxEventsPerCall = 256;  // simultaneous events are handed over in slices of this

}  // namespace

std::int64_t frameOf(double seconds, int sampleRate) {
  return static_cast<std::int64_t>(std::llround(seconds * sampleRate));
}

RenderStats renderSequence(const MidiSequence& sequence, const RenderSettings& settings,
                           BlockProcessor& plugin, const FrameSink& sink,
                           const ProgressCallback& progress) {
  RenderStats stats;
  const int blockFrames = std::max(1, settings.maxBlockFrames);
  std::vector<float> left(static_cast<std::size_t>(blockFrames));
  std::vector<float> right(static_cast<std::size_t>(blockFrames));
  const std::size_t eventCount = sequence.events.size();
  std::size_t next = 0;
  stats.songFrames = frameOf(sequence.lengthSeconds, settings.sampleRate);
  if (eventCount > 0)
    stats.songFrames = std::max(stats.songFrames, frameOf(sequence.events.back().seconds, settings.sampleRate));
  const std::int64_t tailEnd =
      stats.songFrames + static_cast<std::int64_t>(std::ceil(settings.tailLimitSeconds * settings.sampleRate));
  const std::int64_t silenceFrames =
      static_cast<std::int64_t>(std::ceil(settings.silenceSeconds * settings.sampleRate));
  std::int64_t quietRun = 0;  // consecutive frames below the threshold in the tail
  std::int64_t position = 0;
  std::int64_t lastReport = -1;

  while (true) {
    // 1. Hand over every event that acts at this sample.
    std::size_t first = next;
    while (next < eventCount && frameOf(sequence.events[next].seconds, settings.sampleRate) <= position) ++next;
    // 600 simultaneous events go over as 256, 256 and 88, all before the block is rendered.
    for (std::size_t at = first; at < next; at += kMaxEventsPerCall)
      plugin.processEvents(&sequence.events[at], static_cast<int>(std::min<std::size_t>(kMaxEventsPerCall, next - at)));

    // 2. The block runs to the next event, the end of the piece or the block limit.
    const bool inTail = next >= eventCount && position >= stats.songFrames;
    std::int64_t end = position + blockFrames;
    // The step above leaves the next event at a later frame, so the block holds at least one
    // frame.
    if (next < eventCount) end = std::min(end, frameOf(sequence.events[next].seconds, settings.sampleRate));
    else if (!inTail) end = std::min(end, stats.songFrames);
    else end = std::min(end, tailEnd);
    // Tested between blocks: at 48000 Hz, 0.5 s is 24000 frames, so a silent tail in blocks of 512
    // ends after 47 of them, at 24064 frames.
    if (inTail && (quietRun >= silenceFrames || position >= tailEnd)) {
      stats.tailCutShort = quietRun < silenceFrames;
      break;
    }
    const int frames = static_cast<int>(end - position);

    // 3. Render and deliver.
    plugin.processReplacing(left.data(), right.data(), frames);
    for (int i = 0; i < frames; ++i) {
      const float l = left[static_cast<std::size_t>(i)];
      const float r = right[static_cast<std::size_t>(i)];
      if (!std::isfinite(l) || !std::isfinite(r)) ++stats.nonFinite;
      const float level = std::max(std::fabs(l), std::fabs(r));
      // std::max keeps its first argument when a comparison with NaN is false, so the peak never
      // becomes NaN; an infinity does reach it.
      stats.peak = std::max(stats.peak, level);
      quietRun = (inTail && level < settings.silenceThreshold) ? quietRun + 1 : 0;
    }
    if (!sink(left.data(), right.data(), frames)) {
      stats.stopped = true;
      break;
    }
    position = end;
    stats.frames = position;
    if (progress && position - lastReport >= settings.sampleRate / 4) {
      progress(position, inTail);
      lastReport = position;
    }
  }
  return stats;
}

}  // namespace kv30::render
