// The module's exported symbols: exactly VSTPluginMain and its legacy alias main, both the
// same operation. Compiled only into KV30.dll / KV30.so.
#include "plugin/entry.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// The export list is kv30.def on Windows and exports.map on Linux; nothing else is visible.
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTCALL
VSTPluginMain(vst::HostCallback host) {
  return kv30::pluginMain(host);
}

#if defined(_WIN32)
// Keeps the instance handle for resource loading; success for every reason code.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) kv30::setModuleInstance(instance);
  return TRUE;
}
#else
// `main` names the program entry in C++, so the alias is made at the symbol level.
__asm__(".globl main\n.type main, @function\n.set main, VSTPluginMain\n");
#endif
