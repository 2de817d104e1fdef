// The seam between the engine and an instrument's voices, and Classic's 73 piano voices (MIDI
// keys 28..100): their MIDI note handling, sustain pedal and the per-sample voice sum. Owned by
// the engine; every operation runs on the audio thread, except the set-up calls marked so, which
// run while no block is processed (and stageTuning, marked too).
//
// The seam
// --------
// In front of the master chain the engine (engine/piano_engine.h) holds three things:
//
// - KeyboardNoises (engine/keyboard_noises.h), the same for every instrument: the velocity map,
//   the decoding of MIDI into MidiActions, the key and pedal noises, the pedal switch they follow
//   (the resonance network's feedback follows it too) and their random generator.
// - The voices of its instrument and of no other: InstrumentVoices, a std::variant with one
//   kind per instrument row (ClassicVoices here, RefinedVoices in engine/refined_voices.h), made
//   in place at construction. A Refined engine has no Classic string bank or tuning, a Classic
//   engine no Refined buffers. The engine visits the variant once per event, per run of samples,
//   per tuning change, per parameter and per silence check, never per sample, so no call inside
//   a voice's sample loop is indirect.
// - Its instrument row (engine/instrument.h), whose data say what else differs: the chain's
//   lowpasses in Hz or scaled with the rate, tunings that need design off the audio thread, the
//   undamped keys that sound at resume, silent presses, when the pedal noises play, whether the
//   resonance network takes the voices, and the parameters' host texts.
//
// Every voice kind offers the same verbs, and nothing else of it is called by the engine:
//   kInstrument                        the row it plays (its place in the variant)
//   setUp(rate, tuningType, keys)      resume: buffers, tuning, every key silent; false (or
//                                      std::bad_alloc) when memory runs out
//   retune(tuningType, keys)           audio thread, between blocks: every key silent, new tuning
//   stageTuning(tuningType, keys)      any thread but the audio thread: designs a tuning ahead
//   stringRoomFor(rate)  (static)      what a key tuning's frequencies may use of the strings
//   applyMidiAction(action) -> struck  keys, dampers and pedals; playEvent (keyboard_noises.h)
//                                      adds the noises: a struck key's, the pedal's
//   allNotesOff()                      every damped key let go, the pedal up
//   parameterApplied(change, values)   after the engine values took a parameter
//   runLimit(), renderRun(n, send, hear)  n samples at most runLimit(); hear(i, voiceSum) steps
//                                      the chain for sample i and returns the sympathetic send
//                                      the voices take in at the next one (`send` at the first)
//   atRest(tolerance), tuning()        the silence gate's check, the tuning played
// Inside, each kind keeps its keys as records with one state enum and the verbs that move it
// (Classic's KeyRecord below, Refined's RefinedKeyState). A third instrument is a third kind
// with these verbs, appended to InstrumentVoices, and a row in the same position
// (engine/instrument.h says what else it takes).
//
// How Classic's voices are organised
// ----------------------------------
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
//   outputs are summed in list order with each key's amplitude. renderRun calls it once per
//   sample: Classic's voices take each send as soon as the chain makes it.
//
// A second string model for Classic's records plugs in behind them: it is a second bank kind
// (its own lanes, its own number of strings per key, its own step, e.g. coupled strings whose
// lanes are not independent or per-key filter chains of different lengths) that offers what
// this file asks of StringBank: arrange(ids) in list order, inputs() / outputs() per lane,
// render(), setFeedbackAt(lane), restingAt(lane). The key records, the MIDI handling, the
// release logic and the voice sum do not change; only the lane arithmetic of steps (1) and (3)
// (how a key's excitation is spread over its strings and how its strings are mixed) belongs to
// the model. A model that needs its own key logic, as Refined's unisons and continuous dampers
// do, is a voice kind of its own behind the seam instead.
#pragma once

#include <cstdint>
#include <limits>

#include "engine/dsp.h"
#include "engine/engine_values.h"
#include "engine/excitation.h"
#include "engine/instrument.h"
#include "engine/keyboard_noises.h"
#include "engine/parameters.h"
#include "engine/string_bank.h"
#include "engine/tuning.h"

namespace kv30 {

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

class ClassicVoices {
 public:
  static constexpr Instrument kInstrument = Instrument::classic;
  static constexpr int kStringsPerKey = 2;

  // The engine values (model decay, release step) are read where they live, never copied.
  explicit ClassicVoices(const EngineValues& values) : values_(values) {}
  ClassicVoices(const ClassicVoices&) = delete;
  ClassicVoices& operator=(const ClassicVoices&) = delete;

  // --- the verbs every instrument's voices offer the engine (the essay above) ---

  // Set-up, no block processed: the buffers for `sampleRate`, the tuning (`keys` or the tuning
  // type) and the voices' part of resume. Returns true (a lack of memory throws std::bad_alloc).
  bool setUp(float sampleRate, int tuningType, const KeyTuning* keys) {
    prepare(sampleRate);
    buildTuning(tuningType, keys);
    resetForResume();
    return true;
  }
  // Audio thread, between blocks: every voice silent, then the new tuning.
  void retune(int tuningType, const KeyTuning* keys) {
    silenceAllVoices();
    buildTuning(tuningType, keys);
  }
  // Any thread but the audio thread: nothing to design ahead, a retune costs the audio thread a
  // table and a pass over the strings.
  void stageTuning(int, const KeyTuning*) {}
  // Audio thread, after the engine values took `change`: the voices read the values where they
  // live, so nothing to do.
  void parameterApplied(CheckedParameter, const EngineValues&) {}
  // Every sample hears the send made the sample before: a run may be as long as the caller likes.
  int runLimit() const { return std::numeric_limits<int>::max(); }
  // Audio thread. A run of `count` samples: the voices take in `send` (the sympathetic send made
  // before the run) at the first, and at each later sample the send that hear(i, voiceSum), the
  // chain's step of sample i, returns.
  template <class Hear>
  void renderRun(int count, float send, Hear&& hear) {
    for (int i = 0; i < count; ++i) send = hear(i, renderVoices(send));
  }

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
  // The voices' part of resume after prepare and buildTuning: voice lowpass, key records, fade
  // step, then allNotesOff (the pedal up; the engine sets the resonance allpasses itself) and
  // every key idle with an empty render list.
  void resetForResume();
  // Keys 93..100 start with a silent excitation, in ascending order, as the engine's resume
  // strikes them (there through playEvent, which also starts the key noise; tests).
  void startUndampedKeys();

  // --- audio thread ---

  // velocity already mapped through the velocity map (0..127). Keys outside 28..100 and keys
  // the tuning leaves silent are ignored. Returns whether the key was struck.
  bool noteOn(int key, int velocity);
  void noteOff(int key);
  // The dampers follow the pedal as a switch; the engine plays its noise and switches the
  // resonance allpasses itself.
  void setSustainPedal(bool down);
  void allNotesOff();  // releases keys 28..92, lifts the pedal
  void silenceAllVoices();
  // Applies a decoded note, pedal or all-notes-off event to the keys; controllers, silent
  // presses and ignored events do nothing here. Returns true when a key was struck (playEvent,
  // engine/keyboard_noises.h, plays the noises).
  bool applyMidiAction(const MidiAction& action);
  // One sample: renders every listed voice; `sympatheticSend` is the previous sample's send.
  float renderVoices(float sympatheticSend);
  // True when, with no new event, nothing of the voices can be heard again: no exciter plays, no listed voice is
  // releasing, every listed string is closed well below its gate with its loop gain settled, and the shared voice
  // lowpass is within `tolerance` of 0.
  bool atRest(float tolerance) const;

  // --- read access (the engine, tests, benchmarks and tools) ---

  const KeyRecord& key(int key) const { return keys_[key]; }
  // The sounding keys in descending key order; a key whose voice has ended leaves the list
  // after its last sample.
  const int* renderList() const { return listedKeys_; }
  int renderCount() const { return listedCount_; }
  bool sustainPedal() const { return sustainPedal_; }
  float fadeStep() const { return fadeStep_; }
  float sampleRate() const { return sampleRate_; }
  const TuningTable& tuning() const { return tuning_; }
  const ResonantLowpass& voiceLowpass() const { return voiceLowpass_; }
  const RestCycle& restCycle() const { return restCycle_; }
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

  const EngineValues& values_;
  float sampleRate_ = 44100.0f;
  float fadeStep_ = 0.0f;
  int stringCells_ = 0;  // cells of every string buffer, chosen by prepare
  TuningTable tuning_;
  bool sustainPedal_ = false;  // the dampers' view of the pedal (a switch)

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
