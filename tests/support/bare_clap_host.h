// A CLAP host that offers no extension and answers every request with nothing: the host the
// tests and fuzz targets give the CLAP face's instances when they drive them bare.
#pragma once

#include <clap/host.h>
#include <clap/version.h>

namespace kv30::test {

constexpr clap_host_t bareClapHost(const char* name) {
  return {CLAP_VERSION,
          nullptr,
          name,
          "Korvel",
          "",
          "1.0",
          [](const clap_host_t*, const char*) -> const void* { return nullptr; },
          [](const clap_host_t*) {},
          [](const clap_host_t*) {},
          [](const clap_host_t*) {}};
}

}  // namespace kv30::test
