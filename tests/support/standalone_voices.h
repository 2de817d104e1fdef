// A voice engine on its own, with the engine values it reads (tests set them directly).
#pragma once

#include "engine/engine_values.h"
#include "engine/voices.h"

namespace kv30::test {

struct StandaloneVoices {
  EngineValues values;
  VoiceEngine voices{values};
};

}  // namespace kv30::test
