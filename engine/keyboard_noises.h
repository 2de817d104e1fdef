// What both instruments share in front of their voices: the velocity map that turns a MIDI
// velocity into a blow, the decoding of MIDI into key and pedal events, and the key and pedal
// noises with the pedal switch they follow and the random generator that varies them. The
// engine owns one KeyboardNoises for either instrument; the voices it plays (engine/voices.h,
// engine/refined_voices.h) know nothing of the noises. Every operation runs on the audio thread,
// except the set-up calls marked so, which run while no block is processed.
#pragma once

#include <cstdint>

#include "engine/excitation.h"
#include "engine/tuning.h"

namespace kv30 {

// kLowestKey, kHighestKey and kKeyCount come from engine/tuning.h.
inline constexpr int kHighestDampedKey = 92;        // keys 93..100 have no dampers
inline constexpr int kSoftStrokeMaxVelocity = 108;  // key noise: soft layer up to here, loud above

// Noise levels by option value 1..5 ("-6 dB" .. "+6 dB"); index = value - 1.
inline constexpr float kWoodGains[5] = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f};
inline constexpr float kPedalFactors[5] = {10.0f, 20.0f, 28.0f, 34.0f, 46.0f};

// One MIDI event as the engine must apply it. Produced by decodeMidiEvent.
struct MidiAction {
  enum class Kind {
    kIgnored,       // unsupported status, controllers 0 and 121, notes outside the keyboard
    kNoteOn,        // key 28..100, velocity = mapped velocity 1..127
    kNoteOff,       // key 28..92
    kSustainPedal,  // pedalDown = value > 64, value as received; sent for every controller 64 message
    kAllNotesOff,   // controller 120 or 123 with value 0; apply only once the engine is ready
    kController,    // any other controller: for MIDI learn and mapping (controller, value)
    kSilentPress,   // key 28..100 pressed without a blow (only where silent presses are asked for)
  };
  Kind kind = Kind::kIgnored;
  int key = 0;
  int velocity = 0;
  bool pedalDown = false;
  int controller = 0;  // 0..255 as received
  int value = 0;       // 0..255 as received (controllers, sustain pedal)
};

// Audio thread. Decodes a short MIDI message (status, data1, data2) on any channel. Velocities
// pass through velocityMap; a note-on whose mapped velocity is 0 is a note-off, or with
// `silentPresses`, when its MIDI velocity is above 0, a silent press of its key. While
// volumeGain is exactly 0 every note event is ignored. Note-offs of keys 93..100 are ignored.
MidiAction decodeMidiEvent(const unsigned char data[3], const int velocityMap[128], float volumeGain,
                           bool silentPresses = false);

// Small per-instance pseudo-random source 0..32767 for the pedal-noise trigger velocity.
// Owned by each instance and seeded with a fixed value: no clock, no C library generator.
inline constexpr std::uint32_t kPedalNoiseSeed = 1;
struct PedalNoiseRandom {
  std::uint32_t state = 1;
  void seed(std::uint32_t s) { state = s; }
  int next() {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

class KeyboardNoises {
 public:
  // --- set-up (no block is being processed) ---

  // Seeds the pedal-noise trigger velocities (kPedalNoiseSeed unless a test asks otherwise).
  void seedRandom(std::uint32_t seed) { random_.seed(seed); }
  // New noise players for `sampleRate`, then the pedal lifted with its release noise (resume).
  void reset(float sampleRate);

  // --- audio thread ---

  // The key-strike noise of a blow of `velocity` (mapped, 0..127).
  void strikeKey(int velocity);
  // The pedal switch moves (or is stroked again): its down or up noise starts at a random velocity.
  void movePedal(bool down);
  float renderKeyNoise() { return keyNoise_.render(); }
  float renderPedalNoise() { return pedalUpNoise_.render() + pedalDownNoise_.render(); }
  // A noise still plays.
  bool playing() const { return keyNoise_.playing() || pedalUpNoise_.playing() || pedalDownNoise_.playing(); }

  // --- set-up, or the audio thread between blocks (the engine's option requests) ---

  // Velocity curve: 1 Linear, 2 Natural, 3 Hard, 4 Very Hard; higher values continue the rule,
  // lower ones act as Linear.
  void buildVelocityMap(int dynamics);
  // Option values 1..5; a value outside that range leaves its gain unchanged.
  void applyNoiseLevels(int woodLevel, int pedalLevel);

  // --- read access (the engine, tests, benchmarks and tools) ---

  // Where the pedal switch is: the last movePedal (the resonance network follows it too).
  bool pedalDown() const { return pedalDown_; }
  const int* velocityMap() const { return velocityMap_; }
  float woodGain() const { return woodGain_; }
  float pedalFactor() const { return pedalFactor_; }
  const ExcitationPlayer& keyNoise() const { return keyNoise_; }
  const ExcitationPlayer& pedalUpNoise() const { return pedalUpNoise_; }
  const ExcitationPlayer& pedalDownNoise() const { return pedalDownNoise_; }

 private:
  // Trigger velocity of a pedal noise: 0.5 .. just under 1 times pedalFactor, modulo 256.
  int pedalNoiseVelocity();

  int velocityMap_[128] = {};  // the mapped velocity of each MIDI velocity; filled by buildVelocityMap
  float woodGain_ = 1.5f;
  float pedalFactor_ = 28.0f;
  bool pedalDown_ = false;
  PedalNoiseRandom random_;
  ExcitationPlayer keyNoise_;
  ExcitationPlayer pedalUpNoise_;
  ExcitationPlayer pedalDownNoise_;
};

// Audio thread. Applies a decoded event to voices of either kind (their applyMidiAction: keys,
// dampers and pedals) and plays the noises it makes: a struck key's noise, the pedal's noise at
// every sustain message, or with `pedalNoiseOnCrossing` only when the pedal crosses the middle (a
// half-pedal sweep is silent), and the release noise of all-notes-off. Returns true when the
// pedal switch may have moved.
template <class Voices>
bool playEvent(const MidiAction& action, Voices& voices, KeyboardNoises& noises, bool pedalNoiseOnCrossing) {
  const bool struck = voices.applyMidiAction(action);
  switch (action.kind) {
    case MidiAction::Kind::kNoteOn:
      if (struck) noises.strikeKey(action.velocity);
      return false;
    case MidiAction::Kind::kSustainPedal:
      if (pedalNoiseOnCrossing && action.pedalDown == noises.pedalDown()) return false;
      noises.movePedal(action.pedalDown);
      return true;
    case MidiAction::Kind::kAllNotesOff: noises.movePedal(false); return true;
    case MidiAction::Kind::kNoteOff:
    case MidiAction::Kind::kController:
    case MidiAction::Kind::kSilentPress:
    case MidiAction::Kind::kIgnored: return false;
  }
  return false;
}

}  // namespace kv30
