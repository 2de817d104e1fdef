// The 73 piano voices (MIDI keys 28..100), their MIDI note handling, sustain pedal, the key and
// pedal noises and the per-sample voice sum. Owned by the engine; every operation runs on the
// audio thread, except the set-up calls marked so, which run while no block is processed.
#pragma once

#include <cstdint>

#include "engine/dsp.h"
#include "engine/excitation.h"
#include "engine/string_bank.h"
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
  };
  Kind kind = Kind::kIgnored;
  int key = 0;
  int velocity = 0;
  bool pedalDown = false;
  int controller = 0;  // 0..255 as received
  int value = 0;       // 0..255 as received (controllers, sustain pedal)
};

// Audio thread. Decodes a short MIDI message (status, data1, data2) on any channel. Velocities
// pass through velocityMap; a note-on whose mapped velocity is 0 is a note-off. While
// volumeGain is exactly 0 every note event is ignored. Note-offs of keys 93..100 are ignored.
MidiAction decodeMidiEvent(const unsigned char data[3], const int velocityMap[128], float volumeGain);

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

class VoiceEngine {
 public:
  // --- set-up (no block is being processed) ---

  // Allocates every string buffer for `sampleRate` (large enough for every tuning type at that
  // rate, so later tuning changes never allocate). Called by the engine's resume.
  void prepare(float sampleRate);
  // Builds the tuning table for `tuningType` (1..14; anything else acts as 4) and re-initialises
  // the two strings and the exciter of every key 28..100 in place. Never allocates after prepare;
  // called before any prepare, it first prepares for the default sampleRate.
  void buildTuning(int tuningType);
  // The voices' part of resume after prepare and buildTuning: voiceLowpass, key flags, new
  // noise players, fadeStep, then allNotesOff (which starts the pedal-release noise; the engine
  // sets the resonance allpasses itself) and every key idle with an empty render list.
  void resetForResume();
  // Keys 93..100 start with a silent excitation, in ascending order (end of resume).
  void startUndampedKeys();

  // --- audio thread ---

  // velocity already mapped through velocityMap (0..127). Keys outside 28..100 are ignored.
  void noteOn(int key, int velocity);
  void noteOff(int key);
  // Also stores sustainPedal = down. Returns nothing; the engine switches the resonance
  // allpasses itself.
  void setSustainPedal(bool down);
  void allNotesOff();  // releases keys 28..92, lifts the pedal (with its noise)
  void silenceAllVoices();
  // One sample: renders every listed voice; `sympatheticSend` is the previous sample's send.
  float renderVoices(float sympatheticSend);
  // True when, with no new event, nothing of the voices can be heard again: no noise or
  // exciter plays, no listed voice is releasing, every listed string is closed well below its
  // gate with its loop gain settled, and the shared voice lowpass is within `tolerance` of 0.
  bool atRest(float tolerance) const;
  // Applies a decoded note, pedal or all-notes-off event; other kinds are left to the caller
  // (MIDI learn, and all-notes-off before the engine is ready must not get here).
  void applyMidiAction(const MidiAction& action);

  // --- any thread, between blocks ---

  // Velocity curve: 1 Linear, 2 Natural, 3 Hard, 4 Very Hard; higher values continue the rule,
  // lower ones act as Linear.
  void buildVelocityMap(int dynamics);
  // Option values 1..5; a value outside that range leaves its gain unchanged.
  void applyNoiseLevels(int woodLevel, int pedalLevel);

  // --- state read by the master chain and the engine ---
  ExcitationPlayer keyNoise;
  ExcitationPlayer pedalUpNoise;
  ExcitationPlayer pedalDownNoise;
  float woodGain = 1.5f;
  float pedalFactor = 28.0f;
  int velocityMap[kKeyCount] = {};  // filled by buildVelocityMap
  bool sustainPedal = false;
  float modelDecay = 1.0f;   // written by parameter handling
  float releaseStep = 0.0f;  // written by parameter handling
  float fadeStep = 0.0f;
  float rateRatio = 1.0f;
  float sampleRate = 44100.0f;
  PedalNoiseRandom random;  // seeded by the owner (kPedalNoiseSeed)
  TuningTable tuning;
  int stringCells = 0;  // cells of every string buffer, chosen by prepare

  // Per-key voice state, indexed by MIDI key.
  bool keySounding[kKeyCount] = {};
  bool keyUp[kKeyCount] = {};
  bool keyReleased[kKeyCount] = {};
  float decayGain[kKeyCount] = {};
  float voiceAmp[kKeyCount] = {};
  ExcitationPlayer exciter[kKeyCount];
  // The two strings of every key 28..100; the strings of list entry n render in slots 2n, 2n + 1.
  StringBank strings;
  // The sounding keys in descending key order; a key whose voice has ended leaves the list
  // after its last sample.
  int voiceKeys[kKeyCount] = {};
  int voiceCount = 0;
  ResonantLowpass voiceLowpass;
  // With zero input the shared voice lowpass settles on a short exact cycle of states (8 at
  // 48 kHz). Found at resume; while the filter is on it and the exciters give zero, its steps
  // are read from the table instead of computed (the same values, without the serial chain).
  static constexpr int kMaxRestCycle = 64;
  float restCycleState1[kMaxRestCycle] = {};
  float restCycleState2[kMaxRestCycle] = {};
  int restCycleLength = 0;  // 0: no cycle found at this rate
  int restCyclePhase = -1;  // index of voiceLowpass's present state in the cycle, -1 when off it
  float voiceSum = 0.0f;

  // Tests and tools: a copy of one string's state, and its buffer.
  StringState stringState(int key, StringSide side) const { return strings.state(bankStringId(key, side)); }
  float* stringBuffer(int key, StringSide side) { return strings.buffer(bankStringId(key, side)); }

 private:
  void setStringFeedback(int key, float gain);
  // Lists the sounding keys (100 down to 28) and places their strings in the bank in that order.
  void rebuildRenderList();
  void findRestCycle();
  // Sets restCyclePhase to the cycle entry equal to voiceLowpass's state, or -1.
  void locateOnRestCycle();
  // Trigger velocity of a pedal noise: 0.5 .. just under 1 times pedalFactor, modulo 256.
  int pedalNoiseVelocity();
};

}  // namespace kv30
