// An LV2 instrument through lilv, as a VST record (host/face_module.h): the bundle's first
// plug-in with a MIDI atom input and two audio outputs; control inputs are its parameters.
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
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
#include "plugin/face_ids.h"
#include "plugin/vendor_requests.h"

namespace kv30::host {
namespace {

// URIDs for this host's whole life, shared by every instance.
class UridMap {
 public:
  // Ids are list positions plus one: the first URI gets 1, the second 2, and 0 stays free because
  // LV2 reserves it for "no URID". Entries are only ever appended, so an id handed out once keeps
  // its meaning. The lock covers both the search and the append, so two threads asking for the
  // same new URI get one id.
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

// Built on first use. The map features given to plug-ins and UIs carry this object's address, so
// it has to outlive all of them.
UridMap& uridMap() {
  static UridMap map;
  return map;
}

// UINT32_MAX marks a port that has not been found. The three vectors run in parallel: entry i of
// each belongs to parameter i, so they must grow together.
struct Lv2Ports {
  uint32_t midiIn = UINT32_MAX;
  uint32_t left = UINT32_MAX;
  uint32_t right = UINT32_MAX;
  std::vector<uint32_t> controls;  // port index of each parameter, in port order
  std::vector<float> defaults;
  std::vector<std::string> names;
};

class Lv2Module final : public FaceModule {
 public:
  ~Lv2Module() override {
    if (world_ != nullptr) lilv_world_free(world_);
  }
  bool load(const std::string& path, std::optional<Instrument> instrument, std::string& error);
  vst::AEffect* create(vst::HostCallback callback, std::string& error) override;
  const char* entryName() const override { return "lv2_descriptor"; }

  // Owns everything lilv hands out for the bundle. plugin_ points into it and is usable only until
  // the destructor frees the world.
  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
  Lv2Ports ports_;
  std::string name_;
  std::string vendor_;
  vst::VstInt32 uniqueId_ = 0;  // the KV30 instrument's, for a KV30 plug-in
  // The plug-in's X11 UI, where it has one: its URI, binary and bundle folder.
  std::string uiUri_;
  std::string uiBinary_;
  std::string uiBundle_;
};

// Keeps a reference to its module, which must therefore outlive it. The LV2 instance is not made
// here but at the first activate, when the sample rate is known; until then parameter values and
// options are only stored.
class Lv2Effect final : public BridgedEffect {
 public:
  Lv2Effect(vst::HostCallback callback, const Lv2Module& module)
      : BridgedEffect(callback, static_cast<int>(module.ports_.controls.size()), module.uniqueId_), module_(module) {
    values_ = module.ports_.defaults;
    // Sized once and not resized afterwards, because instantiate connects the MIDI port to this
    // buffer's address. 65536 bytes make 8192 elements of 8 bytes.
    midi_.resize(kMidiBytes / sizeof(uint64_t));
    midiEvent_ = uridMap().map(LV2_MIDI__MidiEvent);
    sequence_ = uridMap().map(LV2_ATOM__Sequence);
    if (!module.uiUri_.empty()) offerEditor();
  }
  ~Lv2Effect() override {
    // The UI goes first: it may hold the instance's handle, passed to it as the instance-access
    // feature in openEditor.
    closeEditor();
    release();
  }

 protected:
  bool activate(double sampleRate, int maxFrames) override {
    // An LV2 instance is given its sample rate when it is made and cannot change it, so another
    // rate needs a new instance. At the same rate the existing one is kept and only activated
    // again.
    if (instance_ == nullptr || sampleRate != instanceRate_) {
      release();
      if (!instantiate(sampleRate, maxFrames)) return false;
    }
    lilv_instance_activate(instance_);
    return true;
  }
  void deactivate() override {
    if (instance_ != nullptr) lilv_instance_deactivate(instance_);
  }
  void process(float* left, float* right, int frames, const std::vector<ValueAt>&,
               const std::vector<MidiAt>& events) override {
    // The ports are connected to controls_, not to values_, so this copy is what brings parameter
    // changes to the plug-in. It happens once per call, so a parameter holds one value for the
    // whole block.
    for (std::size_t i = 0; i < module_.ports_.controls.size(); ++i) controls_[i] = values_[i];
    writeSequence(events, frames);
    // The audio buffers belong to the caller and may differ from block to block, so they are
    // connected each time. The control and MIDI buffers stay in place and are connected only in
    // instantiate.
    lilv_instance_connect_port(instance_, module_.ports_.left, left);
    lilv_instance_connect_port(instance_, module_.ports_.right, right);
    lilv_instance_run(instance_, static_cast<uint32_t>(frames));
  }
  std::string parameterName(int index) override { return module_.ports_.names[static_cast<std::size_t>(index)]; }
  std::string parameterDisplay(int, float value) override { return std::to_string(value); }
  bool setInstanceOption(int option, double value) override {
    // Stored even when an instance exists, since a change of sample rate replaces that instance
    // and the new one must be given the same options.
    options_.emplace_back(option, value);
    return applyOption(option, value);
  }
  std::string name() override { return module_.name_; }
  std::string vendor() override { return module_.vendor_; }

  // The editor: the plug-in's X11 UI in the host's window, or off screen where the UI offers
  // it. Its port writes are the host's parameter changes and its touches the gestures; the
  // host's values reach it as port events at idle. Messages it writes to the plug-in (option
  // choices) are passed over here.
  bool editorSize(int& width, int& height) override {
    // Opening without a parent asks for the off-screen editor. The UI is expected to report its
    // size through resized, and the size stays stored after the editor closes, so later calls need
    // no opening. If none was reported the answer is false.
    if (uiWidth_ <= 0 && ui_ == nullptr) {  // the UI says its size when it opens
      if (openEditor(nullptr)) closeEditor();
    }
    width = uiWidth_;
    height = uiHeight_;
    return width > 0 && height > 0;
  }
  bool openEditor(void* parent) override {
    if (ui_ != nullptr || module_.uiUri_.empty()) return false;
    // RTLD_NODELETE keeps the library mapped, so uiDescriptor_, which points into it, stays valid
    // from one opening to the next.
    void* library = dlopen(module_.uiBinary_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    using DescriptorEntry = const LV2UI_Descriptor* (*)(uint32_t);
    auto entry = library != nullptr ? reinterpret_cast<DescriptorEntry>(dlsym(library, "lv2ui_descriptor")) : nullptr;
    // Descriptors are asked for by rising index until the library answers null. The loop is
    // skipped when an earlier opening already found the descriptor, or when the library or its
    // entry point is absent.
    for (uint32_t i = 0; entry != nullptr && uiDescriptor_ == nullptr; ++i) {
      const LV2UI_Descriptor* descriptor = entry(i);
      if (descriptor == nullptr) break;
      if (module_.uiUri_ == descriptor->URI) uiDescriptor_ = descriptor;
    }
    if (uiDescriptor_ == nullptr) return false;
    // These structs are members because the UI may call through them as long as it is open, well
    // after this function has returned.
    mapFeature_ = {&uridMap(), &UridMap::mapEntry};
    touch_ = {this, &Lv2Effect::touched};
    resize_ = {this, &Lv2Effect::resized};
    std::vector<LV2_Feature> features = {
        {LV2_URID__map, &mapFeature_},
        {LV2_UI__touch, &touch_},
        {LV2_UI__resize, &resize_},
        parent != nullptr ? LV2_Feature{LV2_UI__parent, parent} : LV2_Feature{kEditorOffscreenFeature, this}};
    // Only offered when there is an instance, so a UI opened before the first activate has to do
    // without it. This push can move the vector's elements, which is why the pointer list is built
    // after it.
    if (instance_ != nullptr) features.push_back({LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(instance_)});
    std::vector<const LV2_Feature*> list;
    for (const LV2_Feature& feature : features) list.push_back(&feature);
    list.push_back(nullptr);
    LV2UI_Widget widget = nullptr;
    const std::string pluginUri = lilv_node_as_uri(lilv_plugin_get_uri(module_.plugin_));
    ui_ = uiDescriptor_->instantiate(uiDescriptor_, pluginUri.c_str(), module_.uiBundle_.c_str(), &Lv2Effect::written,
                                     this, &widget, list.data());
    if (ui_ == nullptr) return false;
    // No slot counts as shown yet, so showValues brings the new UI up to date: a value of 0.5
    // differs from -1 and is sent now, then not again until it changes.
    shown_.assign(values_.size(), -1.0f);
    showValues();
    return true;
  }
  void idleEditor() override {
    if (ui_ == nullptr) return;
    showValues();
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(uiDescriptor_->extension_data(LV2_UI__idleInterface));
    if (idle != nullptr) idle->idle(ui_);
  }
  bool snapshotEditor(const char* path) override {
    if (ui_ == nullptr) return false;
    const auto* pictures =
        static_cast<const EditorPicturesExtension*>(uiDescriptor_->extension_data(kEditorPicturesExtension));
    return pictures != nullptr && pictures->snapshot(ui_, path) == 1;
  }
  // Does nothing when no UI is open, so the destructor can call it unconditionally. The descriptor
  // and the reported size are kept for the next opening.
  void closeEditor() override {
    if (ui_ != nullptr) uiDescriptor_->cleanup(ui_);
    ui_ = nullptr;
  }

 private:
  static constexpr std::size_t kMidiBytes = 1 << 16;

  // The values the UI has not been shown yet, as port events.
  void showValues() {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (shown_[i] == values_[i]) continue;
      shown_[i] = values_[i];
      // Format 0 is LV2's plain float for a control port; the size and the pointer have to match
      // it.
      uiDescriptor_->port_event(ui_, module_.ports_.controls[i], sizeof(float), 0, &shown_[i]);
    }
  }
  // Turns a port number into a parameter index. With controls at ports 3 and 5, port 5 gives 1 and
  // port 4 gives -1, which callers treat as "not a parameter".
  int controlIndex(uint32_t port) const {
    for (std::size_t i = 0; i < module_.ports_.controls.size(); ++i)
      if (module_.ports_.controls[i] == port) return static_cast<int>(i);
    return -1;
  }
  static void written(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    auto* self = static_cast<Lv2Effect*>(controller);
    const int index = self->controlIndex(port);
    // Checked before the buffer is read: only format 0 with the size of a float holds a control
    // value. Anything else, such as an atom message, is dropped.
    if (format != 0 || size != sizeof(float) || index < 0) return;
    const float value = *static_cast<const float*>(buffer);
    // The value goes in through the record's own setParameter, the entry a VST host uses. Then
    // shown_ is set equal to values_, so that showValues does not send the UI's own change back to
    // it, and last the host is told.
    self->record()->setParameter(self->record(), index, value);
    self->shown_[static_cast<std::size_t>(index)] = self->values_[static_cast<std::size_t>(index)];
    self->reportEdit(vst::audioMasterAutomate, index, value);
  }
  static void touched(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
    auto* self = static_cast<Lv2Effect*>(handle);
    if (const int index = self->controlIndex(port); index >= 0)
      self->reportEdit(grabbed ? vst::audioMasterBeginEdit : vst::audioMasterEndEdit, index, 0.0f);
  }
  // Only stores the size for editorSize to report; 0 is the success answer of the LV2 resize
  // feature.
  static int resized(LV2UI_Feature_Handle handle, int width, int height) {
    auto* self = static_cast<Lv2Effect*>(handle);
    self->uiWidth_ = width;
    self->uiHeight_ = height;
    return 0;
  }

  bool instantiate(double sampleRate, int maxFrames) {
    // The option below holds a pointer to maxBlock_, and the features point at other members, so
    // none of them may be a local of this function.
    maxBlock_ = maxFrames;
    mapFeature_ = {&uridMap(), &UridMap::mapEntry};
    const LV2_URID intType = uridMap().map(LV2_ATOM__Int);
    options_lv2_[0] = {LV2_OPTIONS_INSTANCE, 0,       uridMap().map(LV2_BUF_SIZE__maxBlockLength),
                       sizeof(int32_t),      intType, &maxBlock_};
    // A zeroed entry ends the option list.
    options_lv2_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    features_[0] = {LV2_URID__map, &mapFeature_};
    features_[1] = {LV2_OPTIONS__options, options_lv2_};
    const LV2_Feature* list[] = {&features_[0], &features_[1], nullptr};
    instance_ = lilv_plugin_instantiate(module_.plugin_, sampleRate, list);
    if (instance_ == nullptr) return false;
    instanceRate_ = sampleRate;
    // Must have its final size before the loop connects the address of each element; resizing it
    // later would leave the ports pointing at freed memory.
    controls_.assign(module_.ports_.controls.size(), 0.0f);
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      controls_[i] = values_[i];
      lilv_instance_connect_port(instance_, module_.ports_.controls[i], &controls_[i]);
    }
    lilv_instance_connect_port(instance_, module_.ports_.midiIn, midi_.data());
    // Replayed in the order they were set, so when an option was set twice the later value wins.
    for (const auto& [option, value] : options_) applyOption(option, value);
    return true;
  }
  void release() {
    if (instance_ != nullptr) lilv_instance_free(instance_);
    instance_ = nullptr;
  }
  // Without an instance the answer is true, as the option is already stored. With one, a plug-in
  // that lacks the extension or refuses the option gives false.
  bool applyOption(int option, double value) {
    if (instance_ == nullptr) return true;  // replayed when the instance is made
    const auto* extension = static_cast<const InstanceOptionsExtension*>(
        lilv_instance_get_extension_data(instance_, kInstanceOptionsExtension));
    return extension != nullptr && extension->set(lilv_instance_get_handle(instance_), option, value) == 1;
  }
  // Rebuilds the whole input sequence for each block; with no events it is still a valid empty
  // one. atom.size counts what follows the 8-byte atom header, so it starts at the body's 8 bytes
  // and also serves as the offset of the next event.
  void writeSequence(const std::vector<MidiAt>& events, int frames) {
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(midi_.data());
    sequence->atom.type = sequence_;
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    for (const MidiAt& at : events) {
      const std::size_t eventBytes = sizeof(LV2_Atom_Event) + 8;  // three bytes, padded
      // Each event takes 24 bytes: a 16-byte header and the padded message. 2730 of them fill the
      // buffer exactly (16 + 2730 * 24 = 65536); later ones are left out.
      if (sizeof(LV2_Atom) + sequence->atom.size + eventBytes > kMidiBytes) break;
      auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<char*>(&sequence->body) + sequence->atom.size);
      // Keeps the time inside the block: with 512 frames, -3 becomes 0 and 600 becomes 511.
      event->time.frames = std::min(std::max(at.frame, 0), frames - 1);
      event->body.type = midiEvent_;
      event->body.size = 3;
      std::memcpy(LV2_ATOM_BODY(&event->body), at.bytes, 3);
      // Advances by the padded 24 bytes, not the 19 in use, because events in a sequence start on
      // 8-byte boundaries.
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
  const LV2UI_Descriptor* uiDescriptor_ = nullptr;
  LV2UI_Handle ui_ = nullptr;
  LV2UI_Touch touch_{};
  LV2UI_Resize resize_{};
  std::vector<float> shown_;  // the values the UI was last shown
  int uiWidth_ = 0;
  int uiHeight_ = 0;
};

bool Lv2Module::load(const std::string& path, std::optional<Instrument> instrument, std::string& error) {
  world_ = lilv_world_new();
  std::string folder = path;
  // LV2 bundle URIs must end in a slash, so "dir/KV30.lv2" becomes "dir/KV30.lv2/".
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
    // A plug-in whose URI matches no KV30 instrument leaves kv30 empty, which also differs from a
    // requested instrument and is skipped. With no request, any plug-in goes on to the port check.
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
        // lilv gives NaN for a port without a default; 0 takes its place.
        ports.defaults.push_back(std::isnan(defaults[p]) ? 0.0f : defaults[p]);
        LilvNode* name = lilv_port_get_name(plugin, port);
        ports.names.emplace_back(name != nullptr ? lilv_node_as_string(name) : "");
        lilv_node_free(name);
      }
    }
    // The right output is filled only once the left is taken, so testing the right one covers
    // both.
    if (ports.midiIn == UINT32_MAX || ports.right == UINT32_MAX) continue;
    plugin_ = plugin;
    ports_ = std::move(ports);
    uniqueId_ = kv30 ? instrumentInfo(*kv30).uniqueId : 0;
    LilvNode* name = lilv_plugin_get_name(plugin);
    name_ = name != nullptr ? lilv_node_as_string(name) : "";
    lilv_node_free(name);
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    vendor_ = author != nullptr ? lilv_node_as_string(author) : "";
    lilv_node_free(author);
    LilvNode* x11 = lilv_new_uri(world_, LV2_UI__X11UI);
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    LILV_FOREACH(uis, u, uis) {
      const LilvUI* ui = lilv_uis_get(uis, u);
      // Takes the first X11 UI whose binary and bundle both resolve to local paths. When there is
      // none, uiUri_ stays empty and the effect offers no editor.
      if (!lilv_ui_is_a(ui, x11)) continue;
      char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
      char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
      if (binary != nullptr && bundle != nullptr) {
        uiUri_ = lilv_node_as_uri(lilv_ui_get_uri(ui));
        uiBinary_ = binary;
        uiBundle_ = bundle;
      }
      lilv_free(binary);
      lilv_free(bundle);
      if (!uiUri_.empty()) break;
    }
    lilv_uis_free(uis);
    lilv_node_free(x11);
    break;
  }
  // Reached after a match as well as after a fruitless search, since the loop is left by break and
  // not by return.
  for (LilvNode* node : {audio, control, input, output, atom}) lilv_node_free(node);
  if (plugin_ == nullptr)
    error = path + " holds no LV2 " + (instrument ? instrumentInfo(*instrument).displayName : "instrument") +
            " with a MIDI input and two audio outputs";
  return plugin_ != nullptr;
}

// The effect keeps a reference to this module, so the module has to stay alive until the effect is
// gone.
vst::AEffect* Lv2Module::create(vst::HostCallback callback, std::string& error) {
  auto* effect = new (std::nothrow) Lv2Effect(callback, *this);
  if (effect == nullptr) error = "out of memory";
  return effect != nullptr ? effect->record() : nullptr;
}

}  // namespace

std::unique_ptr<FaceModule> loadLv2Bundle(const std::string& path, std::optional<Instrument> instrument,
                                          std::string& error) {
  auto module = std::make_unique<Lv2Module>();
  // On failure the module is destroyed here, and its destructor frees the lilv world that load
  // created.
  if (!module->load(path, instrument, error)) return nullptr;
  return module;
}

}  // namespace kv30::host
