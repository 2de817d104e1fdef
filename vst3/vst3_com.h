// The COM-style plumbing the VST3 face and our VST3 host share. The interface records are the
// ISC travesty headers of Debian's dpf-source, included from where it installs them. Every
// object is a record with a reference count and one "facet" per interface: a vtable pointer
// followed by its owner, so that a method finds its object from `self`.
#pragma once

#include <travesty/base.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv30::vst3face {

class ComObject {
 public:
  virtual ~ComObject() = default;
  // The facet that answers `iid`, or null (kNoInterface).
  virtual void* facetFor(const v3_tuid iid) = 0;
  uint32_t ref() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t unref() {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) lastReferenceGone();
    return left;
  }

 protected:
  // An object that another owns (a host's member) overrides this to stay.
  virtual void lastReferenceGone() { delete this; }

 private:
  std::atomic<uint32_t> refs_{1};
};

struct Facet {
  const void* vtable;
  ComObject* owner;
};

template <class Owner>
Owner& ownerOf(void* self) {
  return *static_cast<Owner*>(static_cast<Facet*>(self)->owner);
}

// The facet as the interface pointer a caller holds.
template <class Interface>
Interface** asInterface(Facet& facet) {
  return reinterpret_cast<Interface**>(&facet);
}

v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** out);
uint32_t V3_API addReference(void* self);
uint32_t V3_API releaseReference(void* self);
#define KV30_V3_UNKNOWN \
  { ::kv30::vst3face::queryInterface, ::kv30::vst3face::addReference, ::kv30::vst3face::releaseReference }

// Text in the interfaces' UTF-16 fields (our texts are ASCII; others become '?').
void toUtf16(const char* text, int16_t* out, std::size_t size);
std::string fromUtf16(const int16_t* text, std::size_t size);

// The processor's own interface for options kept in one instance (plugin/vendor_requests.h):
// `option` and `value` mean what value and opt of kVendorInstanceOptions mean. Answers 1 when
// handled.
inline constexpr v3_tuid kInstanceOptionsIid = {'K', 'V', '3', '0', 'i', 'n', 's', 't',
                                                'a', 'n', 'c', 'e', 'o', 'p', 't', 's'};
struct InstanceOptionsTable : v3_funknown {
  int32_t(V3_API* set)(void* self, int32_t option, double value);
};

// The view's own interface for the off-screen editor (plugin/vendor_requests.h): opened
// instead of attached, its picture written as PNG; removed() closes it. Each answers 1 when done.
inline constexpr v3_tuid kEditorPicturesIid = {'K', 'V', '3', '0', 'e', 'd', 'i', 't',
                                               'o', 'r', 'p', 'i', 'c', 't', 'u', 'r'};
struct EditorPicturesTable : v3_funknown {
  int32_t(V3_API* open_offscreen)(void* self);
  int32_t(V3_API* snapshot)(void* self, const char* path);
};

}  // namespace kv30::vst3face
