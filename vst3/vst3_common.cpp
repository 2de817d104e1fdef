// The face's shared pieces: the host's streams and the window type.
#include <algorithm>
#include <cstring>

#include "vst3/vst3_face.h"

namespace kv30::vst3face {

namespace {
v3_bstream* streamTable(v3_bstream** stream) { return v3_cpp_obj(stream); }
}  // namespace

bool readStream(v3_bstream** stream, std::string& text) {
  text.clear();
  if (stream == nullptr || *stream == nullptr) return false;
  char buffer[4096];
  // One byte beyond the largest state: a longer text is refused whole, not cut.
  constexpr std::size_t kLimit = PluginInstance::kMaxStateBytes + 1;
  while (text.size() < kLimit) {
    int32_t got = 0;
    const int32_t want = static_cast<int32_t>(std::min(sizeof buffer, kLimit - text.size()));
    if (streamTable(stream)->read(stream, buffer, want, &got) != V3_OK) return !text.empty();
    if (got <= 0) break;
    if (got > want) return false;  // more than the buffer holds: nothing it says can be trusted
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

bool writeStream(v3_bstream** stream, const std::string& text) {
  if (stream == nullptr || *stream == nullptr) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    int32_t wrote = 0;
    const int32_t chunk = static_cast<int32_t>(std::min<std::size_t>(text.size() - written, 1 << 20));
    if (streamTable(stream)->write(stream, const_cast<char*>(text.data() + written), chunk, &wrote) != V3_OK ||
        wrote <= 0 || wrote > chunk)
      return false;
    written += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool supportedPlatform(const char* platform) {
  return platform != nullptr && std::strcmp(platform, V3_VIEW_PLATFORM_TYPE_NATIVE) == 0;
}

}  // namespace kv30::vst3face
