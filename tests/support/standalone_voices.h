// Classic's voices on their own, with the engine values they read (tests set them directly) and
// the keyboard noises the engine would play beside them.
#pragma once

#include "engine/engine_values.h"
#include "engine/keyboard_noises.h"
#include "engine/voices.h"

namespace kv30::test {

struct StandaloneVoices {
  EngineValues values;
  ClassicVoices voices{values};
  KeyboardNoises noises;
};

}  // namespace kv30::test
