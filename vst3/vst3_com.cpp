// Reference counting, interface queries and UTF-16 texts for every COM-style record.
#include <algorithm>
#include <cstring>

#include "vst3/vst3_com.h"

namespace kv30::vst3face {

// Finds an object through the owner stored in whichever facet the caller holds, so its interfaces
// share one reference count, and converts text to and from 16-bit fields, with '?' for anything
// outside ASCII. A successful query adds a reference that the caller must release.
v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** out) {
  if (out == nullptr) return V3_INVALID_ARG;
  ComObject* owner = static_cast<Facet*>(self)->owner;
  void* facet = iid != nullptr ? owner->facetFor(iid) : nullptr;
  *out = facet;
  if (facet == nullptr) return V3_NO_INTERFACE;
  owner->ref();
  return V3_OK;
}

uint32_t V3_API addReference(void* self) { return static_cast<Facet*>(self)->owner->ref(); }
uint32_t V3_API releaseReference(void* self) { return static_cast<Facet*>(self)->owner->unref(); }

void toUtf16(const char* text, int16_t* out, std::size_t size) {
  if (size == 0) return;
  std::size_t i = 0;
  // The last unit is kept for the terminator: with size 128 at most 127 characters are copied.
  for (; text != nullptr && text[i] != '\0' && i + 1 < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<int16_t>(c < 0x80 ? c : '?');
  }
  out[i] = 0;
}

std::string fromUtf16(const int16_t* text, std::size_t size) {
  std::string result;
  for (std::size_t i = 0; text != nullptr && i < size && text[i] != 0; ++i) {
    const auto c = static_cast<uint16_t>(text[i]);
    result += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return result;
}

}  // namespace kv30::vst3face
