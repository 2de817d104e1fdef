// The five options that belong to no program, one row each: the key of its line in the options
// file, the default, and the editor's menu title and entries (the entry at position p stands
// for the value p + 1, so the range is 1 .. the number of entries). The engine, the plug-in,
// the options file and the editor all read this table. Adding an option is an enumerator, a
// row, and what the engine does with the value (PianoEngine::requestOption).
//
// Values read from a hand-edited file are kept as they are, in range or not; each user treats
// an out-of-range value as documented beside its row.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "engine/tuning.h"

namespace kv30 {

// Stable forever: the position of an option's line among the last five of the options file,
// and (counted from 1) the option number of the instance-options request.
enum class OptionId : int { Tuning, Dynamics, WoodLevel, PedalLevel, TremoloMode };
inline constexpr int kOptionCount = 5;

struct OptionInfo {
  OptionId id;                           // its position in the table
  const char* key;                       // key of its line in the options file
  int defaultValue;                      // counted from 1
  const char* menuTitle;                 // entry of the Global Options menu
  std::span<const char* const> entries;  // the submenu, value 1 first
  bool separatorBefore = false;          // the Global Options menu has a separator above it
};

inline constexpr const char* kVelocityCurveLabels[] = {"Linear", "Natural", "Hard", "Very Hard"};
inline constexpr const char* kNoiseLevelLabels[] = {"-6 dB", "-3 dB", "0 dB", "+3 dB", "+6 dB"};
inline constexpr const char* kTremoloModeLabels[] = {"Mono (default)", "Stereo"};

inline constexpr std::array<OptionInfo, kOptionCount> kOptions{{
    // Any value outside the range acts as the default (stretch tuning, A = 440 Hz).
    {OptionId::Tuning, "Tuning", kDefaultTuningType, "Tuning Type", kTuningLabels},
    // 1 or less: linear; a larger value: a power curve of that exponent.
    {OptionId::Dynamics, "Dynamics", 2, "Velocity Curve", kVelocityCurveLabels},
    // Key-strike noise; outside the range the gain stays as it was (0 dB at first).
    {OptionId::WoodLevel, "WoodLevel", 3, "Wood Noise Level", kNoiseLevelLabels},
    // Pedal noise; outside the range the factor stays as it was (0 dB at first).
    {OptionId::PedalLevel, "PedalLevel", 3, "Pedal Noise Level", kNoiseLevelLabels},
    // 2 stereo, anything else mono.
    {OptionId::TremoloMode, "TremoloMode", 1, "Tremolo mode", kTremoloModeLabels, true},
}};

constexpr bool optionRowsInOrder() {
  for (std::size_t i = 0; i < kOptions.size(); ++i)
    if (static_cast<std::size_t>(kOptions[i].id) != i) return false;
  return true;
}
static_assert(optionRowsInOrder(), "each row sits at its option's position");

inline constexpr const OptionInfo& optionInfo(OptionId id) { return kOptions[static_cast<std::size_t>(id)]; }

// Highest value of an option's range (the lowest is 1).
inline constexpr int optionMaximum(OptionId id) { return static_cast<int>(optionInfo(id).entries.size()); }

// The values of the five options, counted from 1, defaults from the table.
struct GlobalOptions {
  std::array<int, kOptionCount> values = [] {
    std::array<int, kOptionCount> defaults{};
    for (std::size_t i = 0; i < defaults.size(); ++i) defaults[i] = kOptions[i].defaultValue;
    return defaults;
  }();

  int& operator[](OptionId id) { return values[static_cast<std::size_t>(id)]; }
  int operator[](OptionId id) const { return values[static_cast<std::size_t>(id)]; }
  friend bool operator==(const GlobalOptions&, const GlobalOptions&) = default;
};

}  // namespace kv30
