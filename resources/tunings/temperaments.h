// The historical temperaments shipped with the instrument, as Scala scales (the .scl files in
// this folder, computed from their definitions by make_temperaments.py, which also writes
// temperaments.cpp). Every face lists them beside the built-in tunings.
#pragma once

#include <span>

namespace kv30 {

struct ShippedTuning {
  const char* key;    // the file's name without ".scl"
  const char* name;   // the scale's description line, as menus show it
  const char* scale;  // the whole .scl text
};

std::span<const ShippedTuning> shippedTunings();

}  // namespace kv30
