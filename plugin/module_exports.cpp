// The module's exported symbols: exactly VSTPluginMain and its legacy alias main, both the
// same operation. Compiled only into KV30.dll / KV30.so.
#include "plugin/entry.h"

// The export list is kv30.def on Windows and exports.map on Linux; nothing else is visible.
// Windows finds the module's own handle where it needs it (resources, the options file's
// path), so the module needs no DllMain of its own.
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTCALL VSTPluginMain(vst::HostCallback host) {
  return kv30::pluginMain(host);
}

#if !defined(_WIN32)
// `main` names the program entry in C++, so the alias is made at the symbol level.
__asm__(".globl main\n.type main, @function\n.set main, VSTPluginMain\n");
#endif
