// Modules that are not proper plug-ins, for the host's error paths. Built twice: without
// KV30_FAKE_BAD_RECORD it exports no entry point at all; with it, `main` hands back a record
// without the VstP magic.
#include "vst/aeffect.h"

#if defined(KV30_FAKE_BAD_RECORD)
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTCALL kv30FakeEntry(vst::HostCallback) {
  static vst::AEffect record;
  record.magic = 0;
  return &record;
}
// Only the legacy name, as older modules export it.
__asm__(".globl main\n.type main, @function\n.set main, kv30FakeEntry\n");
#else
extern "C" __attribute__((visibility("default"))) int kv30FakeModuleMarker() { return 1; }
#endif
