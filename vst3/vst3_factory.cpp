// The bundle's factory (versions 1, 2 and 3) and the module's exported entry points. Each
// instrument row is two classes: its processor and its controller.
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "kv30_version.h"
#include "plugin/face_ids.h"
#include "vst3/vst3_face.h"

namespace kv30::vst3face {
namespace {

// Never change these: hosts find an instrument in a saved project by them.
constexpr ClassIds kClassIds[kInstrumentCount] = {
    {V3_ID(0x4B563330, 0x636C6173, 0x50726F63, 0x514B5633), V3_ID(0x4B563330, 0x636C6173, 0x4374726C, 0x514B5633)},
    {V3_ID(0x4B563330, 0x72656669, 0x50726F63, 0x514B5652), V3_ID(0x4B563330, 0x72656669, 0x4374726C, 0x514B5652)},
};
static_assert(kInstruments.size() == 2, "every instrument row has its class ids");

constexpr char kProcessorCategory[] = "Audio Module Class";
constexpr char kControllerCategory[] = "Component Controller Class";
constexpr char kSubcategories[] = "Instrument|Piano";
constexpr char kSdkVersion[] = "VST 3.7.4";
constexpr int32_t kManyInstances = 0x7FFFFFFF;
constexpr int32_t kFactoryUnicode = 0x10;

struct ClassRow {
  const v3_tuid* id;
  const char* category;
  const char* subcategories;
  const char* name;
};

// Class index 2i: instrument i's processor, 2i + 1: its controller.
constexpr int32_t kClassCount = 2 * kInstrumentCount;
ClassRow classRow(int32_t index) {
  const auto instrument = static_cast<std::size_t>(index / 2);
  const bool processor = index % 2 == 0;
  return {processor ? &kClassIds[instrument].processor : &kClassIds[instrument].controller,
          processor ? kProcessorCategory : kControllerCategory, processor ? kSubcategories : "",
          kInstruments[instrument].displayName};
}

// The factory is one static record; counting its references would free nothing.
v3_result V3_API factoryQuery(void* self, const v3_tuid iid, void** out);
uint32_t V3_API factoryRef(void*) { return 1; }
uint32_t V3_API factoryUnref(void*) { return 1; }

v3_result V3_API factoryInfo(void*, v3_factory_info* info) {
  if (info == nullptr) return V3_INVALID_ARG;
  *info = v3_factory_info{};
  std::snprintf(info->vendor, sizeof info->vendor, "%s", kVendorName);
  info->flags = kFactoryUnicode;
  return V3_OK;
}

int32_t V3_API classCount(void*) { return kClassCount; }

// A text into a class-info field: an ASCII field as it is, a UTF-16 field widened.
template <std::size_t N>
void putText(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}
template <std::size_t N>
void putText(int16_t (&field)[N], const char* text) {
  toUtf16(text, field, N);
}

// The three editions of a class's info hold the same facts, the later two a few more, some of
// them in UTF-16.
template <typename Info>
v3_result fillClassInfo(int32_t index, Info* info) {
  if (index < 0 || index >= kClassCount || info == nullptr) return V3_INVALID_ARG;
  const ClassRow row = classRow(index);
  *info = Info{};
  std::memcpy(info->class_id, *row.id, sizeof(v3_tuid));
  info->cardinality = kManyInstances;
  putText(info->category, row.category);
  putText(info->name, row.name);
  if constexpr (!std::is_same_v<Info, v3_class_info>) {
    putText(info->sub_categories, row.subcategories);
    putText(info->vendor, kVendorName);
    putText(info->version, KV30_RELEASE_VERSION);
    putText(info->sdk_version, kSdkVersion);
  }
  return V3_OK;
}

v3_result V3_API classInfo(void*, int32_t index, v3_class_info* info) { return fillClassInfo(index, info); }

v3_result V3_API createInstance(void*, const v3_tuid classId, const v3_tuid iid, void** instance) {
  if (classId == nullptr || iid == nullptr || instance == nullptr) return V3_INVALID_ARG;
  *instance = nullptr;
  for (int32_t index = 0; index < kClassCount; ++index) {
    if (!v3_tuid_match(classId, *classRow(index).id)) continue;
    const Instrument instrument = kInstruments[static_cast<std::size_t>(index / 2)].id;
    ComObject* object = nullptr;
    if (index % 2 == 0)
      object = Processor::create(instrument);
    else
      object = Controller::create(instrument);
    if (object == nullptr) return V3_NOMEM;
    void* facet = object->facetFor(iid);
    if (facet == nullptr) {
      object->unref();
      return V3_NO_INTERFACE;
    }
    *instance = facet;  // the object's first reference is the caller's
    return V3_OK;
  }
  return V3_NO_INTERFACE;
}

v3_result V3_API classInfo2(void*, int32_t index, v3_class_info_2* info) { return fillClassInfo(index, info); }

v3_result V3_API classInfoUtf16(void*, int32_t index, v3_class_info_3* info) { return fillClassInfo(index, info); }

v3_result V3_API setHostContext(void*, v3_funknown**) { return V3_OK; }

const v3_plugin_factory_cpp kFactoryTable = {{factoryQuery, factoryRef, factoryUnref},
                                             {factoryInfo, classCount, classInfo, createInstance},
                                             {classInfo2},
                                             {classInfoUtf16, setHostContext}};

struct FactoryRecord {
  const v3_plugin_factory_cpp* vtable;
};
FactoryRecord factoryRecord = {&kFactoryTable};

v3_result V3_API factoryQuery(void* self, const v3_tuid iid, void** out) {
  if (out == nullptr) return V3_INVALID_ARG;
  const bool known =
      iid != nullptr && (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid) ||
                         v3_tuid_match(iid, v3_plugin_factory_2_iid) || v3_tuid_match(iid, v3_plugin_factory_3_iid));
  *out = known ? self : nullptr;
  return known ? V3_OK : V3_NO_INTERFACE;
}

}  // namespace

const ClassIds& classIds(Instrument instrument) { return kClassIds[static_cast<std::size_t>(instrument)]; }

v3_plugin_factory** factory() { return reinterpret_cast<v3_plugin_factory**>(&factoryRecord); }

}  // namespace kv30::vst3face

// The module's exports: GetPluginFactory, and ModuleEntry/ModuleExit (Linux) or
// InitDll/ExitDll (Windows), which have nothing to set up. The export list is exports.map on
// Linux and kv30_vst3.def on Windows.
#define KV30_EXPORT extern "C" __attribute__((visibility("default")))

KV30_EXPORT v3_plugin_factory** V3_API GetPluginFactory() { return kv30::vst3face::factory(); }

#if defined(_WIN32)
KV30_EXPORT bool InitDll() { return true; }
KV30_EXPORT bool ExitDll() { return true; }
#else
KV30_EXPORT bool ModuleEntry(void*) { return true; }
KV30_EXPORT bool ModuleExit() { return true; }
#endif
