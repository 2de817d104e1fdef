// The sixteen parameter indices and the engine values derived from them. Parameters are
// normalised 0..1 everywhere; convertParameter is the one place that turns them into the
// values the voices and the master chain read.
#pragma once

namespace kv30 {

// Stable forever: the indices are also host automation slots, editor tags and learn-map rows.
enum ParameterIndex : int {
  kPianoVolume = 0,
  kEqBass = 1,
  kEqMiddle = 2,
  kEqTreble = 3,
  kEqBrilliance = 4,  // stored and learnable; no engine value reads it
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
  kNumParams = 16
};

// The default program, in index order.
inline constexpr float kDefaultParameterValues[kNumParams] = {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f,
                                                              0.5f, 0.5f, 0.5f, 0.3f, 0.5f, 0.5f, 0.5f, 0.5f};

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

// Writes the engine values of parameter `index` from the normalised value v (already in
// 0..1). rateRatio = 48000 / sample rate of the last resume. Record actions (reverb lengths,
// LFO rate, clears) are the caller's; an index outside 0..15 changes nothing.
inline void convertParameter(int index, float v, float rateRatio, EngineValues& values) {
  switch (index) {
    case kPianoVolume: values.volumeGain = v * 0.2f; break;
    case kEqBass: values.bassGain = v * 1.2f; break;
    case kEqMiddle: values.middleGain = v; break;
    case kEqTreble: values.trebleGain = v * 1.2f; break;
    case kTremoloOnOff: values.tremoloOn = v; break;
    case kTremoloDepth: values.tremoloDepth = v; break;
    case kTremoloSpeed: values.tremoloRate = v * v * 9.2f + 0.8f; break;
    case kModelDecay: values.modelDecay = v * 0.002f + 0.999f; break;
    case kModelRelease:
      values.modelRelease = 1.1f - v;
      values.releaseStep = values.modelRelease * rateRatio * 0.00015f;
      break;
    case kModelResonances:
      values.resonanceSend = v * 0.0007f;
      values.resonanceInput = v * 0.02f;
      break;
    case kReverbLevel: values.reverbLevel = v * 0.012f; break;
    case kReverbRoomSize: values.roomSize = v * 0.9f + 0.1f; break;
    case kReverbDecay: values.reverbDecay = v * 0.26f + 0.7f; break;
    case kReverbStereoSpread:
      values.reverbWidth = v + v;
      values.widthMid = 1.0f / (values.reverbWidth + 1.0f);
      values.widthSide = values.reverbWidth * values.widthMid;
      break;
    case kReverbTone: values.reverbTone = 0.55f - v * 0.5f; break;
    default: break;  // kEqBrilliance and unknown indices
  }
}

}  // namespace kv30
