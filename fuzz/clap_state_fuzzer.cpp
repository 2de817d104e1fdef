// libFuzzer target: the CLAP face's state, loaded from a stream that may break its word. The
// first byte shapes the stream: bits 0-5 how much one read hands out at most (0: all that was
// asked), bit 6 the last read claims more than it was asked for, bit 7 the last read fails. The
// rest is the stream's text. Besides the sanitizers' checks: a stream that broke its word is
// refused; a refused load leaves the instance as it was; an accepted state saves a text that
// loads again to itself.
#include <clap/ext/state.h>
#include <clap/plugin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/clap_fuzzing.h"

namespace {

using kv30::fuzzing::check;

struct Instance {
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_state_t* state = nullptr;
  std::string defaults;

  Instance() {
    plugin = kv30::fuzzing::newClapInstance();
    state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    defaults = saved();
  }

  std::string saved() const {
    std::string text;
    const clap_ostream_t out{&text, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                               static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(data), size);
                               return static_cast<int64_t>(size);
                             }};
    check(state->save(plugin, &out));
    return text;
  }
};

struct Stream {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t chunk;  // 0: all that is asked
  bool claimsMore;
  bool fails;
  std::size_t at = 0;
  bool brokeItsWord = false;
  clap_istream_t stream{this, [](const clap_istream_t* s, void* buffer, uint64_t asked) -> int64_t {
                          auto* self = static_cast<Stream*>(s->ctx);
                          std::size_t n = std::min<std::size_t>(asked, self->size - self->at);
                          if (self->chunk != 0) n = std::min(n, self->chunk);
                          std::memcpy(buffer, self->data + self->at, n);
                          self->at += n;
                          const bool last = self->at == self->size;
                          if (last && n > 0 && self->fails) return self->brokeItsWord = true, -1;
                          if (last && n > 0 && self->claimsMore)
                            return self->brokeItsWord = true, static_cast<int64_t>(asked) + 1;
                          return static_cast<int64_t>(n);
                        }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Instance instance;
  if (size == 0) return 0;
  Stream reset{reinterpret_cast<const std::uint8_t*>(instance.defaults.data()), instance.defaults.size(), 0, false,
               false};
  check(instance.state->load(instance.plugin, &reset.stream));
  const std::string before = instance.saved();
  Stream stream{data + 1, size - 1, static_cast<std::size_t>(data[0] & 0x3F), (data[0] & 0x40) != 0,
                (data[0] & 0x80) != 0};
  const bool loaded = instance.state->load(instance.plugin, &stream.stream);
  const std::string after = instance.saved();
  if (!loaded || stream.brokeItsWord) {
    check(!loaded);
    check(after == before);
    return 0;
  }
  Stream again{reinterpret_cast<const std::uint8_t*>(after.data()), after.size(), 0, false, false};
  check(instance.state->load(instance.plugin, &again.stream));
  check(instance.saved() == after);
  return 0;
}
