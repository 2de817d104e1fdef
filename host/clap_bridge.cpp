// A CLAP instrument as a VST record (host/face_module.h): the module's first plug-in with an
// input note port and a stereo output. MIDI reaches it as MIDI-dialect events at their frames,
// parameter values as value events at the block's first frame.
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/bridged_effect.h"
#include "host/face_module.h"
#include "plugin/face_ids.h"
#include "plugin/vendor_requests.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kv30::host {
namespace {

#if defined(_WIN32)
constexpr const char* kWindowApi = CLAP_WINDOW_API_WIN32;
#else
// Every platform but Windows embeds editors through X11.
constexpr const char* kWindowApi = CLAP_WINDOW_API_X11;
#endif

// One input event of either kind, as the plug-in reads it.
union InputEvent {
  // Each CLAP event struct begins with its header, so a pointer to this member serves for either
  // kind, and the plug-in tells them apart by the header's type. The union gives both kinds one
  // element size, so they can share a vector.
  clap_event_header_t header;
  clap_event_midi_t midi;
  clap_event_param_value_t value;
};

// What the host offers one plug-in: its identity and the timers its editor idles on (fired by
// the host's editor idle, on the GUI thread).
struct ClapHost {
  // Its host_data points at this ClapHost, so the object must not move once a plug-in has the
  // pointer; holding it in a unique_ptr lets ownership pass without moving it.
  clap_host_t host{};
  std::vector<clap_id> timers;
  clap_id nextTimer = 1;
  clap_host_timer_support_t timerSupport{};

  ClapHost() {
    // The fields are filled by position. The three empty functions are request_restart,
    // request_process and request_callback: a plug-in may call them, but this host does nothing in
    // response.
    host = {CLAP_VERSION,
            this,
            "kv30-host",
            "Korvel",
            "",
            "1.0.0",
            &ClapHost::extension,
            [](const clap_host_t*) {},
            [](const clap_host_t*) {},
            [](const clap_host_t*) {}};
    // The requested period is ignored: each registered timer fires once per editor idle, however
    // often the host idles.
    timerSupport.register_timer = [](const clap_host_t* h, uint32_t, clap_id* id) {
      auto* self = static_cast<ClapHost*>(h->host_data);
      *id = self->nextTimer++;
      self->timers.push_back(*id);
      return true;
    };
    // Returns false for an id that is not registered, and leaves the list unchanged.
    timerSupport.unregister_timer = [](const clap_host_t* h, clap_id id) {
      auto& timers = static_cast<ClapHost*>(h->host_data)->timers;
      const auto found = std::find(timers.begin(), timers.end(), id);
      if (found == timers.end()) return false;
      timers.erase(found);
      return true;
    };
  }
  // Timer support is the one host extension offered; a plug-in that asks for another gets null,
  // CLAP's answer for an extension the host lacks.
  static const void* extension(const clap_host_t* h, const char* id) {
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &static_cast<ClapHost*>(h->host_data)->timerSupport;
    return nullptr;
  }
};

// Holds the loaded library, its entry point and the descriptor data of the chosen plug-in. load
// must succeed before create is called, and the module must outlive its effects, which keep a
// reference to it and run the library's code.
class ClapModule final : public FaceModule {
 public:
  ~ClapModule() override {
    // deinit comes before the library is released because entry_ points into it. load resets
    // entry_ to null when init fails, so deinit runs only after a successful init.
    if (entry_ != nullptr) entry_->deinit();
#if defined(_WIN32)
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
#else
    if (handle_ != nullptr) dlclose(handle_);
#endif
  }
  bool load(const std::string& path, std::optional<Instrument> instrument, std::string& error);
  vst::AEffect* create(vst::HostCallback callback, std::string& error) override;
  const char* entryName() const override { return "clap_entry"; }

  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
  std::string id_;
  std::string name_;
  std::string vendor_;
  vst::VstInt32 uniqueId_ = 0;  // the KV30 instrument's, for a KV30 plug-in
};

// Translates between the VST side's parameter indices and queues and one CLAP plug-in's ids and
// event lists. It takes over an already initialised plug-in and destroys it in its destructor.
class ClapEffect final : public BridgedEffect {
 public:
  ClapEffect(vst::HostCallback callback, std::unique_ptr<ClapHost> host, const clap_plugin_t* plugin,
             int parameterCount, const ClapModule& module)
      : BridgedEffect(callback, parameterCount, module.uniqueId_),
        host_(std::move(host)),
        plugin_(plugin),
        module_(module) {
    // Extensions are optional, so these pointers may be null and are tested before use.
    gui_ = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    timer_ = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    // The false asks for an embedded window, not a floating one. Without support for it the record
    // does not carry the editor flag.
    if (gui_ != nullptr && gui_->is_api_supported(plugin, kWindowApi, false)) offerEditor();
    params_ = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    // Each pass adds one id and one name, so a VST index is also the index into ids_, names_ and
    // values_. If the plug-in has no params extension, create has passed a count of 0.
    for (int i = 0; params_ != nullptr && i < parameterCount; ++i) {
      clap_param_info_t info{};
      params_->get_info(plugin, static_cast<uint32_t>(i), &info);
      ids_.push_back(info.id);
      names_.emplace_back(info.name);
      // Preset to the default, which remains if get_value writes nothing.
      double value = info.default_value;
      params_->get_value(plugin, info.id, &value);
      // Taken without scaling, and process sends host values back the same way. Since setParameter
      // clamps to 0 to 1, this mapping fits parameters whose CLAP range is 0 to 1.
      values_[static_cast<std::size_t>(i)] = static_cast<float>(value);
    }
    events_.reserve(1024);
  }
  ~ClapEffect() override {
    // After effClose the editor is already closed and this returns at once. Otherwise the gui has
    // to go before the plug-in it belongs to, and host_ is still alive while destroy runs because
    // members are released after this body.
    closeEditor();
    plugin_->destroy(plugin_);
  }

 protected:
  bool activate(double sampleRate, int maxFrames) override {
    // Blocks may have any length from 1 to maxFrames, since the host can send short ones.
    if (!plugin_->activate(plugin_, sampleRate, 1, static_cast<uint32_t>(maxFrames))) return false;
    plugin_->start_processing(plugin_);
    return true;
  }
  void deactivate() override {
    // The reverse of activate: CLAP wants processing stopped before a plug-in is deactivated.
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
  }
  void process(float* left, float* right, int frames, const std::vector<ValueAt>& values,
               const std::vector<MidiAt>& events) override {
    // CLAP requires input events in time order. Values go first, all at time 0, then the MIDI
    // events, which arrive sorted by frame and are clamped to 0 or later, so the joined list needs
    // no sort.
    events_.clear();
    for (const ValueAt& at : values) {
      InputEvent event{};
      event.value.header = {sizeof(clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      event.value.param_id = ids_[static_cast<std::size_t>(at.index)];
      // In CLAP, -1 is the wildcard: the value applies to the parameter as a whole, not to one
      // note, port, channel or key.
      event.value.note_id = -1;
      event.value.port_index = -1;
      event.value.channel = -1;
      event.value.key = -1;
      event.value.value = at.value;
      events_.push_back(event);
    }
    for (const MidiAt& at : events) {
      InputEvent event{};
      // A time must lie inside the block: with 512 frames, an event at 600 moves to 511 and one at
      // -3 to 0. The clamp needs frames to be at least 1, which processEntry ensures.
      event.midi.header = {sizeof(clap_event_midi_t), static_cast<uint32_t>(std::clamp(at.frame, 0, frames - 1)),
                           CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
      std::memcpy(event.midi.data, at.bytes, 3);
      events_.push_back(event);
    }
    // Both lists carry this effect as their context, from which the static callbacks find it
    // again. They live on the stack and are valid only during the process call.
    const clap_input_events_t in = {this, &ClapEffect::eventCount, &ClapEffect::eventAt};
    const clap_output_events_t out = {this, &ClapEffect::editorEvent};
    float* channels[2] = {left, right};
    // 32-bit channels, no 64-bit ones, two channels, no latency, and no channel marked constant.
    clap_audio_buffer_t output{channels, nullptr, 2, 0, 0};
    clap_process_t block{};
    block.steady_time = steadyTime_;
    block.frames_count = static_cast<uint32_t>(frames);
    block.audio_outputs = &output;
    block.audio_outputs_count = 1;
    block.in_events = &in;
    block.out_events = &out;
    plugin_->process(plugin_, &block);
    // Counts the frames rendered since the effect was made: after blocks of 512 and 256, the next
    // one starts at 768. Deactivation does not reset it.
    steadyTime_ += frames;
  }
  std::string parameterName(int index) override { return names_[static_cast<std::size_t>(index)]; }
  std::string parameterDisplay(int index, float value) override {
    char text[64] = {};
    // Without the plug-in's own text the plain number is shown, such as 0.500000 for 0.5.
    if (params_ == nullptr ||
        !params_->value_to_text(plugin_, ids_[static_cast<std::size_t>(index)], value, text, sizeof text))
      return std::to_string(value);
    return text;
  }
  bool setInstanceOption(int option, double value) override {
    const auto* extension =
        static_cast<const InstanceOptionsExtension*>(plugin_->get_extension(plugin_, kInstanceOptionsExtension));
    // An option fails both when the plug-in lacks the extension and when set answers anything but
    // 1.
    return extension != nullptr && extension->set(plugin_, option, value) == 1;
  }
  std::string name() override { return module_.name_; }
  std::string vendor() override { return module_.vendor_; }

  // The editor: the plug-in's gui embedded in the host's window, or off screen through the
  // plug-in's own extension; idled on the timers it registered with this host.
  bool editorSize(int& width, int& height) override {
    if (gui_ == nullptr) return false;
    // Hosts ask for the size before they open the editor, so a gui is created just for the
    // question and destroyed again below. An editor that is already open is asked directly and
    // stays open.
    const bool made = !editorMade_ && gui_->create(plugin_, kWindowApi, false);
    uint32_t w = 0;
    uint32_t h = 0;
    const bool known = gui_->get_size(plugin_, &w, &h);
    if (made) gui_->destroy(plugin_);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return known && w > 0 && h > 0;
  }
  bool openEditor(void* parent) override {
    // Only one editor, embedded or off screen, can be open at a time.
    if (gui_ == nullptr || editorMade_) return false;
    if (parent == nullptr) {
      const auto* pictures =
          static_cast<const EditorPicturesExtension*>(plugin_->get_extension(plugin_, kEditorPicturesExtension));
      // No gui create here: the plug-in's extension opens the off-screen editor itself.
      // closeEditor later ends it through gui destroy, as it does an embedded one.
      editorMade_ = pictures != nullptr && pictures->openOffscreen(plugin_) == 1;
      return editorMade_;
    }
    if (!gui_->create(plugin_, kWindowApi, false)) return false;
    // Set before set_parent, because closeEditor does nothing while this is false and a refused
    // parent would leave the gui undestroyed.
    editorMade_ = true;
    clap_window_t window{};
    window.api = kWindowApi;
#if defined(_WIN32)
    window.win32 = parent;
#else
    // On X11 the host passes the window's number in the pointer itself.
    window.x11 = reinterpret_cast<clap_xwnd>(parent);
#endif
    if (!gui_->set_parent(plugin_, &window)) {
      closeEditor();
      return false;
    }
    gui_->show(plugin_);
    return true;
  }
  void idleEditor() override {
    // A copy, because on_timer may register or unregister timers and so change the host's list
    // during the loop. A timer added by a callback first fires at the next idle.
    const std::vector<clap_id> timers = host_->timers;
    for (clap_id id : timers)
      if (timer_ != nullptr) timer_->on_timer(plugin_, id);
  }
  bool snapshotEditor(const char* path) override {
    const auto* pictures =
        static_cast<const EditorPicturesExtension*>(plugin_->get_extension(plugin_, kEditorPicturesExtension));
    // Needs an open editor of either kind; the path goes to the plug-in unchanged.
    return editorMade_ && pictures != nullptr && pictures->snapshot(plugin_, path) == 1;
  }
  void closeEditor() override {
    if (!editorMade_) return;
    gui_->destroy(plugin_);
    editorMade_ = false;
  }

 private:
  // The editor's edits, as the plug-in writes them into a block's output events.
  static bool editorEvent(const clap_output_events_t* list, const clap_event_header_t* header) {
    // Called by the plug-in from inside its process call, which is the one place this list is
    // handed out.
    auto* self = static_cast<ClapEffect*>(list->ctx);
    if (header->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
    if (header->type == CLAP_EVENT_PARAM_VALUE) {
      const auto* value = reinterpret_cast<const clap_event_param_value_t*>(header);
      if (const int index = self->indexOf(value->param_id); index >= 0) {
        // Written to values_ but not to the pending queue, so getParameter shows the edit and this
        // bridge does not send it back to the plug-in that made it.
        self->values_[static_cast<std::size_t>(index)] = static_cast<float>(value->value);
        self->reportEdit(vst::audioMasterAutomate, index, static_cast<float>(value->value));
      }
    } else if (header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END) {
      const auto* gesture = reinterpret_cast<const clap_event_param_gesture_t*>(header);
      // Begin and end only frame a run of edits and carry no value, hence the 0. A parameter id
      // that is not in ids_ is passed over.
      if (const int index = self->indexOf(gesture->param_id); index >= 0)
        self->reportEdit(
            header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? vst::audioMasterBeginEdit : vst::audioMasterEndEdit, index,
            0.0f);
    }
    // Events of other kinds are also reported as taken, so the plug-in does not see them as a
    // failed push.
    return true;
  }
  // A CLAP id can be any number and need not match the parameter's position, so it is searched
  // for; -1 means unknown.
  int indexOf(clap_id id) const {
    for (std::size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] == id) return static_cast<int>(i);
    return -1;
  }

  static uint32_t eventCount(const clap_input_events_t* list) {
    return static_cast<uint32_t>(static_cast<const ClapEffect*>(list->ctx)->events_.size());
  }
  static const clap_event_header_t* eventAt(const clap_input_events_t* list, uint32_t index) {
    // The index must be below eventCount. The pointer stays good for the whole process call,
    // because events_ is not changed while the plug-in runs.
    return &static_cast<const ClapEffect*>(list->ctx)->events_[index].header;
  }

  std::unique_ptr<ClapHost> host_;
  const clap_plugin_t* plugin_;
  const ClapModule& module_;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_gui_t* gui_ = nullptr;
  const clap_plugin_timer_support_t* timer_ = nullptr;
  // True for an embedded or an off-screen editor; closeEditor relies on it to destroy the gui
  // exactly once.
  bool editorMade_ = false;
  std::vector<clap_id> ids_;
  std::vector<std::string> names_;
  std::vector<InputEvent> events_;
  int64_t steadyTime_ = 0;
};

// On failure whatever was opened stays in the members, and the module's destructor releases it.
bool ClapModule::load(const std::string& path, std::optional<Instrument> instrument, std::string& error) {
#if defined(_WIN32)
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (handle_ == nullptr) {
    error = "cannot load " + path + ": Windows error " + std::to_string(GetLastError());
    return false;
  }
  entry_ = reinterpret_cast<const clap_plugin_entry_t*>(GetProcAddress(static_cast<HMODULE>(handle_), "clap_entry"));
#else
  // dlopen searches the system's library paths for a name without a slash, so synth.clap becomes
  // ./synth.clap to mean the file in the current directory.
  const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes an unresolved symbol fail here rather than in a later call, RTLD_LOCAL keeps
  // the module's symbols from other libraries, and RTLD_NODELETE leaves the code mapped after
  // dlclose.
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) {
    error = "cannot load " + path + ": " + dlerror();
    return false;
  }
  entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
#endif
  // The order matters: init is called only on an entry that exists and has a compatible version.
  if (entry_ == nullptr || !clap_version_is_compatible(entry_->clap_version) || !entry_->init(path.c_str())) {
    entry_ = nullptr;
    error = path + " exports no usable clap_entry";
    return false;
  }
  factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
  const uint32_t count = factory_ != nullptr ? factory_->get_plugin_count(factory_) : 0;
  if (count == 0) {
    error = path + " offers no plug-in";
    return false;
  }
  // The first descriptor that fits wins. Without a requested instrument, that is the first one
  // with an id.
  for (uint32_t i = 0; i < count; ++i) {
    const clap_plugin_descriptor_t* descriptor = factory_->get_plugin_descriptor(factory_, i);
    if (descriptor == nullptr || descriptor->id == nullptr) continue;
    std::optional<Instrument> kv30;
    for (const InstrumentInfo& row : kInstruments)
      if (descriptor->id == kFaceIdBase + faceId(row)) kv30 = row.id;
    // For a plug-in whose id matches no row, kv30 is empty and so differs from any requested
    // instrument.
    if (instrument && kv30 != instrument) continue;
    id_ = descriptor->id;
    name_ = descriptor->name != nullptr ? descriptor->name : "";
    vendor_ = descriptor->vendor != nullptr ? descriptor->vendor : "";
    // 0 marks a plug-in that is not in the instrument table.
    uniqueId_ = kv30 ? instrumentInfo(*kv30).uniqueId : 0;
    return true;
  }
  error = path + " offers no " + (instrument ? instrumentInfo(*instrument).displayName : "plug-in");
  return false;
}

vst::AEffect* ClapModule::create(vst::HostCallback callback, std::string& error) {
  auto host = std::make_unique<ClapHost>();
  // The plug-in keeps this host pointer. Moving the unique_ptr into the effect below leaves the
  // address unchanged.
  const clap_plugin_t* plugin = factory_->create_plugin(factory_, &host->host, id_.c_str());
  if (plugin == nullptr || !plugin->init(plugin)) {
    // CLAP wants destroy even after a failed init. The host is released only on return, after the
    // plug-in is gone.
    if (plugin != nullptr) plugin->destroy(plugin);
    error = "the CLAP factory made no " + id_;
    return nullptr;
  }
  // Asked for only after init, because CLAP allows get_extension no earlier.
  const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  const int count = params != nullptr ? static_cast<int>(params->count(plugin)) : 0;
  // The effect is owned through its record: effClose deletes it, not the module.
  return (new ClapEffect(callback, std::move(host), plugin, count, *this))->record();
}

}  // namespace

std::unique_ptr<FaceModule> loadClapModule(const std::string& path, std::optional<Instrument> instrument,
                                           std::string& error) {
  auto module = std::make_unique<ClapModule>();
  if (!module->load(path, instrument, error)) return nullptr;
  return module;
}

// Goes by the ending alone, without touching the file, and the comparison is case-sensitive.
// Trailing separators are dropped first because a bundle is a directory: Synth.lv2/ counts as
// Synth.lv2. A path with none of the three endings is taken as VST2.
Face faceOfPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  auto endsWith = [&](const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    // The length is tested first, since the unsigned subtraction would wrap for a path shorter
    // than the suffix.
    return trimmed.size() >= n && trimmed.compare(trimmed.size() - n, n, suffix) == 0;
  };
  if (endsWith(".lv2")) return Face::Lv2;
  if (endsWith(".clap")) return Face::Clap;
  if (endsWith(".vst3")) return Face::Vst3;
  return Face::Vst2;
}

}  // namespace kv30::host
