// The faces' instances for tests that play a hostile host. The faces are compiled into the test
// program (clap_entry, lv2_descriptor and GetPluginFactory are its own), so the sanitizer
// builds watch every read they make; no options file is read or written.
#pragma once

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/global_options.h"
#include "engine/parameters.h"
#include "host/vst3_objects.h"
#include "lv2/lv2_ports.h"
#include "plugin/cplugin.h"
#include "plugin/vendor_requests.h"
#include "support/bare_clap_host.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);
extern "C" v3_plugin_factory** V3_API GetPluginFactory();

namespace kv30::faces {

inline void keepOptionsOutOfFiles() {
  static const bool done = [] {
    CPlugin::overrideOptionsFilePath(testing::TempDir() + "kv30-no-such-folder/KV30.dat");
    return true;
  }();
  (void)done;
}

inline const clap_plugin_factory_t* factory() {
  static const bool ready = [] {
    keepOptionsOutOfFiles();
    return clap_entry.init("kv30-clap-hostile-tests");
  }();
  EXPECT_TRUE(ready);
  return static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
}

inline const clap_host_t kHost = test::bareClapHost("kv30 hostile tests");

// One instance of the first instrument (Classic), its options kept in itself.
class ClapTestInstance {
 public:
  enum class Start { Created, Initialised, Processing };
  explicit ClapTestInstance(Start start = Start::Processing) {
    plugin_ = factory()->create_plugin(factory(), &kHost, factory()->get_plugin_descriptor(factory(), 0)->id);
    if (start == Start::Created) return;
    EXPECT_TRUE(plugin_->init(plugin_));
    const auto* options = static_cast<const InstanceOptionsExtension*>(extension(kInstanceOptionsExtension));
    for (const OptionInfo& row : kOptions) options->set(plugin_, static_cast<int>(row.id) + 1, row.defaultValue);
    if (start == Start::Processing) {
      EXPECT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 4096));
      EXPECT_TRUE(plugin_->start_processing(plugin_));
    }
  }
  ~ClapTestInstance() {
    // Deliberately no stop or deactivate: destroy must cope with a running instance.
    plugin_->destroy(plugin_);
  }
  ClapTestInstance(const ClapTestInstance&) = delete;
  ClapTestInstance& operator=(const ClapTestInstance&) = delete;

  const clap_plugin_t* get() const { return plugin_; }
  const void* extension(const char* id) const { return plugin_->get_extension(plugin_, id); }
  const clap_plugin_state_t* state() const {
    return static_cast<const clap_plugin_state_t*>(extension(CLAP_EXT_STATE));
  }
  const clap_plugin_params_t* params() const {
    return static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
  }

  // The state as the instance saves it through an honest stream ("" when the save fails).
  std::string saved() const {
    std::string text;
    const clap_ostream_t out{&text, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                               static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(data), size);
                               return static_cast<int64_t>(size);
                             }};
    return state()->save(plugin_, &out) ? text : std::string();
  }
  bool load(const std::string& text) const {
    HonestReader reader{text};
    return state()->load(plugin_, &reader.stream);
  }
  void setOption(OptionId id, int value) const {
    const auto* options = static_cast<const InstanceOptionsExtension*>(extension(kInstanceOptionsExtension));
    options->set(plugin_, static_cast<int>(id) + 1, value);
  }

  // An input event list over events kept anywhere (a pointer may be null).
  struct Events {
    std::vector<const clap_event_header_t*> list;
    clap_input_events_t in{
        this,
        [](const clap_input_events_t* l) {
          return static_cast<uint32_t>(static_cast<const Events*>(l->ctx)->list.size());
        },
        [](const clap_input_events_t* l, uint32_t i) { return static_cast<const Events*>(l->ctx)->list[i]; }};
  };

  // One process call of `frames` into fresh stereo buffers; the left channel, or empty when
  // the call failed.
  std::vector<float> render(int frames, const std::vector<const clap_event_header_t*>& events = {}) const {
    Events list{events};
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    float* channels[2] = {left.data(), right.data()};
    clap_audio_buffer_t output{channels, nullptr, 2, 0, 0};
    clap_process_t process{};
    process.frames_count = static_cast<uint32_t>(frames);
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = &list.in;
    return plugin_->process(plugin_, &process) == CLAP_PROCESS_CONTINUE ? left : std::vector<float>();
  }

  struct HonestReader {
    std::string text;
    std::size_t at = 0;
    clap_istream_t stream{this, [](const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                            auto* self = static_cast<HonestReader*>(s->ctx);
                            const std::size_t n = std::min<std::size_t>(size, self->text.size() - self->at);
                            std::memcpy(data, self->text.data() + self->at, n);
                            self->at += n;
                            return static_cast<int64_t>(n);
                          }};
  };

 private:
  const clap_plugin_t* plugin_ = nullptr;
};

// The LV2 plug-in of the first instrument (Classic), instantiated with a URID map, its options
// kept in itself.
class Lv2TestInstance {
 public:
  Lv2TestInstance() {
    keepOptionsOutOfFiles();
    descriptor_ = lv2_descriptor(0);
    handle_ = descriptor_->instantiate(descriptor_, 48000.0, "", features_);
    EXPECT_NE(handle_, nullptr);
    const auto* options =
        static_cast<const InstanceOptionsExtension*>(descriptor_->extension_data(kInstanceOptionsExtension));
    for (const OptionInfo& row : kOptions) options->set(handle_, static_cast<int>(row.id) + 1, row.defaultValue);
    state_ = static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface));
  }
  ~Lv2TestInstance() {
    if (active_) descriptor_->deactivate(handle_);
    descriptor_->cleanup(handle_);
  }
  Lv2TestInstance(const Lv2TestInstance&) = delete;
  Lv2TestInstance& operator=(const Lv2TestInstance&) = delete;

  LV2_Handle handle() const { return handle_; }
  const LV2_Descriptor* descriptor() const { return descriptor_; }
  const LV2_State_Interface* state() const { return state_; }
  static LV2_URID urid(const char* uri) { return mapUri(nullptr, uri); }
  void setOption(OptionId id, int value) const {
    const auto* options =
        static_cast<const InstanceOptionsExtension*>(descriptor_->extension_data(kInstanceOptionsExtension));
    options->set(handle_, static_cast<int>(id) + 1, value);
  }

  LV2_URID_Map* map() { return &map_; }

  // One run of `frames` with `sequence` at the control input, after activation.
  void run(const LV2_Atom_Sequence* sequence, uint32_t frames) {
    if (!active_) {
      for (int i = 0; i < kNumParams; ++i) {
        controls_[i] = parameterInfo(i).defaultValue;
        descriptor_->connect_port(handle_, static_cast<uint32_t>(lv2::kFirstParameter + i), &controls_[i]);
      }
      descriptor_->activate(handle_);
      active_ = true;
    }
    std::vector<float> left(frames), right(frames);
    descriptor_->connect_port(handle_, lv2::kMidiIn, const_cast<LV2_Atom_Sequence*>(sequence));
    descriptor_->connect_port(handle_, lv2::kLeftOut, left.data());
    descriptor_->connect_port(handle_, lv2::kRightOut, right.data());
    descriptor_->run(handle_, frames);
  }

  // The state text the instance saves ("" when the save fails).
  std::string saved() const {
    std::string text;
    const auto store = [](LV2_State_Handle state, uint32_t, const void* value, size_t size, uint32_t,
                          uint32_t) -> LV2_State_Status {
      static_cast<std::string*>(state)->assign(static_cast<const char*>(value), size);
      return LV2_STATE_SUCCESS;
    };
    if (state_->save(handle_, store, &text, 0, nullptr) != LV2_STATE_SUCCESS) return {};
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }

  // Restores a value of any type and size under the instance's state key.
  struct Value {
    const void* data;
    std::size_t size;
    LV2_URID type;
  };
  LV2_State_Status restore(const Value& value) const {
    const auto retrieve = [](LV2_State_Handle state, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags) -> const void* {
      const auto* given = static_cast<const Value*>(state);
      if (key != mapUri(nullptr, lv2::optionsStateUri().c_str())) return nullptr;
      *size = given->size;
      *type = given->type;
      *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
      return given->data;
    };
    return state_->restore(handle_, retrieve, const_cast<Value*>(&value), 0, nullptr);
  }
  // A state text as an honest host hands it over: an atom:String with its closing NUL.
  LV2_State_Status load(const std::string& text) const {
    return restore({text.c_str(), text.size() + 1, urid(LV2_ATOM__String)});
  }

 private:
  static LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    static std::vector<std::string> uris;
    for (std::size_t i = 0; i < uris.size(); ++i)
      if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
  }
  LV2_URID_Map map_{nullptr, mapUri};
  LV2_Feature mapFeature_{LV2_URID__map, &map_};
  const LV2_Feature* features_[2] = {&mapFeature_, nullptr};
  const LV2_Descriptor* descriptor_ = nullptr;
  LV2_Handle handle_ = nullptr;
  const LV2_State_Interface* state_ = nullptr;
  float controls_[kNumParams] = {};
  bool active_ = false;
};

// The VST3 processor and controller of the first instrument (Classic), made as hosts make them.
class Vst3TestInstance {
 public:
  Vst3TestInstance() {
    keepOptionsOutOfFiles();
    v3_plugin_factory** factory = GetPluginFactory();
    v3_plugin_factory_2** second = nullptr;
    v3_class_info_2 info{};
    EXPECT_EQ(v3_cpp_obj_query_interface(factory, v3_plugin_factory_2_iid, &second), V3_OK);
    EXPECT_EQ(v3_cpp_obj(second)->get_class_info_2(second, 0, &info), V3_OK);  // Classic's processor
    std::string error;
    EXPECT_TRUE(plugin_.make(factory, info.class_id, error)) << error;
  }
  std::string saved() {
    host::MemoryStream stream;
    return plugin_.componentTable()->get_state(plugin_.component, stream.stream()) == V3_OK ? stream.bytes : "";
  }
  bool load(const std::string& text) {
    host::MemoryStream stream;
    stream.bytes = text;
    return plugin_.componentTable()->set_state(plugin_.component, stream.stream()) == V3_OK;
  }

 private:
  host::Vst3Plugin plugin_;
};

}  // namespace kv30::faces
