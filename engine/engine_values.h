// The engine values: what the voices and the master chain read per sample, derived from the
// normalised parameters by the conversions in engine/parameters.h.
#pragma once

namespace kv30 {

// Values read per sample by the voices and the master chain. Written only by the audio thread
// (or by resume while no block runs).
struct EngineValues {
  float volumeGain = 0.0f;      // Piano Volume x 0.2
  float bassGain = 0.0f;        // x 1.2
  float middleGain = 0.0f;      // x 1
  float trebleGain = 0.0f;      // x 1.2
  float tremoloOn = 0.0f;       // the tremolo runs while > 0
  float tremoloDepth = 0.0f;    // 0..1
  float tremoloRate = 0.8f;     // Hz, 0.8 .. 10
  float modelDecay = 1.0f;      // string feedback scale, 0.999 .. 1.001
  float modelRelease = 0.6f;    // 1.1 - v
  float releaseStep = 0.0f;     // per-sample decay-gain decrement while a key releases
  float resonanceSend = 0.0f;   // gain of the sympathetic send, 0 .. 0.0007
  float resonanceInput = 0.0f;  // share of the dry signal fed to the resonance network, 0 .. 0.02
  float reverbLevel = 0.0f;     // 0 .. 0.012; the reverb stage runs while > 0
  float roomSize = 0.55f;       // comb and pre-delay length fraction, 0.1 .. 1
  float reverbDecay = 0.83f;    // comb feedback 0.7 .. 0.96
  float reverbWidth = 1.0f;     // 0 .. 2
  float widthMid = 0.5f;        // 1 / (reverbWidth + 1)
  float widthSide = 0.5f;       // reverbWidth x widthMid
  float reverbTone = 0.3f;      // comb damping, 0.55 .. 0.05
};

// Brings a received parameter value into range: NaN yields false (the value is ignored),
// anything else is clamped to 0..1 (infinities included).
inline bool sanitizeParameterValue(float& value) {
  if (value != value) return false;
  if (value < 0.0f) value = 0.0f;
  if (value > 1.0f) value = 1.0f;
  return true;
}

}  // namespace kv30
