// The built-in excitation and noise samples and the player of one zone: transposed to a key,
// scaled by velocity, faded out linearly over the zone and shaped by a velocity lowpass.
#pragma once

#include "engine/dsp.h"

namespace kv30 {

// One recorded sample and the keys it serves.
struct SampleZone {
  const float* data;  // mono samples, `length` of them
  int length;         // samples
  float rate;         // recording rate in Hz
  int rootKey;        // MIDI key at which the zone plays at its recorded pitch
  int lowKey;         // lowest key of the zone
  int highKey;        // highest key of the zone
};

inline constexpr int kSampleZoneCount = 24;
inline constexpr int kFirstNoiseZone = 20;  // zones 0..19 excite strings, 20..23 are noises

// Pseudo-keys of the noise zones (below every playable key).
inline constexpr int kKeyNoiseLoudKey = 0;    // zone 20, key-strike noise of hard strokes
inline constexpr int kKeyNoiseSoftKey = 1;    // zone 21, key-strike noise of soft strokes
inline constexpr int kPedalUpNoiseKey = 2;    // zone 22, pedal release
inline constexpr int kPedalDownNoiseKey = 3;  // zone 23, pedal press

// Zones in table order over the concatenated sample data; read-only.
extern const SampleZone sampleZones[kSampleZoneCount];

inline constexpr float kInverse127 = 0.0078740157f;  // single-precision 1/127
inline constexpr float kInverse440 = 0.0022727272f;  // single-precision 1/440
inline constexpr float kOneTwelfth = 0.0833333358f;  // single-precision 1/12

// Plays one zone at a time. Plain data: rebuilt by assignment during set-up; start and render
// run on the audio thread and never allocate.
struct ExcitationPlayer {
  float sampleRate = 48000.0f;      // host rate in Hz
  float tuningRatio = 0.0f;         // reference frequency / 440
  int zone = -1;                    // zone being played; -1 when none
  int length = 0;                   // samples of that zone; 0 when none
  float step = 0.0f;                // source samples advanced per output sample
  float position = 0.0f;            // playback position in source samples
  float velocityGain = 0.0f;        // velocity / 127, at most 1
  float inverseLength = 0.0f;       // 1 / length
  ResonantLowpass velocityLowpass;  // tone filter whose cutoff follows the velocity
  float rateRatio = 1.0f;           // 48000 / sampleRate
  // The 24 zones played from; the built-in table except in tests that supply their own.
  const SampleZone* zoneTable = sampleZones;

  ExcitationPlayer() = default;
  // referenceHz: 470 key noise, 440 pedal noises, tuned A4 - 4 Hz for key exciters.
  ExcitationPlayer(float hostSampleRate, float referenceHz)
      : sampleRate(hostSampleRate), tuningRatio(referenceHz * kInverse440), rateRatio(48000.0f / hostSampleRate) {}

  // key and velocity are bytes 0..255. Restarts from the zone's beginning; the lowpass state
  // carries over. A key in no zone leaves the player silent until the next start.
  void start(int key, int velocity);

  bool playing() const { return zone >= 0 && position < static_cast<float>(length); }

  float render() {
    if (zone < 0) return 0.0f;
    if (position >= static_cast<float>(length)) return 0.0f;
    position += step;
    const int i = static_cast<int>(position);
    const float f = position - static_cast<float>(i);
    const float* data = zoneTable[zone].data;
    // Reads at or beyond the zone's end count as silence.
    const float s0 = i < length ? data[i] : 0.0f;
    const float s1 = i + 1 < length ? data[i + 1] : 0.0f;
    const float s = s0 + f * (s1 - s0);
    const float x = s * (1.0f - position * inverseLength) * velocityGain;
    return velocityLowpass.lowpass(x);
  }
};

}  // namespace kv30
