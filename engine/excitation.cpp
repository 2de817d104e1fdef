/*
 * Joins the sample data's layouts with key ranges into the zone table and readies a player for one
 * note. start searches the player's own zoneTable, then derives the step, gain and lowpass setting
 * that render applies per sample.
 */
#include "engine/excitation.h"

#include <cmath>

#include "resources/samples/excitation_data.h"
#include "resources/samples/zone_layout.h"

namespace kv30 {
namespace {

// Lengths, rates and root keys come from the sample data's own layout; the key ranges are ours.
constexpr SampleZone zone(int index, int lowKey, int highKey) {
  const samples::ZoneLayout& layout = samples::kZoneLayouts[index];
  return SampleZone{
      kExcitationSamples + samples::zoneOffset(index), layout.length, layout.rate, layout.rootKey, lowKey, highKey};
}

static_assert(samples::kZoneCount == kSampleZoneCount, "one layout per zone");

}  // namespace

// The ranges do not overlap; keys 4..26 and above 100 match no zone.
const SampleZone sampleZones[kSampleZoneCount] = {
    zone(0, 27, 31),  zone(1, 32, 41),   zone(2, 42, 45),  zone(3, 46, 49),  zone(4, 50, 52),  zone(5, 53, 56),
    zone(6, 57, 59),  zone(7, 60, 62),   zone(8, 63, 64),  zone(9, 65, 67),  zone(10, 68, 71), zone(11, 72, 75),
    zone(12, 76, 79), zone(13, 80, 81),  zone(14, 82, 84), zone(15, 85, 87), zone(16, 88, 90), zone(17, 91, 94),
    zone(18, 95, 96), zone(19, 97, 100), zone(20, 0, 0),   zone(21, 1, 1),   zone(22, 2, 2),   zone(23, 3, 3),
};

void ExcitationPlayer::start(int key, int velocity) {
  // Cleared before the search, so an unmatched key also ends the note that was playing.
  zone = -1;
  length = 0;
  for (int z = 0; z < kSampleZoneCount; ++z) {
    if (zoneTable[z].lowKey <= key && key <= zoneTable[z].highKey) {
      zone = z;
      break;
    }
  }
  if (zone < 0) return;  // silent until the next start
  const SampleZone& source = zoneTable[zone];
  // An octave above the root doubles the step: a 44100 Hz zone at a 48000 Hz host advances 0.91875
  // x 2 = 1.8375 source samples, at tuningRatio 1.
  step =
      std::pow(2.0f, static_cast<float>(key - source.rootKey) * kOneTwelfth) * (source.rate / sampleRate) * tuningRatio;
  velocityGain = static_cast<float>(velocity) * kInverse127;
  if (velocityGain > 1.0f) velocityGain = 1.0f;
  length = source.length;
  inverseLength = 1.0f / static_cast<float>(length);
  // At 48 kHz the first argument runs from 0.004 at velocity 0 to 0.85 at 127.
  velocityLowpass.setup((velocityGain * 0.846f + 0.004f) * rateRatio, 0.5f);
  position = 0.0f;
}

}  // namespace kv30
