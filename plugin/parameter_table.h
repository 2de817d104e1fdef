// What the host sees of the sixteen automatable parameters: names and labels, in index order
// (the indices, default values and default controllers belong to the engine: engine_values.h
// and midi_learn.h). The options file takes the names as the keys of its first sixteen lines.
#pragma once

#include <array>
#include <cstddef>

#include "engine/engine_values.h"

namespace kv30 {

inline constexpr int kNumPrograms = 1;
inline constexpr int kProgramNameSize = 24;  // bytes: at most 23 characters and the terminator
inline constexpr char kDefaultProgramName[] = "Korvel KV-30";

struct ParameterInfo {
  const char* name;   // full name, as getParameterName gives it (no cut to 8 characters)
  const char* label;  // unit label; always empty
};

inline constexpr std::array<ParameterInfo, kNumParams> kParameterTable = {{
    {"Piano Volume", ""},
    {"Piano EQ Bass", ""},
    {"Piano EQ Middle", ""},
    {"Piano EQ Treble", ""},
    {"Piano EQ Brilliance", ""},
    {"Tremolo OnOff", ""},
    {"Tremolo Depth", ""},
    {"Tremolo Speed", ""},
    {"Model Decay", ""},
    {"Model Release", ""},
    {"Model Resonances", ""},
    {"Reverb Level", ""},
    {"Reverb Room Size", ""},
    {"Reverb Decay", ""},
    {"Reverb Stereo Spread", ""},
    {"Reverb Tone", ""},
}};

// The names alone, in index order (the options file's controller keys).
inline constexpr std::array<const char*, kNumParams> parameterNames() {
  std::array<const char*, kNumParams> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kParameterTable[i].name;
  return names;
}

}  // namespace kv30
