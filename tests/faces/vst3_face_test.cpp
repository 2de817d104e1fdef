// The VST3 bundle's contract, through the host objects of our own VST3 host: the factory of the
// instrument rows, parameters with fixed ids (16 automatable, 128 hidden controllers mapped from
// every channel), buses and formats, hosts' lifecycles, notes and parameter points at their own
// sample (including a point at the block's end and a run without frames), the state the
// processor owns and the controller shows, the program list and the editor's view.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <travesty/unit.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/factory_presets.h"
#include "engine/instrument.h"
#include "engine/parameters.h"
#include "host/vst3_objects.h"
#include "kv30_version.h"
#include "plugin/instance.h"

namespace kv30::faces {
namespace {

using host::MemoryStream;
using host::ParameterChanges;
using host::Vst3EventList;
using host::Vst3Plugin;

constexpr v3_param_id kFirstController = 1000;
constexpr v3_param_id kProgramChange = 2000;
constexpr int kBlock = 1024;

v3_plugin_factory** factory() {
  static v3_plugin_factory** loaded = [] {
    void* handle = dlopen(KV30_VST3_BINARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) return static_cast<v3_plugin_factory**>(nullptr);
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
    auto get = reinterpret_cast<v3_plugin_factory** (*)()>(dlsym(handle, "GetPluginFactory"));
    if (entry == nullptr || get == nullptr || !entry(handle)) return static_cast<v3_plugin_factory**>(nullptr);
    return get();
  }();
  return loaded;
}

v3_class_info_2 classInfo(int32_t index) {
  v3_plugin_factory_2** second = nullptr;
  v3_class_info_2 info{};
  EXPECT_EQ(v3_cpp_obj_query_interface(factory(), v3_plugin_factory_2_iid, &second), V3_OK);
  if (second != nullptr) {
    EXPECT_EQ(v3_cpp_obj(second)->get_class_info_2(second, index, &info), V3_OK);
  }
  return info;
}

// The processor class of an instrument (class 2i).
const uint8_t* processorClass(Instrument instrument) {
  static v3_class_info_2 infos[kInstrumentCount] = {classInfo(0), classInfo(2)};
  return infos[static_cast<std::size_t>(instrument)].class_id;
}

// A plug-in as hosts make it: component, controller, connected, the state handed over.
std::unique_ptr<Vst3Plugin> makePlugin(Instrument instrument = Instrument::classic) {
  auto plugin = std::make_unique<Vst3Plugin>();
  std::string error;
  EXPECT_TRUE(plugin->make(factory(), processorClass(instrument), error)) << error;
  return plugin;
}

void activate(Vst3Plugin& plugin, double rate = 48000.0) {
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, kBlock, rate};
  ASSERT_EQ(plugin.processorTable()->setup_processing(plugin.processor, &setup), V3_OK);
  ASSERT_EQ(plugin.componentTable()->set_active(plugin.component, 1), V3_OK);
  plugin.processorTable()->set_processing(plugin.processor, 1);
}

// One run of `frames` (0: a host's flush with no buffers), appended to `out` (left only).
struct Block {
  ParameterChanges in;
  ParameterChanges out;
  Vst3EventList events;
};
// The run's output changes are kept until the next run.
v3_result process(Vst3Plugin& plugin, Block& run, int frames, std::vector<float>* out) {
  run.out.clear();
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
  float* channels[2] = {left.data(), right.data()};
  v3_audio_bus_buffers bus{};
  bus.num_channels = 2;
  bus.channel_buffers_32 = channels;
  v3_process_data data{};
  data.process_mode = V3_REALTIME;
  data.symbolic_sample_size = V3_SAMPLE_32;
  data.nframes = frames;
  data.num_output_buses = frames > 0 ? 1 : 0;
  data.outputs = frames > 0 ? &bus : nullptr;
  data.input_params = run.in.record();
  data.output_params = run.out.record();
  data.input_events = run.events.record();
  const v3_result result = plugin.processorTable()->process(plugin.processor, &data);
  if (out != nullptr) out->insert(out->end(), left.begin(), left.end());
  run.in.clear();
  run.events.clear();
  return result;
}

v3_event noteOn(int32_t offset, int16_t pitch, float velocity, int32_t noteId = -1) {
  v3_event event{};
  event.sample_offset = offset;
  event.type = V3_EVENT_NOTE_ON;
  event.note_on = {0, pitch, 0.0f, velocity, 0, noteId};
  return event;
}
v3_event noteOff(int32_t offset, int16_t pitch, float velocity) {
  v3_event event{};
  event.sample_offset = offset;
  event.type = V3_EVENT_NOTE_OFF;
  event.note_off = {0, pitch, velocity, -1, 0.0f};
  return event;
}

std::string stateOf(Vst3Plugin& plugin) {
  MemoryStream stream;
  EXPECT_EQ(plugin.componentTable()->get_state(plugin.component, stream.stream()), V3_OK);
  return stream.bytes;
}

TEST(Vst3Face, FactoryOffersEachInstrumentAsProcessorAndController) {
  ASSERT_NE(factory(), nullptr) << KV30_VST3_BINARY;
  ASSERT_EQ(v3_cpp_obj(factory())->num_classes(factory()), 2 * kInstrumentCount);
  v3_factory_info vendor{};
  ASSERT_EQ(v3_cpp_obj(factory())->get_factory_info(factory(), &vendor), V3_OK);
  EXPECT_STREQ(vendor.vendor, "Korvel");
  for (int32_t i = 0; i < 2 * kInstrumentCount; ++i) {
    const v3_class_info_2 info = classInfo(i);
    const InstrumentInfo& row = kInstruments[static_cast<std::size_t>(i / 2)];
    EXPECT_STREQ(info.name, row.displayName);
    EXPECT_STREQ(info.category, i % 2 == 0 ? "Audio Module Class" : "Component Controller Class");
    EXPECT_STREQ(info.sub_categories, i % 2 == 0 ? "Instrument|Piano" : "");
    EXPECT_STREQ(info.vendor, "Korvel");
    EXPECT_STREQ(info.version, KV30_RELEASE_VERSION);
  }
  // Hosts store these in their projects: they never change.
  const uint8_t classicProcessor[16] = {'K', 'V', '3', '0', 'c', 'l', 'a', 's', 'P', 'r', 'o', 'c', 'Q', 'K', 'V', '3'};
  EXPECT_EQ(std::memcmp(classInfo(0).class_id, classicProcessor, 16), 0);
  const uint8_t refinedController[16] = {'K', 'V', '3', '0', 'r', 'e', 'f', 'i',
                                         'C', 't', 'r', 'l', 'Q', 'K', 'V', 'R'};
  EXPECT_EQ(std::memcmp(classInfo(3).class_id, refinedController, 16), 0);

  v3_plugin_factory_3** third = nullptr;
  ASSERT_EQ(v3_cpp_obj_query_interface(factory(), v3_plugin_factory_3_iid, &third), V3_OK);
  v3_class_info_3 wide{};
  ASSERT_EQ(v3_cpp_obj(third)->get_class_info_utf16(third, 2, &wide), V3_OK);
  EXPECT_EQ(wide.name[0], 'K');
  EXPECT_EQ(wide.name[5], 'R');

  // Unknown classes and interfaces are answered "no interface".
  const v3_tuid unknown = {1, 2, 3};
  void* made = &vendor;
  EXPECT_EQ(v3_cpp_obj(factory())->create_instance(factory(), unknown, v3_component_iid, &made), V3_NO_INTERFACE);
  EXPECT_EQ(made, nullptr);
  auto plugin = makePlugin();
  void* facet = &vendor;
  EXPECT_EQ(v3_cpp_obj_query_interface(plugin->component, unknown, reinterpret_cast<void***>(&facet)), V3_NO_INTERFACE);
  EXPECT_EQ(facet, nullptr);
}

TEST(Vst3Face, ParametersHaveFixedIdsAndTheControllersAreHidden) {
  auto plugin = makePlugin();
  v3_edit_controller* controller = plugin->controllerTable();
  ASSERT_EQ(controller->get_parameter_count(plugin->controller), kNumParams + 1 + 128);
  EXPECT_EQ(plugin->visibleIds.size(), static_cast<std::size_t>(kNumParams));
  for (int32_t i = 0; i < kNumParams + 1 + 128; ++i) {
    v3_param_info info{};
    ASSERT_EQ(controller->get_parameter_info(plugin->controller, i, &info), V3_OK);
    if (i < kNumParams) {
      const ParameterInfo& row = parameterInfo(i);
      EXPECT_EQ(info.param_id, static_cast<v3_param_id>(i));
      EXPECT_EQ(info.flags, V3_PARAM_CAN_AUTOMATE) << row.name;
      EXPECT_EQ(info.step_count, row.toggle ? 1 : 0) << row.name;
      EXPECT_FLOAT_EQ(info.default_normalised_value, row.defaultValue);
      EXPECT_EQ(vst3face::fromUtf16(info.title, 128), row.name);
      EXPECT_FLOAT_EQ(controller->get_parameter_normalised(plugin->controller, info.param_id), row.defaultValue);
    } else if (i == kNumParams) {
      EXPECT_EQ(info.param_id, kProgramChange);
      EXPECT_EQ(info.flags, V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE);
      EXPECT_EQ(info.step_count, static_cast<int32_t>(kFactoryPresets.size()) - 1);
    } else {
      EXPECT_EQ(info.param_id, kFirstController + static_cast<v3_param_id>(i - kNumParams - 1));
      EXPECT_EQ(info.flags, V3_PARAM_IS_HIDDEN);
    }
  }
  v3_param_info beyond{};
  EXPECT_EQ(controller->get_parameter_info(plugin->controller, kNumParams + 1 + 128, &beyond), V3_INVALID_ARG);

  // Every controller number of every channel maps onto its one hidden parameter.
  struct Mapping {
    int32_t bus;
    int16_t channel;
    int16_t number;
    v3_result result;
    v3_param_id id;
  };
  const Mapping mappings[] = {{0, 0, 64, V3_OK, 1064},  {0, 15, 64, V3_OK, 1064}, {0, 3, 0, V3_OK, 1000},
                              {0, 0, 120, V3_OK, 1120}, {0, 0, 123, V3_OK, 1123}, {0, 0, 127, V3_OK, 1127},
                              {0, 0, 128, V3_FALSE, 0}, {1, 0, 64, V3_FALSE, 0},  {0, 0, -1, V3_FALSE, 0}};
  ASSERT_NE(plugin->mapping, nullptr);
  for (const Mapping& m : mappings) {
    v3_param_id id = 0;
    EXPECT_EQ(plugin->mappingTable()->get_midi_controller_assignment(plugin->mapping, m.bus, m.channel, m.number, &id),
              m.result)
        << m.number;
    if (m.result == V3_OK) {
      EXPECT_EQ(id, m.id) << m.number;
    }
  }
}

TEST(Vst3Face, ValueTextsFollowTheEditorsReadouts) {
  auto plugin = makePlugin();
  v3_edit_controller* controller = plugin->controllerTable();
  for (int i = 0; i < kNumParams; ++i) {
    for (float value : {0.0f, 0.25f, 1.0f}) {
      v3_str_128 text{};
      ASSERT_EQ(
          controller->get_parameter_string_for_value(plugin->controller, static_cast<v3_param_id>(i), value, text),
          V3_OK);
      char expected[64];
      PluginInstance::parameterText(i, value, expected, sizeof expected);
      EXPECT_EQ(vst3face::fromUtf16(text, 128), expected);
      // The text read back is a value that reads as the same text.
      double back = -1.0;
      EXPECT_EQ(
          controller->get_parameter_value_for_string(plugin->controller, static_cast<v3_param_id>(i), text, &back),
          V3_OK);
      char again[64];
      PluginInstance::parameterText(i, static_cast<float>(back), again, sizeof again);
      EXPECT_STREQ(again, expected);
    }
  }
  v3_str_128 text{};
  ASSERT_EQ(controller->get_parameter_string_for_value(plugin->controller, 1064, 1.0, text), V3_OK);
  EXPECT_EQ(vst3face::fromUtf16(text, 128), "127");
  vst3face::toUtf16("not a number", text, 128);
  double value = 0.0;
  EXPECT_EQ(controller->get_parameter_value_for_string(plugin->controller, 0, text, &value), V3_FALSE);
  EXPECT_EQ(controller->get_parameter_string_for_value(plugin->controller, 500, 0.5, text), V3_INVALID_ARG);
}

TEST(Vst3Face, OneStereoOutputAndOneEventInputAt32BitsWithoutLatencyAndAnEndlessTail) {
  auto plugin = makePlugin();
  v3_component* component = plugin->componentTable();
  EXPECT_EQ(component->get_bus_count(plugin->component, V3_AUDIO, V3_OUTPUT), 1);
  EXPECT_EQ(component->get_bus_count(plugin->component, V3_AUDIO, V3_INPUT), 0);
  EXPECT_EQ(component->get_bus_count(plugin->component, V3_EVENT, V3_INPUT), 1);
  EXPECT_EQ(component->get_bus_count(plugin->component, V3_EVENT, V3_OUTPUT), 0);
  v3_bus_info info{};
  ASSERT_EQ(component->get_bus_info(plugin->component, V3_AUDIO, V3_OUTPUT, 0, &info), V3_OK);
  EXPECT_EQ(info.channel_count, 2);
  EXPECT_EQ(info.bus_type, V3_MAIN);
  EXPECT_EQ(component->get_bus_info(plugin->component, V3_AUDIO, V3_OUTPUT, 1, &info), V3_INVALID_ARG);

  v3_audio_processor* processor = plugin->processorTable();
  struct Arrangement {
    std::vector<v3_speaker_arrangement> inputs;
    std::vector<v3_speaker_arrangement> outputs;
    v3_result result;
  };
  const v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
  const Arrangement arrangements[] = {{{}, {stereo}, V3_OK},
                                      {{}, {V3_SPEAKER_C}, V3_FALSE},
                                      {{stereo}, {stereo}, V3_FALSE},
                                      {{}, {stereo, stereo}, V3_FALSE},
                                      {{}, {}, V3_FALSE}};
  for (Arrangement a : arrangements)
    EXPECT_EQ(processor->set_bus_arrangements(plugin->processor, a.inputs.data(), static_cast<int32_t>(a.inputs.size()),
                                              a.outputs.data(), static_cast<int32_t>(a.outputs.size())),
              a.result);
  v3_speaker_arrangement arrangement = 0;
  ASSERT_EQ(processor->get_bus_arrangement(plugin->processor, V3_OUTPUT, 0, &arrangement), V3_OK);
  EXPECT_EQ(arrangement, stereo);
  EXPECT_EQ(processor->can_process_sample_size(plugin->processor, V3_SAMPLE_32), V3_OK);
  EXPECT_EQ(processor->can_process_sample_size(plugin->processor, V3_SAMPLE_64), V3_FALSE);
  v3_process_setup doubles{V3_REALTIME, V3_SAMPLE_64, 512, 48000.0};
  EXPECT_EQ(processor->setup_processing(plugin->processor, &doubles), V3_FALSE);
  EXPECT_EQ(processor->get_latency_samples(plugin->processor), 0u);
  EXPECT_EQ(processor->get_tail_samples(plugin->processor), UINT32_MAX);
}

// A processor made without its controller, deactivated before it was ever active, processing
// before activation (silence), switched on and off twice.
TEST(Vst3Face, ToleratesHostsLifecycles) {
  v3_component** component = nullptr;
  ASSERT_EQ(v3_cpp_obj(factory())->create_instance(factory(), processorClass(Instrument::refined), v3_component_iid,
                                                   reinterpret_cast<void**>(&component)),
            V3_OK);
  EXPECT_EQ(v3_cpp_obj_initialize(component, nullptr), V3_OK);
  EXPECT_EQ(v3_cpp_obj(component)->set_active(component, 0), V3_OK);
  Vst3Plugin shell;  // the process helper wants a plug-in record: the processor alone
  shell.component = component;
  ASSERT_EQ(v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &shell.processor), V3_OK);
  Block run;
  run.events.add(noteOn(0, 60, 0.8f));
  std::vector<float> before;
  EXPECT_EQ(process(shell, run, 256, &before), V3_OK);
  EXPECT_EQ(before, std::vector<float>(256, 0.0f));
  for (int round = 0; round < 2; ++round) {
    activate(shell);
    run.events.add(noteOn(0, 60, 0.8f));
    std::vector<float> sound;
    EXPECT_EQ(process(shell, run, kBlock, &sound), V3_OK);
    EXPECT_GT(*std::max_element(sound.begin(), sound.end()), 0.0f);
    EXPECT_EQ(shell.componentTable()->set_active(component, 0), V3_OK);
    EXPECT_EQ(shell.componentTable()->set_active(component, 0), V3_OK);
  }
  // 64-bit buffers are refused.
  v3_process_data doubles{};
  doubles.symbolic_sample_size = V3_SAMPLE_64;
  EXPECT_EQ(shell.processorTable()->process(shell.processor, &doubles), V3_INVALID_ARG);
  // The record's destructor terminates and releases both references.
}

// Each input as it arrives within one block, and the same input at the first sample of a block
// cut there: the same samples. A run without frames hands its points to the next run.
TEST(Vst3Face, EveryInputActsAtItsSample) {
  struct Case {
    const char* name;
    int offset;  // within the one block
    bool pedal;  // the sustain pedal held from the start
    void (*add)(Block& run, int offset);
  };
  const Case cases[] = {
      {"note on", 300, false, [](Block& r, int at) { r.events.add(noteOn(at, 64, 0.7f)); }},
      {"note off with velocity", 700, false, [](Block& r, int at) { r.events.add(noteOff(at, 60, 0.3f)); }},
      {"note id given", 200, false, [](Block& r, int at) { r.events.add(noteOn(at, 67, 0.5f, 42)); }},
      {"parameter point", 300, false, [](Block& r, int at) { r.in.add(kEqTreble, at, 0.9); }},
      {"point at the block's last sample", kBlock - 1, false,
       [](Block& r, int at) { r.in.add(kPianoVolume, at, 1.0); }},
      {"sustain pedal up (controller 64)", 500, true, [](Block& r, int at) { r.in.add(1064, at, 0.0); }},
      {"all notes off (controller 123)", 400, false, [](Block& r, int at) { r.in.add(1123, at, 0.0); }},
      {"volume controller 7", 250, false, [](Block& r, int at) { r.in.add(1007, at, 20.0 / 127.0); }},
  };
  const Case* current = nullptr;
  auto prelude = [&](Block& run) {
    if (current->pedal) run.in.add(1064, 0, 1.0);  // pedal down with a chord
    run.events.add(noteOn(0, 60, 0.9f));
    run.events.add(noteOn(0, 72, 0.6f));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    auto whole = makePlugin();
    auto split = makePlugin();
    auto flushed = makePlugin();
    activate(*whole);
    activate(*split);
    activate(*flushed);
    Block run;
    std::vector<float> a, b, f;
    prelude(run);
    process(*whole, run, kBlock, nullptr);
    prelude(run);
    process(*split, run, kBlock, nullptr);
    prelude(run);
    process(*flushed, run, kBlock, nullptr);

    c.add(run, c.offset);
    process(*whole, run, kBlock, &a);
    process(*whole, run, kBlock, &a);

    process(*split, run, c.offset, &b);
    c.add(run, 0);
    process(*split, run, kBlock - c.offset, &b);
    process(*split, run, kBlock, &b);

    process(*flushed, run, c.offset, &f);
    c.add(run, 0);
    EXPECT_EQ(process(*flushed, run, 0, &f), V3_OK);
    process(*flushed, run, kBlock - c.offset, &f);
    process(*flushed, run, kBlock, &f);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == f);
    // The input changed the sound from its sample on, never before.
    auto without = makePlugin();
    activate(*without);
    std::vector<float> n;
    prelude(run);
    process(*without, run, kBlock, nullptr);
    process(*without, run, kBlock, &n);
    process(*without, run, kBlock, &n);
    int first = -1;
    for (std::size_t i = 0; i < a.size() && first < 0; ++i)
      if (a[i] != n[i]) first = static_cast<int>(i);
    EXPECT_GE(first, c.offset);
  }
}

// More events in one run than the instance takes in one hand-over: the run is cut where the
// next event does not fit, and the events that share that frame still act at it, not a sample
// early. Note-offs of keys never struck fill the run without sounding, so the crowded run must
// sound exactly as the same notes alone.
TEST(Vst3Face, CrowdedRunKeepsEveryEventsFrame) {
  struct Case {
    const char* name;
    int fillers;  // silent events before the chord
    int fillerAt;
    int chordAt;  // where the two notes of the chord act
  };
  const Case cases[] = {
      {"the batch fills with the chord's first note", 510, 10, 300},
      {"the batch fills before the chord", 512, 10, 300},
      {"the whole batch shares the chord's frame", 511, 300, 300},
      {"several batches before the chord", 1300, 20, 301},
      {"the batch fills at the run's first frame", 600, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> crowded, alone;
    for (const bool fill : {true, false}) {
      auto plugin = makePlugin();
      activate(*plugin);
      Block run;
      run.events.add(noteOn(0, 48, 0.8f));
      for (int i = 0; fill && i < c.fillers; ++i) run.events.add(noteOff(c.fillerAt, 100, 0.5f));
      run.events.add(noteOn(c.chordAt, 64, 0.7f));
      run.events.add(noteOn(c.chordAt, 67, 0.6f));
      process(*plugin, run, kBlock, fill ? &crowded : &alone);
      process(*plugin, run, kBlock, fill ? &crowded : &alone);
    }
    EXPECT_TRUE(crowded == alone);
  }
}

// A controller the instrument maps by default moves its parameter, and the processor reports
// the new value to the host.
TEST(Vst3Face, ParameterMovedByAControllerIsReported) {
  auto plugin = makePlugin();
  activate(*plugin);
  Block run;
  run.in.add(1007, 10, 40.0 / 127.0);  // controller 7: Piano Volume
  process(*plugin, run, 0, nullptr);   // a flush: nothing heard yet
  ASSERT_EQ(process(*plugin, run, 64, nullptr), V3_OK);
  ASSERT_EQ(run.out.count(), 1);
  EXPECT_EQ(run.out.queue(0).id, static_cast<v3_param_id>(kPianoVolume));
  ASSERT_EQ(run.out.queue(0).points.size(), 1u);
  EXPECT_NEAR(run.out.queue(0).points[0].value, 40.0 / 127.0, 1e-6);
}

// The processor's state text: a second instance set from it writes the same text, its
// controller shows its values and program name; a text without a known line is refused.
TEST(Vst3Face, ProcessorOwnsTheStateAndTheControllerShowsIt) {
  auto source = makePlugin(Instrument::refined);
  Block run;
  activate(*source);
  run.in.add(kReverbLevel, 0, 0.125);
  run.in.add(kTremoloOnOff, 0, 1.0);
  process(*source, run, 64, nullptr);
  const std::string text = stateOf(*source);
  EXPECT_NE(text.find("Reverb Level=0.125\n"), std::string::npos) << text;

  auto copy = makePlugin(Instrument::refined);
  MemoryStream stream;
  stream.bytes = text;
  ASSERT_EQ(copy->componentTable()->set_state(copy->component, stream.stream()), V3_OK);
  EXPECT_EQ(stateOf(*copy), text);
  stream.position = 0;
  ASSERT_EQ(copy->controllerTable()->set_component_state(copy->controller, stream.stream()), V3_OK);
  EXPECT_FLOAT_EQ(copy->controllerTable()->get_parameter_normalised(copy->controller, kReverbLevel), 0.125f);
  EXPECT_FLOAT_EQ(copy->controllerTable()->get_parameter_normalised(copy->controller, kTremoloOnOff), 1.0f);

  for (const char* bad : {"", "nothing we know\n", "Unknown=3\n"}) {
    MemoryStream garbage;
    garbage.bytes = bad;
    EXPECT_EQ(copy->componentTable()->set_state(copy->component, garbage.stream()), V3_FALSE) << bad;
    garbage.position = 0;
    EXPECT_EQ(copy->controllerTable()->set_component_state(copy->controller, garbage.stream()), V3_FALSE) << bad;
  }
  EXPECT_EQ(stateOf(*copy), text);
}

// A host stream that moves what it has but reports `overstated` bytes more than it was asked for
// or given.
class OverstatingStream final : public vst3face::ComObject {
 public:
  explicit OverstatingStream(std::string text) : bytes(std::move(text)) {}
  v3_bstream** stream() { return vst3face::asInterface<v3_bstream>(facet_); }
  void* facetFor(const v3_tuid iid) override {
    return v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid) ? &facet_ : nullptr;
  }
  std::string bytes;
  std::size_t position = 0;
  int32_t overstated = 1;

 protected:
  void lastReferenceGone() override {}

 private:
  struct Table : v3_funknown {
    v3_bstream stream;
  };
  static v3_result V3_API read(void* self, void* buffer, int32_t size, int32_t* read) {
    auto& stream = vst3face::ownerOf<OverstatingStream>(self);
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(size), stream.bytes.size() - stream.position);
    std::memcpy(buffer, stream.bytes.data() + stream.position, count);
    stream.position += count;
    *read = count > 0 ? size + stream.overstated : 0;
    return V3_OK;
  }
  static v3_result V3_API write(void* self, void* buffer, int32_t size, int32_t* written) {
    auto& stream = vst3face::ownerOf<OverstatingStream>(self);
    stream.bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
    *written = size + stream.overstated;
    return V3_OK;
  }
  static v3_result V3_API seek(void*, int64_t, int32_t, int64_t*) { return V3_NOT_IMPLEMENTED; }
  static v3_result V3_API tell(void*, int64_t*) { return V3_NOT_IMPLEMENTED; }
  static constexpr Table kTable = {KV30_V3_UNKNOWN, {read, write, seek, tell}};
  vst3face::Facet facet_{&kTable, this};
};

// A stream that reports more bytes than it moved is refused either way: a state read from it
// loads nothing (neither the processor nor the controller), a save into it fails.
TEST(Vst3Face, StreamsThatOverstateTheirBytesAreRefused) {
  auto plugin = makePlugin(Instrument::classic);
  const std::string before = stateOf(*plugin);
  OverstatingStream in("Reverb Level=0.125\nProgram=Overstated\n");
  EXPECT_NE(plugin->componentTable()->set_state(plugin->component, in.stream()), V3_OK);
  EXPECT_EQ(stateOf(*plugin), before);
  in.position = 0;
  EXPECT_NE(plugin->controllerTable()->set_component_state(plugin->controller, in.stream()), V3_OK);
  EXPECT_NE(plugin->controllerTable()->get_parameter_normalised(plugin->controller, kReverbLevel), 0.125);
  OverstatingStream out("");
  EXPECT_NE(plugin->componentTable()->get_state(plugin->component, out.stream()), V3_OK);
}

// A session restored while the audio thread runs (as Ardour does after activation): the audio
// thread never waits, and the next run after the hand-over plays the restored values.
TEST(Vst3Face, StateArrivingWhileProcessingReachesTheNextRun) {
  auto plugin = makePlugin();
  activate(*plugin);
  std::atomic<bool> stop{false};
  std::atomic<int> runs{0};
  std::thread audio([&] {
    Block run;
    while (!stop.load()) {
      process(*plugin, run, 64, nullptr);
      runs.fetch_add(1);
    }
  });
  for (int i = 0; i < 20; ++i) {
    MemoryStream stream;
    stream.bytes = "Reverb Level=" + std::to_string(i / 20.0) + "\n";
    EXPECT_EQ(plugin->componentTable()->set_state(plugin->component, stream.stream()), V3_OK);
    stateOf(*plugin);  // asked during playback too
  }
  const int seen = runs.load();
  while (runs.load() < seen + 2) std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_NE(stateOf(*plugin).find("Reverb Level=0.949999988\n"), std::string::npos) << stateOf(*plugin);
}

// A state line as the processor writes it.
std::string stateLine(const char* name, float value) {
  char line[96];
  std::snprintf(line, sizeof line, "%s=%.9g\n", name, static_cast<double>(value));
  return line;
}

// What an Ardour-like host relays between a controller and its processor: the host makes the
// messages, and a connection point of its own, which both are connected to, hands each message
// to the processor.
class HostMessage final : public vst3face::ComObject {
 public:
  void* facetFor(const v3_tuid iid) override {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_message_iid)) return &message_;
    return v3_tuid_match(iid, v3_attribute_list_iid) ? &attributes_ : nullptr;
  }

 private:
  struct MessageTable : v3_funknown {
    v3_message message;
  };
  struct AttributesTable : v3_funknown {
    v3_attribute_list attributes;
  };
  static HostMessage& of(void* self) { return vst3face::ownerOf<HostMessage>(self); }
  static const char* V3_API id(void* self) { return of(self).id_.c_str(); }
  static void V3_API setId(void* self, const char* id) { of(self).id_ = id; }
  static v3_attribute_list** V3_API attributes(void* self) {
    return vst3face::asInterface<v3_attribute_list>(of(self).attributes_);
  }
  static v3_result V3_API setInt(void* self, const char* key, int64_t value) {
    of(self).ints_[key] = value;
    return V3_OK;
  }
  static v3_result V3_API getInt(void* self, const char* key, int64_t* value) {
    const auto found = of(self).ints_.find(key);
    if (found == of(self).ints_.end()) return V3_FALSE;
    *value = found->second;
    return V3_OK;
  }
  static v3_result V3_API setFloat(void* self, const char* key, double value) {
    of(self).floats_[key] = value;
    return V3_OK;
  }
  static v3_result V3_API getFloat(void* self, const char* key, double* value) {
    const auto found = of(self).floats_.find(key);
    if (found == of(self).floats_.end()) return V3_FALSE;
    *value = found->second;
    return V3_OK;
  }
  static v3_result V3_API noString(void*, const char*, const int16_t*) { return V3_NOT_IMPLEMENTED; }
  static v3_result V3_API noStringOut(void*, const char*, int16_t*, uint32_t) { return V3_NOT_IMPLEMENTED; }
  static v3_result V3_API noBinary(void*, const char*, const void*, uint32_t) { return V3_NOT_IMPLEMENTED; }
  static v3_result V3_API noBinaryOut(void*, const char*, const void**, uint32_t*) { return V3_NOT_IMPLEMENTED; }
  static constexpr MessageTable kMessageTable = {KV30_V3_UNKNOWN, {id, setId, attributes}};
  static constexpr AttributesTable kAttributesTable = {
      KV30_V3_UNKNOWN, {setInt, getInt, setFloat, getFloat, noString, noStringOut, noBinary, noBinaryOut}};
  vst3face::Facet message_{&kMessageTable, this};
  vst3face::Facet attributes_{&kAttributesTable, this};
  std::string id_;
  std::map<std::string, int64_t> ints_;
  std::map<std::string, double> floats_;
};

class RelayingHost final : public host::HostObject {
 public:
  void* facetFor(const v3_tuid iid) override {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_host_application_iid)) return &application_;
    return v3_tuid_match(iid, v3_connection_point_iid) ? &relay_ : nullptr;
  }
  v3_funknown** context() { return vst3face::asInterface<v3_funknown>(application_); }
  v3_connection_point** relay() { return vst3face::asInterface<v3_connection_point>(relay_); }
  v3_connection_point** processor = nullptr;  // where messages go
  int relayed = 0;

 private:
  struct ApplicationTable : v3_funknown {
    v3_host_application application;
  };
  struct RelayTable : v3_funknown {
    v3_connection_point point;
  };
  static RelayingHost& of(void* self) { return vst3face::ownerOf<RelayingHost>(self); }
  static v3_result V3_API name(void*, v3_str_128 name) {
    vst3face::toUtf16("Relaying host", name, 128);
    return V3_OK;
  }
  static v3_result V3_API create(void*, v3_tuid cid, v3_tuid iid, void** object) {
    if (!v3_tuid_match(cid, v3_message_iid) || !v3_tuid_match(iid, v3_message_iid)) return V3_NO_INTERFACE;
    auto* message = new HostMessage;
    *object = message->facetFor(v3_message_iid);
    return V3_OK;
  }
  static v3_result V3_API connect(void*, v3_connection_point**) { return V3_OK; }
  static v3_result V3_API disconnect(void*, v3_connection_point**) { return V3_OK; }
  static v3_result V3_API notify(void* self, v3_message** message) {
    RelayingHost& host = of(self);
    ++host.relayed;
    return host.processor != nullptr ? v3_cpp_obj(host.processor)->notify(host.processor, message) : V3_FALSE;
  }
  static constexpr ApplicationTable kApplicationTable = {KV30_V3_UNKNOWN, {name, create}};
  static constexpr RelayTable kRelayTable = {KV30_V3_UNKNOWN, {connect, disconnect, notify}};
  vst3face::Facet application_{&kApplicationTable, this};
  vst3face::Facet relay_{&kRelayTable, this};
};

// A value the host sets on the controller reaches the processor in the host's next run. A host
// that runs none (Ardour, for a deactivated instrument or an inactive track) still saves it, in
// the processor's state: the state holds each value set since the last run began. After a run
// the instance's own value counts (here a MIDI controller moved it), and a state loaded later
// supersedes the value.
TEST(Vst3Face, StateHoldsTheValuesSetOnTheControllerUntilARunCarriesThem) {
  const auto check = [](Vst3Plugin& plugin) {
    const auto set = [&](v3_param_id id, double value) {
      EXPECT_EQ(plugin.controllerTable()->set_parameter_normalised(plugin.controller, id, value), V3_OK);
    };
    const auto holds = [&](const std::string& line) {
      const std::string text = stateOf(plugin);
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    };
    set(kReverbLevel, 0.125);  // before the first activation
    holds(stateLine("Reverb Level", 0.125f));
    activate(plugin);
    set(kPianoVolume, 0.875);  // active, but no block runs
    holds(stateLine("Piano Volume", 0.875f));
    Block run;
    run.in.add(1007, 0, 40.0 / 127.0);  // controller 7 moves Piano Volume in the run that follows
    process(plugin, run, 64, nullptr);
    holds(stateLine("Piano Volume", 40.0f / 127.0f));
    EXPECT_EQ(plugin.componentTable()->set_active(plugin.component, 0), V3_OK);
    set(kReverbLevel, 0.625);  // deactivated
    holds(stateLine("Reverb Level", 0.625f));
    set(kReverbLevel, 0.875);
    MemoryStream stream;
    stream.bytes = "Reverb Level=0.25\n";
    EXPECT_EQ(plugin.componentTable()->set_state(plugin.component, stream.stream()), V3_OK);
    holds(stateLine("Reverb Level", 0.25f));
  };
  {
    SCOPED_TRACE("connected directly");
    check(*makePlugin());
  }
  {
    SCOPED_TRACE("connected through the host");
    RelayingHost host;
    Vst3Plugin plugin;
    ASSERT_EQ(v3_cpp_obj(factory())->create_instance(factory(), processorClass(Instrument::classic), v3_component_iid,
                                                     reinterpret_cast<void**>(&plugin.component)),
              V3_OK);
    ASSERT_EQ(v3_cpp_obj_initialize(plugin.component, host.context()), V3_OK);
    ASSERT_EQ(v3_cpp_obj_query_interface(plugin.component, v3_audio_processor_iid, &plugin.processor), V3_OK);
    v3_tuid controllerId{};
    ASSERT_EQ(plugin.componentTable()->get_controller_class_id(plugin.component, controllerId), V3_OK);
    ASSERT_EQ(v3_cpp_obj(factory())->create_instance(factory(), controllerId, v3_edit_controller_iid,
                                                     reinterpret_cast<void**>(&plugin.controller)),
              V3_OK);
    plugin.separateController = true;
    ASSERT_EQ(v3_cpp_obj_initialize(plugin.controller, host.context()), V3_OK);
    ASSERT_EQ(v3_cpp_obj_query_interface(plugin.component, v3_connection_point_iid, &host.processor), V3_OK);
    v3_connection_point** controllerPoint = nullptr;
    ASSERT_EQ(v3_cpp_obj_query_interface(plugin.controller, v3_connection_point_iid, &controllerPoint), V3_OK);
    v3_cpp_obj(host.processor)->connect(host.processor, host.relay());
    v3_cpp_obj(controllerPoint)->connect(controllerPoint, host.relay());
    check(plugin);
    EXPECT_EQ(host.relayed, 4);
    v3_cpp_obj(controllerPoint)->disconnect(controllerPoint, host.relay());
    v3_cpp_obj(host.processor)->disconnect(host.processor, host.relay());
    v3_cpp_obj_unref(controllerPoint);
    v3_cpp_obj_unref(host.processor);
  }
}

// The program list holds the factory presets; choosing one through the program change plays
// its values from the point's sample, names the program after it, and the controller shows it.
TEST(Vst3Face, ProgramListHoldsTheFactoryPresets) {
  auto plugin = makePlugin(Instrument::refined);
  v3_unit_information** units = nullptr;
  ASSERT_EQ(v3_cpp_obj_query_interface(plugin->controller, v3_unit_information_iid, &units), V3_OK);
  v3_unit_information* table = v3_cpp_obj(units);
  EXPECT_EQ(table->get_unit_count(units), 1);
  v3_unit_info unit{};
  ASSERT_EQ(table->get_unit_info(units, 0, &unit), V3_OK);
  EXPECT_EQ(unit.parent_unit_id, -1);
  ASSERT_EQ(table->get_program_list_count(units), 1);
  v3_program_list_info list{};
  ASSERT_EQ(table->get_program_list_info(units, 0, &list), V3_OK);
  EXPECT_EQ(list.id, unit.program_list_id);
  ASSERT_EQ(list.programCount, static_cast<int32_t>(kFactoryPresets.size()));
  for (int32_t i = 0; i < list.programCount; ++i) {
    v3_str_128 name{};
    ASSERT_EQ(table->get_program_name(units, list.id, i, name), V3_OK);
    EXPECT_EQ(vst3face::fromUtf16(name, 128), kFactoryPresets[static_cast<std::size_t>(i)].name);
  }
  v3_str_128 name{};
  EXPECT_EQ(table->get_program_name(units, list.id, list.programCount, name), V3_INVALID_ARG);
  EXPECT_EQ(table->get_program_name(units, list.id + 1, 0, name), V3_INVALID_ARG);
  v3_cpp_obj_unref(units);

  const int chosen = 3;
  const FactoryPreset& preset = kFactoryPresets[chosen];
  const double value = chosen / (kFactoryPresets.size() - 1.0);
  v3_edit_controller* controller = plugin->controllerTable();
  v3_str_128 text{};
  ASSERT_EQ(controller->get_parameter_string_for_value(plugin->controller, kProgramChange, value, text), V3_OK);
  EXPECT_EQ(vst3face::fromUtf16(text, 128), preset.name);
  double back = -1.0;
  ASSERT_EQ(controller->get_parameter_value_for_string(plugin->controller, kProgramChange, text, &back), V3_OK);
  EXPECT_DOUBLE_EQ(back, value);

  activate(*plugin);
  Block run;
  run.in.add(kProgramChange, 100, value);
  process(*plugin, run, 256, nullptr);
  const std::string state = stateOf(*plugin);
  EXPECT_NE(state.find(std::string("Program=") + preset.name + "\n"), std::string::npos) << state;
  const PresetValues& values = preset.valuesFor(Instrument::refined);
  for (int i = 0; i < kNumParams; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%s=%.9g\n", parameterInfo(i).name,
                  static_cast<double>(values[static_cast<std::size_t>(i)]));
    EXPECT_NE(state.find(line), std::string::npos) << line << state;
  }
  // The processor reports the values it changed; the controller shows the program's too.
  EXPECT_GT(run.out.count(), 0);
  ASSERT_EQ(controller->set_parameter_normalised(plugin->controller, kProgramChange, value), V3_OK);
  EXPECT_DOUBLE_EQ(controller->get_parameter_normalised(plugin->controller, kProgramChange), value);
  for (int i = 0; i < kNumParams; ++i)
    EXPECT_FLOAT_EQ(controller->get_parameter_normalised(plugin->controller, static_cast<v3_param_id>(i)),
                    values[static_cast<std::size_t>(i)]);
}

TEST(Vst3Face, EditorViewEmbedsInX11AtTheEditorsSize) {
  auto plugin = makePlugin();
  v3_plugin_view** view = plugin->controllerTable()->create_view(plugin->controller, "editor");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(plugin->controllerTable()->create_view(plugin->controller, "editor"), nullptr);  // one at a time
  EXPECT_EQ(plugin->controllerTable()->create_view(plugin->controller, "other"), nullptr);
  EXPECT_EQ(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11), V3_OK);
  EXPECT_EQ(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_HWND), V3_FALSE);
  v3_view_rect rect{};
  ASSERT_EQ(v3_cpp_obj(view)->get_size(view, &rect), V3_OK);
  EXPECT_GT(rect.right - rect.left, 100);
  EXPECT_GT(rect.bottom - rect.top, 100);
  EXPECT_EQ(v3_cpp_obj(view)->can_resize(view), V3_FALSE);
  // The host's content scale: the editor opens at its size for that scale.
  v3_plugin_view_content_scale** scale = nullptr;
  ASSERT_EQ(v3_cpp_obj_query_interface(view, v3_plugin_view_content_scale_iid, &scale), V3_OK);
  EXPECT_EQ(v3_cpp_obj(scale)->set_content_scale_factor(scale, 2.0f), V3_OK);
  v3_view_rect scaled{};
  ASSERT_EQ(v3_cpp_obj(view)->get_size(view, &scaled), V3_OK);
  EXPECT_EQ(scaled.right - scaled.left, 2 * (rect.right - rect.left));
  EXPECT_EQ(scaled.bottom - scaled.top, 2 * (rect.bottom - rect.top));
  v3_cpp_obj_unref(scale);
  EXPECT_EQ(v3_cpp_obj(view)->attached(view, nullptr, V3_VIEW_PLATFORM_TYPE_X11), V3_INVALID_ARG);
  v3_cpp_obj_unref(view);
  v3_plugin_view** again = plugin->controllerTable()->create_view(plugin->controller, "editor");
  EXPECT_NE(again, nullptr);
  if (again != nullptr) v3_cpp_obj_unref(again);
}

}  // namespace
}  // namespace kv30::faces
