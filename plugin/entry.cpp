#include "plugin/entry.h"

#include "plugin/vst2_effect.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#endif

namespace kv30 {
vst::AEffect* pluginMain(vst::HostCallback host, Instrument instrument) {
  if (host == nullptr) return nullptr;
  if (host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  vst::AudioEffect* instance = createEffectInstance(host, instrument);
  return instance != nullptr ? instance->getAeffect() : nullptr;
}

std::string modulePath() {
  // The address of this very function lies inside the module that holds it.
  const void* inside = reinterpret_cast<const void*>(&modulePath);
#if defined(_WIN32)
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(inside, &region, sizeof(region)) == 0) return {};
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::string(path, length);
#else
  Dl_info info{};
  if (dladdr(inside, &info) == 0 || info.dli_fname == nullptr) return {};
  // The loader keeps the name as the host passed it, which may be relative.
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
#endif
}

}  // namespace kv30
