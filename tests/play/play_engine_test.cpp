// PlayEngine against a fake plug-in that notes every event at the absolute frame it acts on
// (block start + deltaFrames) and every block length it is asked to render.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "play/play_engine.h"
#include "support/alloc_counter.h"

namespace kv30::play {
namespace {

// The defaulted comparison lets whole lists of events be compared at once. A two-byte message is
// expected with data2 = 0.
struct Heard {
  std::int64_t frame;
  unsigned char status, data1, data2;
  bool operator==(const Heard&) const = default;
};

// The plug-in as the engine sees it: events are noted when handed over; rendering advances
// the clock and writes a ramp so that output routing can be checked.
struct FakePlugin {
  vst::AEffect effect;
  std::int64_t clock = 0;
  std::vector<Heard> heard;
  std::vector<int> blockLengths;
  int largestEventList = 0;
  float level = 0.0f;  // not 0: both outputs hold this instead of the ramp

  FakePlugin() {
    heard.reserve(100000);
    blockLengths.reserve(100000);
    effect.object = this;
    effect.numOutputs = 2;
    effect.dispatcher = [](vst::AEffect* e, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void* ptr,
                           float) -> vst::VstIntPtr {
      auto& self = *static_cast<FakePlugin*>(e->object);
      if (opcode != vst::effProcessEvents) return 0;
      auto* list = static_cast<vst::VstEvents*>(ptr);
      self.largestEventList = std::max(self.largestEventList, static_cast<int>(list->numEvents));
      for (int i = 0; i < list->numEvents; ++i) {
        auto* midi = reinterpret_cast<vst::VstMidiEvent*>(list->events[i]);
        self.heard.push_back({self.clock + midi->deltaFrames, static_cast<unsigned char>(midi->midiData[0]),
                              static_cast<unsigned char>(midi->midiData[1]),
                              static_cast<unsigned char>(midi->midiData[2])});
      }
      return 1;
    };
    effect.processReplacing = [](vst::AEffect* e, float**, float** outputs, vst::VstInt32 frames) {
      auto& self = *static_cast<FakePlugin*>(e->object);
      for (int i = 0; i < frames; ++i) {
        outputs[0][i] = self.level != 0.0f ? self.level : static_cast<float>(self.clock + i) * 1e-6f;
        outputs[1][i] = self.level != 0.0f ? self.level : -outputs[0][i];
      }
      self.clock += frames;
      self.blockLengths.push_back(frames);
    };
  }
};

// Runs periods of the given lengths in turn (cycling), `total` frames in all.
void runPeriods(PlayEngine& engine, const std::vector<int>& lengths, std::int64_t total) {
  // 8192 frames is the longest period these buffers can take; no entry of `lengths` may exceed it.
  std::vector<float> left(8192), right(8192);
  float* outputs[2] = {left.data(), right.data()};
  // `total` counts from the engine's creation, not from this call: after a run to 128, a run to
  // 256 adds one period of 128. Periods are never shortened, so the last one may run past `total`.
  for (std::size_t p = 0; engine.framesRendered() < total; ++p) {
    engine.beginPeriod();
    engine.process(outputs, lengths[p % lengths.size()]);
  }
}

TEST(PlayEngine, ScheduledEventsActAtTheirOwnFrameWhateverThePeriods) {
  std::vector<host::TimedMidi> events;
  // The offset gives uneven gaps but keeps the frames rising: 0, 42, 79, 111 for the first four
  // events.
  for (int i = 0; i < 200; ++i)
    events.push_back({i * 37 + (i % 3 == 0 ? 0 : 5), 0x90, static_cast<unsigned char>(40 + i % 40), 90});
  events.push_back({events.back().frame, 0xB0, 64, 127});  // two at one frame keep their order
  // One-frame periods put each event at the start of a block, while 8192 takes the whole schedule,
  // which ends at frame 7368, in a single period.
  const struct {
    const char* name;
    std::vector<int> periods;
  } cases[] = {{"one frame", {1}}, {"64", {64}}, {"uneven", {17, 256, 3, 1000}}, {"long", {8192}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlugin plugin;
    PlayEngine engine(&plugin.effect, 8192, 48000);
    engine.schedule(events);
    // The + 1 makes sure the last event's own frame is rendered.
    runPeriods(engine, c.periods, events.back().frame + 1);
    // Fatal on a mismatch, because the loop indexes `heard` by the size of `events`.
    ASSERT_EQ(plugin.heard.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
      EXPECT_EQ(plugin.heard[i], (Heard{events[i].frame, events[i].status, events[i].data1, events[i].data2}))
          << "event " << i;
    EXPECT_TRUE(engine.scheduleDone());
  }
}

TEST(PlayEngine, CrowdedPeriodsAreSplitSoEveryEventKeepsItsFrame) {
  // 3000 events in one period, 2000 of them at a single frame: no list the plug-in gets is
  // longer than it holds, none is lost, each acts at its frame.
  std::vector<host::TimedMidi> events;
  // Integer division puts four events on each of the frames 0 to 249, so the list is still in time
  // order when frame 300 follows.
  for (int i = 0; i < 1000; ++i) events.push_back({i / 4, 0x90, 60, 1});
  for (int i = 0; i < 2000; ++i) events.push_back({300, 0x80, 60, 0});
  FakePlugin plugin;
  PlayEngine engine(&plugin.effect, 1024, 48000);
  engine.schedule(events);
  runPeriods(engine, {1024}, 1024);
  ASSERT_EQ(plugin.heard.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(plugin.heard[i].frame, events[i].frame) << i;
  // At 512 a list, the 2000 events at frame 300 need at least four lists, with no frames rendered
  // between them or the later ones would be noted too late.
  EXPECT_LE(plugin.largestEventList, 512);
}

TEST(PlayEngine, PortEventsFilterAndPedalPolarity) {
  const unsigned char noteCh1[] = {0x90, 60, 100}, noteCh2[] = {0x91, 62, 100}, pedal[] = {0xB0, 64, 0},
                      clock[] = {0xF8}, program[] = {0xC0, 5}, shortNote[] = {0x90, 60};
  // Filter 0 passes each channel, and filter 2 passes status 0x91, since the status byte counts
  // channels from 0. Flipping turns the pedal's 0 into 127. The clock byte appears in no row
  // because the engine drops it.
  const struct {
    const char* name;
    int channel;
    bool flipped;
    std::vector<Heard> expected;
  } cases[] = {
      {"every channel", 0, false, {{3, 0x90, 60, 100}, {5, 0x91, 62, 100}, {7, 0xB0, 64, 0}, {9, 0xC0, 5, 0}}},
      {"channel 2 only", 2, false, {{5, 0x91, 62, 100}}},
      {"pedal flipped", 1, true, {{3, 0x90, 60, 100}, {7, 0xB0, 64, 127}, {9, 0xC0, 5, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlugin plugin;
    PlayEngine engine(&plugin.effect, 256, 48000);
    engine.setChannelFilter(c.channel);
    engine.setSustainFlipped(c.flipped);
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    // Port events belong between beginPeriod() and process(), with frames counted from the
    // period's start.
    engine.beginPeriod();
    engine.addPortEvent(3, noteCh1, 3);
    engine.addPortEvent(4, shortNote, 2);  // truncated: dropped, not read past its end
    engine.addPortEvent(5, noteCh2, 3);
    engine.addPortEvent(6, clock, 1);
    engine.addPortEvent(7, pedal, 3);
    engine.addPortEvent(9, program, 2);
    engine.process(outputs, 256);
    EXPECT_EQ(plugin.heard, c.expected);
    EXPECT_FLOAT_EQ(left[100], 100e-6f);  // what the plug-in rendered reaches the backend's buffers
    EXPECT_FLOAT_EQ(right[100], -100e-6f);
  }
}

TEST(PlayEngine, PanicAndPostedMessagesActAtTheNextPeriodsFirstFrame) {
  FakePlugin plugin;
  PlayEngine engine(&plugin.effect, 128, 48000);
  // Moves the clock to 128, so that acting at the next period can be told from acting at frame 0.
  runPeriods(engine, {128}, 128);
  engine.panic();
  ASSERT_TRUE(engine.post(0x90, 64, 80));
  runPeriods(engine, {128}, 256);
  // One posted note and 32 controller messages, as many as 16 channels with two controllers each.
  ASSERT_EQ(plugin.heard.size(), 33u);
  // The posted note comes first although panic() was called before post(), so the panic messages
  // follow it on the same frame.
  EXPECT_EQ(plugin.heard[0], (Heard{128, 0x90, 64, 80}));
  for (std::size_t i = 1; i < plugin.heard.size(); ++i) {
    EXPECT_EQ(plugin.heard[i].frame, 128);
    // The mask drops the channel and leaves the message type, here a control change.
    EXPECT_EQ(plugin.heard[i].status & 0xF0, 0xB0);
    EXPECT_TRUE(plugin.heard[i].data1 == 120 || plugin.heard[i].data1 == 123);
  }
}

TEST(PlayEngine, ProcessNeverAllocatesAndRecordsFromTheGivenFrame) {
  FakePlugin plugin;
  PlayEngine engine(&plugin.effect, 512, 48000);
  std::vector<host::TimedMidi> events;
  // One event a frame fills the first five periods with 512 scheduled events each. The port event
  // added below makes 513, so a period with more than one full list is also measured for
  // allocations.
  for (int i = 0; i < 3000; ++i) events.push_back({i, 0x90, 60, 1});
  engine.schedule(events);
  SpscRing<StereoFrame> ring(4096);
  // Frame 1000 lies 488 frames into the second period, so recording has to begin in the middle of
  // a block.
  engine.recordFrom(1000, &ring);
  std::vector<float> left(512), right(512);
  float* outputs[2] = {left.data(), right.data()};
  const unsigned char note[] = {0x90, 61, 2};
  {
    // Counts only inside this scope; the buffers, the ring and the schedule were set up before it.
    test::AllocationCounter counter;
    for (int p = 0; p < 8; ++p) {
      engine.beginPeriod();
      engine.addPortEvent(p, note, 3);
      engine.process(outputs, 512);
    }
    EXPECT_EQ(counter.count(), 0u);
  }
  StereoFrame frame{};
  ASSERT_TRUE(ring.pop(frame));
  EXPECT_FLOAT_EQ(frame.left, 1000e-6f);
  std::size_t recorded = 1;
  while (ring.pop(frame)) ++recorded;
  EXPECT_EQ(recorded, 8u * 512u - 1000u);
  // The 3096 recorded frames fit in the ring of 4096, so none may be dropped even though nothing
  // was popped during the run.
  EXPECT_EQ(engine.droppedRecordFrames(), 0);
}

TEST(PlayEngine, AFullRecordingQueueIsCountedNotWaitedFor) {
  FakePlugin plugin;
  PlayEngine engine(&plugin.effect, 512, 48000);
  SpscRing<StereoFrame> ring(100);
  engine.recordFrom(0, &ring);
  runPeriods(engine, {512}, 512);
  // Nobody pops, so the ring takes 100 of the 512 frames and the other 412 are counted. This
  // relies on the capacity being exactly what was asked, not rounded up.
  EXPECT_EQ(engine.droppedRecordFrames(), 412);
}

// A switch of instruments: from the next period the new one hears the MIDI and is faded in
// over 50 ms at equal power while the old one, hearing nothing more, fades out; then the old
// one is handed back and no longer rendered. One switch at a time.
TEST(PlayEngine, ASwitchCrossFadesTheNewInstrumentInAndHandsTheOldBack) {
  FakePlugin before, after;
  before.level = 1.0f;
  after.level = 0.25f;
  PlayEngine engine(&before.effect, 256, 48000);
  std::vector<float> left, right;
  auto play = [&](int periods) {
    float l[256], r[256];
    float* outputs[2] = {l, r};
    for (int p = 0; p < periods; ++p) {
      engine.beginPeriod();
      engine.process(outputs, 256);
      left.insert(left.end(), l, l + 256);
      right.insert(right.end(), r, r + 256);
    }
  };
  play(1);
  ASSERT_TRUE(engine.switchTo(&after.effect));
  EXPECT_TRUE(engine.switching());
  EXPECT_FALSE(engine.switchTo(&before.effect)) << "one switch at a time";
  ASSERT_TRUE(engine.post(0x90, 60, 100));
  play(12);  // 3072 frames: the 2400-frame fade and some
  EXPECT_TRUE(before.heard.empty());
  ASSERT_EQ(after.heard.size(), 1u);
  EXPECT_EQ(after.heard[0], (Heard{0, 0x90, 60, 100}));
  constexpr double kQuarterTurn = 1.5707963267948966;
  for (int at : {0, 600, 1200, 2000, 2399, 2400, 2800}) {
    const double x = std::min(1.0, at / 2400.0);
    const double expected = 0.25 * std::sin(kQuarterTurn * x) + 1.0 * std::cos(kQuarterTurn * x);
    EXPECT_NEAR(left[static_cast<std::size_t>(256 + at)], expected, 1e-5) << at;
    EXPECT_NEAR(right[static_cast<std::size_t>(256 + at)], expected, 1e-5) << at;
  }
  float largestStep = 0.0f;
  for (std::size_t i = 1; i < left.size(); ++i) largestStep = std::max(largestStep, std::fabs(left[i] - left[i - 1]));
  EXPECT_LT(largestStep, 0.002f) << "no click";
  EXPECT_EQ(before.clock, 256 + 2560) << "rendered through the fade's last period, then no more";
  EXPECT_FALSE(engine.switching());
  EXPECT_EQ(engine.takeRetiredEffect(), &before.effect);
  EXPECT_EQ(engine.takeRetiredEffect(), nullptr);
  EXPECT_TRUE(engine.switchTo(&before.effect)) << "and back again";
}

TEST(SpscRing, OneWriterOneReaderKeepEveryItemInOrder) {
  SpscRing<int> ring(64);
  constexpr int kItems = 200000;
  // A full or an empty ring hands the core over: on a loaded machine the two threads may share
  // one core, and a bare spin would hold it for whole time slices while the other waits.
  std::thread writer([&] {
    for (int i = 0; i < kItems;)
      if (ring.push(i))
        ++i;
      else
        std::this_thread::yield();
  });
  int expected = 0;
  while (expected < kItems) {
    int item = -1;
    if (ring.pop(item)) {
      ASSERT_EQ(item, expected);
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  writer.join();
}

}  // namespace
}  // namespace kv30::play
