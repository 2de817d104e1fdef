// The module's entry operation and what the module knows about itself.
#pragma once

#include <string>

#include "vst/aeffect.h"

namespace kv30 {

// The operation behind the exported VSTPluginMain and main: asks the host's version (0 means
// no VST host: null), creates one instance and hands back its record, or null on failure.
vst::AEffect* pluginMain(vst::HostCallback host);

// Full path of the file this code was loaded from (KV30.dll / KV30.so); empty if unknown.
std::string modulePath();

}  // namespace kv30
