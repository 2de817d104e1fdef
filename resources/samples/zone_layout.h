// Where each of the 24 zones lies inside kExcitationSamples, and how it was recorded.
// Zones 0..19 excite the strings of the playable keys; 20..23 are the mechanical noises
// (key strike loud and soft, pedal release, pedal press). Shared by the generator and the
// data tests; the engine's zone map must agree with these lengths and rates.
#pragma once

#include "resources/samples/excitation_data.h"

namespace kv30::samples {

inline constexpr int kZoneCount = 24;
inline constexpr int kKeyZoneCount = 20;  // zones 0..19; the rest are noises

struct ZoneLayout {
  int length;   // samples
  float rate;   // recording rate, Hz
  int rootKey;  // MIDI key at which the zone sounds at its recorded pitch
};

inline constexpr ZoneLayout kZoneLayouts[kZoneCount] = {
    {19574, 44100.0f, 27}, {13343, 44100.0f, 35}, {8994, 44100.0f, 42}, {7081, 44100.0f, 46}, {5929, 44100.0f, 50},
    {2496, 44100.0f, 53},  {3418, 44100.0f, 57},  {2695, 44100.0f, 60}, {3126, 44100.0f, 63}, {2283, 44100.0f, 65},
    {1969, 44100.0f, 68},  {1186, 44100.0f, 72},  {1518, 44100.0f, 76}, {988, 44100.0f, 80},  {876, 44100.0f, 82},
    {744, 44100.0f, 85},   {558, 44100.0f, 88},   {512, 44100.0f, 91},  {404, 44100.0f, 95},  {344, 44100.0f, 97},
    {7895, 16000.0f, 0},   {8800, 16000.0f, 1},   {4802, 16000.0f, 2},  {3097, 16000.0f, 3},
};

// Index of the zone's first sample in kExcitationSamples.
constexpr int zoneOffset(int zone) {
  int offset = 0;
  for (int z = 0; z < zone; ++z) offset += kZoneLayouts[z].length;
  return offset;
}

static_assert(zoneOffset(kZoneCount) == kExcitationSampleCount, "zone lengths must add up to the sample array");

}  // namespace kv30::samples
