// libFuzzer target: the LV2 face's state restore, on any value a host may retrieve. Byte 0
// picks the value's type (0 and 1: atom:String, 2: atom:Int, 3: none, others: that number);
// the rest is the value, in an allocation of exactly its size, so reading past it is caught.
// Besides the sanitizers' checks: a refused value leaves the instance as it was; an accepted
// one saves a state that restores again to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/lv2_fuzzing.h"

namespace {

using kv30::fuzzing::check;

struct Value {
  const void* data;
  std::size_t size;
  LV2_URID type;
};

LV2_State_Status restore(const kv30::fuzzing::Lv2Host& host, const Value& value) {
  const auto retrieve = [](LV2_State_Handle self, uint32_t, size_t* size, uint32_t* type,
                           uint32_t* flags) -> const void* {
    const auto* given = static_cast<const Value*>(self);
    *size = given->size;
    *type = given->type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return given->data;
  };
  return host.state->restore(host.handle, retrieve, const_cast<Value*>(&value), 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kv30::fuzzing::Lv2Host host;
  static const std::string defaults = host.saved();
  if (size == 0) return 0;
  const LV2_URID string = kv30::fuzzing::mapUri(nullptr, LV2_ATOM__String);
  check(restore(host, {defaults.data(), defaults.size(), string}) == LV2_STATE_SUCCESS);
  const std::string before = host.saved();
  LV2_URID type = data[0];
  if (data[0] <= 1) type = string;
  if (data[0] == 2) type = kv30::fuzzing::mapUri(nullptr, LV2_ATOM__Int);
  const std::size_t bytes = size - 1;
  auto copy = std::make_unique<std::uint8_t[]>(bytes);
  if (bytes > 0) std::memcpy(copy.get(), data + 1, bytes);
  const Value value{data[0] == 3 ? nullptr : copy.get(), bytes, type};
  const LV2_State_Status status = restore(host, value);
  const std::string after = host.saved();
  if (status != LV2_STATE_SUCCESS || value.data == nullptr) {
    check(after == before);
    return 0;
  }
  check(restore(host, {after.data(), after.size(), string}) == LV2_STATE_SUCCESS);
  check(host.saved() == after);
  return 0;
}
