// The module's entry operation and what the module knows about itself.
#pragma once

#include <string>

#include "engine/instrument.h"
#include "vst/aeffect.h"

namespace kv30 {

// The operation behind the exported VSTPluginMain and main: asks the host's version (0 means
// no VST host: null), creates one instance of `instrument` and hands back its record, or null
// on failure. Each module passes its own instrument (module_exports.cpp).
vst::AEffect* pluginMain(vst::HostCallback host, Instrument instrument = Instrument::classic);

// Full path of the file this code was loaded from (KV30.dll, KV30 Refined.so, ...); empty if
// unknown.
std::string modulePath();

}  // namespace kv30
