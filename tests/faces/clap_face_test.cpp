// The CLAP module's contract, through a small host of our own: the factory of the instrument
// rows, parameters from the parameter rows (values, texts, flush), ports, latency, state, both
// note dialects, chokes and note expressions, and events at their own sample inside one block.
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/parameters.h"
#include "plugin/face_ids.h"
#include "plugin/instance.h"
#include "plugin/vendor_requests.h"
#include "support/bare_clap_host.h"

namespace kv30::faces {
namespace {

// The module is loaded at the first call and the pointer kept for the whole run, so every test
// works with the same module, initialised once. Answers null when the file can't be loaded or has
// no clap_entry symbol.
const clap_plugin_entry_t* entry() {
  static const clap_plugin_entry_t* loaded = [] {
    // RTLD_NOW resolves every function at load, so a missing one shows here as a null handle and
    // not in the middle of a later call. RTLD_LOCAL keeps the module's symbols from resolving
    // those of libraries loaded after it.
    void* handle = dlopen(KV30_CLAP_FILE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    auto* found = handle != nullptr ? static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry")) : nullptr;
    // CLAP wants init before any other call to the entry, so it belongs here, ahead of the first
    // get_factory.
    if (found != nullptr) found->init(KV30_CLAP_FILE);
    return found;
  }();
  return loaded;
}

// Dereferences entry() unchecked, so a test that wants a readable failure for a missing module
// must assert entry() first, as FactoryOffersEveryInstrumentRow does.
const clap_plugin_factory_t* factory() {
  return static_cast<const clap_plugin_factory_t*>(entry()->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// Each created plugin is handed this object's address, so it must outlive them all; hence a
// constant at namespace scope.
const clap_host_t kHost = test::bareClapHost("kv30 tests");

union Event {
  clap_event_header_t header;
  clap_event_note_t note;
  clap_event_note_expression_t expression;
  clap_event_midi_t midi;
  clap_event_param_value_t value;
};

// Serves note-on, note-off and, through chokeEvent, chokes. Velocity is CLAP's 0 to 1, not MIDI's
// 0 to 127. A note id of -1 means that none was given; callers that match by id overwrite it.
// `key` isn't range-checked, which lets a test send key 300.
Event noteEvent(uint32_t time, uint16_t type, int key, double velocity) {
  Event e{};
  e.note.header = {sizeof(clap_event_note_t), time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
  e.note.note_id = -1;
  e.note.port_index = 0;
  e.note.channel = 0;
  e.note.key = static_cast<int16_t>(key);
  e.note.velocity = velocity;
  return e;
}
// Key and note id each narrow the match, and -1 leaves that one open: (60, -1) means key 60 under
// any id, (-1, 5) the note with id 5 on any key.
Event chokeEvent(uint32_t time, int key, int32_t noteId) {
  Event e = noteEvent(time, CLAP_EVENT_NOTE_CHOKE, key, 0.0);
  e.note.note_id = noteId;
  return e;
}
// Id and value go in as given, so a test can send an unknown kind or a NaN.
Event expressionEvent(uint32_t time, clap_note_expression id, int key, double value) {
  Event e{};
  e.expression.header = {sizeof(clap_event_note_expression_t), time, CLAP_CORE_EVENT_SPACE_ID,
                         CLAP_EVENT_NOTE_EXPRESSION, 0};
  e.expression.expression_id = id;
  e.expression.note_id = -1;
  e.expression.port_index = 0;
  e.expression.channel = 0;
  e.expression.key = static_cast<int16_t>(key);
  e.expression.value = value;
  return e;
}
Event midiEvent(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) {
  Event e{};
  e.midi.header = {sizeof(clap_event_midi_t), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
  e.midi.data[0] = status;
  e.midi.data[1] = data1;
  e.midi.data[2] = data2;
  return e;
}
// With -1 for note, port, channel and key, the change is addressed to the whole instrument and not
// to one voice. `value` is on the parameter's plain scale, which is 0 to 1 for all parameters
// here.
Event valueEvent(uint32_t time, clap_id id, double value) {
  Event e{};
  e.value.header = {sizeof(clap_event_param_value_t), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.value.param_id = id;
  e.value.note_id = -1;
  e.value.port_index = -1;
  e.value.channel = -1;
  e.value.key = -1;
  e.value.value = value;
  return e;
}

// An input list as the plugin sees it, backed by the vector. `in` keeps the address of this very
// object, so don't copy or move an EventList: the copy's callbacks would still read the first one.
// The events must already be in time order, since nothing here sorts them.
struct EventList {
  std::vector<Event> events;
  clap_input_events_t in{this,
                         [](const clap_input_events_t* l) {
                           return static_cast<uint32_t>(static_cast<const EventList*>(l->ctx)->events.size());
                         },
                         [](const clap_input_events_t* l, uint32_t i) {
                           // The pointer leads into the vector, so `events` must not change while
                           // the plugin may still be reading the list.
                           return &static_cast<const EventList*>(l->ctx)->events[i].header;
                         }};
};

// One instance of the first instrument, created, initialised and (with `activate`) running.
class Plugin {
 public:
  // Pass false to stay inactive, for a test that sets values or loads a state first and then, if
  // it renders, calls start() itself.
  explicit Plugin(bool activate = true) {
    plugin_ = factory()->create_plugin(factory(), &kHost, factory()->get_plugin_descriptor(factory(), 0)->id);
    EXPECT_TRUE(plugin_ != nullptr && plugin_->init(plugin_));
    // Options in this instance only: no options file is read into the renders or written.
    const auto* options = static_cast<const InstanceOptionsExtension*>(extension(kInstanceOptionsExtension));
    EXPECT_NE(options, nullptr);
    // The extension is given the row's id plus one as the option's number. The defaults go in
    // before start(), so the first rendered block already uses them.
    for (const OptionInfo& row : kOptions) options->set(plugin_, static_cast<int>(row.id) + 1, row.defaultValue);
    if (activate) start();
  }
  // Undoes the calls in reverse order, as CLAP demands: processing stops before deactivation, and
  // deactivation comes before destroy. A plugin that was never started skips straight to destroy.
  ~Plugin() {
    if (active_) {
      plugin_->stop_processing(plugin_);
      plugin_->deactivate(plugin_);
    }
    plugin_->destroy(plugin_);
  }
  // The last argument of activate is the largest block allowed, so one render() call may ask for
  // at most 8192 frames; the longest here is 6000. If activation fails, ASSERT_TRUE leaves before
  // active_ is set and the destructor won't stop what never started.
  void start() {
    ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 8192));
    plugin_->start_processing(plugin_);
    active_ = true;
  }
  const void* extension(const char* id) const { return plugin_->get_extension(plugin_, id); }
  const clap_plugin_params_t* params() const {
    return static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
  }
  const clap_plugin_t* get() const { return plugin_; }

  // Renders `frames` in one process call with `events` (in time order); left and right
  // interleaved.
  std::vector<float> render(int frames, const std::vector<Event>& events) {
    // The list gets its own copy of the events and lives until process returns.
    EventList list{events};
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    float* channels[2] = {left.data(), right.data()};
    clap_audio_buffer_t output{channels, nullptr, 2, 0, 0};
    // Events the plugin sends out are accepted and dropped.
    const clap_output_events_t out{nullptr,
                                   [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
    // Everything not set below stays zero: there is no audio input, and the null transport tells
    // the plugin that the host runs freely.
    clap_process_t process{};
    process.frames_count = static_cast<uint32_t>(frames);
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = &list.in;
    process.out_events = &out;
    // CONTINUE is expected of every block, even one without a note such as the 64 frames of the
    // flush test.
    EXPECT_EQ(plugin_->process(plugin_, &process), CLAP_PROCESS_CONTINUE);
    // Frame n lands at 2n and 2n + 1, so halving an index gives its frame again; the choke test
    // relies on this.
    std::vector<float> samples;
    for (int n = 0; n < frames; ++n) {
      samples.push_back(left[static_cast<std::size_t>(n)]);
      samples.push_back(right[static_cast<std::size_t>(n)]);
    }
    return samples;
  }

 private:
  const clap_plugin_t* plugin_ = nullptr;
  bool active_ = false;
};

TEST(ClapFace, FactoryOffersEveryInstrumentRow) {
  ASSERT_NE(entry(), nullptr);
  ASSERT_EQ(factory()->get_plugin_count(factory()), kInstruments.size());
  for (std::size_t i = 0; i < kInstruments.size(); ++i) {
    const clap_plugin_descriptor_t* d = factory()->get_plugin_descriptor(factory(), static_cast<uint32_t>(i));
    EXPECT_EQ(d->id, kFaceIdBase + faceId(kInstruments[i]));
    EXPECT_STREQ(d->name, kInstruments[i].displayName);
    EXPECT_STREQ(d->features[0], CLAP_PLUGIN_FEATURE_INSTRUMENT);
  }
  // An unknown plugin id, like an unknown factory id, must answer null and not fall back to the
  // first row.
  EXPECT_EQ(factory()->create_plugin(factory(), &kHost, "com.korvel.nothing"), nullptr);
  EXPECT_EQ(entry()->get_factory("clap.no-such-factory"), nullptr);
}

TEST(ClapFace, ParametersComeFromTheRows) {
  Plugin plugin;
  ASSERT_EQ(plugin.params()->count(plugin.get()), static_cast<uint32_t>(kNumParams));
  for (int i = 0; i < kNumParams; ++i) {
    clap_param_info_t info{};
    ASSERT_TRUE(plugin.params()->get_info(plugin.get(), static_cast<uint32_t>(i), &info));
    const ParameterInfo& row = parameterInfo(i);
    // Index and id are the same number, which is why the other tests can use the parameter
    // constants directly as ids.
    EXPECT_EQ(info.id, static_cast<clap_id>(i));
    EXPECT_STREQ(info.name, row.name);
    EXPECT_EQ(info.min_value, 0.0);
    EXPECT_EQ(info.max_value, 1.0);
    // The row's float is widened before the exact comparison: a default of 0.7f becomes about
    // 0.69999999 as a double and would not equal 0.7.
    EXPECT_EQ(info.default_value, static_cast<double>(row.defaultValue));
    EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, row.toggle) << row.name;
    EXPECT_NE(info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
    // Starts outside the range, so a get_value that answers true without writing anything is
    // caught.
    double value = -1.0;
    ASSERT_TRUE(plugin.params()->get_value(plugin.get(), info.id, &value));
    EXPECT_EQ(value, static_cast<double>(row.defaultValue));
  }
  // The first index past the end must be refused before the null info is touched.
  EXPECT_FALSE(plugin.params()->get_info(plugin.get(), kNumParams, nullptr));
}

TEST(ClapFace, ValueTextsFollowTheEditorsReadouts) {
  Plugin plugin;
  struct Row {
    int index;
    double value;
    const char* text;
  };
  // Each row is tried both ways: value to text, then that text back to the value. The two ends of
  // a scale are among them, so "-inf dB" must read back as 0.0.
  const Row rows[] = {{kPianoVolume, 0.5, "0.0 dB"},   {kPianoVolume, 0.0, "-inf dB"}, {kEqBass, 1.0, "+1.6 dB"},
                      {kTremoloSpeed, 0.5, "3.10 Hz"}, {kTremoloOnOff, 1.0, "On"},     {kTremoloOnOff, 0.0, "Off"},
                      {kModelRelease, 1.0, "1.39 s"},  {kReverbTone, 0.25, "25.0 %"}};
  for (const Row& row : rows) {
    char text[64] = {};
    ASSERT_TRUE(
        plugin.params()->value_to_text(plugin.get(), static_cast<clap_id>(row.index), row.value, text, sizeof text));
    EXPECT_STREQ(text, row.text);
    double back = -1.0;
    ASSERT_TRUE(plugin.params()->text_to_value(plugin.get(), static_cast<clap_id>(row.index), text, &back));
    EXPECT_NEAR(back, row.value, 1e-3) << row.text;  // the text is rounded
  }
  double value = 0.0;
  // Text that is no number must be refused, and below so must an index past the end, before the
  // null buffer of size 0 is written.
  EXPECT_FALSE(plugin.params()->text_to_value(plugin.get(), kPianoVolume, "loud", &value));
  EXPECT_FALSE(plugin.params()->value_to_text(plugin.get(), kNumParams, 0.5, nullptr, 0));
}

TEST(ClapFace, PortsAndLatency) {
  Plugin plugin;
  const auto* notes = static_cast<const clap_plugin_note_ports_t*>(plugin.extension(CLAP_EXT_NOTE_PORTS));
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->count(plugin.get(), true), 1u);
  EXPECT_EQ(notes->count(plugin.get(), false), 0u);
  clap_note_port_info_t note{};
  ASSERT_TRUE(notes->get(plugin.get(), 0, true, &note));
  // Compared whole, not bit by bit, so announcing a further dialect fails here too.
  EXPECT_EQ(note.supported_dialects, static_cast<uint32_t>(CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));
  const auto* audio = static_cast<const clap_plugin_audio_ports_t*>(plugin.extension(CLAP_EXT_AUDIO_PORTS));
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->count(plugin.get(), true), 0u);
  ASSERT_EQ(audio->count(plugin.get(), false), 1u);
  clap_audio_port_info_t port{};
  ASSERT_TRUE(audio->get(plugin.get(), 0, false, &port));
  EXPECT_EQ(port.channel_count, 2u);
  EXPECT_STREQ(port.port_type, CLAP_PORT_STEREO);
  const auto* latency = static_cast<const clap_plugin_latency_t*>(plugin.extension(CLAP_EXT_LATENCY));
  ASSERT_NE(latency, nullptr);
  EXPECT_EQ(latency->get(plugin.get()), 0u);
}

// The CLAP dialect's notes sound as the same MIDI notes (velocity 100/127 either way).
TEST(ClapFace, NoteDialectsSoundAlike) {
  // Two fresh instances, because sound still ringing from one performance would spoil the exact
  // comparison with the other.
  Plugin clapNotes;
  Plugin midiNotes;
  const double velocity = 100.0 / 127.0;
  const auto a = clapNotes.render(
      6000, {noteEvent(10, CLAP_EVENT_NOTE_ON, 60, velocity), noteEvent(2000, CLAP_EVENT_NOTE_ON, 64, velocity),
             noteEvent(4000, CLAP_EVENT_NOTE_OFF, 60, 0.5)});
  // The velocities are the same notes in MIDI's numbers: 100/127 becomes 100, and the release
  // velocity 0.5 gives 63.5, rounded to 64.
  const auto b = midiNotes.render(
      6000, {midiEvent(10, 0x90, 60, 100), midiEvent(2000, 0x90, 64, 100), midiEvent(4000, 0x80, 60, 64)});
  EXPECT_EQ(a, b);
  // Two silent renders would be equal as well, so the notes must also be audible.
  float peak = 0.0f;
  for (float x : a) peak = std::max(peak, std::abs(x));
  EXPECT_GT(peak, 0.01f);
}

// A choke ends the keys it names at its sample as a note-off does (the fastest end of one key),
// matched by key and note id (-1 for any); with neither named it is all sound off.
TEST(ClapFace, ChokeEndsTheKeysItNamesAtItsSample) {
  const double velocity = 100.0 / 127.0;
  const auto notes = [&](int32_t firstId, int32_t secondId) {
    Event first = noteEvent(10, CLAP_EVENT_NOTE_ON, 60, velocity);
    Event second = noteEvent(20, CLAP_EVENT_NOTE_ON, 67, velocity);
    first.note.note_id = firstId;
    second.note.note_id = secondId;
    return std::vector<Event>{first, second};
  };
  // A new instance for every render: all start from the same state, so any difference comes from
  // the events alone.
  const auto render = [&](std::vector<Event> events) {
    Plugin plugin;
    return plugin.render(6000, events);
  };
  // Appends without sorting, which keeps time order because the additions come at 3000, after the
  // notes at 10 and 20.
  const auto with = [](std::vector<Event> events, std::initializer_list<Event> more) {
    events.insert(events.end(), more);
    return events;
  };
  // Key 60 carries note id 5 and key 67 id 6; the cases below choose their matches by these
  // numbers.
  const std::vector<Event> played = notes(5, 6);
  const auto untouched = render(played);
  // Each choke is paired with plain MIDI that must give the identical render. An empty `same`
  // means that the choke matches nothing and the notes play on: key 60 with id 9 fails because
  // that note's id is 5. Controller 120 is MIDI's all sound off.
  const struct {
    const char* what;
    Event choke;
    std::vector<Event> same;  // the events that sound the same in place of the choke
  } cases[] = {
      {"by key", chokeEvent(3000, 60, -1), {midiEvent(3000, 0x80, 60, 0)}},
      {"by key and its note id", chokeEvent(3000, 67, 6), {midiEvent(3000, 0x80, 67, 0)}},
      {"by note id alone", chokeEvent(3000, -1, 5), {midiEvent(3000, 0x80, 60, 0)}},
      {"every key", chokeEvent(3000, -1, -1), {midiEvent(3000, 0xB0, 120, 0)}},
      {"another note id", chokeEvent(3000, 60, 9), {}},
      {"a key not playing", chokeEvent(3000, 72, -1), {midiEvent(3000, 0x80, 72, 0)}},
      {"a key outside the range", chokeEvent(3000, 300, -1), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto choked = render(with(played, {c.choke}));
    std::vector<Event> same = played;
    same.insert(same.end(), c.same.begin(), c.same.end());
    EXPECT_EQ(choked, render(same));
    // The index of the first sample that differs from the unchoked render. If none differs it is
    // 12000, that is frame 6000, and the upper bound below fails.
    const auto first = std::mismatch(untouched.begin(), untouched.end(), choked.begin()).first - untouched.begin();
    // Only cases that end a sounding key are timed. Those with an empty `same` and the one for key
    // 72, which isn't playing, have no change to find. All sound off passes the condition, as its
    // data1 is 120.
    if (!c.same.empty() && c.same[0].midi.data[1] != 72) {
      EXPECT_GE(first / 2, 3000) << "nothing changes before the choke's sample";
      EXPECT_LT(first / 2, 3500) << "the keys end soon after it";
    }
  }
}

// The instrument has no per-note expression: every kind of expression, even a value out of any
// range, leaves the sound as it was.
TEST(ClapFace, NoteExpressionsArePassedOver) {
  const double velocity = 90.0 / 127.0;
  const std::vector<Event> played = {noteEvent(0, CLAP_EVENT_NOTE_ON, 64, velocity)};
  Plugin plain;
  const auto expected = plain.render(4000, played);
  std::vector<Event> expressed = played;
  uint32_t time = 100;
  const int kinds[] = {CLAP_NOTE_EXPRESSION_VOLUME,     CLAP_NOTE_EXPRESSION_PAN,
                       CLAP_NOTE_EXPRESSION_TUNING,     CLAP_NOTE_EXPRESSION_VIBRATO,
                       CLAP_NOTE_EXPRESSION_EXPRESSION, CLAP_NOTE_EXPRESSION_BRIGHTNESS,
                       CLAP_NOTE_EXPRESSION_PRESSURE,   99};
  // Eight kinds with four values make 32 events, 10 frames apart from 110 to 420, all while the
  // note sounds and in the order the list needs. A NaN that reached the output would fail the
  // comparison, since NaN never equals itself.
  for (int id : kinds)
    for (double value : {0.0, 4.0, -120.0, std::nan("")})
      expressed.push_back(expressionEvent(time += 10, id, 64, value));
  Plugin withExpressions;
  EXPECT_EQ(withExpressions.render(4000, expressed), expected);
}

// Events inside one block act at their own sample: one call with a note and a value change in
// the middle equals the same performance cut into calls at those samples.
TEST(ClapFace, EveryEventActsAtItsSample) {
  Plugin whole;
  Plugin cut;
  const auto a = whole.render(
      4096, {midiEvent(0, 0x90, 57, 90), valueEvent(1111, kPianoVolume, 0.9), midiEvent(3001, 0x90, 69, 120)});
  // The calls last 1111, 1890 and 1095 frames, 4096 together, all on one instance so that the note
  // rings on across the cuts. Times count from the start of each call, hence 0 for what was 1111
  // and 3001. Both are odd, so rounding event times to an even step would show.
  auto b = cut.render(1111, {midiEvent(0, 0x90, 57, 90)});
  const auto b2 = cut.render(3001 - 1111, {valueEvent(0, kPianoVolume, 0.9)});
  const auto b3 = cut.render(4096 - 3001, {midiEvent(0, 0x90, 69, 120)});
  b.insert(b.end(), b2.begin(), b2.end());
  b.insert(b.end(), b3.begin(), b3.end());
  EXPECT_EQ(a, b);
  // A change at another sample sounds different: the test would see a misplaced event.
  Plugin moved;
  EXPECT_NE(moved.render(4096, {midiEvent(0, 0x90, 57, 90), valueEvent(1500, kPianoVolume, 0.9),
                                midiEvent(3001, 0x90, 69, 120)}),
            a);
}

// flush outside process: values set before the first activation and while running both hold.
TEST(ClapFace, FlushSetsValuesBeforeAndWhileRunning) {
  // The inactive case starts the plugin after the flush, so activation must not put the defaults
  // back.
  for (bool activeFirst : {false, true}) {
    Plugin plugin(activeFirst);
    EventList list{{valueEvent(0, kReverbLevel, 0.0), valueEvent(0, kTremoloOnOff, 1.0)}};
    plugin.params()->flush(plugin.get(), &list.in, nullptr);
    if (!activeFirst) plugin.start();
    // A short block runs between flush and reading, so the values must also survive a process
    // call.
    plugin.render(64, {});
    double value = -1.0;
    plugin.params()->get_value(plugin.get(), kReverbLevel, &value);
    EXPECT_EQ(value, 0.0) << activeFirst;
    plugin.params()->get_value(plugin.get(), kTremoloOnOff, &value);
    EXPECT_EQ(value, 1.0) << activeFirst;
  }
}

// The stream behind both directions: saving appends to `bytes`, loading moves `read` forward. A
// second load from the same Buffer would begin where the first one stopped.
struct Buffer {
  std::string bytes;
  std::size_t read = 0;
};

TEST(ClapFace, StateRoundTripsTheProgramAndOptions) {
  const auto* state = [] {
    Plugin probe;
    return static_cast<const clap_plugin_state_t*>(probe.extension(CLAP_EXT_STATE));
  }();
  ASSERT_NE(state, nullptr);
  Buffer saved;
  {
    Plugin source;
    // 0.25 and 0.75 are exact in binary, so they can be compared exactly after the way through
    // text and back.
    EventList list{{valueEvent(0, kEqBass, 0.25), valueEvent(0, kReverbDecay, 0.75)}};
    source.params()->flush(source.get(), &list.in, nullptr);
    // The plugin may write in as many pieces as it likes; each is appended and reported as taken
    // in full.
    const clap_ostream_t out{&saved, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                               static_cast<Buffer*>(s->ctx)->bytes.append(static_cast<const char*>(data), size);
                               return static_cast<int64_t>(size);
                             }};
    ASSERT_TRUE(state->save(source.get(), &out));
  }
  // The saved state is readable text with the parameter's name as its key, so a renamed parameter
  // would fail here. "Tuning=" shows that the options are saved along with the values.
  EXPECT_NE(saved.bytes.find("Piano EQ Bass=0.25"), std::string::npos) << saved.bytes;
  EXPECT_NE(saved.bytes.find("Tuning="), std::string::npos);
  // Left inactive, so the load has to work before any activation.
  Plugin target(false);
  const clap_istream_t in{&saved, [](const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                            auto* buffer = static_cast<Buffer*>(s->ctx);
                            // Hands out what is left when more is asked for. Once all is read n is
                            // 0, which CLAP takes as the end of the stream.
                            const std::size_t n = std::min<std::size_t>(size, buffer->bytes.size() - buffer->read);
                            std::memcpy(data, buffer->bytes.data() + buffer->read, n);
                            buffer->read += n;
                            return static_cast<int64_t>(n);
                          }};
  ASSERT_TRUE(state->load(target.get(), &in));
  double value = 0.0;
  target.params()->get_value(target.get(), kEqBass, &value);
  EXPECT_EQ(value, 0.25);
  target.params()->get_value(target.get(), kReverbDecay, &value);
  EXPECT_EQ(value, 0.75);
  // Text that holds nothing of ours is refused.
  Buffer junk{"not a state", 0};
  // Uses the same read callback on another Buffer, whose own position starts at 0.
  const clap_istream_t junkIn{&junk, in.read};
  EXPECT_FALSE(state->load(target.get(), &junkIn));
}

}  // namespace
}  // namespace kv30::faces
