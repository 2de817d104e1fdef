// The sixteen automatable parameters: indices, names, default values and default MIDI
// controllers. Indices never move; the editor uses them as control tags, MIDI learn as map
// indices, and the options file takes the names as the keys of its first sixteen lines.
#pragma once

#include <array>
#include <cstddef>

namespace kv30 {

inline constexpr int kNumPrograms = 1;
inline constexpr int kNumParams = 16;
inline constexpr int kProgramNameSize = 24;  // bytes: at most 23 characters and the terminator

enum ParameterIndex : int {
  kPianoVolume = 0,
  kEqBass = 1,
  kEqMiddle = 2,
  kEqTreble = 3,
  kEqBrilliance = 4,
  kTremoloOnOff = 5,
  kTremoloDepth = 6,
  kTremoloSpeed = 7,
  kModelDecay = 8,
  kModelRelease = 9,
  kModelResonances = 10,
  kReverbLevel = 11,
  kReverbRoomSize = 12,
  kReverbDecay = 13,
  kReverbStereoSpread = 14,
  kReverbTone = 15,
};

struct ParameterInfo {
  const char* name;       // full name, as getParameterName gives it
  const char* label;      // unit label; always empty
  float defaultValue;     // normalised 0..1
  int defaultController;  // MIDI controller number; 0 means none
};

inline constexpr std::array<ParameterInfo, kNumParams> kParameterTable = {{
    {"Piano Volume", "", 0.5f, 7},
    {"Piano EQ Bass", "", 0.5f, 0},
    {"Piano EQ Middle", "", 0.5f, 0},
    {"Piano EQ Treble", "", 0.5f, 0},
    {"Piano EQ Brilliance", "", 0.0f, 0},
    {"Tremolo OnOff", "", 0.0f, 46},
    {"Tremolo Depth", "", 0.5f, 1},
    {"Tremolo Speed", "", 0.5f, 0},
    {"Model Decay", "", 0.5f, 0},
    {"Model Release", "", 0.5f, 0},
    {"Model Resonances", "", 0.5f, 0},
    {"Reverb Level", "", 0.3f, 0},
    {"Reverb Room Size", "", 0.5f, 0},
    {"Reverb Decay", "", 0.5f, 0},
    {"Reverb Stereo Spread", "", 0.5f, 0},
    {"Reverb Tone", "", 0.5f, 0},
}};

inline constexpr char kDefaultProgramName[] = "Korvel KV-30";

// The names alone, in index order (the options file's controller keys).
inline constexpr std::array<const char*, kNumParams> parameterNames() {
  std::array<const char*, kNumParams> names{};
  for (int i = 0; i < kNumParams; ++i) names[static_cast<std::size_t>(i)] = kParameterTable[static_cast<std::size_t>(i)].name;
  return names;
}

}  // namespace kv30
