// Plug-ins of the other faces (an LV2 bundle, a .clap file, a .vst3 bundle) presented to this host as a VST 2.4
// record, so that kv30-host, kv30-render and the tests drive every face through the same
// Instance and block loop. The record answers the requests those hosts make: switching on and
// off, rate and block size, MIDI events with their frames, replacing output, parameters with
// names and texts, names, canDo and the instance-options request.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/instrument.h"
#include "vst/aeffect.h"

namespace kv30::host {

// What a bridge needs to know to make its plug-in: the face's own module, loaded once.
class FaceModule {
 public:
  virtual ~FaceModule() = default;
  // A new instance as a VST record whose callback is `callback` (it is asked for the sample
  // rate like any plug-in would); null with `error` set on failure. effClose deletes it.
  virtual vst::AEffect* create(vst::HostCallback callback, std::string& error) = 0;
  virtual const char* entryName() const = 0;
};

enum class Face { Vst2, Lv2, Clap, Vst3 };

// The face of the plug-in at `path`: a folder ending in .lv2 is an LV2 bundle, a file ending in
// .clap a CLAP module, a bundle (or single file) ending in .vst3 a VST3 module, anything else a
// VST2 module.
Face faceOfPath(const std::string& path);

// Null with `error` set when the bundle or module cannot be loaded or offers no instrument.
// With `instrument`, the KV30 plug-in of that instrument (its record then carries the
// instrument's unique ID); without, the first instrument the bundle or module offers.
std::unique_ptr<FaceModule> loadLv2Bundle(const std::string& path, std::optional<Instrument> instrument,
                                          std::string& error);
std::unique_ptr<FaceModule> loadClapModule(const std::string& path, std::optional<Instrument> instrument,
                                           std::string& error);
std::unique_ptr<FaceModule> loadVst3Bundle(const std::string& path, std::optional<Instrument> instrument,
                                           std::string& error);

}  // namespace kv30::host
