/*
 * Runs renderSequence against a fake instrument that logs when events reach it and how long each
 * block is. The loop passes events to processEvents and asks processReplacing for audio, and the
 * finished blocks go to a sink that can end the render by returning false. Because the
 * instrument's clock moves only while it renders, the log shows whether blocks were split exactly
 * at the event frames. The remaining tests check how the tail after the piece ends and what
 * RenderStats reports.
 */
#include "render/render_loop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv30::render {
namespace {

// Plays like a tiny instrument: a note-on starts a tone of the given amplitude that decays by
// `decay` per sample. Records the frame at which every event arrived and each block's length.
class FakeInstrument : public BlockProcessor {
 public:
  explicit FakeInstrument(float decay = 0.999f, float amplitude = 0.5f) : decay_(decay), amplitude_(amplitude) {}

  // Events are logged at the frame where the next block will start, and their own times are
  // ignored. For an event at frame 480 the loop must therefore render exactly 480 frames before
  // this call. A note-on with velocity 0 is a note-off in MIDI and starts no tone.
  void processEvents(const TimedMidiEvent* events, int count) override {
    for (int i = 0; i < count; ++i) {
      arrivals.push_back(position_);
      if ((events[i].bytes[0] & 0xF0) == 0x90 && events[i].bytes[2] > 0) level_ = amplitude_;
    }
  }
  // The level carries over from block to block, so the signal does not depend on where the blocks
  // are cut.
  void processReplacing(float* left, float* right, int frames) override {
    blockSizes.push_back(frames);
    for (int i = 0; i < frames; ++i) {
      left[i] = level_;
      right[i] = -level_;
      level_ *= decay_;
    }
    position_ += frames;
  }

  std::vector<std::int64_t> arrivals;
  std::vector<int> blockSizes;

 private:
  float decay_;
  float amplitude_;
  float level_ = 0.0f;
  std::int64_t position_ = 0;
};

MidiSequence sequenceAt(std::initializer_list<double> times, double length) {
  MidiSequence sequence;
  for (double t : times) sequence.events.push_back({t, {0x90, 60, 100}});
  sequence.lengthSeconds = length;
  return sequence;
}

const FrameSink kDiscard = [](const float*, const float*, int) { return true; };

TEST(RenderLoop, EveryEventActsAtItsOwnSampleWhateverTheBlockSize) {
  // Covers two events at time 0, and a pair 0.1 microseconds apart, which is less than a hundredth
  // of a frame even at 96 kHz. The first five lie within 223 frames at 22050 Hz, so a block of
  // 4096 has to be split several times.
  const MidiSequence sequence = sequenceAt({0.0, 0.0, 0.0001, 0.01, 0.0101, 0.25, 0.2500001, 0.5}, 0.6);
  for (int rate : {22050, 44100, 48000, 96000}) {
    for (int block : {1, 7, 64, 512, 4096}) {
      FakeInstrument plugin(0.5f);
      RenderSettings settings;
      settings.sampleRate = rate;
      settings.maxBlockFrames = block;
      const RenderStats stats = renderSequence(sequence, settings, plugin, kDiscard);
      ASSERT_EQ(plugin.arrivals.size(), sequence.events.size());
      for (std::size_t i = 0; i < sequence.events.size(); ++i)
        EXPECT_EQ(plugin.arrivals[i], frameOf(sequence.events[i].seconds, rate)) << rate << " Hz, block " << block;
      for (int frames : plugin.blockSizes) {
        EXPECT_GE(frames, 1);
        EXPECT_LE(frames, block);
      }
      EXPECT_EQ(stats.songFrames, frameOf(0.6, rate));
      EXPECT_GE(stats.frames, stats.songFrames);
    }
  }
}

TEST(RenderLoop, TailRunsUntilHalfASecondBelowMinus100Decibels) {
  const int rate = 48000;
  FakeInstrument plugin(0.999f);
  RenderSettings settings;
  settings.sampleRate = rate;
  const RenderStats stats = renderSequence(sequenceAt({0.0}, 0.1), settings, plugin, kDiscard);
  // 0.5 * 0.999^n falls below 1e-5 after n = ceil(ln(2e-5) / ln(0.999)) samples.
  const auto quietFrom = static_cast<std::int64_t>(std::ceil(std::log(2e-5) / std::log(0.999)));
  EXPECT_GE(stats.frames, quietFrom + rate / 2);
  EXPECT_LT(stats.frames, quietFrom + rate / 2 + settings.maxBlockFrames + 2);
  EXPECT_FALSE(stats.tailCutShort);
  EXPECT_FLOAT_EQ(stats.peak, 0.5f);
  EXPECT_EQ(stats.nonFinite, 0);
}

TEST(RenderLoop, TailLimitStopsASoundThatNeverDies) {
  FakeInstrument plugin(1.0f, 0.1f);
  RenderSettings settings;
  settings.sampleRate = 44100;
  settings.tailLimitSeconds = 1.5;
  const RenderStats stats = renderSequence(sequenceAt({0.0}, 2.0), settings, plugin, kDiscard);
  // The limit counts from the end of the piece: 88200 frames plus 1.5 s * 44100 = 66150. The exact
  // match means the last block is shortened to fit.
  EXPECT_EQ(stats.frames, 2 * 44100 + 66150);
  EXPECT_TRUE(stats.tailCutShort);
}

TEST(RenderLoop, SilentPieceStillRendersItsLengthAndHalfASecond) {
  FakeInstrument plugin;
  RenderSettings settings;
  settings.maxBlockFrames = 100;
  // The sample rate is left at its default, which the expected 48000 frames for one second rely
  // on. Silence during the piece does not count towards the half second, or the render would end
  // early.
  const RenderStats stats = renderSequence(MidiSequence{{}, 1.0}, settings, plugin, kDiscard);
  EXPECT_EQ(stats.frames, 48000 + 24000);
  EXPECT_EQ(stats.peak, 0.0f);
}

TEST(RenderLoop, ManySimultaneousEventsAllArrive) {
  MidiSequence sequence;
  for (int i = 0; i < 1000; ++i) sequence.events.push_back({0.25, {0x90, 60, 1}});
  sequence.lengthSeconds = 0.25;
  FakeInstrument plugin(0.5f);
  renderSequence(sequence, RenderSettings{}, plugin, kDiscard);
  ASSERT_EQ(plugin.arrivals.size(), 1000u);
  // The instrument's position never decreases, so equal first and last arrivals prove that all
  // 1000 events came at frame 0.25 * 48000 = 12000.
  EXPECT_EQ(plugin.arrivals.front(), 12000);
  EXPECT_EQ(plugin.arrivals.back(), 12000);
}

TEST(RenderLoop, SinkCanStopAndFaultySamplesAreCounted) {
  class NanInstrument : public FakeInstrument {
    void processReplacing(float* left, float* right, int frames) override {
      FakeInstrument::processReplacing(left, right, frames);
      // Spoils one sample per block in the output only; the decaying level stays finite.
      left[0] = std::nanf("");
    }
  } plugin;
  int blocks = 0;
  const RenderStats stats = renderSequence(sequenceAt({0.0}, 10.0), RenderSettings{}, plugin,
                                           [&](const float*, const float*, int) { return ++blocks < 3; });
  EXPECT_TRUE(stats.stopped);
  EXPECT_EQ(blocks, 3);
  // One faulty sample for each of the three blocks, including the block at which the sink returned
  // false.
  EXPECT_EQ(stats.nonFinite, 3);
}

}  // namespace
}  // namespace kv30::render
