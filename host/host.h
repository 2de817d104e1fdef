// A small VST 2.4 host: loads a module, creates an instance, answers its callback, feeds it
// MIDI and renders audio. Used by kv30-host and by tests that drive modules as hosts do.
// One thread drives everything here (the host plays GUI and audio thread in turn).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/block_loop.h"
#include "host/face_module.h"
#include "vst/aeffect.h"
#include "vst/event_batch.h"

namespace kv30::host {

using EntryProc = vst::AEffect*(VSTCALL*)(vst::HostCallback host);

// A loaded module file; unloaded when destroyed (after every instance made from it).
class Module {
 public:
  // Null with `error` set when the file cannot be loaded or exports no entry point. A path
  // ending in .lv2 (a bundle folder) or .clap loads that face through its bridge.
  // `instrument` picks a KV30 instrument inside an LV2 bundle or CLAP module (which hold them
  // all); a VST2 module plays one instrument and ignores it.
  static std::unique_ptr<Module> load(const std::string& path, std::string& error,
                                      std::optional<Instrument> instrument = std::nullopt);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Null for a module of another face (an LV2 bundle, a .clap file): see face().
  EntryProc entry() const { return entry_; }
  // The bridge of an LV2 bundle or CLAP module (host/face_module.h); null for a VST2 module.
  FaceModule* face() const { return face_.get(); }
  const std::string& entryName() const { return entryName_; }  // "VSTPluginMain" or "main"
  const std::string& path() const { return path_; }

 private:
  Module() = default;
  void* handle_ = nullptr;
  EntryProc entry_ = nullptr;
  std::unique_ptr<FaceModule> face_;
  std::string entryName_;
  std::string path_;
};

struct HostSettings {
  float sampleRate = 48000.0f;                       // Hz
  std::int32_t blockSize = 512;                      // frames per processReplacing call
  std::intptr_t reportedVersion = vst::kVstVersion;  // answer to audioMasterVersion
  // False for a host whose audio and editor threads both call back: the callback then keeps
  // no record of the requests (no allocation, nothing shared written).
  bool keepRequests = true;
};

// One callback request as the plug-in made it.
struct HostRequest {
  std::int32_t opcode;
  std::int32_t index;
  std::intptr_t value;
  float opt;
};

// One plug-in instance. Created opened (effOpen) but not resumed; closed (effClose) on
// destruction, after a suspend when it is running.
class Instance {
 public:
  // Null with `error` set when the entry point gives no plug-in or a record without the magic.
  static std::unique_ptr<Instance> create(const Module& module, const HostSettings& settings, std::string& error);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  vst::AEffect* effect() const { return effect_; }
  const HostSettings& settings() const { return settings_; }

  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0, void* ptr = nullptr,
                          float opt = 0.0f);

  // Text queries; empty when the plug-in writes nothing.
  std::string effectName();
  std::string vendorString();
  std::string productString();
  std::string parameterName(int index);
  std::string parameterLabel(int index);
  std::string parameterDisplay(int index);
  std::string programName();
  vst::VstInt32 canDo(const char* text);

  // Sends rate and block size, then switches the instance on (effMainsChanged 1).
  void start();
  void stop();  // effMainsChanged 0
  bool running() const { return running_; }

  // Hands a block's events to the plug-in (effProcessEvents), each with its offset from
  // `blockStart` (earlier ones at offset 0); answers its return value.
  vst::VstIntPtr sendMidi(const TimedMidi* events, std::size_t count, std::int64_t blockStart);
  vst::VstIntPtr sendMidi(const std::vector<TimedMidi>& events, std::int64_t blockStart) {
    return sendMidi(events.data(), events.size(), blockStart);
  }

  // Renders `frames` frames through the shared block loop in blocks of the settings' size,
  // each event travelling with its offset in the block that contains its frame (events before
  // frame 0 come at the start, events from `frames` on are not sent). Answers one vector per
  // output; none when the plug-in offers no processReplacing.
  std::vector<std::vector<float>> render(const std::vector<TimedMidi>& events, std::int64_t frames);

  // Every callback request made since creation, in order (the entry's version query first).
  const std::vector<HostRequest>& requests() const { return requests_; }
  bool wantsMidi() const { return wantsMidi_; }

  // The callback all instances share; finds its instance through AEffect::user.
  static vst::VstIntPtr VSTCALL callback(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                         vst::VstIntPtr value, void* ptr, float opt);

 private:
  explicit Instance(const HostSettings& settings) : settings_(settings) {}
  vst::VstIntPtr answer(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, void* ptr, float opt);
  std::string textQuery(vst::VstInt32 opcode, vst::VstInt32 index);

  HostSettings settings_;
  vst::AEffect* effect_ = nullptr;
  bool running_ = false;
  bool wantsMidi_ = false;
  std::vector<HostRequest> requests_;
  vst::MidiEventBatch<512> batch_;  // sendMidi's events, as the plug-in reads them
};

}  // namespace kv30::host
