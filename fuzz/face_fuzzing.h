// What the faces' fuzz targets share: the faces are compiled into each target (clap_entry and
// lv2_descriptor are its own), every instance keeps its options in itself (no options file is
// read or written), and a failed check stops the run where it was found.
#pragma once

#include <cstdlib>
#include <string>

#include "plugin/cplugin.h"

namespace kv30::fuzzing {

// Call before the first instance is made.
inline void keepOptionsOutOfFiles() {
  const char* folder = std::getenv("TMPDIR");
  CPlugin::overrideOptionsFilePath(std::string(folder != nullptr ? folder : "/tmp") + "/kv30-no-such-folder/KV30.dat");
}

// A broken promise of the face: stop here, so libFuzzer keeps the input.
[[noreturn]] inline void fail() { __builtin_trap(); }
inline void check(bool holds) {
  if (!holds) fail();
}

}  // namespace kv30::fuzzing
