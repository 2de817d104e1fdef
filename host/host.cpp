/*
 * Loads a plug-in module and runs instances of it through the VST 2.4 record. Module::load either
 * opens a shared library and finds its entry point or hands the path to another face's loader;
 * Instance::create then obtains the record from whichever applies and opens it. Requests to the
 * plug-in pass through dispatch, while its own requests arrive at the static callback, which finds
 * the instance and lets answer reply. Callers use start before render and stop afterwards. A
 * module must outlive its instances, since their destructors still call into its code.
 */
#include "host/host.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kv30::host {
namespace {

// The instance whose entry call is running: plug-ins may call back before the host has
// stored its pointer in AEffect::user.
thread_local Instance* instanceBeingCreated = nullptr;

// Cuts the text to fit and always terminates it: with size 8, "kv30-host" becomes "kv30-ho" and a
// zero byte. The size must be at least 1, because size - 1 is unsigned and would wrap.
void copyText(void* destination, const char* text, std::size_t size) {
  auto* out = static_cast<char*>(destination);
  std::size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string& error) {
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) error = "Windows error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(handle);
}
void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* openLibrary(const std::string& path, std::string& error) {
  // A bare file name would be searched on the library path; a module is named by its path.
  std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NODELETE keeps the module and the libraries it brought in mapped after dlclose, as
  // a host that keeps modules for its whole life does: system libraries such as fontconfig
  // hold process-wide caches that must not disappear under their owners' feet.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // dlerror describes the latest failure, so it is read before any other dl call.
  if (handle == nullptr) error = dlerror();
  return handle;
}
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

// --- Module ---

std::unique_ptr<Module> Module::load(const std::string& path, std::string& error,
                                     std::optional<Instrument> instrument) {
  // Other faces have no library handle or entry procedure here: handle_ stays null and create()
  // asks face_ for the record instead. The wanted instrument is passed on only on this branch.
  if (const Face face = faceOfPath(path); face != Face::Vst2) {
    std::unique_ptr<Module> module(new Module);
    module->path_ = path;
    switch (face) {
      case Face::Lv2: module->face_ = loadLv2Bundle(path, instrument, error); break;
      case Face::Clap: module->face_ = loadClapModule(path, instrument, error); break;
      default: module->face_ = loadVst3Bundle(path, instrument, error); break;
    }
    // The loader has already set `error`.
    if (!module->face_) return nullptr;
    module->entryName_ = module->face_->entryName();
    return module;
  }
  std::string reason;
  void* handle = openLibrary(path, reason);
  if (handle == nullptr) {
    error = "cannot load " + path + ": " + reason;
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module);
  // Stored before the symbols are looked up, so that if neither name is found, destroying the
  // module closes the library.
  module->handle_ = handle;
  module->path_ = path;
  // The first name found wins, so a module exporting both is entered through VSTPluginMain.
  for (const char* name : {"VSTPluginMain", "main"}) {
    if (void* symbol = findSymbol(handle, name)) {
      module->entry_ = reinterpret_cast<EntryProc>(symbol);
      module->entryName_ = name;
      return module;
    }
  }
  error = path + " exports neither VSTPluginMain nor main";
  return nullptr;
}

Module::~Module() {
  // Null for a module of another face, where face_ holds what was loaded.
  if (handle_ != nullptr) closeLibrary(handle_);
}

// --- Instance ---

std::unique_ptr<Instance> Instance::create(const Module& module, const HostSettings& settings, std::string& error) {
  std::unique_ptr<Instance> instance(new Instance(settings));
  // Many plug-ins ask for the version or sample rate inside their entry call, before `user` can be
  // set; callback falls back on this pointer to answer them. It is per thread, so instances
  // created on different threads do not mix.
  instanceBeingCreated = instance.get();
  std::string reason = "the entry point returned no plug-in";
  vst::AEffect* effect = module.face() != nullptr ? module.face()->create(&Instance::callback, reason)
                                                  : module.entry()(&Instance::callback);
  instanceBeingCreated = nullptr;
  // On this return and the next, effect_ is still null, so the destructor sends nothing to a
  // record that was not accepted.
  if (effect == nullptr) {
    error = module.path() + ": " + reason;
    return nullptr;
  }
  if (effect->magic != vst::kEffectMagic) {
    error = module.path() + ": the entry point returned a record without the VstP magic";
    return nullptr;
  }
  // Set before effOpen is sent: the creation pointer is cleared by now, so a request made during
  // effOpen finds its instance through this field.
  effect->user = instance.get();
  instance->effect_ = effect;
  instance->dispatch(vst::effOpen);
  return instance;
}

Instance::~Instance() {
  if (effect_ == nullptr) return;
  // Lets callers return early after start() without switching the plug-in off themselves.
  if (running_) stop();
  dispatch(vst::effClose);
}

vst::VstIntPtr Instance::dispatch(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, void* ptr,
                                  float opt) {
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

vst::VstIntPtr VSTCALL Instance::callback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                          vst::VstIntPtr value, void* ptr, float opt) {
  Instance* instance = instanceBeingCreated;
  // The record's own pointer takes precedence, so a request from an existing instance reaches that
  // one even while another is being created.
  if (effect != nullptr && effect->user != nullptr) instance = static_cast<Instance*>(effect->user);
  if (instance == nullptr) {
    // A request from an instance this host did not create: only the version is known.
    return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
  }
  return instance->answer(opcode, index, value, ptr, opt);
}

vst::VstIntPtr Instance::answer(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, void* ptr, float opt) {
  // Recorded before it is answered, so requests the host does not support appear too. The list is
  // only appended to, which lets a caller remember its length and later read just the newer
  // entries.
  if (settings_.keepRequests) requests_.push_back({opcode, index, value, opt});
  switch (opcode) {
    case vst::audioMasterVersion: return settings_.reportedVersion;
    case vst::audioMasterWantMidi: wantsMidi_ = true; return 1;
    // The answer is an integer, so a fractional rate loses its fraction.
    case vst::audioMasterGetSampleRate: return static_cast<vst::VstIntPtr>(settings_.sampleRate);
    case vst::audioMasterGetBlockSize: return settings_.blockSize;
    case vst::audioMasterAutomate:
    case vst::audioMasterBeginEdit:
    case vst::audioMasterEndEdit:
    case vst::audioMasterSizeWindow:
    case vst::audioMasterUpdateDisplay: return 1;
    case vst::audioMasterGetAutomationState: return 1;  // automation off
    case vst::audioMasterGetLanguage: return 1;         // English
    case vst::audioMasterGetVendorString:
      if (ptr != nullptr) copyText(ptr, "Korvel", vst::kVstMaxVendorStrLen);
      return ptr != nullptr ? 1 : 0;
    case vst::audioMasterGetProductString:
      if (ptr != nullptr) copyText(ptr, "kv30-host", vst::kVstMaxProductStrLen);
      return ptr != nullptr ? 1 : 0;
    case vst::audioMasterGetVendorVersion: return 1000;
    case vst::audioMasterCanDo: {
      if (ptr == nullptr) return 0;
      const char* text = static_cast<const char*>(ptr);
      // Exact, case-sensitive matches only; whatever is not listed gets 0.
      for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "startStopProcess", "sizeWindow"}) {
        if (std::strcmp(text, yes) == 0) return 1;
      }
      return 0;
    }
    default:  // time info, MIDI out, process level and the rest: not offered
      return 0;
  }
}

std::string Instance::textQuery(vst::VstInt32 opcode, vst::VstInt32 index) {
  // Larger than any documented text size: a plug-in that writes past its limit stays inside.
  char text[256] = {};
  // The buffer starts zeroed, so a plug-in that ignores the request yields an empty string.
  dispatch(opcode, index, 0, text);
  // Guards against a plug-in that fills all 256 bytes without a terminator, which would send the
  // string constructor past the end.
  text[sizeof(text) - 1] = '\0';
  return text;
}

std::string Instance::effectName() { return textQuery(vst::effGetEffectName, 0); }
std::string Instance::vendorString() { return textQuery(vst::effGetVendorString, 0); }
std::string Instance::productString() { return textQuery(vst::effGetProductString, 0); }
std::string Instance::parameterName(int index) { return textQuery(vst::effGetParamName, index); }
std::string Instance::parameterLabel(int index) { return textQuery(vst::effGetParamLabel, index); }
std::string Instance::parameterDisplay(int index) { return textQuery(vst::effGetParamDisplay, index); }
std::string Instance::programName() { return textQuery(vst::effGetProgramName, 0); }

vst::VstInt32 Instance::canDo(const char* text) {
  return static_cast<vst::VstInt32>(dispatch(vst::effCanDo, 0, 0, const_cast<char*>(text)));
}

void Instance::start() {
  // Rate and block size go first, since a plug-in may size its buffers from them when
  // effMainsChanged switches it on.
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, settings_.sampleRate);
  dispatch(vst::effSetBlockSize, 0, settings_.blockSize);
  dispatch(vst::effMainsChanged, 0, 1);
  dispatch(vst::effStartProcess);
  running_ = true;
}

void Instance::stop() {
  // Undoes start() in reverse: processing ends before the plug-in is switched off.
  dispatch(vst::effStopProcess);
  dispatch(vst::effMainsChanged, 0, 0);
  running_ = false;
}

// More events than a batch holds go over in several calls, in order.
vst::VstIntPtr Instance::sendMidi(const TimedMidi* events, std::size_t count, std::int64_t blockStart) {
  vst::VstIntPtr answer = 0;
  std::size_t sent = 0;
  // The body runs at least once, so zero events still send one empty batch. The result is the
  // plug-in's answer to the last batch only.
  do {
    batch_.clear();
    // Offsets count from the block start: frame 1000 in a block starting at 960 becomes 40. An
    // event from before the block is moved to 0 instead of getting a negative offset.
    for (; sent < count && !batch_.full(); ++sent)
      batch_.add(static_cast<vst::VstInt32>(std::max<std::int64_t>(events[sent].frame - blockStart, 0)),
                 events[sent].status, events[sent].data1, events[sent].data2);
    answer = dispatch(vst::effProcessEvents, 0, 0, batch_.list());
  } while (sent < count);
  return answer;
}

std::vector<std::vector<float>> Instance::render(const std::vector<TimedMidi>& events, std::int64_t frames) {
  // Without a replacing process function nothing is run and the result has no channels at all,
  // unlike a run of zero frames, which gives one empty vector per output.
  if (effect_->processReplacing == nullptr) return {};
  std::vector<std::vector<float>> result(static_cast<std::size_t>(std::max(effect_->numOutputs, 0)));
  for (auto& channel : result) channel.reserve(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
  BlockLoopSettings loop;
  loop.sampleRate = static_cast<int>(settings_.sampleRate);
  // At least 1, so that a block size of zero or less still gives blocks that hold a frame.
  loop.blockFrames = std::max(settings_.blockSize, 1);
  loop.lengthFrames = frames;
  loop.eventEndFrame = frames;
  EventList list(events);
  InstanceProcessor processor(*this, loop.blockFrames);
  runBlockLoop(list, loop, processor, [&](const float* const* outputs, int count) {
    // Appends `count` frames rather than a full block, so short blocks fit: 1470 frames may arrive
    // as 512, 512 and 446. Copying is needed because the result must outlast the processor's
    // buffers.
    for (std::size_t c = 0; c < result.size(); ++c) result[c].insert(result[c].end(), outputs[c], outputs[c] + count);
    return true;
  });
  return result;
}

}  // namespace kv30::host
