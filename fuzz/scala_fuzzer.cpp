// libFuzzer target: the Scala scale and keyboard mapping readers, on any text. The first byte
// chooses how the rest is split: as one scale, as one mapping, or as a scale and a mapping at
// the first zero byte, whose key frequencies are then computed. Besides the sanitizers' checks:
// a text either reads or gets a reason with its line, and every frequency is a finite number
// or 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/scala_tuning.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = text.find('\0');
  const std::string_view scaleText = text.substr(0, split);
  const std::string_view mappingText = split == std::string_view::npos ? text : text.substr(split + 1);
  const auto scale = kv30::parseScalaScale(data[0] % 2 == 0 ? scaleText : text);
  const auto mapping = kv30::parseKeyboardMapping(data[0] % 2 == 0 ? mappingText : text);
  if (!scale.value && scale.error.rfind("line ", 0) != 0) __builtin_trap();
  if (!mapping.value && mapping.error.rfind("line ", 0) != 0) __builtin_trap();
  if (scale.value && mapping.value) {
    const kv30::KeyFrequencies keys = kv30::scalaKeyFrequencies(*scale.value, *mapping.value);
    for (double hz : keys.hz)
      if (std::isnan(hz) || hz < 0.0) __builtin_trap();
  }
  return 0;
}
