// The LV2 bundle as lilv sees it: ports, UI and preset written from the parameter rows, state
// that round-trips, and runs of any length (beyond the announced largest block too).
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/parameters.h"
#include "lv2/lv2_ports.h"
#include "plugin/vendor_requests.h"

namespace kv30::faces {
namespace {

std::vector<std::string>& uris() {
  static std::vector<std::string> table;
  return table;
}
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
  for (std::size_t i = 0; i < uris().size(); ++i)
    if (uris()[i] == uri) return static_cast<LV2_URID>(i + 1);
  uris().emplace_back(uri);
  return static_cast<LV2_URID>(uris().size());
}
LV2_URID_Map gMap{nullptr, mapUri};

class Bundle : public testing::Test {
 protected:
  void SetUp() override {
    world_ = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, (std::string(KV30_LV2_BUNDLE) + "/").c_str());
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world_, lv2::pluginUri(kInstruments[0]).c_str());
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    ASSERT_NE(plugin_, nullptr);
  }
  void TearDown() override {
    for (LilvNode* n : nodes_) lilv_node_free(n);
    lilv_world_free(world_);
  }
  LilvNode* node(const char* uri) { return nodes_.emplace_back(lilv_new_uri(world_, uri)), nodes_.back(); }

  // A running instance whose options live in itself (no options file), announcing `maxBlock`.
  LilvInstance* instantiate(int32_t maxBlock) {
    maxBlock_ = maxBlock;
    options_[0] = {
        LV2_OPTIONS_INSTANCE,           0,         mapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
        mapUri(nullptr, LV2_ATOM__Int), &maxBlock_};
    options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    const LV2_Feature* features[] = {&mapFeature_, &optionsFeature_, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin_, 48000.0, features);
    EXPECT_NE(instance, nullptr);
    const auto* options = static_cast<const InstanceOptionsExtension*>(
        lilv_instance_get_extension_data(instance, kInstanceOptionsExtension));
    EXPECT_NE(options, nullptr);
    for (const OptionInfo& row : kOptions)
      options->set(lilv_instance_get_handle(instance), static_cast<int>(row.id) + 1, row.defaultValue);
    for (int i = 0; i < kNumParams; ++i) {
      controls_[i] = parameterInfo(i).defaultValue;
      lilv_instance_connect_port(instance, static_cast<uint32_t>(lv2::kFirstParameter + i), &controls_[i]);
    }
    return instance;
  }

  // Renders `total` frames in runs of `run` frames with a note at frame 100; left only.
  std::vector<float> render(LilvInstance* instance, int total, int run) {
    std::vector<float> left(static_cast<std::size_t>(total)), right(left.size());
    alignas(8) unsigned char sequenceBytes[256];
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(sequenceBytes);
    lilv_instance_connect_port(instance, lv2::kMidiIn, sequence);
    for (int at = 0; at < total; at += run) {
      const int frames = std::min(run, total - at);
      sequence->atom = {sizeof(LV2_Atom_Sequence_Body), mapUri(nullptr, LV2_ATOM__Sequence)};
      sequence->body = {0, 0};
      if (at <= 100 && 100 < at + frames) {
        auto* event = reinterpret_cast<LV2_Atom_Event*>(sequence + 1);
        event->time.frames = 100 - at;
        event->body = {3, mapUri(nullptr, LV2_MIDI__MidiEvent)};
        const unsigned char note[3] = {0x90, 60, 100};
        std::memcpy(event + 1, note, 3);
        sequence->atom.size += sizeof(LV2_Atom_Event) + 8;
      }
      lilv_instance_connect_port(instance, lv2::kLeftOut, left.data() + at);
      lilv_instance_connect_port(instance, lv2::kRightOut, right.data() + at);
      lilv_instance_run(instance, static_cast<uint32_t>(frames));
    }
    return left;
  }

  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  std::vector<LilvNode*> nodes_;
  int32_t maxBlock_ = 0;
  LV2_Options_Option options_[2]{};
  LV2_Feature mapFeature_{LV2_URID__map, &gMap};
  LV2_Feature optionsFeature_{LV2_OPTIONS__options, options_};
  float controls_[kNumParams] = {};
};

TEST_F(Bundle, PortsComeFromTheParameterRows) {
  ASSERT_EQ(lilv_plugin_get_num_ports(plugin_), static_cast<uint32_t>(lv2::kPortCount));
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
    EXPECT_EQ(lilv_port_has_property(plugin_, port, toggled), row.control == ControlKind::Switch) << row.name;
  }
  const LilvPort* midi = lilv_plugin_get_port_by_index(plugin_, lv2::kMidiIn);
  EXPECT_TRUE(lilv_port_supports_event(plugin_, midi, node(LV2_MIDI__MidiEvent)));
  for (uint32_t out : {lv2::kLeftOut, lv2::kRightOut}) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, out);
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__AudioPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__OutputPort)));
  }
  LilvUIs* uis = lilv_plugin_get_uis(plugin_);
  ASSERT_EQ(lilv_uis_size(uis), 1u);
  const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
  EXPECT_TRUE(lilv_ui_is_a(ui, node("http://lv2plug.in/ns/extensions/ui#X11UI")));
  lilv_uis_free(uis);
}

// The program is a preset with its name and the rows' defaults.
TEST_F(Bundle, ProgramIsAPreset) {
  LilvNodes* presets = lilv_plugin_get_related(plugin_, node(LV2_PRESETS__Preset));
  ASSERT_EQ(lilv_nodes_size(presets), 1u);
  const LilvNode* preset = lilv_nodes_get(presets, lilv_nodes_begin(presets));
  lilv_world_load_resource(world_, preset);
  LilvState* state = lilv_state_new_from_world(world_, &gMap, preset);
  ASSERT_NE(state, nullptr);
  EXPECT_STREQ(lilv_state_get_label(state), "Korvel KV-30");
  std::vector<float> values(kNumParams, -1.0f);
  lilv_state_restore(
      state, nullptr,
      [](const char* symbol, void* data, const void* value, uint32_t, uint32_t) {
        for (int i = 0; i < kNumParams; ++i)
          if (lv2::portSymbol(i) == symbol)
            (*static_cast<std::vector<float>*>(data))[i] = *static_cast<const float*>(value);
      },
      &values, 0, nullptr);
  for (int i = 0; i < kNumParams; ++i)
    EXPECT_FLOAT_EQ(values[static_cast<std::size_t>(i)], parameterInfo(i).defaultValue);
  lilv_state_free(state);
  lilv_nodes_free(presets);
}

// The instance's options travel in its state: saved from one instance, restored into another.
TEST_F(Bundle, StateCarriesTheOptions) {
  LilvInstance* source = instantiate(512);
  const auto* options =
      static_cast<const InstanceOptionsExtension*>(lilv_instance_get_extension_data(source, kInstanceOptionsExtension));
  options->set(lilv_instance_get_handle(source), static_cast<int>(OptionId::Tuning) + 1, 7);
  auto getValue = [](const char*, void*, uint32_t* size, uint32_t* type) -> const void* {
    *size = 0;
    *type = 0;
    return nullptr;
  };
  LilvState* saved = lilv_state_new_from_instance(plugin_, source, &gMap, nullptr, nullptr, nullptr, nullptr, getValue,
                                                  nullptr, 0, nullptr);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(lilv_state_get_num_properties(saved), 1u);
  LilvInstance* target = instantiate(512);
  LilvState* before = lilv_state_new_from_instance(plugin_, target, &gMap, nullptr, nullptr, nullptr, nullptr, getValue,
                                                   nullptr, 0, nullptr);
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
  for (int run : {6000, 1, 7, 256}) {
    LilvInstance* instance = instantiate(256);
    lilv_instance_activate(instance);
    renders.push_back(render(instance, 6000, run));
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
  }
  for (std::size_t i = 1; i < renders.size(); ++i) EXPECT_EQ(renders[i], renders[0]) << i;
  float peak = 0.0f;
  for (float x : renders[0]) peak = std::max(peak, std::abs(x));
  EXPECT_GT(peak, 0.01f);
}

}  // namespace
}  // namespace kv30::faces
