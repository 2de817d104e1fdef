// The module's exported symbols: exactly VSTPluginMain and its legacy alias main, both the
// same operation. Compiled into each module (KV30.dll / KV30.so, KV30 Refined.dll / .so), which
// names its instrument with KV30_MODULE_INSTRUMENT (plugin/CMakeLists.txt).
#include "engine/instrument.h"
#include "plugin/entry.h"

#if !defined(KV30_MODULE_INSTRUMENT)
#error "KV30_MODULE_INSTRUMENT names the module's instrument (classic, refined)"
#endif

// The export list is kv30.def on Windows and exports.map on Linux; nothing else is visible.
// Windows finds the module's own handle where it needs it (resources, the options file's
// path), so the module needs no DllMain of its own.
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTCALL VSTPluginMain(vst::HostCallback host) {
  return kv30::pluginMain(host, kv30::Instrument::KV30_MODULE_INSTRUMENT);
}

#if !defined(_WIN32)
// `main` names the program entry in C++, so the alias is made at the symbol level.
__asm__(".globl main\n.type main, @function\n.set main, VSTPluginMain\n");
#endif
