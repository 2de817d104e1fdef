#include "gui/resources.h"

#include <map>
#include <mutex>

namespace VSTGUI {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<long, PngBytes> entries;
};

// Built on first use, so static initialisers of other files may register safely.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void registerEmbeddedPng(long id, const unsigned char* bytes, std::size_t size) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (bytes == nullptr || size == 0) {
    r.entries.erase(id);
    return;
  }
  r.entries[id] = PngBytes{bytes, size};
}

PngBytes findEmbeddedPng(long id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.entries.find(id);
  return found == r.entries.end() ? PngBytes{} : found->second;
}

}  // namespace VSTGUI
