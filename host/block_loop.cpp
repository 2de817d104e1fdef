#include "host/block_loop.h"

#include "vst/event_batch.h"

#include <algorithm>
#include <cmath>
#include <deque>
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

  // The pre-roll: whole blocks without events, never delivered.
  for (auto left = static_cast<std::int64_t>(std::llround(settings.prerollSeconds * settings.sampleRate)); left > 0;) {
    const int frames = static_cast<int>(std::min<std::int64_t>(blockFrames, left));
    plugin.processReplacing(pointers.data(), frames);
    left -= frames;
  }

  // Events read from the source but not yet handed over, in frame order; never more than a
  // block's worth, so a crowd of events at one instant streams through in slices.
  std::deque<TimedMidi> ahead;
  bool sourceDone = false;
  // Reads until one event at or after `frame` waits, or `limit` events wait.
  auto readUntil = [&](std::int64_t frame, std::size_t limit) {
    while (!sourceDone && ahead.size() < limit && (ahead.empty() || ahead.back().frame < frame)) {
      TimedMidi event{};
      if (events.next(event) && event.frame < settings.eventEndFrame)
        ahead.push_back(event);
      else
        sourceDone = true;  // frames never decrease: nothing after it is sent either
    }
  };
  auto countBefore = [&](std::int64_t frame) {
    std::size_t count = 0;
    while (count < ahead.size() && ahead[count].frame < frame) ++count;
    return count;
  };
  std::vector<TimedMidi> block;
  auto handOver = [&](std::size_t count) {  // the first `count` waiting events, in slices
    block.assign(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(count));
    ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(count));
    for (std::size_t at = 0; at < block.size(); at += kMaxEventsPerCall)
      plugin.processEvents(&block[at], static_cast<int>(std::min<std::size_t>(kMaxEventsPerCall, block.size() - at)),
                           position);
  };
  const std::size_t maxEvents = static_cast<std::size_t>(std::max(1, settings.maxEventsPerBlock));

  while (true) {
    const bool inTail = position >= settings.lengthFrames;
    if (inTail && (position >= tailEnd || quietRun >= silenceFrames)) {
      stats.tailCutShort = position >= tailEnd && quietRun < silenceFrames && settings.tailLimitSeconds > 0.0;
      break;
    }
    // 1. The block: the block length, cut by the piece's end or the tail's end.
    std::int64_t end = std::min(position + blockFrames, inTail ? tailEnd : settings.lengthFrames);

    // 2. Hand over the events that act inside it, each with its offset (late ones at the
    // block's first sample). Too many end the block early, at a frame where one acts; the
    // events of one frame always come before the block that renders it.
    readUntil(end, maxEvents + 1);
    const vst::RunCut cut =
        vst::cutRun([&](std::size_t i) { return ahead[i].frame; }, ahead.size(), position, end, maxEvents);
    if (cut.end > position) {
      end = cut.end;
      handOver(cut.events);
    } else {
      // More than fit act at the block's first sample: they go alone, slice after slice as
      // they are read, and the block ends where the next event acts.
      for (std::size_t now = countBefore(position + 1); now > 0; now = countBefore(position + 1)) {
        handOver(now);
        readUntil(position + 1, maxEvents + 1);
      }
      readUntil(end, 1);
      if (!ahead.empty() && ahead.front().frame < end) end = ahead.front().frame;
    }

    // 3. Render and deliver. Outputs start as NaN: a plug-in that fails to overwrite them shows
    // up as non-finite samples.
    const int rendered = static_cast<int>(end - position);
    for (auto& buffer : buffers)
      std::fill(buffer.begin(), buffer.begin() + rendered, std::numeric_limits<float>::quiet_NaN());
    plugin.processReplacing(pointers.data(), rendered);
    // The tail ends at the sample that completes the quiet run, whatever the block size, so
    // that every block size gives the same file.
    int frames = rendered;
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
      if (quietRun >= silenceFrames && inTail) frames = i + 1;
    }
    if (!sink(pointers.data(), frames)) {
      stats.stopped = true;
      break;
    }
    position += frames;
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
  inputs_.assign(static_cast<std::size_t>(inputs),
                 std::vector<float>(static_cast<std::size_t>(std::max(maxBlockFrames, 1)), 0.0f));
  inputPointers_.assign(static_cast<std::size_t>(inputs) + 1, nullptr);
  for (int i = 0; i < inputs; ++i)
    inputPointers_[static_cast<std::size_t>(i)] = inputs_[static_cast<std::size_t>(i)].data();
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
