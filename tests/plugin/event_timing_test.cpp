// Every MIDI event acts at its own sample: a performance rendered through the plug-in gives
// the same output whatever block sizes the host uses, and the same as a render that cuts its
// blocks at the events (what kv30-render does); an event's deltaFrames decides its sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plugin/entry.h"
#include "plugin/vendor_requests.h"
#include "plugin/vst2_effect.h"
#include "support/alloc_counter.h"

namespace kv30 {
namespace {

constexpr float kSampleRate = 44100.0f;

vst::VstIntPtr VSTCALL hostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*, float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

// A MIDI message at a frame of the whole render.
struct TimedEvent {
  std::int64_t frame;
  unsigned char status, data1, data2;
};

// A host's list of one block's events, with room for any count; the events stay valid while
// the list lives.
class EventList {
 public:
  void add(std::int32_t deltaFrames, unsigned char status, unsigned char data1, unsigned char data2) {
    vst::VstMidiEvent event{};
    event.type = vst::kVstMidiType;
    event.byteSize = sizeof(vst::VstMidiEvent);
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    events_.push_back(event);
  }
  bool empty() const { return events_.empty(); }
  vst::VstEvents* list() {
    storage_.assign((sizeof(vst::VstEvents) + events_.size() * sizeof(vst::VstEvent*)) / sizeof(void*) + 1, nullptr);
    auto* list = reinterpret_cast<vst::VstEvents*>(storage_.data());
    list->numEvents = static_cast<vst::VstInt32>(events_.size());
    // The pointer array runs past the two slots the header declares.
    auto** slots = reinterpret_cast<vst::VstEvent**>(reinterpret_cast<char*>(list) + offsetof(vst::VstEvents, events));
    for (std::size_t i = 0; i < events_.size(); ++i) slots[i] = reinterpret_cast<vst::VstEvent*>(&events_[i]);
    return list;
  }

 private:
  std::vector<vst::VstMidiEvent> events_;
  std::vector<void*> storage_;
};

// One resumed instance whose options live in memory only.
class Instance {
 public:
  Instance() {
    CPlugin::overrideOptionsFilePath(::testing::TempDir() + "kv30-timing-test-never-written.dat");
    effect_ = pluginMain(hostCallback);
    CPlugin::overrideOptionsFilePath("");
    dispatch(vst::effVendorSpecific, kVendorInstanceOptions, 0);  // options live in this instance only
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, kSampleRate);
    dispatch(vst::effSetBlockSize, 0, 4096);
    dispatch(vst::effMainsChanged, 0, 1);
  }
  ~Instance() { dispatch(vst::effClose); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0, void* ptr = nullptr,
                          float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }
  vst::AEffect* effect() const { return effect_; }

  void sendEvents(EventList& events) { dispatch(vst::effProcessEvents, 0, 0, events.list()); }
  // Renders one block and appends it to `left` and `right`.
  void renderBlock(int frames, std::vector<float>& left, std::vector<float>& right) {
    std::vector<float> l(static_cast<std::size_t>(frames)), r(l.size());
    float* outputs[2] = {l.data(), r.data()};
    effect_->processReplacing(effect_, nullptr, outputs, frames);
    left.insert(left.end(), l.begin(), l.end());
    right.insert(right.end(), r.begin(), r.end());
  }

 private:
  vst::AEffect* effect_ = nullptr;
};

struct Render {
  std::vector<float> left, right;
  bool operator==(const Render& other) const {
    // Bit for bit: the same floats in the same order.
    return left.size() == other.left.size() &&
           std::memcmp(left.data(), other.left.data(), left.size() * sizeof(float)) == 0 &&
           std::memcmp(right.data(), other.right.data(), right.size() * sizeof(float)) == 0;
  }
};

std::uint64_t hashOf(const Render& render) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the bytes of both channels
  for (const auto* channel : {&render.left, &render.right}) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(channel->data());
    for (std::size_t i = 0; i < channel->size() * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  }
  return hash;
}

// A host that cuts the render into blocks of the sizes `nextBlock` gives, and sends each block's
// events with their offsets in it.
Render renderWithBlocks(const std::vector<TimedEvent>& events, std::int64_t frames,
                        const std::function<int()>& nextBlock) {
  Instance instance;
  Render out;
  std::size_t next = 0;
  for (std::int64_t start = 0; start < frames;) {
    const int count = static_cast<int>(std::min<std::int64_t>(nextBlock(), frames - start));
    EventList list;
    for (; next < events.size() && events[next].frame < start + count; ++next)
      list.add(static_cast<std::int32_t>(events[next].frame - start), events[next].status, events[next].data1,
               events[next].data2);
    if (!list.empty()) instance.sendEvents(list);
    instance.renderBlock(count, out.left, out.right);
    start += count;
  }
  return out;
}

// The render kv30-render makes: a block ends at every event, and every event comes at the start
// of a block with deltaFrames 0.
Render renderCutAtEvents(const std::vector<TimedEvent>& events, std::int64_t frames) {
  Instance instance;
  Render out;
  std::size_t next = 0;
  for (std::int64_t position = 0; position < frames;) {
    EventList list;
    for (; next < events.size() && events[next].frame <= position; ++next)
      list.add(0, events[next].status, events[next].data1, events[next].data2);
    if (!list.empty()) instance.sendEvents(list);
    std::int64_t end = std::min<std::int64_t>(frames, position + 4096);
    if (next < events.size()) end = std::min(end, events[next].frame);
    instance.renderBlock(static_cast<int>(end - position), out.left, out.right);
    position = end;
  }
  return out;
}

std::int64_t at(double seconds) { return static_cast<std::int64_t>(seconds * kSampleRate); }

// Notes, a chord on one frame, a note struck and let go on the same frame, the pedal, mapped
// controllers (volume 7, tremolo switch 46, depth 1) and all-notes-off, at frames that fall
// inside blocks of every size used below.
std::vector<TimedEvent> performance() {
  std::vector<TimedEvent> events = {
      {at(0.0), 0x90, 60, 100},  {at(0.0), 0xB0, 46, 127},   {at(0.0), 0xB0, 1, 90},   {at(0.013), 0x90, 64, 80},
      {at(0.013), 0x90, 67, 70}, {at(0.013), 0x90, 72, 110}, {at(0.1), 0xB0, 64, 127}, {at(0.15), 0x80, 60, 0},
      {at(0.2), 0x90, 48, 127},  {at(0.2), 0x80, 48, 0},     {at(0.25), 0xB0, 7, 60},  {at(0.31), 0x91, 55, 64},
      {at(0.33), 0xB0, 64, 0},   {at(0.35), 0x90, 79, 30},   {at(0.4), 0xB0, 7, 127},  {at(0.45), 0xB0, 123, 0},
      {at(0.47), 0x90, 40, 100}, {at(0.5), 0xB0, 46, 0},     {at(0.52), 0x90, 52, 90}, {at(0.52), 0x80, 40, 64},
      {at(0.6), 0x90, 100, 127},
  };
  for (int i = 0; i < 12; ++i)  // a fast run, one note every 5 ms, each let go 3 ms later
    events.push_back({at(0.62 + 0.005 * i), 0x90, static_cast<unsigned char>(60 + i), 96});
  for (int i = 0; i < 12; ++i) events.push_back({at(0.623 + 0.005 * i), 0x80, static_cast<unsigned char>(60 + i), 0});
  std::stable_sort(events.begin(), events.end(),
                   [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
  return events;
}

constexpr std::int64_t kPerformanceFrames = static_cast<std::int64_t>(0.9 * kSampleRate);

std::function<int()> fixedBlocks(int frames) {
  return [frames] { return frames; };
}

std::function<int()> randomBlocks(unsigned seed) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [random] { return std::uniform_int_distribution<int>(1, 3000)(*random); };
}

TEST(EventTiming, SamePerformanceGivesTheSameOutputAtEveryBlockSize) {
  const std::vector<TimedEvent> events = performance();
  const Render reference = renderCutAtEvents(events, kPerformanceFrames);
  ASSERT_EQ(reference.left.size(), static_cast<std::size_t>(kPerformanceFrames));
  const struct {
    const char* name;
    std::function<int()> blocks;
  } hosts[] = {
      {"1", fixedBlocks(1)},
      {"7", fixedBlocks(7)},
      {"64", fixedBlocks(64)},
      {"512", fixedBlocks(512)},
      {"4096", fixedBlocks(4096)},
      {"random sizes, seed 1", randomBlocks(1)},
      {"random sizes, seed 2", randomBlocks(2)},
  };
  for (const auto& host : hosts) {
    SCOPED_TRACE(std::string("block size ") + host.name);
    const Render render = renderWithBlocks(events, kPerformanceFrames, host.blocks);
    EXPECT_EQ(hashOf(render), hashOf(reference));
    EXPECT_TRUE(render == reference);
  }
}

// Renders one 1024-frame block with the given events and the silence reference.
Render oneBlock(const std::vector<std::pair<std::int32_t, TimedEvent>>& events, int frames = 1024) {
  Instance instance;
  EventList list;
  for (const auto& [delta, e] : events) list.add(delta, e.status, e.data1, e.data2);
  if (!list.empty()) instance.sendEvents(list);
  Render out;
  instance.renderBlock(frames, out.left, out.right);
  return out;
}

std::int64_t firstDifference(const Render& a, const Render& b) {
  for (std::size_t i = 0; i < a.left.size(); ++i)
    if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) return static_cast<std::int64_t>(i);
  return -1;
}

TEST(EventTiming, NoteWithDeltaFrames700StartsAtSample700) {
  const Render silent = oneBlock({});
  const Render note = oneBlock({{700, {0, 0x90, 60, 100}}});
  EXPECT_EQ(firstDifference(silent, note), 700);
}

TEST(EventTiming, OffsetsOutsideTheBlockActAtItsNearestEnd) {
  const TimedEvent noteOn{0, 0x90, 60, 100};
  const Render silent = oneBlock({});
  EXPECT_TRUE(oneBlock({{-5, noteOn}}) == oneBlock({{0, noteOn}}));
  EXPECT_EQ(firstDifference(silent, oneBlock({{5000, noteOn}})), 1023);
  EXPECT_TRUE(oneBlock({{5000, noteOn}}) == oneBlock({{1023, noteOn}}));
}

TEST(EventTiming, EventsOnOneFrameKeepTheirOrderAcrossLists) {
  // A key struck and let go on one frame stops ringing; let go and struck, it sustains.
  const std::vector<TimedEvent> strikeThenRelease = {{300, 0x90, 60, 100}, {300, 0x80, 60, 0}};
  const std::vector<TimedEvent> releaseThenStrike = {{300, 0x80, 60, 0}, {300, 0x90, 60, 100}};
  const std::int64_t frames = 20000;
  const Render released = renderCutAtEvents(strikeThenRelease, frames);
  const Render sustained = renderCutAtEvents(releaseThenStrike, frames);
  ASSERT_FALSE(released == sustained);
  EXPECT_TRUE(renderWithBlocks(strikeThenRelease, frames, fixedBlocks(512)) == released);
  EXPECT_TRUE(renderWithBlocks(releaseThenStrike, frames, fixedBlocks(512)) == sustained);

  // Two lists for one block, the second with an earlier event: frames decide, then arrival.
  Instance instance;
  EventList late, early;
  late.add(300, 0x90, 60, 100);
  late.add(600, 0x90, 67, 100);
  early.add(300, 0x80, 60, 0);
  early.add(100, 0x90, 64, 100);
  instance.sendEvents(late);
  instance.sendEvents(early);
  Render render;
  instance.renderBlock(static_cast<int>(frames), render.left, render.right);
  const std::vector<TimedEvent> inOrder = {
      {100, 0x90, 64, 100}, {300, 0x90, 60, 100}, {300, 0x80, 60, 0}, {600, 0x90, 67, 100}};
  EXPECT_TRUE(render == renderCutAtEvents(inOrder, frames));
}

TEST(EventTiming, PastCapacityTheEarliestEventsActAtTheBlockStartAndNoneIsLost) {
  // A note struck and let go early in the block, then more harmless events (bank select,
  // ignored) than the queue holds, then a note near the block's end.
  const int fillers = BlockEventQueue::kCapacity + 50;
  const int frames = 1024;
  Instance crowded;
  EventList list;
  list.add(10, 0x90, 60, 100);
  list.add(20, 0x80, 60, 0);
  for (int i = 0; i < fillers; ++i) list.add(500, 0xB0, 0, 1);
  list.add(900, 0x90, 72, 100);
  crowded.sendEvents(list);
  Render render;
  crowded.renderBlock(frames, render.left, render.right);
  crowded.renderBlock(frames, render.left, render.right);

  // The first two events moved to the block's first sample, in their order; the last kept its.
  const std::vector<TimedEvent> expected = {{0, 0x90, 60, 100}, {0, 0x80, 60, 0}, {900, 0x90, 72, 100}};
  EXPECT_TRUE(render == renderCutAtEvents(expected, 2 * frames));
}

TEST(EventTiming, PastCapacityAnUnsortedListKeepsTimeOrder) {
  // A note-off listed before its note-on but later in time, more fillers after both than the
  // queue holds, and the note-on last in the list: the earliest events act at once in time
  // order (struck, then let go), so the note never hangs.
  const int fillers = BlockEventQueue::kCapacity + 76;
  const int frames = 1024;
  const auto crowdedRender = [&](int noteOffFrame) {
    Instance crowded;
    EventList list;
    list.add(noteOffFrame, 0x80, 60, 0);
    for (int i = 0; i < fillers; ++i) list.add(950, 0xB0, 0, 1);
    list.add(100, 0x90, 60, 100);
    crowded.sendEvents(list);
    Render render;
    for (int block = 0; block < 8; ++block) crowded.renderBlock(frames, render.left, render.right);
    return render;
  };
  const std::vector<TimedEvent> struckAndLetGo = {{0, 0x90, 60, 100}, {0, 0x80, 60, 0}};
  EXPECT_TRUE(crowdedRender(900) == renderCutAtEvents(struckAndLetGo, 8 * frames));

  // Across rounds of selection: several queues' worth, in reverse time order.
  Instance reversed;
  EventList list;
  for (int i = 3 * BlockEventQueue::kCapacity; i > 0; --i) list.add(i % 1000 + 1, 0xB0, 0, 1);
  list.add(1000, 0x80, 60, 0);
  list.add(0, 0x90, 60, 100);
  reversed.sendEvents(list);
  Render render;
  for (int block = 0; block < 8; ++block) reversed.renderBlock(frames, render.left, render.right);
  const std::vector<TimedEvent> onThenOffInTime = {{0, 0x90, 60, 100}, {1000, 0x80, 60, 0}};
  EXPECT_TRUE(render == renderCutAtEvents(onThenOffInTime, 8 * frames));
}

TEST(EventTiming, BlocksWithAndWithoutEventsAllocateNothing) {
  Instance instance;
  EventList list;
  for (int i = 0; i < 200; ++i) list.add(i * 5, static_cast<unsigned char>(i % 2 ? 0x80 : 0x90), 60, 100);
  vst::VstEvents* events = list.list();
  std::vector<float> left(1024), right(1024);
  float* outputs[2] = {left.data(), right.data()};
  vst::AEffect* effect = instance.effect();
  std::size_t allocations = 0;
  {
    const test::AllocationCounter counter;
    for (int block = 0; block < 4; ++block) {
      effect->dispatcher(effect, vst::effProcessEvents, 0, 0, events, 0.0f);
      effect->processReplacing(effect, nullptr, outputs, 1024);
      effect->processReplacing(effect, nullptr, outputs, 1024);
    }
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace kv30
