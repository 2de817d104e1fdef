// Where CBitmap finds its PNG bytes. On every platform the embedded registry is asked first;
// on Windows a miss then looks for a module resource of type "PNG" with that id.
#pragma once

#include <cstddef>

namespace VSTGUI {

// Registers PNG bytes under a resource id. The bytes are not copied and must stay valid for
// the life of the module (generated static arrays). Registering an id again replaces the
// earlier entry. Thread-safe; usually called from a static initialiser.
void registerEmbeddedPng(long id, const unsigned char* bytes, std::size_t size);

struct PngBytes {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};
// The registered bytes of `id`, or {nullptr, 0}.
PngBytes findEmbeddedPng(long id);

}  // namespace VSTGUI
