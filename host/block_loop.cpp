#include "host/block_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/host.h"

namespace kv30::host {

namespace {

constexpr int kMaxEventsPerCall = 256;  // simultaneous events are handed over in slices of this

}  // namespace

EventList::EventList(std::vector<TimedMidi> events) : events_(std::move(events)) {
  std::stable_sort(events_.begin(), events_.end(),
                   [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
}

bool EventList::next(TimedMidi& event) {
  if (next_ >= events_.size()) return false;
  event = events_[next_++];
  return true;
}

BlockLoopStats runBlockLoop(EventSource& events, const BlockLoopSettings& settings, BlockProcessor& plugin,
                            const FrameSink& sink, const ProgressCallback& progress) {
  BlockLoopStats stats;
  stats.lengthFrames = settings.lengthFrames;
  const int blockFrames = std::max(1, settings.blockFrames);
  const int outputs = std::max(0, plugin.outputCount());
  std::vector<std::vector<float>> buffers(static_cast<std::size_t>(outputs),
                                          std::vector<float>(static_cast<std::size_t>(blockFrames)));
  std::vector<float*> pointers(static_cast<std::size_t>(outputs) + 1, nullptr);
  for (int c = 0; c < outputs; ++c) pointers[static_cast<std::size_t>(c)] = buffers[static_cast<std::size_t>(c)].data();

  const std::int64_t tailEnd =
      settings.lengthFrames + static_cast<std::int64_t>(std::ceil(settings.tailLimitSeconds * settings.sampleRate));
  const std::int64_t silenceFrames =
      static_cast<std::int64_t>(std::ceil(settings.silenceSeconds * settings.sampleRate));
  std::int64_t quietRun = 0;  // consecutive frames below the threshold in the tail
  std::int64_t position = 0;
  std::int64_t lastReport = -1;

  // One event of look-ahead: the next one not yet handed over.
  TimedMidi pending{};
  bool havePending = events.next(pending) && pending.frame < settings.eventEndFrame;
  std::vector<TimedMidi> block;

  while (true) {
    const bool inTail = position >= settings.lengthFrames;
    if (inTail && (position >= tailEnd || quietRun >= silenceFrames)) {
      stats.tailCutShort = position >= tailEnd && quietRun < silenceFrames && settings.tailLimitSeconds > 0.0;
      break;
    }
    // 1. The block's extent: the block limit, the piece's end, the tail's end, and (when
    // cutting) the next event after this sample.
    std::int64_t end = std::min(position + blockFrames, inTail ? tailEnd : settings.lengthFrames);
    if (settings.timing == EventTiming::CutBlocksAtEvents && havePending && pending.frame > position)
      end = std::min(end, pending.frame);

    // 2. Hand over the events that act inside it (late ones at its first sample).
    block.clear();
    while (havePending && pending.frame < end) {
      block.push_back(pending);
      havePending = events.next(pending) && pending.frame < settings.eventEndFrame;
    }
    for (std::size_t at = 0; at < block.size(); at += kMaxEventsPerCall)
      plugin.processEvents(&block[at], static_cast<int>(std::min<std::size_t>(kMaxEventsPerCall, block.size() - at)),
                           position);

    // 3. Render and deliver. Outputs start as NaN: a plug-in that fails to overwrite them shows
    // up as non-finite samples.
    const int frames = static_cast<int>(end - position);
    for (auto& buffer : buffers) std::fill(buffer.begin(), buffer.begin() + frames, std::numeric_limits<float>::quiet_NaN());
    plugin.processReplacing(pointers.data(), frames);
    for (int i = 0; i < frames; ++i) {
      float level = 0.0f;
      for (const auto& buffer : buffers) {
        const float sample = buffer[static_cast<std::size_t>(i)];
        if (!std::isfinite(sample)) {
          ++stats.nonFinite;
          continue;
        }
        level = std::max(level, std::fabs(sample));
      }
      stats.peak = std::max(stats.peak, level);
      quietRun = (inTail && level < settings.silenceThreshold) ? quietRun + 1 : 0;
    }
    if (!sink(pointers.data(), frames)) {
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

InstanceProcessor::InstanceProcessor(Instance& instance, int maxBlockFrames) : instance_(instance) {
  const int inputs = std::max(instance.effect()->numInputs, 0);
  inputs_.assign(static_cast<std::size_t>(inputs), std::vector<float>(static_cast<std::size_t>(std::max(maxBlockFrames, 1)), 0.0f));
  inputPointers_.assign(static_cast<std::size_t>(inputs) + 1, nullptr);
  for (int i = 0; i < inputs; ++i) inputPointers_[static_cast<std::size_t>(i)] = inputs_[static_cast<std::size_t>(i)].data();
}

int InstanceProcessor::outputCount() const {
  return instance_.effect()->processReplacing != nullptr ? std::max(instance_.effect()->numOutputs, 0) : 0;
}

void InstanceProcessor::processEvents(const TimedMidi* events, int count, std::int64_t blockStart) {
  instance_.sendMidi(events, static_cast<std::size_t>(count), blockStart);
}

void InstanceProcessor::processReplacing(float* const* outputs, int frames) {
  vst::AEffect* effect = instance_.effect();
  effect->processReplacing(effect, inputPointers_.data(), const_cast<float**>(outputs), frames);
}

}  // namespace kv30::host
