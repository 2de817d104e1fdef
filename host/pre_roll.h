// The time a host lets a fresh instance run before time zero of a piece: a resume plays the
// pedal-release noise once and lets the smoothers settle, so every tool that plays a file
// renders and discards this much first (as a host does long before playback starts).
#pragma once

#include <cmath>
#include <cstdint>

namespace kv30::host {

inline constexpr double kPreRollSeconds = 1.0;

inline std::int64_t preRollFrames(int sampleRate) {
  return static_cast<std::int64_t>(std::llround(kPreRollSeconds * sampleRate));
}

}  // namespace kv30::host
