/*
 * Maps MIDI velocities to blows, sorts raw MIDI bytes into actions and starts the key and pedal
 * noises. The map built by buildVelocityMap is what decodeMidiEvent looks velocities up in; until
 * it is built it holds zeros, so no note-on can strike. Noise levels act at different points: the
 * pedal factor shapes the trigger velocity here, while the wood gain is only stored for the caller
 * to read.
 */
#include "engine/keyboard_noises.h"

#include <cmath>

namespace kv30 {
namespace {

constexpr unsigned char kStatusNoteOff = 0x80;
constexpr unsigned char kStatusNoteOn = 0x90;
constexpr unsigned char kStatusController = 0xB0;
constexpr int kSustainPedalController = 64;
constexpr int kAllSoundOffController = 120;
constexpr int kAllNotesOffController = 123;
constexpr int kBankSelectController = 0;
constexpr int kResetAllControllersController = 121;
constexpr int kPedalDownThreshold = 64;  // values above it press the pedal

constexpr float kKeyNoiseReferenceHz = 470.0f;
constexpr float kPedalNoiseReferenceHz = 440.0f;
constexpr float kRandomScale = 1.5258785e-5f;  // maps 0..32767 onto 0 .. just under 0.5

}  // namespace

MidiAction decodeMidiEvent(const unsigned char data[3], const int velocityMap[128], float volumeGain,
                           bool silentPresses) {
  MidiAction action;
  const unsigned char status = data[0] & 0xF0;
  int note = data[1] & 0x7F;
  int velocity = velocityMap[data[2] & 0x7F];
  // Note 0 lies below kLowestKey, so every range check below fails and the action stays kIgnored.
  // Controllers still work, because they read data[1] and data[2] afresh.
  if (volumeGain == 0.0f) {
    // Silent instrument: every note event is ignored (a held key keeps sounding).
    note = 0;
    velocity = 0;
  }
  if (status == kStatusNoteOn && velocity > 0) {
    if (note >= kLowestKey && note <= kHighestKey) {
      action.kind = MidiAction::Kind::kNoteOn;
      action.key = note;
      action.velocity = velocity;
    }
    return action;
  }
  if (silentPresses && status == kStatusNoteOn && (data[2] & 0x7F) > 0 && note >= kLowestKey && note <= kHighestKey) {
    // A key pressed so gently that the map gives no blow: the damper lifts, nothing strikes.
    action.kind = MidiAction::Kind::kSilentPress;
    action.key = note;
    return action;
  }
  // Also reached by a note-on whose mapped velocity is 0, which then releases the key.
  if (status == kStatusNoteOff || status == kStatusNoteOn) {
    if (note >= kLowestKey && note <= kHighestDampedKey) {
      action.kind = MidiAction::Kind::kNoteOff;
      action.key = note;
    }
    return action;
  }
  if (status != kStatusController) return action;
  const int c = data[1];
  const int d = data[2];
  if (c == kBankSelectController || c == kResetAllControllersController) return action;
  if (c == kSustainPedalController) {
    action.kind = MidiAction::Kind::kSustainPedal;
    // 64 itself counts as up; 65 is the first value that presses.
    action.pedalDown = d > kPedalDownThreshold;
    action.value = d;
    return action;
  }
  if (c == kAllSoundOffController || c == kAllNotesOffController) {
    // A nonzero value leaves the action kIgnored; it is not passed on as kController.
    if (d == 0) action.kind = MidiAction::Kind::kAllNotesOff;
    return action;
  }
  action.kind = MidiAction::Kind::kController;
  action.controller = c;
  action.value = d;
  return action;
}

void KeyboardNoises::reset(float sampleRate) {
  keyNoise_ = ExcitationPlayer(sampleRate, kKeyNoiseReferenceHz);
  pedalUpNoise_ = ExcitationPlayer(sampleRate, kPedalNoiseReferenceHz);
  pedalDownNoise_ = ExcitationPlayer(sampleRate, kPedalNoiseReferenceHz);
  // Draws one random number, so seedRandom must run before reset to affect this first noise.
  movePedal(false);  // plays the pedal-release noise once
}

void KeyboardNoises::strikeKey(int velocity) {
  keyNoise_.start(velocity <= kSoftStrokeMaxVelocity ? kKeyNoiseSoftKey : kKeyNoiseLoudKey, velocity);
}

// With factor 28 the result runs from 14 (r = 0) to 27 (r = 32767). The largest table factor, 46,
// gives at most 45, so the modulo changes nothing for the table's factors.
int KeyboardNoises::pedalNoiseVelocity() {
  const float r = static_cast<float>(random_.next());
  return static_cast<int>((r * kRandomScale + 0.5f) * pedalFactor_) % 256;
}

// Up and down noises have separate players, so starting one does not cut off the other.
void KeyboardNoises::movePedal(bool down) {
  pedalDown_ = down;
  if (down)
    pedalDownNoise_.start(kPedalDownNoiseKey, pedalNoiseVelocity());
  else
    pedalUpNoise_.start(kPedalUpNoiseKey, pedalNoiseVelocity());
}

void KeyboardNoises::buildVelocityMap(int dynamics) {
  for (int i = 0; i < kKeyCount; ++i) {
    if (dynamics <= 1) {
      velocityMap_[i] = i;
      continue;
    }
    // x in double from the single-precision 1/127, so velocity 127 maps just below 127.
    const double x = static_cast<double>(i) * static_cast<double>(kInverse127);
    double power = 1.0;
    double square = x;
    // Raises x to the power dynamics by repeated squaring: 3 is binary 11, so x and x squared are
    // multiplied in.
    for (int n = dynamics; n > 0; n >>= 1) {
      if (n & 1) power *= square;
      square *= square;
    }
    // Rounding down turns weak blows into 0: with dynamics 2, velocity 11 gives 0.95 and maps to
    // 0, while 12 gives 1.13 and maps to 1.
    velocityMap_[i] = static_cast<int>(std::floor(power * 127.0));
  }
}

void KeyboardNoises::applyNoiseLevels(int woodLevel, int pedalLevel) {
  if (woodLevel >= 1 && woodLevel <= 5) woodGain_ = kWoodGains[woodLevel - 1];
  // Heard from the next pedal movement on, since the factor is read only when a noise starts.
  if (pedalLevel >= 1 && pedalLevel <= 5) pedalFactor_ = kPedalFactors[pedalLevel - 1];
}

}  // namespace kv30
