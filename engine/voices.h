// The 73 piano voices (MIDI keys 28..100), their MIDI note handling, sustain pedal, the key and
// pedal noises and the per-sample voice sum. Owned by the engine; every operation runs on the
// audio thread, except the set-up calls marked so, which run while no block is processed.
//
// How the voices are organised
// ----------------------------
// Voice logic lives in records, sound state lives in lanes.
//
// - Every key has one KeyRecord: its KeyState (idle, held, sustained, releasing, fading) and
//   the verbs that move it (strike, lift, pedalDown, pedalUp, the release step), its decay
//   gain, its amplitude and its exciter. Nothing else in the engine says whether a key sounds.
// - The strings are not in the record: they live in a structure-of-arrays bank
//   (engine/string_bank.h), one lane per string, rendered several lanes at a time. A key finds
//   its lanes through the render list: the sounding keys, in descending key order; the k-th
//   string of list entry n sits in lane kStringsPerKey * n + k (bankStringId names a string
//   for its whole life, whatever lane it currently occupies). A key that starts or stops
//   sounding rebuilds the list, and the bank moves the strings' state into the new order.
// - One sample, renderVoices: (1) a pass over the list runs the release steps of released
//   keys, the exciters that still play and the shared voice lowpass (serial, in list order)
//   and writes each lane's input; (2) the bank renders every listed lane at once; (3) the
//   outputs are summed in list order with each key's amplitude.
//
// A second string model plugs in behind the same records: it is a second bank kind (its own
// lanes, its own number of strings per key, its own step, e.g. coupled strings whose lanes are
// not independent or per-key filter chains of different lengths) that offers what this file
// asks of StringBank: arrange(ids) in list order, inputs() / outputs() per lane, render(),
// setFeedbackAt(lane), restingAt(lane). The key records, the MIDI handling, the release
// logic and the voice sum do not change; only the lane arithmetic of steps (1) and (3) (how a
// key's excitation is spread over its strings and how its strings are mixed) belongs to the
// model.
#pragma once

#include <cstdint>

#include "engine/dsp.h"
#include "engine/engine_values.h"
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

// What a key is doing. Idle keys are off the render list; every other state is listed.
//   held      - the key is down
//   sustained - the key is up, the sustain pedal holds it at full decay gain
//   releasing - the decay gain falls by releaseStep each sample (strings fed back less)
//   fading    - the decay gain reached 0; the amplitude falls by fadeStep each sample, and the
//               key goes idle one sample after that reaches 0
enum class KeyState : std::uint8_t { kIdle, kHeld, kSustained, kReleasing, kFading };

// One key's voice logic. Plain data; the verbs keep the state consistent.
struct KeyRecord {
  KeyState state = KeyState::kIdle;
  float decayGain = 0.0f;  // loop gain of the key's strings
  float amplitude = 0.0f;  // output gain of the key's voice
  ExcitationPlayer exciter;

  bool sounding() const { return state != KeyState::kIdle; }
  bool up() const { return state != KeyState::kHeld; }
  bool released() const { return state == KeyState::kReleasing || state == KeyState::kFading; }

  // The hammer: the key is down and sounds at full amplitude with loop gain `gain`.
  void strike(float gain) {
    state = KeyState::kHeld;
    decayGain = gain;
    amplitude = 1.0f;
  }
  // The key comes up: the pedal holds it, or it starts to release.
  void lift(bool pedalHeld) {
    if (state == KeyState::kHeld || state == KeyState::kSustained)
      state = pedalHeld ? KeyState::kSustained : KeyState::kReleasing;
  }
  // The pedal goes down: a releasing or fading key is held again at full loop gain `gain`
  // (its amplitude stays where the fade left it). Returns whether the key sounds.
  bool pedalDown(float gain) {
    if (!sounding()) return false;
    if (released()) state = KeyState::kSustained;
    decayGain = gain;
    return true;
  }
  // The pedal comes up: a key the pedal held starts to release.
  void pedalUp() {
    if (state == KeyState::kSustained) state = KeyState::kReleasing;
  }
  // One sample of a released key. Returns true when the loop gain moved; the key goes idle
  // (it renders this sample once more) when both gains have run out.
  bool releaseStep(float gainStep, float fadeStep) {
    if (state == KeyState::kReleasing) {
      if (decayGain > 0.0f) {
        decayGain -= gainStep;
        return true;
      }
      state = KeyState::kFading;
    }
    if (amplitude > 0.0f)
      amplitude -= fadeStep;
    else
      state = KeyState::kIdle;
    return false;
  }
};

// The shared voice lowpass's exact cycle of states under zero input (8 at 48 kHz). Found at
// resume; while the filter is on it and the exciters give zero, its steps are read from the
// table instead of computed (the same values, without the serial chain). Measured (callgrind,
// 48 kHz): 8.8 instructions fewer per listed voice and sample whose exciter is silent (617 per
// sample with 70 keys held, 49 in a two-hand piece).
struct RestCycle {
  static constexpr int kMaxLength = 64;
  float state1[kMaxLength] = {};
  float state2[kMaxLength] = {};
  // The second string's input of a voice with a silent exciter while the filter steps to entry
  // j % length (0 + 0.5 x state2), for j up to a whole list past the end of the cycle, so a
  // run of such voices reads it without wrapping.
  float stringBInput[kMaxLength + kKeyCount] = {};
  int length = 0;  // 0: no cycle found at this rate
  int phase = -1;  // index of the filter's present state in the cycle, -1 when off it
};

class VoiceEngine {
 public:
  static constexpr int kStringsPerKey = 2;

  // The engine values (model decay, release step) are read where they live, never copied.
  explicit VoiceEngine(const EngineValues& values) : values_(values) {}
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  // --- set-up (no block is being processed) ---

  // Allocates every string buffer for `sampleRate` (large enough for every tuning type at that
  // rate, so later tuning changes never allocate). Called by the engine's resume.
  void prepare(float sampleRate);
  // Builds the tuning table for `tuningType` (1..14; anything else acts as 4) and re-initialises
  // the two strings and the exciter of every key 28..100 in place. Never allocates after prepare;
  // called before any prepare, it first prepares for the default sampleRate. With `keys` the
  // keys take that key tuning instead (computeTuningTable): a silent key ignores its note-ons.
  void buildTuning(int tuningType, const KeyTuning* keys = nullptr);
  // What a key tuning may use of the strings prepared for `sampleRate` (every key the same).
  static StringRoom stringRoomFor(float sampleRate);
  StringRoom stringRoom() const { return stringRoomFor(sampleRate_); }
  // The voices' part of resume after prepare and buildTuning: voice lowpass, key records, new
  // noise players, fade step, then allNotesOff (which starts the pedal-release noise; the
  // engine sets the resonance allpasses itself) and every key idle with an empty render list.
  void resetForResume();
  // Keys 93..100 start with a silent excitation, in ascending order (end of resume).
  void startUndampedKeys();
  // Seeds the pedal-noise trigger velocities (kPedalNoiseSeed unless a test asks otherwise).
  void seedRandom(std::uint32_t seed) { random_.seed(seed); }

  // --- audio thread ---

  // velocity already mapped through velocityMap (0..127). Keys outside 28..100 are ignored.
  void noteOn(int key, int velocity);
  void noteOff(int key);
  // The engine switches the resonance allpasses itself.
  void setSustainPedal(bool down);
  void allNotesOff();  // releases keys 28..92, lifts the pedal (with its noise)
  void silenceAllVoices();
  // Applies a decoded note, pedal or all-notes-off event; controllers and ignored events do
  // nothing here. Returns true when the event may have moved the sustain pedal.
  bool applyMidiAction(const MidiAction& action);
  // One sample: renders every listed voice; `sympatheticSend` is the previous sample's send.
  float renderVoices(float sympatheticSend);
  float renderKeyNoise() { return keyNoise_.render(); }
  // The key-strike noise of a blow of `velocity` (noteOn plays it; Refined's keys call it too).
  void strikeKeyNoise(int velocity);
  float renderPedalNoise() { return pedalUpNoise_.render() + pedalDownNoise_.render(); }
  // True when, with no new event, nothing of the voices can be heard again: no noise or
  // exciter plays, no listed voice is releasing, every listed string is closed well below its
  // gate with its loop gain settled, and the shared voice lowpass is within `tolerance` of 0.
  bool atRest(float tolerance) const;

  // --- any thread, between blocks ---

  // Velocity curve: 1 Linear, 2 Natural, 3 Hard, 4 Very Hard; higher values continue the rule,
  // lower ones act as Linear.
  void buildVelocityMap(int dynamics);
  // Option values 1..5; a value outside that range leaves its gain unchanged.
  void applyNoiseLevels(int woodLevel, int pedalLevel);

  // --- read access (the engine, tests, benchmarks and tools) ---

  const KeyRecord& key(int key) const { return keys_[key]; }
  // The sounding keys in descending key order; a key whose voice has ended leaves the list
  // after its last sample.
  const int* renderList() const { return listedKeys_; }
  int renderCount() const { return listedCount_; }
  bool sustainPedal() const { return sustainPedal_; }
  const int* velocityMap() const { return velocityMap_; }
  float woodGain() const { return woodGain_; }
  float pedalFactor() const { return pedalFactor_; }
  float fadeStep() const { return fadeStep_; }
  float sampleRate() const { return sampleRate_; }
  const TuningTable& tuning() const { return tuning_; }
  const ResonantLowpass& voiceLowpass() const { return voiceLowpass_; }
  const RestCycle& restCycle() const { return restCycle_; }
  const ExcitationPlayer& keyNoise() const { return keyNoise_; }
  const ExcitationPlayer& pedalUpNoise() const { return pedalUpNoise_; }
  const ExcitationPlayer& pedalDownNoise() const { return pedalDownNoise_; }
  StringState stringState(int key, StringSide side) const { return strings_.state(bankStringId(key, side)); }
  // The inputs the last renderVoices gave the listed strings, in lane order.
  const float* stringInputs() const { return strings_.inputs(); }
  float* stringBuffer(int key, StringSide side) { return strings_.buffer(bankStringId(key, side)); }

 private:
  float fullDecayGain(int key) const;
  void setStringFeedback(int key, float gain);
  // Lists the sounding keys (100 down to 28) and places their strings in the bank in that order.
  void rebuildRenderList();
  // After a change of key states: which listed keys are released or still excited, and their
  // amplitudes.
  void countListedStates();
  void findRestCycle();
  // Sets the rest cycle's phase to the entry equal to the voice lowpass's state, or -1.
  void locateOnRestCycle();
  // Trigger velocity of a pedal noise: 0.5 .. just under 1 times pedalFactor, modulo 256.
  int pedalNoiseVelocity();

  const EngineValues& values_;
  float sampleRate_ = 44100.0f;
  float fadeStep_ = 0.0f;
  int stringCells_ = 0;  // cells of every string buffer, chosen by prepare
  TuningTable tuning_;
  int velocityMap_[kKeyCount] = {};  // filled by buildVelocityMap
  float woodGain_ = 1.5f;
  float pedalFactor_ = 28.0f;
  bool sustainPedal_ = false;
  PedalNoiseRandom random_;
  ExcitationPlayer keyNoise_;
  ExcitationPlayer pedalUpNoise_;
  ExcitationPlayer pedalDownNoise_;

  KeyRecord keys_[kKeyCount];
  StringBank strings_;
  int listedKeys_[kKeyCount] = {};
  int listedCount_ = 0;
  int releasedListed_ = 0;  // listed keys that are releasing or fading
  // In list order, like the bank's lanes, so the per-sample passes read them contiguously:
  bool exciting_[kKeyCount] = {};          // the exciter may still play
  int excitingListed_ = 0;                 // how many of exciting_ are set
  float listedAmplitude_[kKeyCount] = {};  // the key's amplitude (a copy its record's verbs refresh)
  ResonantLowpass voiceLowpass_;
  RestCycle restCycle_;
};

}  // namespace kv30
