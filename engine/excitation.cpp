#include "engine/excitation.h"

#include <cmath>

#include "resources/samples/excitation_data.h"

namespace kv30 {
namespace {

// Sample counts of the zones in table order; their sum is the size of the sample data.
constexpr int kZoneLengths[kSampleZoneCount] = {19574, 13343, 8994, 7081, 5929, 2496, 3418, 2695,
                                                3126,  2283,  1969, 1186, 1518, 988,  876,  744,
                                                558,   512,   404,  344,  7895, 8800, 4802, 3097};

constexpr int zoneOffset(int zone) {
  int offset = 0;
  for (int z = 0; z < zone; ++z) offset += kZoneLengths[z];
  return offset;
}

static_assert(zoneOffset(kSampleZoneCount) == kExcitationSampleCount,
              "zone lengths must cover the sample data exactly");

constexpr float kStringZoneRate = 44100.0f;  // Hz
constexpr float kNoiseZoneRate = 16000.0f;   // Hz

constexpr SampleZone zone(int index, float rate, int rootKey, int lowKey, int highKey) {
  return SampleZone{kExcitationSamples + zoneOffset(index), kZoneLengths[index], rate, rootKey,
                    {0, 0}, lowKey, highKey, {0, 127}};
}

}  // namespace

const SampleZone sampleZones[kSampleZoneCount] = {
    zone(0, kStringZoneRate, 27, 27, 31),  zone(1, kStringZoneRate, 35, 32, 41),
    zone(2, kStringZoneRate, 42, 42, 45),  zone(3, kStringZoneRate, 46, 46, 49),
    zone(4, kStringZoneRate, 50, 50, 52),  zone(5, kStringZoneRate, 53, 53, 56),
    zone(6, kStringZoneRate, 57, 57, 59),  zone(7, kStringZoneRate, 60, 60, 62),
    zone(8, kStringZoneRate, 63, 63, 64),  zone(9, kStringZoneRate, 65, 65, 67),
    zone(10, kStringZoneRate, 68, 68, 71), zone(11, kStringZoneRate, 72, 72, 75),
    zone(12, kStringZoneRate, 76, 76, 79), zone(13, kStringZoneRate, 80, 80, 81),
    zone(14, kStringZoneRate, 82, 82, 84), zone(15, kStringZoneRate, 85, 85, 87),
    zone(16, kStringZoneRate, 88, 88, 90), zone(17, kStringZoneRate, 91, 91, 94),
    zone(18, kStringZoneRate, 95, 95, 96), zone(19, kStringZoneRate, 97, 97, 100),
    zone(20, kNoiseZoneRate, 0, 0, 0),     zone(21, kNoiseZoneRate, 1, 1, 1),
    zone(22, kNoiseZoneRate, 2, 2, 2),     zone(23, kNoiseZoneRate, 3, 3, 3),
};

void ExcitationPlayer::start(int key, int velocity) {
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
  step = std::pow(2.0f, static_cast<float>(key - source.rootKey) * kOneTwelfth) *
         (source.rate / sampleRate) * tuningRatio;
  velocityGain = static_cast<float>(velocity) * kInverse127;
  if (velocityGain > 1.0f) velocityGain = 1.0f;
  length = source.length;
  inverseLength = 1.0f / static_cast<float>(length);
  velocityLowpass.setup((velocityGain * 0.846f + 0.004f) * rateRatio, 0.5f);
  position = 0.0f;
}

}  // namespace kv30
