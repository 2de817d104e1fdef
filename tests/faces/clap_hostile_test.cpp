// The CLAP face against a host that breaks its word: state streams that answer more than was
// asked, fail half-way or never end; events that declare fewer bytes than their type needs;
// missing output buffers; calls made out of order.
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/parameters.h"
#include "faces/hostile_instances.h"
#include "plugin/instance.h"
#include "plugin/vendor_requests.h"

namespace kv30::faces {
namespace {

clap_event_note_t note(uint32_t time, uint16_t type, int key) {
  clap_event_note_t e{};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
  e.note_id = -1;
  e.key = static_cast<int16_t>(key);
  e.velocity = 0.8;
  return e;
}

float peak(const std::vector<float>& samples) {
  float most = 0.0f;
  for (float x : samples) most = std::max(most, std::abs(x));
  return most;
}

// A state that differs from the defaults in a parameter and an option.
const std::string kChangedState = "Piano Volume=0.125\nTuning=2\n";

// A stream that breaks its word at its `n`th read (counted from 0); until then it hands out
// `text` honestly (a chunk at most as large as asked).
struct LyingReader {
  enum class Lie { MoreThanAsked, Fails, NeverEnds, OneByteAtATime };
  Lie lie;
  std::string text;
  int breakAt = 0;
  int reads = 0;
  std::size_t at = 0;
  clap_istream_t stream{this, [](const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                          auto* self = static_cast<LyingReader*>(s->ctx);
                          const int read = self->reads++;
                          if (self->lie == Lie::NeverEnds) {  // a valid line, for ever
                            const char line[] = "Tuning=2\n";
                            const std::size_t n = std::min<std::size_t>(size, sizeof line - 1);
                            std::memcpy(data, line, n);
                            return static_cast<int64_t>(n);
                          }
                          if (self->lie == Lie::OneByteAtATime) size = std::min<uint64_t>(size, 1);
                          const std::size_t n = std::min<std::size_t>(size, self->text.size() - self->at);
                          std::memcpy(data, self->text.data() + self->at, n);
                          self->at += n;
                          if (read == self->breakAt && self->lie == Lie::Fails) return -1;
                          if (read == self->breakAt && self->lie == Lie::MoreThanAsked)
                            return static_cast<int64_t>(size) + 4096;
                          return static_cast<int64_t>(n);
                        }};
};

TEST(ClapHostileState, StreamsThatBreakTheirWordLoadNothing) {
  // A text longer than one read, so the lie can come after an honest chunk.
  std::string longText = kChangedState;
  while (longText.size() < 3000) longText += "Unknown Key=1\n";
  const struct {
    const char* what;
    LyingReader::Lie lie;
    std::string text;
    int breakAt;
    bool loads;
  } cases[] = {
      {"more than asked at once", LyingReader::Lie::MoreThanAsked, kChangedState, 0, false},
      {"more than asked later", LyingReader::Lie::MoreThanAsked, longText, 1, false},
      {"fails at once", LyingReader::Lie::Fails, kChangedState, 0, false},
      {"fails after a chunk", LyingReader::Lie::Fails, longText, 1, false},
      {"never ends", LyingReader::Lie::NeverEnds, "", 0, false},
      {"one byte at a time (honest)", LyingReader::Lie::OneByteAtATime, kChangedState, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClapTestInstance instance;
    const std::string before = instance.saved();
    ASSERT_FALSE(before.empty());
    LyingReader reader{c.lie, c.text, c.breakAt};
    EXPECT_EQ(instance.state()->load(instance.get(), &reader.stream), c.loads);
    if (c.loads) {
      EXPECT_NE(instance.saved().find("Piano Volume=0.125\n"), std::string::npos);
      EXPECT_NE(instance.saved().find("Tuning=2\n"), std::string::npos);
    } else {
      EXPECT_EQ(instance.saved(), before) << "nothing of a refused stream is loaded";
    }
  }
}

// A state text larger than any the instance writes is refused whole, however honestly it
// arrives.
TEST(ClapHostileState, ATextBeyondTheLargestStateIsRefused) {
  ClapTestInstance instance;
  const std::string before = instance.saved();
  std::string huge = kChangedState;
  huge.resize(PluginInstance::kMaxStateBytes + 1, '\n');
  EXPECT_FALSE(instance.load(huge));
  EXPECT_EQ(instance.saved(), before);
  huge.resize(PluginInstance::kMaxStateBytes);  // exactly the largest: loads
  EXPECT_TRUE(instance.load(huge));
  EXPECT_NE(instance.saved(), before);
}

TEST(ClapHostileState, SaveFailsOnStreamsThatBreakTheirWord) {
  struct Writer {
    std::function<int64_t(uint64_t)> answer;  // what write returns when asked for that many
    std::string text;
    clap_ostream_t stream{this, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                            auto* self = static_cast<Writer*>(s->ctx);
                            const int64_t n = self->answer(size);
                            if (n > 0) self->text.append(static_cast<const char*>(data), std::min<uint64_t>(n, size));
                            return n;
                          }};
  };
  const struct {
    const char* what;
    std::function<int64_t(uint64_t)> answer;
    bool saves;
  } cases[] = {
      {"more than asked", [](uint64_t size) { return static_cast<int64_t>(size) + 1; }, false},
      {"fails", [](uint64_t) { return int64_t{-1}; }, false},
      {"takes nothing, for ever", [](uint64_t) { return int64_t{0}; }, false},
      {"one byte at a time (honest)", [](uint64_t) { return int64_t{1}; }, true},
  };
  ClapTestInstance instance;
  const std::string honest = instance.saved();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Writer writer{c.answer, {}};
    EXPECT_EQ(instance.state()->save(instance.get(), &writer.stream), c.saves);
    if (c.saves) {
      EXPECT_EQ(writer.text, honest);
    }
  }
}

TEST(ClapHostileState, NoStreamOrNoFunctionIsRefused) {
  ClapTestInstance instance;
  EXPECT_FALSE(instance.state()->load(instance.get(), nullptr));
  EXPECT_FALSE(instance.state()->save(instance.get(), nullptr));
  const clap_istream_t noRead{nullptr, nullptr};
  const clap_ostream_t noWrite{nullptr, nullptr};
  EXPECT_FALSE(instance.state()->load(instance.get(), &noRead));
  EXPECT_FALSE(instance.state()->save(instance.get(), &noWrite));
}

// An event declaring fewer bytes than its type needs is passed over, whatever lies in the
// bytes after it: here a note-on is played first, then a short event of each type whose
// missing bytes (the ones after its declared end) would, if read, change the sound.
TEST(ClapHostileEvents, EventsShorterThanTheirTypeArePassedOver) {
  const clap_event_note_t played = note(0, CLAP_EVENT_NOTE_ON, 60);
  ClapTestInstance reference;
  const std::vector<float> expected = reference.render(4096, {&played.header});
  ASSERT_GT(peak(expected), 0.01f);

  clap_event_note_t noteOn = note(100, CLAP_EVENT_NOTE_ON, 72);
  clap_event_note_t noteOff = note(100, CLAP_EVENT_NOTE_OFF, 60);
  clap_event_note_t choke = note(100, CLAP_EVENT_NOTE_CHOKE, 60);
  clap_event_midi_t midi{{sizeof midi, 100, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0}, 0, {0x80, 60, 0}};
  clap_event_param_value_t value{};
  value.header = {sizeof value, 100, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  value.param_id = kPianoVolume;
  value.value = 0.0;
  clap_event_header_t* const shortened[] = {&noteOn.header, &noteOff.header, &choke.header, &midi.header,
                                            &value.header};
  for (clap_event_header_t* event : shortened) {
    const uint32_t full = event->size;
    for (const uint32_t declared : {uint32_t{sizeof(clap_event_header_t)}, full - 1, uint32_t{0}}) {
      SCOPED_TRACE(testing::Message() << "type " << event->type << ", " << declared << " bytes declared");
      event->size = declared;
      ClapTestInstance instance;
      EXPECT_EQ(instance.render(4096, {&played.header, event}), expected);
      event->size = full;
    }
  }
  // A list that hands out a null event goes on with the next.
  ClapTestInstance withNull;
  EXPECT_EQ(withNull.render(4096, {&played.header, nullptr}), expected);
}

TEST(ClapHostileEvents, FlushPassesOverShortAndMissingEvents) {
  ClapTestInstance instance;
  clap_event_param_value_t value{};
  value.header = {sizeof(clap_event_header_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  value.param_id = kPianoVolume;
  value.value = 0.0;
  ClapTestInstance::Events list{{&value.header, nullptr}};
  double before = -1.0;
  instance.params()->get_value(instance.get(), kPianoVolume, &before);
  instance.params()->flush(instance.get(), &list.in, nullptr);
  double after = -1.0;
  instance.params()->get_value(instance.get(), kPianoVolume, &after);
  EXPECT_EQ(after, before);
}

// Outputs the instance cannot write into: the call fails (the host discards the block) and
// nothing is written anywhere; the instance plays on at the next good call.
TEST(ClapHostileProcess, MissingOutputsFailTheCallWithoutACrash) {
  std::vector<float> left(512, 7.0f), right(512, 7.0f);
  float* both[2] = {left.data(), right.data()};
  float* leftOnly[2] = {left.data(), nullptr};
  float* rightOnly[2] = {nullptr, right.data()};
  const struct {
    const char* what;
    float** channels;
    uint32_t channelCount;
    uint32_t outputCount;
    bool noOutputs;
  } cases[] = {
      {"no output port", both, 2, 0, false},
      {"a port count but no ports", both, 2, 1, true},
      {"no channel pointers", nullptr, 2, 1, false},
      {"one channel", both, 1, 1, false},
      {"no channels", both, 0, 1, false},
      {"the right channel missing", leftOnly, 2, 1, false},
      {"the left channel missing", rightOnly, 2, 1, false},
  };
  const clap_event_note_t played = note(0, CLAP_EVENT_NOTE_ON, 60);
  ClapTestInstance::Events events{{&played.header}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClapTestInstance instance;
    clap_audio_buffer_t output{c.channels, nullptr, c.channelCount, 0, 0};
    clap_process_t process{};
    process.frames_count = 512;
    process.audio_outputs = c.noOutputs ? nullptr : &output;
    process.audio_outputs_count = c.outputCount;
    process.in_events = &events.in;
    EXPECT_EQ(instance.get()->process(instance.get(), &process), CLAP_PROCESS_ERROR);
    EXPECT_EQ(std::count(left.begin(), left.end(), 7.0f), 512);
    EXPECT_EQ(std::count(right.begin(), right.end(), 7.0f), 512);
    EXPECT_GT(peak(instance.render(2048, {&played.header})), 0.01f);
  }
  ClapTestInstance instance;
  EXPECT_EQ(instance.get()->process(instance.get(), nullptr), CLAP_PROCESS_ERROR);
}

// Calls the format allows only in another state are answered as refused (false, an error or
// nothing done), never carried out half-way or crashed.
TEST(ClapHostileLifecycle, CallsOutOfOrderAreRefused) {
  using Start = ClapTestInstance::Start;
  {
    SCOPED_TRACE("before init");
    ClapTestInstance instance(Start::Created);
    const clap_plugin_t* p = instance.get();
    EXPECT_FALSE(p->activate(p, 48000.0, 1, 512));
    EXPECT_FALSE(p->start_processing(p));
    p->stop_processing(p);
    p->reset(p);
    p->deactivate(p);
    double value = 0.0;
    EXPECT_FALSE(instance.params()->get_value(p, kPianoVolume, &value));
    ClapTestInstance::Events none;
    instance.params()->flush(p, &none.in, nullptr);
    EXPECT_EQ(instance.saved(), "");
    EXPECT_FALSE(instance.load(kChangedState));
    const auto* gui = static_cast<const clap_plugin_gui_t*>(instance.extension(CLAP_EXT_GUI));
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(gui->get_size(p, &width, &height));
    EXPECT_FALSE(gui->create(p, CLAP_WINDOW_API_X11, false));
    const auto* pictures = static_cast<const EditorPicturesExtension*>(instance.extension(kEditorPicturesExtension));
    EXPECT_EQ(pictures->openOffscreen(p), 0);
    EXPECT_TRUE(instance.render(64).empty());
  }
  {
    SCOPED_TRACE("initialised, not active");
    ClapTestInstance instance(Start::Initialised);
    const clap_plugin_t* p = instance.get();
    EXPECT_FALSE(p->init(p)) << "a second init";
    EXPECT_FALSE(p->start_processing(p));
    p->stop_processing(p);
    p->reset(p);
    p->deactivate(p);
    EXPECT_TRUE(instance.render(64).empty());
    EXPECT_TRUE(instance.load(kChangedState)) << "state is for any time on the main thread";
  }
  {
    SCOPED_TRACE("active, not processing");
    ClapTestInstance instance(Start::Initialised);
    const clap_plugin_t* p = instance.get();
    ASSERT_TRUE(p->activate(p, 48000.0, 1, 512));
    EXPECT_FALSE(p->activate(p, 44100.0, 1, 512)) << "activated twice";
    EXPECT_TRUE(instance.render(64).empty());
    p->stop_processing(p);
    EXPECT_TRUE(instance.render(64).empty());
    ASSERT_TRUE(p->start_processing(p));
    EXPECT_FALSE(p->start_processing(p)) << "started twice";
    EXPECT_EQ(instance.render(64).size(), 64u);
    p->deactivate(p);  // while processing: it stops first
    EXPECT_TRUE(instance.render(64).empty());
    ASSERT_TRUE(p->activate(p, 48000.0, 1, 512));
    ASSERT_TRUE(p->start_processing(p));
    EXPECT_EQ(instance.render(64).size(), 64u);
  }
  {
    SCOPED_TRACE("activation the format rules out");
    ClapTestInstance instance(Start::Initialised);
    const clap_plugin_t* p = instance.get();
    EXPECT_FALSE(p->activate(p, 0.0, 1, 512));
    EXPECT_FALSE(p->activate(p, -48000.0, 1, 512));
    EXPECT_FALSE(p->activate(p, std::nan(""), 1, 512));
    EXPECT_FALSE(p->activate(p, 48000.0, 1, 0));
    EXPECT_FALSE(p->activate(p, 48000.0, 600, 512));
    EXPECT_FALSE(p->start_processing(p)) << "none of them activated it";
  }
}

}  // namespace
}  // namespace kv30::faces
