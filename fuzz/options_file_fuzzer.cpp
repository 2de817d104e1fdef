// libFuzzer target: the options-file reader, on any text. Besides the sanitizers' checks, what
// it reads must survive a round trip: written out and read again, the values stay the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parameters.h"
#include "options/options_file.h"

namespace {

bool sameValues(const kv30::StoredOptions& a, const kv30::StoredOptions& b) {
  return a.controllers == b.controllers && a.options == b.options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kv30::ControllerKeys keys = kv30::kParameterNames;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kv30::StoredOptions stored;
  kv30::applyOptionsText(text, keys, stored);
  for (std::string_view lineEnd : {"\n", "\r\n"}) {
    kv30::StoredOptions again;
    again.controllers.fill(-7);
    kv30::applyOptionsText(kv30::formatOptionsText(keys, stored, lineEnd), keys, again);
    if (!sameValues(stored, again)) __builtin_trap();
  }
  kv30::parseLeadingInteger(text);
  return 0;
}
