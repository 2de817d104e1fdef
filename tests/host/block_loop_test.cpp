#include "host/block_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kv30::host {
namespace {

// Plays like a tiny instrument: a note-on starts a tone of the given amplitude that decays by
// `decay` per sample, from the sample its offset names. Records the frame at which every event
// acts and each block's length.
class FakeInstrument : public BlockProcessor {
 public:
  explicit FakeInstrument(float decay = 0.999f, float amplitude = 0.5f) : decay_(decay), amplitude_(amplitude) {}

  int outputCount() const override { return 2; }
  void processEvents(const TimedMidi* events, int count, std::int64_t blockStart) override {
    for (int i = 0; i < count; ++i) {
      const std::int64_t offset = std::max<std::int64_t>(events[i].frame - blockStart, 0);
      arrivals.push_back(position_ + offset);
      if ((events[i].status & 0xF0) == 0x90 && events[i].data2 > 0) starts_.push_back(offset);
    }
  }
  void processReplacing(float* const* outputs, int frames) override {
    blockSizes.push_back(frames);
    for (int i = 0; i < frames; ++i) {
      if (std::find(starts_.begin(), starts_.end(), i) != starts_.end()) level_ = amplitude_;
      outputs[0][i] = level_;
      outputs[1][i] = -level_;
      level_ *= decay_;
    }
    starts_.clear();
    position_ += frames;
  }

  std::vector<std::int64_t> arrivals;
  std::vector<int> blockSizes;

 private:
  float decay_;
  float amplitude_;
  float level_ = 0.0f;
  std::vector<std::int64_t> starts_;  // offsets of this block's note-ons
  std::int64_t position_ = 0;
};

std::vector<TimedMidi> notesAt(std::initializer_list<std::int64_t> frames) {
  std::vector<TimedMidi> events;
  for (std::int64_t frame : frames) events.push_back({frame, 0x90, 60, 100});
  return events;
}

const FrameSink kDiscard = [](const float* const*, int) { return true; };

BlockLoopSettings piece(std::int64_t lengthFrames, int block, EventTiming timing, double tail = 30.0) {
  BlockLoopSettings settings;
  settings.lengthFrames = lengthFrames;
  settings.blockFrames = block;
  settings.timing = timing;
  settings.tailLimitSeconds = tail;
  return settings;
}

TEST(BlockLoop, EveryEventActsAtItsOwnSampleWhateverTheBlockSize) {
  const std::vector<std::int64_t> frames = {0, 0, 5, 480, 485, 12000, 12000, 24000, 28800};
  for (EventTiming timing : {EventTiming::CutBlocksAtEvents, EventTiming::OffsetInBlock}) {
    for (int block : {1, 7, 64, 512, 4096}) {
      FakeInstrument plugin(0.5f);
      EventList events(notesAt({0, 0, 5, 480, 485, 12000, 12000, 24000, 28800}));
      const BlockLoopStats stats = runBlockLoop(events, piece(28800, block, timing), plugin, kDiscard);
      EXPECT_EQ(plugin.arrivals, frames) << "block " << block;
      for (int length : plugin.blockSizes) {
        EXPECT_GE(length, 1);
        EXPECT_LE(length, block);
      }
      EXPECT_EQ(stats.lengthFrames, 28800);
      EXPECT_GT(stats.frames, 28800) << "the last event sounds in the tail";
    }
  }
}

TEST(BlockLoop, FixedBlocksStayFixedAndCutBlocksEndAtEvents) {
  FakeInstrument fixed;
  EventList events(notesAt({100, 700}));
  runBlockLoop(events, piece(1024, 256, EventTiming::OffsetInBlock, 0.0), fixed, kDiscard);
  EXPECT_EQ(fixed.blockSizes, (std::vector<int>{256, 256, 256, 256}));
  FakeInstrument cut;
  EventList same(notesAt({100, 700}));
  runBlockLoop(same, piece(1024, 256, EventTiming::CutBlocksAtEvents, 0.0), cut, kDiscard);
  EXPECT_EQ(cut.blockSizes, (std::vector<int>{100, 256, 256, 88, 256, 68}));
}

TEST(BlockLoop, BothTimingsRenderTheSameSound) {
  std::vector<float> renders[2];
  for (EventTiming timing : {EventTiming::CutBlocksAtEvents, EventTiming::OffsetInBlock}) {
    FakeInstrument plugin(0.99f);
    EventList events(notesAt({3, 333, 1000, 1001}));
    runBlockLoop(events, piece(2000, 128, timing, 0.2), plugin, [&](const float* const* outputs, int frames) {
      renders[static_cast<int>(timing)].insert(renders[static_cast<int>(timing)].end(), outputs[0], outputs[0] + frames);
      return true;
    });
  }
  EXPECT_EQ(renders[0], renders[1]);
}

TEST(BlockLoop, TailRunsUntilHalfASecondBelowMinus100Decibels) {
  FakeInstrument plugin(0.999f);
  EventList events(notesAt({0}));
  const BlockLoopStats stats = runBlockLoop(events, piece(4800, 512, EventTiming::CutBlocksAtEvents), plugin, kDiscard);
  // 0.5 * 0.999^n falls below 1e-5 after n = ceil(ln(2e-5) / ln(0.999)) samples.
  const auto quietFrom = static_cast<std::int64_t>(std::ceil(std::log(2e-5) / std::log(0.999)));
  EXPECT_GE(stats.frames, quietFrom + 24000);
  EXPECT_LT(stats.frames, quietFrom + 24000 + 512 + 2);
  EXPECT_FALSE(stats.tailCutShort);
  EXPECT_FLOAT_EQ(stats.peak, 0.5f);
  EXPECT_EQ(stats.nonFinite, 0);
}

TEST(BlockLoop, TailLimitStopsASoundThatNeverDies) {
  FakeInstrument plugin(1.0f, 0.1f);
  EventList events(notesAt({0}));
  BlockLoopSettings settings = piece(2 * 44100, 512, EventTiming::CutBlocksAtEvents, 1.5);
  settings.sampleRate = 44100;
  const BlockLoopStats stats = runBlockLoop(events, settings, plugin, kDiscard);
  EXPECT_EQ(stats.frames, 2 * 44100 + 66150);
  EXPECT_TRUE(stats.tailCutShort);
}

TEST(BlockLoop, FixedLengthSendsNoEventBeyondIt) {
  FakeInstrument plugin;
  EventList events(notesAt({-5, 10, 999, 1000, 5000}));
  BlockLoopSettings settings = piece(1000, 300, EventTiming::OffsetInBlock, 0.0);
  settings.eventEndFrame = 1000;
  const BlockLoopStats stats = runBlockLoop(events, settings, plugin, kDiscard);
  EXPECT_EQ(stats.frames, 1000);
  EXPECT_EQ(plugin.arrivals, (std::vector<std::int64_t>{0, 10, 999})) << "early events at the start";
}

TEST(BlockLoop, SilentPieceStillRendersItsLengthAndHalfASecond) {
  FakeInstrument plugin;
  EventList none({});
  const BlockLoopStats stats = runBlockLoop(none, piece(48000, 100, EventTiming::CutBlocksAtEvents), plugin, kDiscard);
  EXPECT_EQ(stats.frames, 48000 + 24000);
  EXPECT_EQ(stats.peak, 0.0f);
}

TEST(BlockLoop, ManySimultaneousEventsAllArrive) {
  std::vector<TimedMidi> many(1000, TimedMidi{12000, 0x90, 60, 1});
  FakeInstrument plugin(0.5f);
  EventList events(many);
  runBlockLoop(events, piece(12000, 512, EventTiming::CutBlocksAtEvents), plugin, kDiscard);
  ASSERT_EQ(plugin.arrivals.size(), 1000u);
  EXPECT_EQ(plugin.arrivals.front(), 12000);
  EXPECT_EQ(plugin.arrivals.back(), 12000);
}

TEST(BlockLoop, SinkCanStopAndFaultyOrUnwrittenSamplesAreCounted) {
  class LazyInstrument : public FakeInstrument {
    void processReplacing(float* const* outputs, int frames) override {
      FakeInstrument::processReplacing(outputs, frames);
      outputs[0][0] = std::nanf("");
      outputs[1][frames - 1] = INFINITY;
    }
  } plugin;
  class HalfWriter : public FakeInstrument {
    void processReplacing(float* const* outputs, int frames) override {
      for (int i = 0; i < frames; ++i) outputs[0][i] = 0.0f;  // the right output never written
    }
  } lazy;
  int blocks = 0;
  EventList events(notesAt({0}));
  const BlockLoopStats stats =
      runBlockLoop(events, piece(480000, 512, EventTiming::CutBlocksAtEvents), plugin,
                   [&](const float* const*, int) { return ++blocks < 3; });
  EXPECT_TRUE(stats.stopped);
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(stats.nonFinite, 6);
  EventList none({});
  EXPECT_EQ(runBlockLoop(none, piece(1000, 512, EventTiming::OffsetInBlock, 0.0), lazy, kDiscard).nonFinite, 1000);
}

}  // namespace
}  // namespace kv30::host
