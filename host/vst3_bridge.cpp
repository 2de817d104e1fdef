// A VST3 instrument as a VST record (host/face_module.h): the bundle's first audio-module class
// (with an instrument, the KV30 class of that instrument), its controller made and connected as
// hosts do, the processor's state handed to the controller. MIDI notes reach it as note events
// at their frames, controllers through the plug-in's MIDI mapping as parameter points at their
// frames, parameter values as points at the block's first frame. The plug-in's options of one
// instance go through its own interface (vst3/vst3_com.h).
#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>
#include <travesty/message.h>
#include <travesty/view.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/bridged_effect.h"
#include "host/face_module.h"
#include "host/vst3_objects.h"
#include "vst3/vst3_com.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace kv30::host {
namespace {

// A symbol of a loaded module as the function type it has.
template <class Function>
Function symbolOf(void* handle, const char* name) {
#if defined(_WIN32)
  // Null when the module does not export the name; callers test for that, since some entry points
  // are optional.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name)));
#else
  return reinterpret_cast<Function>(dlsym(handle, name));
#endif
}

constexpr char kAudioModuleClass[] = "Audio Module Class";
constexpr v3_speaker_arrangement kStereo = V3_SPEAKER_L | V3_SPEAKER_R;

#if defined(_WIN32)
#if defined(_WIN64)
constexpr char kBundleArch[] = "x86_64-win";
#else
constexpr char kBundleArch[] = "x86-win";
#endif
constexpr char kBinarySuffix[] = ".vst3";
#else
#if defined(__x86_64__)
constexpr char kBundleArch[] = "x86_64-linux";
#else
constexpr char kBundleArch[] = "i386-linux";
#endif
constexpr char kBinarySuffix[] = ".so";
#endif

bool isFolder(const std::string& path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

// The binary inside a bundle folder (Contents/<arch>/<name>.so or .vst3); a single file as is.
std::string bundleBinary(const std::string& path) {
  // Trailing separators go first, or the name cut out below would be empty for "KV30.vst3/". The
  // size test leaves a lone "/" as it is.
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  if (!isFolder(trimmed)) return trimmed;
  // On 64-bit Linux "/x/KV30.vst3" gives the name "KV30" and the binary
  // "/x/KV30.vst3/Contents/x86_64-linux/KV30.so". With no separator in the path, find_last_of
  // answers npos, and npos + 1 is 0, so the whole path is the name.
  std::string name = trimmed.substr(trimmed.find_last_of("/\\") + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) name.resize(name.size() - 5);
  return trimmed + "/Contents/" + kBundleArch + "/" + name + kBinarySuffix;
}

// Holds the loaded library, its factory and the identity of the class that load chose. Each
// Vst3Effect keeps a reference to its module and runs code from the library, so the module has to
// outlive the effects it creates.
class Vst3Module final : public FaceModule {
 public:
  // The factory is released first because its code lives in the library; then the module's own
  // exit function runs, and the handle is closed last. The null tests let this also clean up after
  // a load that stopped halfway.
  ~Vst3Module() override {
    if (factory_ != nullptr) v3_cpp_obj_unref(factory_);
#if defined(_WIN32)
    if (handle_ != nullptr) {
      if (auto exitDll = symbolOf<bool (*)()>(handle_, "ExitDll")) exitDll();
      FreeLibrary(static_cast<HMODULE>(handle_));
    }
#else
    if (handle_ != nullptr) {
      if (auto moduleExit = symbolOf<bool (*)()>(handle_, "ModuleExit")) moduleExit();
      dlclose(handle_);
    }
#endif
  }
  bool load(const std::string& path, std::optional<Instrument> instrument, std::string& error);
  vst::AEffect* create(vst::HostCallback callback, std::string& error) override;
  const char* entryName() const override { return "GetPluginFactory"; }

  void* handle_ = nullptr;
  v3_plugin_factory** factory_ = nullptr;
  // This and the names below are filled by load from the first class that matches, and read by
  // create and by the effects.
  v3_tuid classId_{};
  std::string name_;
  std::string vendor_;
  vst::VstInt32 uniqueId_ = 0;  // the KV30 instrument's, for a KV30 plug-in
};

// Puts a VST3 component and controller behind the VST2 record of BridgedEffect. A VST2 parameter
// index is a position in the plug-in's visibleIds, and indexOf translates back. Edits from the
// controller come in through the handler's callbacks, values and MIDI go out in process, and
// values the processor changed return through outputs_.
class Vst3Effect final : public BridgedEffect {
 public:
  // The base class is initialised before the members, so it can still read the plug-in's parameter
  // count; only after that is the pointer moved into owned_.
  Vst3Effect(vst::HostCallback callback, std::unique_ptr<Vst3Plugin> plugin, const Vst3Module& module)
      : BridgedEffect(callback, static_cast<int>(plugin->visibleIds.size()), module.uniqueId_),
        owned_(std::move(plugin)),
        plugin_(*owned_),
        module_(module) {
    // Starts the record with the values the controller reports, so a host reading parameters
    // before setting any sees the plug-in's own defaults.
    for (std::size_t i = 0; i < plugin_.visibleIds.size(); ++i)
      values_[i] = static_cast<float>(
          plugin_.controllerTable()->get_parameter_normalised(plugin_.controller, plugin_.visibleIds[i]));
    // The controller's edits reach the processor at its next block and the host as a VST2
    // plug-in's automation.
    plugin_.handler.performed = [this](v3_param_id id, double value) {
      // An id that is not among the visible parameters, such as a hidden one, has no VST2 index
      // and the edit goes no further.
      const int index = indexOf(id);
      if (index < 0) return;
      record()->setParameter(record(), index, static_cast<float>(value));
      reportEdit(vst::audioMasterAutomate, index, static_cast<float>(value));
    };
    plugin_.handler.gesture = [this](v3_param_id id, bool begun) {
      if (const int index = indexOf(id); index >= 0)
        reportEdit(begun ? vst::audioMasterBeginEdit : vst::audioMasterEndEdit, index, 0.0f);
    };
    // This view is made only to learn whether the plug-in has an editor, and is released at once;
    // makeView creates the one that is shown.
    if (v3_plugin_view** view = plugin_.controllerTable()->create_view(plugin_.controller, "editor")) {
      offerEditor();
      v3_cpp_obj_unref(view);
    }
  }
  // The view must go while the plug-in still exists: the members, owned_ among them, are destroyed
  // only after this body.
  ~Vst3Effect() override { closeEditor(); }

 protected:
  // Follows the order VST3 prescribes: the arrangement and the setup are given while the component
  // is inactive, then the buses are switched on, then the component is made active, and processing
  // starts last.
  bool activate(double sampleRate, int maxFrames) override {
    v3_speaker_arrangement stereo = kStereo;
    plugin_.processorTable()->set_bus_arrangements(plugin_.processor, nullptr, 0, &stereo, 1);
    // maxFrames is the largest block the processor is told to expect, so process must not be
    // called with more frames than that.
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxFrames, sampleRate};
    if (plugin_.processorTable()->setup_processing(plugin_.processor, &setup) != V3_OK) return false;
    plugin_.componentTable()->activate_bus(plugin_.component, V3_AUDIO, V3_OUTPUT, 0, 1);
    plugin_.componentTable()->activate_bus(plugin_.component, V3_EVENT, V3_INPUT, 0, 1);
    if (plugin_.componentTable()->set_active(plugin_.component, 1) != V3_OK) return false;
    plugin_.processorTable()->set_processing(plugin_.processor, 1);
    return true;
  }
  // Undoes activate in reverse: processing stops before the component becomes inactive.
  void deactivate() override {
    plugin_.processorTable()->set_processing(plugin_.processor, 0);
    plugin_.componentTable()->set_active(plugin_.component, 0);
  }
  // Translates one block: values and MIDI become VST3 lists, the processor renders into left and
  // right, and the parameter changes it reports are taken back. The lists are members refilled for
  // each block. frames must be at least 1, since the clamp below needs an upper bound that is not
  // under 0.
  void process(float* left, float* right, int frames, const std::vector<ValueAt>& values,
               const std::vector<MidiAt>& events) override {
    inputs_.clear();
    notes_.clear();
    for (const ValueAt& at : values) inputs_.add(plugin_.visibleIds[static_cast<std::size_t>(at.index)], 0, at.value);
    for (const MidiAt& at : events) {
      // An event outside the block is moved to its nearest frame: in a block of 64 frames, frame
      // 70 becomes 63.
      const int frame = std::clamp(at.frame, 0, frames - 1);
      // The high half of the status byte is the kind of message and the low half the channel: 0x93
      // is a note on, 0x90, on channel 3 counted from 0.
      const unsigned char status = at.bytes[0] & 0xF0;
      const auto channel = static_cast<int16_t>(at.bytes[0] & 0x0F);
      // A note on with velocity 0 means note off in MIDI, so it falls to the next branch.
      if (status == 0x90 && at.bytes[2] > 0) {
        v3_event event{};
        event.sample_offset = frame;
        event.type = V3_EVENT_NOTE_ON;
        // MIDI velocity 0 to 127 is scaled to 0 to 1, so 127 gives 1.0. The note id is -1, meaning
        // none, so the note off is matched by channel and pitch.
        event.note_on = {channel, static_cast<int16_t>(at.bytes[1]), 0.0f, at.bytes[2] / 127.0f, 0, -1};
        notes_.add(event);
      } else if (status == 0x80 || status == 0x90) {
        v3_event event{};
        event.sample_offset = frame;
        event.type = V3_EVENT_NOTE_OFF;
        // The fields are not in the order of note_on: velocity comes straight after the pitch, and
        // the tuning is last.
        event.note_off = {channel, static_cast<int16_t>(at.bytes[1]), at.bytes[2] / 127.0f, -1, 0.0f};
        notes_.add(event);
      } else if (status == 0xB0 && plugin_.mapping != nullptr) {
        // VST3 has no controller events, so the plug-in's mapping names the parameter that stands
        // for this controller on this channel. A controller without an assignment is dropped, as
        // are all of them when the plug-in offers no mapping.
        v3_param_id id = 0;
        if (plugin_.mappingTable()->get_midi_controller_assignment(plugin_.mapping, 0, channel,
                                                                   static_cast<int16_t>(at.bytes[1]), &id) == V3_OK)
          inputs_.add(id, frame, at.bytes[2] / 127.0);
      }
    }
    float* channels[2] = {left, right};
    // One stereo output and no audio input: the zero initialisation of data leaves the input bus
    // count at 0.
    v3_audio_bus_buffers output{};
    output.num_channels = 2;
    output.channel_buffers_32 = channels;
    // Emptied before the call, so that the loop after it sees only what the processor reported in
    // this block.
    outputs_.clear();
    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = frames;
    data.num_output_buses = 1;
    data.outputs = &output;
    data.input_params = inputs_.record();
    data.output_params = outputs_.record();
    data.input_events = notes_.record();
    plugin_.processorTable()->process(plugin_.processor, &data);
    // Values the plug-in changed itself: shown as the plug-in's, and told to its controller.
    for (int q = 0; q < outputs_.count(); ++q) {
      // A queue may hold several points for one parameter; the last one added is the value kept.
      // With points 0.2 and 0.7 the record shows 0.7.
      const auto& queue = outputs_.queue(q);
      const int index = indexOf(queue.id);
      if (index < 0 || queue.points.empty()) continue;
      // Written straight into values_ and not through setParameter, because the processor already
      // has this value.
      values_[static_cast<std::size_t>(index)] = static_cast<float>(queue.points.back().value);
      plugin_.controllerTable()->set_parameter_normalised(plugin_.controller, queue.id, queue.points.back().value);
    }
  }
  // A host's value goes to the controller too, as VST3 hosts do.
  void parameterSet(int index, float value) override {
    plugin_.controllerTable()->set_parameter_normalised(plugin_.controller,
                                                        plugin_.visibleIds[static_cast<std::size_t>(index)], value);
  }
  std::string parameterName(int index) override { return plugin_.visibleNames[static_cast<std::size_t>(index)]; }
  std::string parameterDisplay(int index, float value) override {
    v3_str_128 text{};
    // When the controller has no text for the value, the plain normalised number is shown instead.
    if (plugin_.controllerTable()->get_parameter_string_for_value(
            plugin_.controller, plugin_.visibleIds[static_cast<std::size_t>(index)], value, text) != V3_OK)
      return std::to_string(value);
    return vst3face::fromUtf16(text, 128);
  }
  bool setInstanceOption(int option, double value) override {
    // The options interface is this project's own, so a plug-in without it answers the query with
    // a failure and the option counts as not handled. The query adds a reference, which is given
    // back below.
    vst3face::InstanceOptionsTable** options = nullptr;
    if (v3_cpp_obj_query_interface(plugin_.component, vst3face::kInstanceOptionsIid, &options) != V3_OK ||
        options == nullptr)
      return false;
    const bool handled = (*options)->set(options, option, value) == 1;
    v3_cpp_obj_unref(options);
    return handled;
  }
  std::string name() override { return module_.name_; }
  std::string vendor() override { return module_.vendor_; }

  // The editor: the controller's view in the host's window (X11, HWND) or off screen; idled by
  // the timers it registered with the frame's run loop.
  bool editorSize(int& width, int& height) override {
    // Makes the view if there is none yet, so the size can be asked before openEditor; the view
    // then stays until closeEditor.
    if (!makeView()) return false;
    v3_view_rect rect{};
    if (v3_cpp_obj(view_)->get_size(view_, &rect) != V3_OK) return false;
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    return width > 0 && height > 0;
  }
  bool openEditor(void* parent) override {
    if (!makeView()) return false;
    // The frame is set before the view is attached, because the view reaches the run loop through
    // it to register its timers.
    v3_cpp_obj(view_)->set_frame(view_, plugin_.frame.frame());
    if (parent != nullptr) return v3_cpp_obj(view_)->attached(view_, parent, V3_VIEW_PLATFORM_TYPE_NATIVE) == V3_OK;
    // With no parent window the editor opens off screen, which needs the project's picture
    // interface; a plug-in without it cannot be opened this way and the answer is false.
    vst3face::EditorPicturesTable** pictures = nullptr;
    if (v3_cpp_obj_query_interface(view_, vst3face::kEditorPicturesIid, &pictures) != V3_OK || pictures == nullptr)
      return false;
    const bool open = (*pictures)->open_offscreen(pictures) == 1;
    v3_cpp_obj_unref(pictures);
    return open;
  }
  // The views get no event loop of their own here: their timers run only when the host calls this.
  void idleEditor() override { plugin_.frame.fireTimers(); }
  bool snapshotEditor(const char* path) override {
    vst3face::EditorPicturesTable** pictures = nullptr;
    // Unlike editorSize and openEditor this makes no view, so a picture needs an editor that was
    // opened before.
    if (view_ == nullptr || v3_cpp_obj_query_interface(view_, vst3face::kEditorPicturesIid, &pictures) != V3_OK ||
        pictures == nullptr)
      return false;
    const bool written = (*pictures)->snapshot(pictures, path) == 1;
    v3_cpp_obj_unref(pictures);
    return written;
  }
  void closeEditor() override {
    // Does nothing without a view, so the destructor can call it after the host already has.
    if (view_ == nullptr) return;
    // The view is detached while its frame is still set, so that it can unregister its timers
    // there; then the frame is taken away and the reference released.
    v3_cpp_obj(view_)->removed(view_);
    v3_cpp_obj(view_)->set_frame(view_, nullptr);
    v3_cpp_obj_unref(view_);
    view_ = nullptr;
  }

 private:
  bool makeView() {
    if (view_ == nullptr) view_ = plugin_.controllerTable()->create_view(plugin_.controller, "editor");
    return view_ != nullptr;
  }
  // Answers -1 for an id outside visibleIds, which the callers test before they use it as an
  // index.
  int indexOf(v3_param_id id) const {
    for (std::size_t i = 0; i < plugin_.visibleIds.size(); ++i)
      if (plugin_.visibleIds[i] == id) return static_cast<int>(i);
    return -1;
  }

  v3_plugin_view** view_ = nullptr;
  // Declared before plugin_ on purpose: members are initialised in this order, and plugin_ refers
  // to the object owned_ holds.
  std::unique_ptr<Vst3Plugin> owned_;
  Vst3Plugin& plugin_;
  const Vst3Module& module_;
  ParameterChanges inputs_;
  ParameterChanges outputs_;
  Vst3EventList notes_;
};

// Opens the library, runs its optional entry function, gets the factory and picks a class. On
// failure it returns at once and leaves what was opened to the destructor.
bool Vst3Module::load(const std::string& path, std::optional<Instrument> instrument, std::string& error) {
  const std::string binary = bundleBinary(path);
  using FactoryEntry = v3_plugin_factory**(V3_API*)();
  FactoryEntry entry = nullptr;
#if defined(_WIN32)
  handle_ = reinterpret_cast<void*>(LoadLibraryA(binary.c_str()));
  if (handle_ == nullptr) {
    error = "cannot load " + binary + ": Windows error " + std::to_string(GetLastError());
    return false;
  }
  // A module without InitDll is accepted; one whose InitDll answers false is not.
  if (auto initDll = symbolOf<bool (*)()>(handle_, "InitDll"); initDll != nullptr && !initDll()) {
    error = binary + ": InitDll failed";
    return false;
  }
  entry = symbolOf<FactoryEntry>(handle_, "GetPluginFactory");
#else
  // dlopen searches the system's library folders for a name without a slash, so "KV30.so" becomes
  // "./KV30.so" to mean the current folder.
  const std::string name = binary.find('/') == std::string::npos ? "./" + binary : binary;
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a call, RTLD_LOCAL
  // keeps the module's symbols out of later lookups by other libraries, and RTLD_NODELETE leaves
  // its code mapped after dlclose.
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) {
    error = "cannot load " + binary + ": " + dlerror();
    return false;
  }
  // ModuleEntry takes the library handle as its argument; as with InitDll, only a present function
  // that answers false stops the load.
  if (auto moduleEntry = symbolOf<bool (*)(void*)>(handle_, "ModuleEntry");
      moduleEntry != nullptr && !moduleEntry(handle_)) {
    error = binary + ": ModuleEntry failed";
    return false;
  }
  entry = symbolOf<FactoryEntry>(handle_, "GetPluginFactory");
#endif
  factory_ = entry != nullptr ? entry() : nullptr;
  if (factory_ == nullptr) {
    error = binary + " exports no usable GetPluginFactory";
    return false;
  }
  // The second factory interface is optional and only adds a vendor for each class; without it the
  // factory's own vendor is used.
  v3_plugin_factory_2** factory2 = nullptr;
  v3_cpp_obj_query_interface(factory_, v3_plugin_factory_2_iid, &factory2);
  const int32_t count = v3_cpp_obj(factory_)->num_classes(factory_);
  for (int32_t i = 0; i < count; ++i) {
    v3_class_info info{};
    // A factory also lists classes of other categories, such as edit controllers, which cannot be
    // loaded as an instrument.
    if (v3_cpp_obj(factory_)->get_class_info(factory_, i, &info) != V3_OK ||
        std::strcmp(info.category, kAudioModuleClass) != 0)
      continue;
    std::string vendor;
    if (factory2 != nullptr) {
      v3_class_info_2 info2{};
      if (v3_cpp_obj(factory2)->get_class_info_2(factory2, i, &info2) == V3_OK) vendor = info2.vendor;
    }
    if (vendor.empty()) {
      v3_factory_info factoryInfo{};
      if (v3_cpp_obj(factory_)->get_factory_info(factory_, &factoryInfo) == V3_OK) vendor = factoryInfo.vendor;
    }
    // Stays empty unless both the vendor and the class name match a row of kInstruments, so a
    // class of another vendor with the same name is not taken for one of them.
    std::optional<Instrument> kv30;
    for (const InstrumentInfo& row : kInstruments)
      if (vendor == "Korvel" && std::strcmp(info.name, row.displayName) == 0) kv30 = row.id;
    // An empty kv30 compares unequal to a requested instrument, so foreign classes are skipped
    // too. With no request, the first audio module class is taken.
    if (instrument && kv30 != instrument) continue;
    std::memcpy(classId_, info.class_id, sizeof(v3_tuid));
    name_ = info.name;
    vendor_ = vendor;
    // 0 marks a plug-in that is none of the known instruments.
    uniqueId_ = kv30 ? instrumentInfo(*kv30).uniqueId : 0;
    if (factory2 != nullptr) v3_cpp_obj_unref(factory2);
    return true;
  }
  if (factory2 != nullptr) v3_cpp_obj_unref(factory2);
  error = path + " offers no " + (instrument ? instrumentInfo(*instrument).displayName : "audio module");
  return false;
}

vst::AEffect* Vst3Module::create(vst::HostCallback callback, std::string& error) {
  auto plugin = std::make_unique<Vst3Plugin>();
  // When make fails, the unique_ptr destroys the plug-in, whose destructor releases the parts that
  // were made.
  if (!plugin->make(factory_, classId_, error)) return nullptr;
  // The effect is allocated here and only its record is handed out; this module keeps no pointer
  // to it.
  return (new Vst3Effect(callback, std::move(plugin), *this))->record();
}

}  // namespace

std::unique_ptr<FaceModule> loadVst3Bundle(const std::string& path, std::optional<Instrument> instrument,
                                           std::string& error) {
  auto module = std::make_unique<Vst3Module>();
  // A failed load destroys the module on return, which closes the library if it was opened.
  if (!module->load(path, instrument, error)) return nullptr;
  return module;
}

}  // namespace kv30::host
