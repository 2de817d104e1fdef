// The 73 piano voices (MIDI keys 28..100), their MIDI note handling, sustain pedal, the key and
// pedal noises and the per-sample voice sum. Owned by the engine; every operation runs on the
// audio thread, except the set-up calls marked so, which run while no block is processed.
#pragma once

#include <cstdint>

#include "engine/dsp.h"
#include "engine/excitation.h"
#include "engine/string_resonator.h"
#include "engine/tuning.h"

namespace kv30 {

inline constexpr int kLowestKey = 28;
inline constexpr int kHighestKey = 100;
inline constexpr int kHighestDampedKey = 92;  // keys 93..100 have no dampers
inline constexpr int kKeyCount = 128;

// Small per-instance pseudo-random source 0..32767 for the pedal-noise trigger velocity.
struct PedalNoiseRandom {
  std::uint32_t state = 1;
  void seed(std::uint32_t s) { state = s; }
  int next() {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

class VoiceEngine {
 public:
  // --- set-up (no block is being processed) ---

  // Allocates every string buffer for `sampleRate` (large enough for every tuning type at that
  // rate, so later tuning changes never allocate). Called by the engine's resume.
  void prepare(float sampleRate);
  // Builds the tuning table for `tuningType` (1..14; anything else acts as 4) and re-initialises
  // the two strings and the exciter of every key 28..100 in place. Never allocates after prepare.
  void buildTuning(int tuningType);
  // Voice steps 2..6 of resume: voiceLowpass, key flags, noise players, fadeStep.
  void resetForResume();
  // Keys 93..100 start with a silent excitation (resume step 16).
  void startUndampedKeys();

  // --- audio thread ---

  void noteOn(int key, int velocity);  // velocity already mapped through velocityMap
  void noteOff(int key);
  // Returns nothing; the engine switches the resonance allpasses itself.
  void setSustainPedal(bool down);
  void allNotesOff();  // releases keys 28..92, lifts the pedal (with its noise)
  void silenceAllVoices();
  // One sample: renders every listed voice; `sympatheticSend` is the previous sample's send.
  float renderVoices(float sympatheticSend);
  void buildVelocityMap(int dynamics);
  void applyNoiseLevels(int woodLevel, int pedalLevel);

  // --- state read by the master chain and the engine ---
  ExcitationPlayer keyNoise;
  ExcitationPlayer pedalUpNoise;
  ExcitationPlayer pedalDownNoise;
  float woodGain = 1.5f;
  float pedalFactor = 28.0f;
  int velocityMap[kKeyCount] = {};
  bool sustainPedal = false;
  float modelDecay = 1.0f;    // written by parameter handling
  float releaseStep = 0.0f;   // written by parameter handling
  float fadeStep = 0.0f;
  float rateRatio = 1.0f;
  float sampleRate = 44100.0f;
  PedalNoiseRandom random;
  TuningTable tuning;

  // Per-key voice state, indexed by MIDI key.
  bool keySounding[kKeyCount] = {};
  bool keyUp[kKeyCount] = {};
  bool keyReleased[kKeyCount] = {};
  float decayGain[kKeyCount] = {};
  float voiceAmp[kKeyCount] = {};
  ExcitationPlayer exciter[kKeyCount];
  StringResonator stringA[kKeyCount];
  StringResonator stringB[kKeyCount];
  int voiceKeys[kKeyCount] = {};
  int voiceCount = 0;
  ResonantLowpass voiceLowpass;
  float voiceSum = 0.0f;
};

}  // namespace kv30
