// An LV2 instrument through lilv, as a VST record (host/face_module.h): the bundle's first
// plug-in with a MIDI atom input and two audio outputs; control inputs are its parameters.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/bridged_effect.h"
#include "host/face_module.h"
#include "plugin/face_bridge.h"
#include "plugin/vendor_requests.h"

namespace kv30::host {
namespace {

// URIDs for this host's whole life, shared by every instance.
class UridMap {
 public:
  // A URID is the position in the list plus one, because LV2 reserves 0 for failure: the first URI
  // gets 1, the second 2. Entries are never removed or reordered, so a number once given stays
  // valid. The lock covers plug-ins that map from several threads.
  LV2_URID map(const char* uri) {
    const std::lock_guard<std::mutex> locked(lock_);
    for (std::size_t i = 0; i < uris_.size(); ++i)
      if (uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris_.emplace_back(uri);
    return static_cast<LV2_URID>(uris_.size());
  }
  static LV2_URID mapEntry(LV2_URID_Map_Handle handle, const char* uri) {
    return static_cast<UridMap*>(handle)->map(uri);
  }

 private:
  std::mutex lock_;
  std::vector<std::string> uris_;
};

UridMap& uridMap() {
  static UridMap map;
  return map;
}

// UINT32_MAX marks a port not found, since 0 is a valid port index. The three vectors run in
// parallel: entry i of each describes parameter i.
struct Lv2Ports {
  uint32_t midiIn = UINT32_MAX;
  uint32_t left = UINT32_MAX;
  uint32_t right = UINT32_MAX;
  std::vector<uint32_t> controls;  // port index of each parameter, in port order
  std::vector<float> defaults;
  std::vector<std::string> names;
};

// Owns the lilv world, and plugin_ points into it. Each effect keeps a reference to this object
// for its ports and names, so the module must outlive its effects.
class Lv2Module final : public FaceModule {
 public:
  ~Lv2Module() override {
    if (world_ != nullptr) lilv_world_free(world_);
  }
  bool load(const std::string& path, std::optional<Instrument> instrument, std::string& error);
  vst::AEffect* create(vst::HostCallback callback, std::string& error) override;
  const char* entryName() const override { return "lv2_descriptor"; }

  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  Lv2Ports ports_;
  std::string name_;
  std::string vendor_;
  vst::VstInt32 uniqueId_ = 0;  // the KV30 instrument's, for a KV30 plug-in
};

// Keeps parameter values and options itself and makes the LV2 instance on first activation,
// because LV2 fixes the sample rate at instantiation. That is also how both survive when the
// instance is replaced for another rate.
class Lv2Effect final : public BridgedEffect {
 public:
  Lv2Effect(vst::HostCallback callback, const Lv2Module& module)
      : BridgedEffect(callback, static_cast<int>(module.ports_.controls.size()), module.uniqueId_), module_(module) {
    values_ = module.ports_.defaults;
    // 65536 / 8 = 8192 elements. The size does not change afterwards, so the address connected to
    // the MIDI port stays valid.
    midi_.resize(kMidiBytes / sizeof(uint64_t));
    midiEvent_ = uridMap().map(LV2_MIDI__MidiEvent);
    sequence_ = uridMap().map(LV2_ATOM__Sequence);
  }
  ~Lv2Effect() override { release(); }

 protected:
  bool activate(double sampleRate, int maxFrames) override {
    // A new rate needs a new instance; at the same rate the old one is activated again and keeps
    // its state.
    if (instance_ == nullptr || sampleRate != instanceRate_) {
      release();
      if (!instantiate(sampleRate, maxFrames)) return false;
    }
    lilv_instance_activate(instance_);
    return true;
  }
  void deactivate() override {
    // There is no instance when the first activation has not happened or has failed.
    if (instance_ != nullptr) lilv_instance_deactivate(instance_);
  }
  void process(float* left, float* right, int frames, const std::vector<ValueAt>&,
               const std::vector<MidiAt>& events) override {
    // The timed value list is not read: an LV2 control port holds one value for a whole run, so
    // the current values_ apply to the entire block.
    for (std::size_t i = 0; i < module_.ports_.controls.size(); ++i) controls_[i] = values_[i];
    writeSequence(events, frames);
    // The audio buffers come from the caller and may differ on each call, so they are connected
    // every time. The control and MIDI buffers belong to this object and are connected once, in
    // instantiate.
    lilv_instance_connect_port(instance_, module_.ports_.left, left);
    lilv_instance_connect_port(instance_, module_.ports_.right, right);
    lilv_instance_run(instance_, static_cast<uint32_t>(frames));
  }
  std::string parameterName(int index) override { return module_.ports_.names[static_cast<std::size_t>(index)]; }
  std::string parameterDisplay(int, float value) override { return std::to_string(value); }
  bool setInstanceOption(int option, double value) override {
    // Kept even when an instance exists, so that one made later for another rate receives it too.
    // Repeated settings of an option are replayed in order, the latest last.
    options_.emplace_back(option, value);
    return applyOption(option, value);
  }
  std::string name() override { return module_.name_; }
  std::string vendor() override { return module_.vendor_; }

 private:
  static constexpr std::size_t kMidiBytes = 1 << 16;

  // Builds the feature list, makes the instance and connects the ports that stay put. The features
  // point at members, not locals, so the map and the options remain in place after this call. On
  // failure instance_ stays null, and activate reports false.
  bool instantiate(double sampleRate, int maxFrames) {
    maxBlock_ = maxFrames;
    mapFeature_ = {&uridMap(), &UridMap::mapEntry};
    const LV2_URID intType = uridMap().map(LV2_ATOM__Int);
    // The block length travels as a pointer to maxBlock_, which is why that member is an int32_t
    // and is set before the instance is made.
    options_lv2_[0] = {LV2_OPTIONS_INSTANCE, 0,       uridMap().map(LV2_BUF_SIZE__maxBlockLength),
                       sizeof(int32_t),      intType, &maxBlock_};
    // An all-zero entry ends the option list.
    options_lv2_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    features_[0] = {LV2_URID__map, &mapFeature_};
    features_[1] = {LV2_OPTIONS__options, options_lv2_};
    const LV2_Feature* list[] = {&features_[0], &features_[1], nullptr};
    instance_ = lilv_plugin_instantiate(module_.plugin_, sampleRate, list);
    if (instance_ == nullptr) return false;
    instanceRate_ = sampleRate;
    // Sized before any address is handed out: resizing later would leave the plug-in's control
    // ports pointing at freed memory.
    controls_.assign(module_.ports_.controls.size(), 0.0f);
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      controls_[i] = values_[i];
      lilv_instance_connect_port(instance_, module_.ports_.controls[i], &controls_[i]);
    }
    lilv_instance_connect_port(instance_, module_.ports_.midiIn, midi_.data());
    // Options set before there was an instance were answered with true, and this is where they
    // reach the plug-in; the results of the replay are not reported.
    for (const auto& [option, value] : options_) applyOption(option, value);
    return true;
  }
  void release() {
    if (instance_ != nullptr) lilv_instance_free(instance_);
    // Cleared so that a second call does nothing and activate knows to make a new instance.
    instance_ = nullptr;
  }
  bool applyOption(int option, double value) {
    if (instance_ == nullptr) return true;  // replayed when the instance is made
    // A plug-in without this extension gives null, and the option is then reported as not taken.
    const auto* extension = static_cast<const InstanceOptionsExtension*>(
        lilv_instance_get_extension_data(instance_, kInstanceOptionsExtension));
    return extension != nullptr && extension->set(lilv_instance_get_handle(instance_), option, value) == 1;
  }
  // Rewrites the input sequence from the start for each block, so no event from the block before
  // remains. Without events the plug-in still gets a valid, empty sequence.
  void writeSequence(const std::vector<MidiAt>& events, int frames) {
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(midi_.data());
    sequence->atom.type = sequence_;
    // An atom's size leaves out its own 8-byte header, so an empty sequence counts just its 8-byte
    // body. Each event adds 24: two events give 8 + 48 = 56.
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    for (const MidiAt& at : events) {
      // The event header takes 16 bytes, and the three MIDI bytes are padded to 8 because LV2
      // aligns sequence events to 64 bits.
      const std::size_t eventBytes = sizeof(LV2_Atom_Event) + 8;  // three bytes, padded
      // Events that no longer fit are dropped. The buffer takes 2730 of them: 16 + 2730 * 24 =
      // 65536.
      if (sizeof(LV2_Atom) + sequence->atom.size + eventBytes > kMidiBytes) break;
      auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<char*>(&sequence->body) + sequence->atom.size);
      // Keeps the time inside the block: with 64 frames, 70 becomes 63 and -5 becomes 0. It relies
      // on a block of at least one frame.
      event->time.frames = std::min(std::max(at.frame, 0), frames - 1);
      event->body.type = midiEvent_;
      // The size states the three real bytes; the padding shows only in the step to the next
      // event.
      event->body.size = 3;
      std::memcpy(LV2_ATOM_BODY(&event->body), at.bytes, 3);
      sequence->atom.size += static_cast<uint32_t>(eventBytes);
    }
  }

  const Lv2Module& module_;
  LilvInstance* instance_ = nullptr;
  double instanceRate_ = 0.0;
  int32_t maxBlock_ = 0;
  LV2_URID midiEvent_ = 0;
  LV2_URID sequence_ = 0;
  LV2_URID_Map mapFeature_{};
  LV2_Options_Option options_lv2_[2]{};
  LV2_Feature features_[2]{};
  std::vector<float> controls_;
  std::vector<uint64_t> midi_;  // the input sequence, 8-byte aligned
  std::vector<std::pair<int, double>> options_;
};

bool Lv2Module::load(const std::string& path, std::optional<Instrument> instrument, std::string& error) {
  // A world of its own, into which just this bundle is loaded, so the scan below does not see
  // plug-ins installed elsewhere on the system.
  world_ = lilv_world_new();
  std::string folder = path;
  // lilv expects a bundle's URI to end in a slash, as it names a folder.
  if (folder.empty() || folder.back() != '/') folder += '/';
  LilvNode* bundle = lilv_new_file_uri(world_, nullptr, folder.c_str());
  lilv_world_load_bundle(world_, bundle);
  lilv_node_free(bundle);
  const LilvPlugins* plugins = lilv_world_get_all_plugins(world_);
  LilvNode* audio = lilv_new_uri(world_, LILV_URI_AUDIO_PORT);
  LilvNode* control = lilv_new_uri(world_, LILV_URI_CONTROL_PORT);
  LilvNode* input = lilv_new_uri(world_, LILV_URI_INPUT_PORT);
  LilvNode* output = lilv_new_uri(world_, LILV_URI_OUTPUT_PORT);
  LilvNode* atom = lilv_new_uri(world_, LV2_ATOM__AtomPort);
  LILV_FOREACH(plugins, i, plugins) {
    const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
    const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    std::optional<Instrument> kv30;
    for (const InstrumentInfo& row : kInstruments)
      if (uri == kFaceUriBase + faceId(row)) kv30 = row.id;
    // With an instrument requested, a foreign plug-in is skipped as well, since its kv30 is empty
    // and differs from the request.
    if (instrument && kv30 != instrument) continue;
    Lv2Ports ports;
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(count, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    for (uint32_t p = 0; p < count; ++p) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
      if (lilv_port_is_a(plugin, port, atom) && lilv_port_is_a(plugin, port, input)) {
        ports.midiIn = p;
      } else if (lilv_port_is_a(plugin, port, audio) && lilv_port_is_a(plugin, port, output)) {
        (ports.left == UINT32_MAX ? ports.left : ports.right) = p;
      } else if (lilv_port_is_a(plugin, port, control) && lilv_port_is_a(plugin, port, input)) {
        ports.controls.push_back(p);
        // lilv reports a port without a default as NaN, which would otherwise become the
        // parameter's starting value; such a port starts at 0.
        ports.defaults.push_back(std::isnan(defaults[p]) ? 0.0f : defaults[p]);
        LilvNode* name = lilv_port_get_name(plugin, port);
        ports.names.emplace_back(name != nullptr ? lilv_node_as_string(name) : "");
        lilv_node_free(name);
      }
    }
    // `right` is filled only once `left` is taken, so testing it alone proves that both outputs
    // exist. A plug-in that fails here is passed over and the search goes on.
    if (ports.midiIn == UINT32_MAX || ports.right == UINT32_MAX) continue;
    plugin_ = plugin;
    ports_ = std::move(ports);
    uniqueId_ = kv30 ? instrumentInfo(*kv30).uniqueId : 0;
    // Name and author nodes belong to the caller, so each is copied and then freed. The URI node
    // read above belongs to the plug-in and is left alone.
    LilvNode* name = lilv_plugin_get_name(plugin);
    name_ = name != nullptr ? lilv_node_as_string(name) : "";
    lilv_node_free(name);
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    vendor_ = author != nullptr ? lilv_node_as_string(author) : "";
    lilv_node_free(author);
    break;
  }
  // The port class nodes serve the scan alone and are freed whether or not it found a plug-in. The
  // world stays, because plugin_ points into it.
  for (LilvNode* node : {audio, control, input, output, atom}) lilv_node_free(node);
  if (plugin_ == nullptr)
    error = path + " holds no LV2 " + (instrument ? instrumentInfo(*instrument).displayName : "instrument") +
            " with a MIDI input and two audio outputs";
  return plugin_ != nullptr;
}

vst::AEffect* Lv2Module::create(vst::HostCallback callback, std::string& error) {
  // The effect is not held by any smart pointer here; it belongs to its record and lives until
  // effClose.
  auto* effect = new (std::nothrow) Lv2Effect(callback, *this);
  if (effect == nullptr) error = "out of memory";
  return effect != nullptr ? effect->record() : nullptr;
}

}  // namespace

std::unique_ptr<FaceModule> loadLv2Bundle(const std::string& path, std::optional<Instrument> instrument,
                                          std::string& error) {
  auto module = std::make_unique<Lv2Module>();
  // On failure the half-loaded module is destroyed on return, which frees its world.
  if (!module->load(path, instrument, error)) return nullptr;
  return module;
}

}  // namespace kv30::host
