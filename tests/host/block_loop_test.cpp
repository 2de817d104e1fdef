/*
 * Drives runBlockLoop with hand-made events and a fake instrument, then checks the frame at which
 * each event acted, how the blocks were cut and what the returned statistics say. The fake needs a
 * block's events in processEvents before processReplacing renders that block, because it turns
 * them into note starts and forgets them once the block is done. Its frame counter covers
 * everything rendered, so expected positions include a pre-roll. A tail limit of zero, given
 * through the piece helper, makes a render end exactly at the piece's length.
 */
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
      // An event dated before the block acts on the block's first sample: frame -5 with blockStart
      // 0 gives offset 0.
      const std::int64_t offset = std::max<std::int64_t>(events[i].frame - blockStart, 0);
      arrivals.push_back(position_ + offset);
      // The mask drops the channel bits. In MIDI a note-on with velocity 0 means note-off, so it
      // must not start a tone.
      if ((events[i].status & 0xF0) == 0x90 && events[i].data2 > 0) starts_.push_back(offset);
    }
  }
  void processReplacing(float* const* outputs, int frames) override {
    blockSizes.push_back(frames);
    for (int i = 0; i < frames; ++i) {
      // The level is set, not added, so several starts at one offset sound like one. The sample is
      // written before the decay acts, so the first one has the full amplitude.
      if (std::find(starts_.begin(), starts_.end(), i) != starts_.end()) level_ = amplitude_;
      outputs[0][i] = level_;
      outputs[1][i] = -level_;
      level_ *= decay_;
    }
    // The offsets count from this block's start; if they stayed, the same notes would start again
    // in the next block.
    starts_.clear();
    // Advanced only after rendering, so processEvents sees the number of frames before its own
    // block.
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

// Returning true tells the loop to go on; a test that wants to stop early or keep the audio passes
// its own sink.
const FrameSink kDiscard = [](const float* const*, int) { return true; };

BlockLoopSettings piece(std::int64_t lengthFrames, int block, double tail = 30.0) {
  BlockLoopSettings settings;
  settings.lengthFrames = lengthFrames;
  settings.blockFrames = block;
  settings.tailLimitSeconds = tail;
  return settings;
}

TEST(BlockLoop, EveryEventActsAtItsOwnSampleWhateverTheBlockSize) {
  const std::vector<std::int64_t> frames = {0, 0, 5, 480, 485, 12000, 12000, 24000, 28800};
  for (int block : {1, 7, 64, 512, 4096}) {
    FakeInstrument plugin(0.5f);
    EventList events(notesAt({0, 0, 5, 480, 485, 12000, 12000, 24000, 28800}));
    const BlockLoopStats stats = runBlockLoop(events, piece(28800, block), plugin, kDiscard);
    EXPECT_EQ(plugin.arrivals, frames) << "block " << block;
    std::int64_t start = 0;  // only the blocks that end the piece or the render are shorter
    for (std::size_t i = 0; i < plugin.blockSizes.size(); ++i) {
      start += plugin.blockSizes[i];
      // `start` is already the block's end here. With blocks of 512 the piece's last block has
      // 28800 - 56 * 512 = 128 frames, which is allowed because it ends at 28800.
      if (plugin.blockSizes[i] != block && start != 28800 && i + 1 != plugin.blockSizes.size())
        ADD_FAILURE() << "block " << block << ": a block of " << plugin.blockSizes[i] << " ending at " << start;
    }
    EXPECT_EQ(stats.lengthFrames, 28800);
    EXPECT_GT(stats.frames, 28800) << "the last event sounds in the tail";
  }
}

TEST(BlockLoop, BlocksKeepTheirLengthUnlessTooManyEventsCrowdOne) {
  FakeInstrument fixed;
  EventList events(notesAt({100, 700}));
  // Events inside a block do not split it: 100 falls in the first and 700 in the third of the four
  // blocks.
  runBlockLoop(events, piece(1024, 256, 0.0), fixed, kDiscard);
  EXPECT_EQ(fixed.blockSizes, (std::vector<int>{256, 256, 256, 256}));
  // At most three a block: the fourth ends the block where it acts; a crowd at one frame
  // stays together at the next block's start.
  FakeInstrument crowded;
  EventList crowd(notesAt({10, 20, 30, 40, 40, 40, 40, 300}));
  BlockLoopSettings settings = piece(600, 256, 0.0);
  settings.maxEventsPerBlock = 3;
  runBlockLoop(crowd, settings, crowded, kDiscard);
  // The blocks begin at 0, 40, 296 and 552. The four events at 40 exceed the limit of three, yet
  // they share the second block's start.
  EXPECT_EQ(crowded.blockSizes, (std::vector<int>{40, 256, 256, 48}));
  EXPECT_EQ(crowded.arrivals, (std::vector<std::int64_t>{10, 20, 30, 40, 40, 40, 40, 300}));
  // The limit falls among the events of one frame: the block ends before that frame.
  FakeInstrument together;
  EventList shared(notesAt({10, 20, 20, 20}));
  settings.maxEventsPerBlock = 2;
  runBlockLoop(shared, settings, together, kDiscard);
  // The frames 10 and 20 would fill the limit of two, but more events wait at 20, so the block
  // ends there and all three go together. What remains after 20 + 256 + 256 = 532 is 68 frames.
  EXPECT_EQ(together.blockSizes, (std::vector<int>{20, 256, 256, 68}));
  EXPECT_EQ(together.arrivals, (std::vector<std::int64_t>{10, 20, 20, 20}));
}

// `count` note-ons at `frame`, then one more at `lastFrame`, made as they are pulled; counts them.
class CrowdSource : public EventSource {
 public:
  CrowdSource(std::int64_t frame, std::int64_t count, std::int64_t lastFrame)
      : frame_(frame), count_(count), lastFrame_(lastFrame) {}
  bool next(TimedMidi& event) override {
    // `pulled` equals count_ when the last event is due, so the source gives count_ + 1 events
    // before it reports its end.
    if (pulled > count_) return false;
    event = {pulled < count_ ? frame_ : lastFrame_, 0x90, 60, 100};
    ++pulled;
    return true;
  }
  std::int64_t pulled = 0;

 private:
  std::int64_t frame_, count_, lastFrame_;
};

// Counts the events it receives and how many the loop held back at most meanwhile.
class CountingInstrument : public FakeInstrument {
 public:
  explicit CountingInstrument(const CrowdSource& source) : source_(source) {}
  // The base version is not called, so arrivals stays empty and no tone starts. The block sizes
  // are still recorded, by the inherited processReplacing.
  void processEvents(const TimedMidi* events, int count, std::int64_t blockStart) override {
    received += count;
    // Events made minus events handed over, this slice included, is what the loop still holds. The
    // source is kept by reference and must outlive the instrument.
    mostHeld = std::max(mostHeld, source_.pulled - received);
    for (int i = 0; i < count; ++i) misplaced = misplaced || events[i].frame < blockStart;
  }
  std::int64_t received = 0;
  std::int64_t mostHeld = 0;
  bool misplaced = false;

 private:
  const CrowdSource& source_;
};

TEST(BlockLoop, ACrowdAtOneInstantStreamsThroughInBoundedSlices) {
  // The events of one instant are read as they are handed over: what waits stays below a
  // block's worth however many there are (memory in proportion to the block, not the crowd).
  for (const std::int64_t frame : {0, 300}) {
    CrowdSource crowd(frame, 200000, 5000);
    CountingInstrument plugin(crowd);
    BlockLoopSettings settings = piece(6000, 1024, 0.0);
    runBlockLoop(crowd, settings, plugin, kDiscard);
    EXPECT_EQ(plugin.received, 200001) << frame;
    EXPECT_LE(plugin.mostHeld, settings.maxEventsPerBlock + 1) << frame;
    EXPECT_FALSE(plugin.misplaced) << "no event handed over late";
    // A crowd at frame 0 is already at a block's start, so that block keeps its 1024 frames. A
    // crowd at 300 exceeds the limit inside the first block and cuts it to 300.
    EXPECT_EQ(plugin.blockSizes.front(), frame == 0 ? 1024 : 300) << "the crowd starts a block";
  }
}

TEST(BlockLoop, ThePrerollIsRenderedButNeverDelivered) {
  FakeInstrument plugin;
  EventList events(notesAt({0, 100}));
  BlockLoopSettings settings = piece(1000, 256, 0.0);
  settings.prerollSeconds = 0.01;  // 480 frames at 48 kHz
  std::int64_t delivered = 0;
  runBlockLoop(events, settings, plugin, [&](const float* const*, int frames) {
    delivered += frames;
    return true;
  });
  EXPECT_EQ(delivered, 1000);
  ASSERT_GE(plugin.blockSizes.size(), 3u);
  EXPECT_EQ(plugin.blockSizes[0], 256);
  EXPECT_EQ(plugin.blockSizes[1], 224) << "the pre-roll's last block";
  // The fake counts the 480 pre-roll frames too, so the events at 0 and 100 act at 480 and 580.
  EXPECT_EQ(plugin.arrivals, (std::vector<std::int64_t>{480, 580})) << "time zero comes after the pre-roll";
}

TEST(BlockLoop, TheBlockSizeDoesNotChangeTheSound) {
  std::vector<float> reference;
  for (int block : {1, 7, 128, 4096}) {
    FakeInstrument plugin(0.99f);
    EventList events(notesAt({3, 333, 1000, 1001}));
    std::vector<float> render;
    // The 0.2 second limit ends the tail before half a second of quiet can pass, so the renders
    // have the same length. Only the left output is kept; the right is its negative.
    runBlockLoop(events, piece(2000, block, 0.2), plugin, [&](const float* const* outputs, int frames) {
      render.insert(render.end(), outputs[0], outputs[0] + frames);
      return true;
    });
    // The first pass, with blocks of one frame, sets the reference. The later ones must match it
    // bit for bit in value, because the fake's level carries over from block to block.
    if (reference.empty()) reference = render;
    EXPECT_EQ(render, reference) << "block " << block;
  }
}

TEST(BlockLoop, TailRunsUntilHalfASecondBelowMinus100Decibels) {
  FakeInstrument plugin(0.999f);
  EventList events(notesAt({0}));
  const BlockLoopStats stats = runBlockLoop(events, piece(4800, 512), plugin, kDiscard);
  // 0.5 * 0.999^n falls below 1e-5 after n = ceil(ln(2e-5) / ln(0.999)) samples.
  const auto quietFrom = static_cast<std::int64_t>(std::ceil(std::log(2e-5) / std::log(0.999)));
  // Here n is 10815, well after the piece's 4800 frames, so the render has 10815 + 24000 = 34815
  // frames.
  EXPECT_EQ(stats.frames, quietFrom + 24000) << "to the sample, whatever the block size";
  EXPECT_FALSE(stats.tailCutShort);
  EXPECT_FLOAT_EQ(stats.peak, 0.5f);
  EXPECT_EQ(stats.nonFinite, 0);
}

TEST(BlockLoop, TailLimitStopsASoundThatNeverDies) {
  FakeInstrument plugin(1.0f, 0.1f);
  EventList events(notesAt({0}));
  BlockLoopSettings settings = piece(2 * 44100, 512, 1.5);
  settings.sampleRate = 44100;
  const BlockLoopStats stats = runBlockLoop(events, settings, plugin, kDiscard);
  // With a decay of 1 the tone stays at 0.1, so only the limit ends it: 1.5 * 44100 = 66150 frames
  // after the piece.
  EXPECT_EQ(stats.frames, 2 * 44100 + 66150);
  EXPECT_TRUE(stats.tailCutShort);
}

TEST(BlockLoop, FixedLengthSendsNoEventBeyondIt) {
  FakeInstrument plugin;
  EventList events(notesAt({-5, 10, 999, 1000, 5000}));
  BlockLoopSettings settings = piece(1000, 300, 0.0);
  settings.eventEndFrame = 1000;
  const BlockLoopStats stats = runBlockLoop(events, settings, plugin, kDiscard);
  EXPECT_EQ(stats.frames, 1000);
  // eventEndFrame is exclusive: 999 is sent, 1000 and 5000 are not.
  EXPECT_EQ(plugin.arrivals, (std::vector<std::int64_t>{0, 10, 999})) << "early events at the start";
}

TEST(BlockLoop, SilentPieceStillRendersItsLengthAndHalfASecond) {
  FakeInstrument plugin;
  EventList none({});
  const BlockLoopStats stats = runBlockLoop(none, piece(48000, 100), plugin, kDiscard);
  // Silence within the piece does not count towards the half second; the 24000 quiet frames must
  // follow the length.
  EXPECT_EQ(stats.frames, 48000 + 24000);
  EXPECT_EQ(stats.peak, 0.0f);
}

TEST(BlockLoop, ManySimultaneousEventsAllArrive) {
  std::vector<TimedMidi> many(1000, TimedMidi{12000, 0x90, 60, 1});
  FakeInstrument plugin(0.5f);
  EventList events(many);
  // The events lie exactly at the piece's length. No eventEndFrame is set, so they must still be
  // sent as the tail begins.
  runBlockLoop(events, piece(12000, 512), plugin, kDiscard);
  ASSERT_EQ(plugin.arrivals.size(), 1000u);
  EXPECT_EQ(plugin.arrivals.front(), 12000);
  EXPECT_EQ(plugin.arrivals.back(), 12000);
}

TEST(BlockLoop, SinkCanStopAndFaultyOrUnwrittenSamplesAreCounted) {
  // Spoils two samples in every block, one in each output, at the block's first and last frame, so
  // a count that misses either edge shows.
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
      runBlockLoop(events, piece(480000, 512), plugin, [&](const float* const*, int) { return ++blocks < 3; });
  EXPECT_TRUE(stats.stopped);
  EXPECT_EQ(blocks, 3);
  // Two bad samples in each of three blocks; the block on which the sink returns false is counted
  // too.
  EXPECT_EQ(stats.nonFinite, 6);
  EventList none({});
  // One for each frame of the right output: samples the instrument leaves unwritten must show up
  // as non-finite instead of passing for silence.
  EXPECT_EQ(runBlockLoop(none, piece(1000, 512, 0.0), lazy, kDiscard).nonFinite, 1000);
}

}  // namespace
}  // namespace kv30::host
