// The LV2 bundle as lilv sees it: ports, UI and preset written from the parameter rows, state
// that round-trips, runs of any length (beyond the announced largest block too), and the
// message channel: options and parameters set by patch:Set at their frame, the options
// reported back on the notify port, anything malformed passed over.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include "engine/factory_presets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/parameter_units.h"
#include "engine/parameters.h"
#include "lv2/lv2_ports.h"
#include "plugin/vendor_requests.h"

namespace kv30::faces {
namespace {

// A URI's id is its place in this table plus one. Entries are added but not removed, so an id
// keeps its meaning for the whole process, across all tests, instances and forges that map through
// here.
std::vector<std::string>& uris() {
  static std::vector<std::string> table;
  return table;
}
// Compares the text, not the pointer, so the same URI from two string literals gets one id. A new
// URI is appended and answers the new size: the first gets 1, the second 2. Id 0 is not handed
// out, because LV2 keeps it for "no URID".
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
  for (std::size_t i = 0; i < uris().size(); ++i)
    if (uris()[i] == uri) return static_cast<LV2_URID>(i + 1);
  uris().emplace_back(uri);
  return static_cast<LV2_URID>(uris().size());
}
// The handle is null because mapUri keeps its table in uris(). The plugin, the forge and lilv's
// states all map through this one object; ids from a second table would not match when atoms are
// compared.
LV2_URID_Map gMap{nullptr, mapUri};
LV2_URID urid(const char* uri) { return mapUri(nullptr, uri); }
LV2_URID urid(const std::string& uri) { return mapUri(nullptr, uri.c_str()); }
// The inverse of mapUri. An id that was not handed out throws from at(), and so does 0, which
// wraps round to a huge index. The reference holds until mapUri next adds a URI, since growing the
// table can move the strings.
const std::string& unmapUri(LV2_URID id) { return uris().at(id - 1); }

// The worker as a host offers it: the runs' requests are counted and kept, and carried out
// afterwards (doJobs), their answers handed back to the instance as the host would.
struct Worker {
  // Counts requests over the worker's whole life. Clearing jobs, in doJobs or by a test, does not
  // set it back, so a test can assert that none was made at all.
  int scheduled = 0;
  std::vector<std::vector<char>> jobs;
  // The handle is this Worker's own address, and feature below points at schedule in the same way.
  // A Worker must therefore stay where it was built, neither copied nor moved, and outlive the
  // instance that was given it.
  LV2_Worker_Schedule schedule{this, [](LV2_Worker_Schedule_Handle self, uint32_t size, const void* data) {
                                 auto* worker = static_cast<Worker*>(self);
                                 ++worker->scheduled;
                                 const char* bytes = static_cast<const char*>(data);
                                 // The bytes are copied because the plugin's data is valid only
                                 // during the call, while the job is carried out after the run has
                                 // returned.
                                 worker->jobs.emplace_back(bytes, bytes + size);
                                 return LV2_WORKER_SUCCESS;
                               }};
  LV2_Feature feature{LV2_WORKER__schedule, &schedule};

  // Works through all the jobs first and then delivers all the answers, between two runs of the
  // instance. What the answers change shows in the next run.
  void doJobs(LilvInstance* instance) {
    const auto* work =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    // A fatal assertion in a helper leaves this function, not the test that called it; the test
    // still ends as failed.
    ASSERT_NE(work, nullptr);
    std::vector<std::vector<char>> answers;
    // Stands in for the host's respond function: the handle is the answers vector, and the bytes
    // are copied so that they last until work_response is called below.
    const auto respond = [](LV2_Worker_Respond_Handle self, uint32_t size, const void* data) {
      const char* bytes = static_cast<const char*>(data);
      static_cast<std::vector<std::vector<char>>*>(self)->emplace_back(bytes, bytes + size);
      return LV2_WORKER_SUCCESS;
    };
    for (const std::vector<char>& job : jobs)
      EXPECT_EQ(work->work(lilv_instance_get_handle(instance), respond, &answers, static_cast<uint32_t>(job.size()),
                           job.data()),
                LV2_WORKER_SUCCESS);
    // The queue is emptied before the answers go back, so a request made while the instance
    // handles an answer stays queued for the next doJobs.
    jobs.clear();
    for (const std::vector<char>& answer : answers)
      work->work_response(lilv_instance_get_handle(instance), static_cast<uint32_t>(answer.size()), answer.data());
  }
};

// Writes the messages of one run into a sequence: each writer forges one atom (no event header).
using MessageWriter = std::function<void(LV2_Atom_Forge&)>;
// The frame counts from the start of the run that carries the message. A sequence must be ordered
// by time, and run writes the messages as they come without sorting them.
struct Message {
  int64_t frame;
  MessageWriter write;
};

// Forges one object with the property key first and its value second. The value writer must write
// exactly one atom, as the forge takes it for the body of the key before it. The type can be
// replaced so that the same body can go out as another patch message, such as patch:Put.
void writeSet(LV2_Atom_Forge& forge, const std::string& key, const std::function<void(LV2_Atom_Forge&)>& value,
              LV2_URID type = urid(LV2_PATCH__Set)) {
  LV2_Atom_Forge_Frame object;
  lv2_atom_forge_object(&forge, &object, 0, type);
  lv2_atom_forge_key(&forge, urid(LV2_PATCH__property));
  lv2_atom_forge_urid(&forge, urid(key));
  lv2_atom_forge_key(&forge, urid(LV2_PATCH__value));
  value(forge);
  lv2_atom_forge_pop(&forge, &object);
}
// The key and the number are captured by value, because the writer runs later, inside run, when
// the caller's string may be gone.
MessageWriter setInt(const std::string& key, int32_t value) {
  return
      [=](LV2_Atom_Forge& forge) { writeSet(forge, key, [=](LV2_Atom_Forge& f) { lv2_atom_forge_int(&f, value); }); };
}
MessageWriter setFloat(const std::string& key, float value) {
  return
      [=](LV2_Atom_Forge& forge) { writeSet(forge, key, [=](LV2_Atom_Forge& f) { lv2_atom_forge_float(&f, value); }); };
}
// With an empty key the property is left out altogether, which is how a patch:Get asks for every
// option.
MessageWriter get(const std::string& key) {
  return [=](LV2_Atom_Forge& forge) {
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge, &object, 0, urid(LV2_PATCH__Get));
    if (!key.empty()) {
      lv2_atom_forge_key(&forge, urid(LV2_PATCH__property));
      lv2_atom_forge_urid(&forge, urid(key));
    }
    lv2_atom_forge_pop(&forge, &object);
  };
}
// The URIs are built once, in the order of the rows, and then indexed by the option's id. This
// relies on the rows of kOptions standing in the order of OptionId, counted from 0.
const std::string& optionKey(OptionId id) {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all;
    for (const OptionInfo& row : kOptions) all.push_back(lv2::optionUri(row));
    return all;
  }();
  return keys[static_cast<std::size_t>(id)];
}

// Each test gets a lilv world of its own and starts with the first instrument. The block length,
// the option array and the control values are members because instances hold pointers to them. Two
// instances alive in one test share them, so a second instantiate also resets the controls the
// first one reads. Tests free their instances themselves before TearDown frees the world.
class Bundle : public testing::Test {
 protected:
  void SetUp() override {
    world_ = lilv_world_new();
    // lilv expects a bundle's URI to end in a slash, as it names a directory. Loading this one
    // bundle instead of everything on the search path keeps plugins installed on the machine out
    // of the tests.
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, (std::string(KV30_LV2_BUNDLE) + "/").c_str());
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
    usePlugin(kInstruments[0]);
  }
  // Chooses the plugin that later calls to instantiate create. The LilvPlugin belongs to the world
  // and is not freed here; the URI node is ours and is.
  void usePlugin(const InstrumentInfo& instrument) {
    LilvNode* uri = lilv_new_uri(world_, lv2::pluginUri(instrument).c_str());
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    ASSERT_NE(plugin_, nullptr);
  }
  void TearDown() override {
    // The nodes go before the world they were made in.
    for (LilvNode* n : nodes_) lilv_node_free(n);
    lilv_world_free(world_);
  }
  // The node is kept in nodes_ and freed in TearDown, so calls can use it inline. Nodes that
  // lilv_port_get, lilv_port_get_name or lilv_world_get return are not kept here, and the tests
  // free those themselves.
  LilvNode* node(const char* uri) { return nodes_.emplace_back(lilv_new_uri(world_, uri)), nodes_.back(); }

  // A running instance whose options live in itself (no options file), announcing `maxBlock`;
  // with `worker`, the host offers its worker.
  LilvInstance* instantiate(int32_t maxBlock, Worker* worker = nullptr) {
    // The option below carries a pointer to the length, not the length itself, so it has to live
    // in a member and be set before the plugin is instantiated.
    maxBlock_ = maxBlock;
    options_[0] = {
        LV2_OPTIONS_INSTANCE,           0,         mapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
        mapUri(nullptr, LV2_ATOM__Int), &maxBlock_};
    // An entry with key 0 and no value ends the option array.
    options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    // The list ends at its first null. Without a worker the third slot is that null, so an
    // optional feature must stay behind the ones that are always offered.
    const LV2_Feature* features[] = {&mapFeature_, &optionsFeature_, worker != nullptr ? &worker->feature : nullptr,
                                     nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin_, 48000.0, features);
    EXPECT_NE(instance, nullptr);
    const auto* options = static_cast<const InstanceOptionsExtension*>(
        lilv_instance_get_extension_data(instance, kInstanceOptionsExtension));
    EXPECT_NE(options, nullptr);
    // Every option is put to its row's default, so a test starts from known values whatever the
    // instance began with. The request numbers the options from 1, hence the id plus one.
    for (const OptionInfo& row : kOptions)
      options->set(lilv_instance_get_handle(instance), static_cast<int>(row.id) + 1, row.defaultValue);
    // The port holds the address of controls_[i], so the array must outlive the instance. The MIDI
    // and audio ports are connected by render and run, because their buffers change from run to
    // run.
    for (int i = 0; i < kNumParams; ++i) {
      controls_[i] = parameterInfo(i).defaultValue;
      lilv_instance_connect_port(instance, static_cast<uint32_t>(lv2::kFirstParameter + i), &controls_[i]);
    }
    return instance;
  }

  // Renders `total` frames in runs of `run` frames with a note at frame 100; left only.
  std::vector<float> render(LilvInstance* instance, int total, int run) {
    std::vector<float> left(static_cast<std::size_t>(total)), right(left.size());
    // Atoms need 64-bit alignment, which a plain byte array does not promise. The buffer has to
    // hold the sequence's head and at most one note.
    alignas(8) unsigned char sequenceBytes[256];
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(sequenceBytes);
    lilv_instance_connect_port(instance, lv2::kMidiIn, sequence);
    for (int at = 0; at < total; at += run) {
      // The last run takes what is left: 6000 frames in runs of 7 make 857 full runs and one of a
      // single frame; in runs of 256, 23 full runs and one of 112.
      const int frames = std::min(run, total - at);
      // The head is written afresh for every run, since the same buffer is used again; otherwise
      // the note would sound once more in each run after its own. An empty sequence has the size
      // of its body head, 8 bytes.
      sequence->atom = {sizeof(LV2_Atom_Sequence_Body), mapUri(nullptr, LV2_ATOM__Sequence)};
      sequence->body = {0, 0};
      // Just one run contains frame 100, and the event's time counts from that run's start. In
      // runs of 7 it is the run that starts at 98, with the note at frame 2; in runs of 1 it
      // starts at 100, with the note at 0.
      if (at <= 100 && 100 < at + frames) {
        auto* event = reinterpret_cast<LV2_Atom_Event*>(sequence + 1);
        event->time.frames = 100 - at;
        event->body = {3, mapUri(nullptr, LV2_MIDI__MidiEvent)};
        const unsigned char note[3] = {0x90, 60, 100};
        std::memcpy(event + 1, note, 3);
        // The event's head is followed by three MIDI bytes, padded to 8 because events in a
        // sequence are aligned to 64 bits. With the note the size is 8 + 16 + 8 = 32.
        sequence->atom.size += sizeof(LV2_Atom_Event) + 8;
      }
      // Reconnecting before each run makes the output land at its place in the whole render.
      lilv_instance_connect_port(instance, lv2::kLeftOut, left.data() + at);
      lilv_instance_connect_port(instance, lv2::kRightOut, right.data() + at);
      lilv_instance_run(instance, static_cast<uint32_t>(frames));
    }
    return left;
  }

  // One run of `frames` with the note at frame 100 when `note`, then `messages` (in frame
  // order); both outputs appended to `out` (left then right, frame by frame). Answers the
  // options the notify port reported: key to value, each a patch:Set with an Int.
  std::map<std::string, int> run(LilvInstance* instance, int frames, const std::vector<Message>& messages,
                                 std::vector<float>* out = nullptr, bool note = false) {
    // The input and notify buffers are static, so the ports still point at live memory between
    // calls. The output vectors last for one call only, which is why all four ports are connected
    // anew before every run.
    alignas(8) static unsigned char input[4096];
    alignas(8) static unsigned char notify[4096];
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &gMap);
    lv2_atom_forge_set_buffer(&forge, input, sizeof input);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    // The note goes in ahead of the messages, so with a note the messages must not lie before
    // frame 100 and the run must be longer than 100 frames.
    if (note) {
      const unsigned char on[3] = {0x90, 60, 100};
      lv2_atom_forge_frame_time(&forge, 100);
      lv2_atom_forge_atom(&forge, 3, urid(LV2_MIDI__MidiEvent));
      // lv2_atom_forge_write pads the three bytes to 64 bits, so the next event starts aligned.
      lv2_atom_forge_write(&forge, on, 3);
    }
    for (const Message& message : messages) {
      lv2_atom_forge_frame_time(&forge, message.frame);
      message.write(forge);
    }
    lv2_atom_forge_pop(&forge, &sequence);
    auto* reports = reinterpret_cast<LV2_Atom_Sequence*>(notify);
    // The size leaves out the atom's own 8-byte head: 4096 - 8 = 4088. It is set before each run
    // because the plugin puts the length of what it reported in the same field, and the loop below
    // reads up to that length.
    reports->atom = {sizeof notify - sizeof(LV2_Atom), urid(LV2_ATOM__Sequence)};  // the buffer's capacity
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    lilv_instance_connect_port(instance, lv2::kMidiIn, input);
    lilv_instance_connect_port(instance, lv2::kNotifyOut, notify);
    lilv_instance_connect_port(instance, lv2::kLeftOut, left.data());
    lilv_instance_connect_port(instance, lv2::kRightOut, right.data());
    lilv_instance_run(instance, static_cast<uint32_t>(frames));
    // Frame i lands at 2i (left) and 2i + 1 (right) after what out already held. A null out ends
    // the loop at once.
    for (std::size_t i = 0; out != nullptr && i < left.size(); ++i) out->insert(out->end(), {left[i], right[i]});
    std::map<std::string, int> reported;
    EXPECT_EQ(reports->atom.type, urid(LV2_ATOM__Sequence));
    LV2_ATOM_SEQUENCE_FOREACH(reports, event) {
      EXPECT_EQ(event->body.type, urid(LV2_ATOM__Object));
      const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
      EXPECT_EQ(object->body.otype, urid(LV2_PATCH__Set));
      const LV2_Atom* key = nullptr;
      const LV2_Atom* value = nullptr;
      // The list of keys ends with 0. A key the object lacks leaves its pointer null, which is why
      // both start as null and are tested next.
      lv2_atom_object_get(object, urid(LV2_PATCH__property), &key, urid(LV2_PATCH__value), &value, 0);
      if (key == nullptr || value == nullptr || key->type != urid(LV2_ATOM__URID) ||
          value->type != urid(LV2_ATOM__Int)) {
        ADD_FAILURE() << "a report that is not patch:Set of a key to an Int";
        continue;
      }
      const std::string& name = unmapUri(reinterpret_cast<const LV2_Atom_URID*>(key)->body);
      // One report per option and run is part of what is checked; without this line a second
      // report would silently overwrite the first in the map.
      EXPECT_EQ(reported.count(name), 0u) << name << " reported twice in one run";
      reported[name] = reinterpret_cast<const LV2_Atom_Int*>(value)->body;
    }
    return reported;
  }

  // The options as the instance's state holds them ("Tuning" to its value...).
  std::map<std::string, int> stateOptions(LilvInstance* instance) {
    const auto* state =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    std::string text;
    // The text's address is passed as the handle, since a lambda that becomes a C function pointer
    // can capture nothing. assign copies the bytes, and each stored property would replace the one
    // before; StateCarriesTheOptions checks that there is a single one.
    state->save(
        lilv_instance_get_handle(instance),
        [](LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t, uint32_t) {
          static_cast<std::string*>(handle)->assign(static_cast<const char*>(value), size);
          return LV2_STATE_SUCCESS;
        },
        &text, 0, nullptr);
    std::map<std::string, int> options;
    for (const OptionInfo& row : kOptions) {
      // The leading line break keeps a key from matching the tail of a longer one; a key on the
      // very first line is not found. An option missing from the text is missing from the map.
      const std::size_t at = text.find(std::string("\n") + row.key + "=");
      // Skips the line break, the key and the equals sign: for "\nTuning=7" that is 6 + 2 = 8
      // characters, which leaves "7". atoi stops at the end of the line.
      if (at != std::string::npos) options[row.key] = std::atoi(text.c_str() + at + std::strlen(row.key) + 2);
    }
    return options;
  }

  LilvWorld* world_ = nullptr;
  // Owned by world_ and replaced by usePlugin.
  const LilvPlugin* plugin_ = nullptr;
  std::vector<LilvNode*> nodes_;
  int32_t maxBlock_ = 0;
  LV2_Options_Option options_[2]{};
  LV2_Feature mapFeature_{LV2_URID__map, &gMap};
  // Points at options_, which instantiate fills before it hands the feature over.
  LV2_Feature optionsFeature_{LV2_OPTIONS__options, options_};
  float controls_[kNumParams] = {};
};

TEST_F(Bundle, PortsComeFromTheParameterRows) {
  ASSERT_EQ(lilv_plugin_get_num_ports(plugin_), static_cast<uint32_t>(lv2::kPortCount));
  // lilv writes one entry for every port, audio and event ports included, so the vectors cover
  // them all; the loop reads just the parameters' entries.
  std::vector<float> minimum(lv2::kPortCount), maximum(lv2::kPortCount), defaults(lv2::kPortCount);
  lilv_plugin_get_port_ranges_float(plugin_, minimum.data(), maximum.data(), defaults.data());
  LilvNode* toggled = node(LV2_CORE__toggled);
  for (int i = 0; i < kNumParams; ++i) {
    const ParameterInfo& row = parameterInfo(i);
    const uint32_t index = static_cast<uint32_t>(lv2::kFirstParameter + i);
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, index);
    LilvNode* name = lilv_port_get_name(plugin_, port);
    EXPECT_STREQ(lilv_node_as_string(name), row.name);
    lilv_node_free(name);
    EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(plugin_, port)), lv2::portSymbol(i));
    EXPECT_EQ(minimum[index], 0.0f);
    EXPECT_EQ(maximum[index], 1.0f);
    EXPECT_FLOAT_EQ(defaults[index], row.defaultValue) << row.name;
    EXPECT_EQ(lilv_port_has_property(plugin_, port, toggled), row.toggle) << row.name;
    // The port stays 0..1; its ends and default carry the value in its unit as scale points.
    std::map<float, std::string> labels;
    LilvScalePoints* points = lilv_port_get_scale_points(plugin_, port);
    LILV_FOREACH(scale_points, it, points) {
      const LilvScalePoint* point = lilv_scale_points_get(points, it);
      labels[lilv_node_as_float(lilv_scale_point_get_value(point))] =
          lilv_node_as_string(lilv_scale_point_get_label(point));
    }
    lilv_scale_points_free(points);
    // The scale points are looked up by exact float value, so the bundle must write a default with
    // enough digits to read back as the same float. A missing point reads as an empty label and
    // fails the comparison.
    for (float at : {0.0f, row.defaultValue, 1.0f}) {
      char expected[32];
      parameterValueText(i, at, expected, sizeof expected);
      EXPECT_EQ(labels[at], expected) << row.name << " at " << at;
    }
    // A default that sits on an end shares that end's point: 0, 0.5 and 1 give three labels, while
    // a default of 1 gives two. The count also catches points that no row accounts for.
    EXPECT_EQ(labels.size(), row.defaultValue == 0.0f || row.defaultValue == 1.0f ? 2u : 3u) << row.name;
  }
  // MIDI and patch messages share this one input, which is why run can put notes and patch:Set
  // into the same sequence.
  const LilvPort* midi = lilv_plugin_get_port_by_index(plugin_, lv2::kMidiIn);
  EXPECT_TRUE(lilv_port_supports_event(plugin_, midi, node(LV2_MIDI__MidiEvent)));
  EXPECT_TRUE(lilv_port_supports_event(plugin_, midi, node(LV2_PATCH__Message)));
  const LilvPort* freeWheel = lilv_plugin_get_port_by_index(plugin_, lv2::kFreeWheel);
  EXPECT_TRUE(lilv_port_has_property(plugin_, freeWheel, node(LV2_CORE__connectionOptional)));
  // lilv_port_get answers a new node, so it is freed here and not through nodes_.
  LilvNode* designation = lilv_port_get(plugin_, freeWheel, node(LV2_CORE__designation));
  ASSERT_NE(designation, nullptr);
  EXPECT_STREQ(lilv_node_as_uri(designation), LV2_CORE__freeWheeling);
  lilv_node_free(designation);
  const LilvPort* notify = lilv_plugin_get_port_by_index(plugin_, lv2::kNotifyOut);
  EXPECT_TRUE(lilv_port_is_a(plugin_, notify, node(LV2_ATOM__AtomPort)));
  EXPECT_TRUE(lilv_port_is_a(plugin_, notify, node(LV2_CORE__OutputPort)));
  EXPECT_TRUE(lilv_port_supports_event(plugin_, notify, node(LV2_PATCH__Message)));
  // Every option is a property the host may set, declared from its row.
  for (const OptionInfo& row : kOptions) {
    LilvNode* key = node(lv2::optionUri(row).c_str());
    EXPECT_TRUE(lilv_world_ask(world_, lilv_plugin_get_uri(plugin_), node(LV2_PATCH__writable), key)) << row.key;
    LilvNode* maximum = lilv_world_get(world_, key, node(LV2_CORE__maximum), nullptr);
    ASSERT_NE(maximum, nullptr) << row.key;
    EXPECT_EQ(lilv_node_as_int(maximum), optionMaximum(row.id)) << row.key;
    lilv_node_free(maximum);
  }
  for (uint32_t out : {lv2::kLeftOut, lv2::kRightOut}) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, out);
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__AudioPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__OutputPort)));
  }
  LilvUIs* uis = lilv_plugin_get_uis(plugin_);
  ASSERT_EQ(lilv_uis_size(uis), 1u);
  const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
  EXPECT_TRUE(lilv_ui_is_a(ui, node("http://lv2plug.in/ns/extensions/ui#X11UI")));
  // The UI works through the ports and messages: reaching the instance is optional.
  EXPECT_FALSE(lilv_world_ask(world_, lilv_ui_get_uri(ui), node(LV2_CORE__requiredFeature),
                              node("http://lv2plug.in/ns/ext/instance-access")));
  EXPECT_TRUE(lilv_world_ask(world_, lilv_ui_get_uri(ui), node(LV2_CORE__optionalFeature),
                             node("http://lv2plug.in/ns/ext/instance-access")));
  lilv_uis_free(uis);
}

// The program is a preset with its name and the rows' defaults, and every factory preset of the
// instrument follows with its name and its values for that instrument.
TEST_F(Bundle, ProgramAndFactoryPresetsArePresets) {
  for (const InstrumentInfo& instrument : kInstruments) {
    SCOPED_TRACE(instrument.key);
    usePlugin(instrument);
    LilvNodes* presets = lilv_plugin_get_related(plugin_, node(LV2_PRESETS__Preset));
    // One preset for the program and one for each factory row. With the two checks after the loop,
    // none can be missing or be replaced by a stranger.
    ASSERT_EQ(lilv_nodes_size(presets), 1u + kFactoryPresets.size());
    std::size_t factory = 0;
    bool program = false;
    LILV_FOREACH(nodes, i, presets) {
      const LilvNode* preset = lilv_nodes_get(presets, i);
      // Finding the related presets only gives their URIs. Their own data must be loaded before a
      // state can be made from them.
      lilv_world_load_resource(world_, preset);
      LilvState* state = lilv_state_new_from_world(world_, &gMap, preset);
      ASSERT_NE(state, nullptr);
      const std::string label = lilv_state_get_label(state);
      // -1 lies outside the ports' 0 to 1, so a parameter the preset leaves out shows up as a
      // difference.
      std::vector<float> values(kNumParams, -1.0f);
      // Without an instance, lilv just hands each port value of the preset to the callback. The
      // values are matched by port symbol, so their order in the bundle does not matter, and a
      // symbol that is no parameter is passed over.
      lilv_state_restore(
          state, nullptr,
          [](const char* symbol, void* data, const void* value, uint32_t, uint32_t) {
            for (int p = 0; p < kNumParams; ++p)
              if (lv2::portSymbol(p) == symbol)
                (*static_cast<std::vector<float>*>(data))[p] = *static_cast<const float*>(value);
          },
          &values, 0, nullptr);
      const FactoryPreset* row = factoryPresetByName(label);
      const PresetValues expected = row ? row->valuesFor(instrument.id) : kDefaultParameterValues;
      if (row != nullptr) {
        ++factory;
      } else {
        // A label that no factory row bears can only be the program, so a misspelt factory name
        // fails here.
        EXPECT_EQ(label, instrument.defaultProgramName);
        program = true;
      }
      for (int p = 0; p < kNumParams; ++p)
        EXPECT_NEAR(values[static_cast<std::size_t>(p)], expected[static_cast<std::size_t>(p)], 1e-6f)
            << label << " " << p;
      lilv_state_free(state);
    }
    EXPECT_TRUE(program);
    EXPECT_EQ(factory, kFactoryPresets.size());
    lilv_nodes_free(presets);
  }
}

// The instance's options travel in its state: saved from one instance, restored into another.
TEST_F(Bundle, StateCarriesTheOptions) {
  LilvInstance* source = instantiate(512);
  const auto* options =
      static_cast<const InstanceOptionsExtension*>(lilv_instance_get_extension_data(source, kInstanceOptionsExtension));
  options->set(lilv_instance_get_handle(source), static_cast<int>(OptionId::Tuning) + 1, 7);
  // Answers no value for any port, so lilv keeps none in the state and the comparisons below turn
  // on the plugin's own state alone.
  auto getValue = [](const char*, void*, uint32_t* size, uint32_t* type) -> const void* {
    *size = 0;
    *type = 0;
    return nullptr;
  };
  LilvState* saved = lilv_state_new_from_instance(plugin_, source, &gMap, nullptr, nullptr, nullptr, nullptr, getValue,
                                                  nullptr, 0, nullptr);
  ASSERT_NE(saved, nullptr);
  // All the options travel together in one property, which is what lets stateOptions take a single
  // text.
  EXPECT_EQ(lilv_state_get_num_properties(saved), 1u);
  LilvInstance* target = instantiate(512);
  LilvState* before = lilv_state_new_from_instance(plugin_, target, &gMap, nullptr, nullptr, nullptr, nullptr, getValue,
                                                   nullptr, 0, nullptr);
  // The target still has the defaults: the source's tuning did not leak into it, and the equality
  // checked later can only come from the restore.
  EXPECT_FALSE(lilv_state_equals(saved, before));
  lilv_state_restore(saved, target, nullptr, nullptr, 0, nullptr);
  LilvState* after = lilv_state_new_from_instance(plugin_, target, &gMap, nullptr, nullptr, nullptr, nullptr, getValue,
                                                  nullptr, 0, nullptr);
  EXPECT_TRUE(lilv_state_equals(saved, after));
  for (LilvState* state : {saved, before, after}) lilv_state_free(state);
  lilv_instance_free(source);
  lilv_instance_free(target);
}

// Runs of one frame, of seven, and far beyond the announced largest block sound the same.
TEST_F(Bundle, AnyRunLengthSoundsTheSame) {
  std::vector<std::vector<float>> renders;
  // The first render, 6000 frames in one run against an announced 256, is the reference for the
  // others. Each length gets a fresh instance, so no voice or smoothing is carried over, and the
  // samples must be equal to the last bit.
  for (int run : {6000, 1, 7, 256}) {
    LilvInstance* instance = instantiate(256);
    lilv_instance_activate(instance);
    renders.push_back(render(instance, 6000, run));
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
  }
  for (std::size_t i = 1; i < renders.size(); ++i) EXPECT_EQ(renders[i], renders[0]) << i;
  // Four silent renders would be equal too, so the reference must also be heard.
  float peak = 0.0f;
  for (float x : renders[0]) peak = std::max(peak, std::abs(x));
  EXPECT_GT(peak, 0.01f);
}

// The first run reports every option; afterwards only changes, whoever made them (a message, the
// state, the instance-options request), and what a patch:Get asks for.
TEST_F(Bundle, NotifyReportsTheOptionsTheInstanceHas) {
  LilvInstance* instance = instantiate(512);
  lilv_instance_activate(instance);
  std::map<std::string, int> defaults;
  for (const OptionInfo& row : kOptions) defaults[lv2::optionUri(row)] = row.defaultValue;
  EXPECT_EQ(run(instance, 64, {}), defaults);
  EXPECT_TRUE(run(instance, 64, {}).empty());

  const std::string dynamics = optionKey(OptionId::Dynamics);
  EXPECT_EQ(run(instance, 64, {{0, get("")}}), defaults) << "patch:Get without a key asks for every option";
  // The 2 is the default of Dynamics written out, so this line has to follow if that row's default
  // changes.
  EXPECT_EQ(run(instance, 64, {{3, get(dynamics)}}), (std::map<std::string, int>{{dynamics, 2}}));
  EXPECT_TRUE(run(instance, 64, {{3, get("urn:korvel:kv30#Nonsense")}}).empty());

  // A state restored between runs (the main thread) is reported in the next run.
  const auto* state =
      static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
  // Static so that the lambda below can use it without a capture, and so that the pointer it
  // returns stays valid after it returns.
  static const std::string restored = "Tuning=9\nTremoloMode=2\n";
  state->restore(
      lilv_instance_get_handle(instance),
      [](LV2_State_Handle, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
        *size = restored.size() + 1;
        *type = urid(LV2_ATOM__String);
        *flags = LV2_STATE_IS_POD;
        return restored.c_str();
      },
      nullptr, 0, nullptr);
  // The restored text names two options, and just these two are reported, as the others still have
  // the values reported before.
  EXPECT_EQ(run(instance, 64, {}),
            (std::map<std::string, int>{{optionKey(OptionId::Tuning), 9}, {optionKey(OptionId::TremoloMode), 2}}));
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
}

// patch:Set of an option in any number type holding a whole value in range: the instance takes
// it, keeps it in its state and reports it; the worker is asked to store it.
TEST_F(Bundle, OptionMessagesAreAppliedAndReported) {
  // The writers of some cases refer to the strings above by reference, so the cases must be used
  // while those are in scope, as the loop below does.
  struct Case {
    const char* what;
    MessageWriter message;
    OptionId option;
    int value;
  };
  const std::string tremolo = optionKey(OptionId::TremoloMode);
  const std::string wood = optionKey(OptionId::WoodLevel);
  const Case cases[] = {
      {"Int", setInt(optionKey(OptionId::Tuning), 7), OptionId::Tuning, 7},
      {"Int at the top of the range", setInt(optionKey(OptionId::Tuning), 14), OptionId::Tuning, 14},
      {"Float holding a whole number", setFloat(wood, 5.0f), OptionId::WoodLevel, 5},
      {"Long",
       [&](LV2_Atom_Forge& forge) { writeSet(forge, tremolo, [](LV2_Atom_Forge& f) { lv2_atom_forge_long(&f, 2); }); },
       OptionId::TremoloMode, 2},
      {"Double",
       [&](LV2_Atom_Forge& forge) {
         writeSet(forge, optionKey(OptionId::Dynamics), [](LV2_Atom_Forge& f) { lv2_atom_forge_double(&f, 4.0); });
       },
       OptionId::Dynamics, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new worker and instance for each case, so the count of requests and the reports belong to
    // that one message.
    Worker worker;
    LilvInstance* instance = instantiate(512, &worker);
    lilv_instance_activate(instance);
    // Takes up the first run's report of every option; without it the next run would report the
    // defaults along with the change.
    run(instance, 64, {});
    EXPECT_EQ(run(instance, 64, {{17, c.message}}), (std::map<std::string, int>{{optionKey(c.option), c.value}}));
    EXPECT_EQ(worker.scheduled, 1);
    const auto* work =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    ASSERT_NE(work, nullptr);
    // Carries out a one-byte job directly instead of through doJobs. respond is null, so this job
    // must get by without sending an answer.
    EXPECT_EQ(work->work(lilv_instance_get_handle(instance), nullptr, nullptr, 1, "\1"), LV2_WORKER_SUCCESS);
    // The state names an option by its row's key, while messages and reports use the URI from
    // optionKey.
    EXPECT_EQ(stateOptions(instance)[optionInfo(c.option).key], c.value);
    // A change is reported once; an unchanged option is not repeated in later runs.
    EXPECT_TRUE(run(instance, 64, {}).empty());
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
  }
}

// Refined's strings for a tuning sent by message are designed on the host's worker while the
// host runs in real time: the tuning acts at the first frame of the run after the worker's
// answer, the last of several sent. While the host free-wheels it acts at its own frame, as in
// Classic, whose tunings cost no design.
TEST_F(Bundle, RefinedTuningsAreDesignedOnTheWorkerInRealTime) {
  const std::string tuning = optionKey(OptionId::Tuning);
  using Reports = std::map<std::string, int>;
  usePlugin(kInstruments[1]);
  Worker worker;
  LilvInstance* instance = instantiate(512, &worker);
  // The port reads this variable at every run, so the test switches between real time and
  // free-wheeling by assigning to it. It must outlive the instance's last run.
  float freeWheel = 0.0f;
  lilv_instance_connect_port(instance, lv2::kFreeWheel, &freeWheel);
  lilv_instance_activate(instance);
  run(instance, 64, {});
  // Drops whatever the first run may have asked for, so the count below is that of the two tunings
  // alone.
  worker.jobs.clear();
  // Neither tuning is reported, because a report tells what the instance has, not what was asked
  // of it.
  EXPECT_TRUE(run(instance, 64, {{10, setInt(tuning, 5)}, {20, setInt(tuning, 7)}}).empty());
  EXPECT_EQ(worker.jobs.size(), 2u);
  EXPECT_TRUE(run(instance, 64, {}).empty());  // still at the worker
  worker.doJobs(instance);
  EXPECT_EQ(run(instance, 64, {}), (Reports{{tuning, 7}}));
  worker.doJobs(instance);  // stores the option
  EXPECT_EQ(stateOptions(instance)[optionInfo(OptionId::Tuning).key], 7);

  // An export starts while a tuning is at the worker: the export's tuning acts at its frame and
  // the worker's answer, older, changes nothing.
  EXPECT_TRUE(run(instance, 64, {{10, setInt(tuning, 9)}}).empty());
  freeWheel = 1.0f;
  EXPECT_EQ(run(instance, 64, {{10, setInt(tuning, 3)}}), (Reports{{tuning, 3}}));
  // The first job is the design for 9, still waiting from the real-time run. The tuning 3 added no
  // design, since it was made within the free-wheeling run.
  ASSERT_EQ(worker.jobs.size(), 2u);
  EXPECT_EQ(worker.jobs[1].size(), 1u);  // only the store
  // The answer for 9 arrives after 3 already acts. Applying answers simply in the order they come
  // would bring 9 back, which the next two lines rule out.
  worker.doJobs(instance);
  EXPECT_TRUE(run(instance, 64, {}).empty());
  EXPECT_EQ(stateOptions(instance)[optionInfo(OptionId::Tuning).key], 3);
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);

  usePlugin(kInstruments[0]);
  Worker classicWorker;
  instance = instantiate(512, &classicWorker);
  lilv_instance_activate(instance);
  run(instance, 64, {});
  // Free-wheeling is not connected here, and the tuning is still reported by the very run that
  // carries it, with no doJobs in between.
  EXPECT_EQ(run(instance, 64, {{10, setInt(tuning, 3)}}), (Reports{{tuning, 3}}));
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
}

// Anything else on the control input changes nothing, is not reported, and the run goes on.
TEST_F(Bundle, MalformedMessagesAreIgnored) {
  const std::string tuning = optionKey(OptionId::Tuning);
  const std::string volume = lv2::parameterUri(0);
  // Like setInt, but for a value of any kind. Key and value writer are copied into the message,
  // which outlives this call.
  const auto setWith = [](std::string key, std::function<void(LV2_Atom_Forge&)> value) -> MessageWriter {
    return [=](LV2_Atom_Forge& forge) { writeSet(forge, key, value); };
  };
  const struct {
    const char* what;
    MessageWriter message;
  } cases[] = {
      {"below the range", setInt(tuning, 0)},
      {"above the range", setInt(tuning, 15)},
      {"not a whole number", setFloat(tuning, 2.5f)},
      {"not a number", setFloat(tuning, NAN)},
      {"a string", setWith(tuning, [](LV2_Atom_Forge& f) { lv2_atom_forge_string(&f, "7", 1); })},
      {"unknown key", setInt("urn:korvel:kv30#Nonsense", 3)},
      {"key of another kind",
       [&](LV2_Atom_Forge& forge) {
         LV2_Atom_Forge_Frame object;
         lv2_atom_forge_object(&forge, &object, 0, urid(LV2_PATCH__Set));
         lv2_atom_forge_key(&forge, urid(LV2_PATCH__property));
         // The number is the right URID but the atom's type is Int, so a reader that looks at the
         // number without checking the type would take this for the tuning.
         lv2_atom_forge_int(&forge, static_cast<int32_t>(urid(tuning)));
         lv2_atom_forge_key(&forge, urid(LV2_PATCH__value));
         lv2_atom_forge_int(&forge, 3);
         lv2_atom_forge_pop(&forge, &object);
       }},
      {"no value",
       [&](LV2_Atom_Forge& forge) {
         LV2_Atom_Forge_Frame object;
         lv2_atom_forge_object(&forge, &object, 0, urid(LV2_PATCH__Set));
         lv2_atom_forge_key(&forge, urid(LV2_PATCH__property));
         lv2_atom_forge_urid(&forge, urid(tuning));
         lv2_atom_forge_pop(&forge, &object);
       }},
      {"patch:Put",
       [&](LV2_Atom_Forge& forge) {
         writeSet(
             forge, tuning, [](LV2_Atom_Forge& f) { lv2_atom_forge_int(&f, 3); }, urid(LV2_PATCH__Put));
       }},
      {"an object too short for its body",
       [](LV2_Atom_Forge& forge) {
         // The head announces 4 bytes, while an object's body starts with 8, its id and its type.
         // The size has to be checked before the type is read.
         lv2_atom_forge_atom(&forge, 4, urid(LV2_ATOM__Object));
         lv2_atom_forge_int(&forge, 0);
       }},
      {"an Int", [](LV2_Atom_Forge& forge) { lv2_atom_forge_int(&forge, 3); }},
      {"a parameter above 1", setFloat(volume, 1.5f)},
      {"a parameter as a string", setWith(volume, [](LV2_Atom_Forge& f) { lv2_atom_forge_string(&f, "1", 1); })},
  };
  Worker worker;
  LilvInstance* instance = instantiate(512, &worker);
  lilv_instance_activate(instance);
  run(instance, 64, {});
  // Compared after every case. One instance goes through all the cases, so a change left behind by
  // one of them would show in those that follow as well.
  const std::map<std::string, int> before = stateOptions(instance);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(run(instance, 64, {{5, c.message}}).empty());
    EXPECT_EQ(stateOptions(instance), before);
  }
  // Covers the first run and all the cases: a message that is passed over must not ask the worker
  // to store or design anything either.
  EXPECT_EQ(worker.scheduled, 0);
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
}

// An option or a parameter set by message acts at its own frame: the output is the one without
// the message up to that frame and differs right after it.
TEST_F(Bundle, MessagesActAtTheirFrame) {
  const struct {
    const char* what;
    MessageWriter message;
  } cases[] = {
      {"tuning", setInt(optionKey(OptionId::Tuning), 11)},
      {"piano volume", setFloat(lv2::parameterUri(0), 0.05f)},
  };
  // One run covers everything, so the message falls in the middle of it. The note from frame 100
  // is sounding by frame 2500; in silence neither change could be heard.
  constexpr int kFrames = 4000;
  constexpr int kAt = 2500;
  // Hides the fixture's render within this test. A fresh instance each time makes the message the
  // one difference between two outputs.
  const auto render = [&](const std::vector<Message>& messages) {
    LilvInstance* instance = instantiate(512);
    lilv_instance_activate(instance);
    std::vector<float> out;
    run(instance, kFrames, messages, &out, true);
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    return out;
  };
  const std::vector<float> plain = render({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> changed = render({{kAt, c.message}});
    // The index counts interleaved samples, two for each frame, so frame 2500 starts at 5000. If
    // the outputs never differ it is the full length, 8000, and the second check fails.
    const auto first = std::mismatch(plain.begin(), plain.end(), changed.begin()).first - plain.begin();
    EXPECT_GE(first, 2 * kAt);
    // The change must be heard within 64 frames, before index 2 * 2564 = 5128. Exactly frame 2500
    // would be too strict, as a change may take a few samples to alter the output.
    EXPECT_LT(first, 2 * (kAt + 64));
  }
}

}  // namespace
}  // namespace kv30::faces
