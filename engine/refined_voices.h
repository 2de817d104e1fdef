// The refined instrument's 73 keys: unisons of stiff strings (engine/refined_string.h), hammers
// whose tone follows the blow (engine/hammer_filter.h), dampers that follow a continuous sustain
// pedal, a sostenuto and a soft pedal, and sympathetic strings that take in the struck strings'
// sum through the bridge. A voice kind behind the seam of engine/voices.h (it offers the verbs
// listed there; the engine holds it only in a Refined engine). Owned by the engine; set-up calls
// run while no block is processed (only prepare allocates), stageTuning on any thread but the
// audio thread, everything else on the audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/engine_values.h"
#include "engine/excitation.h"
#include "engine/hammer_filter.h"
#include "engine/instrument.h"
#include "engine/keyboard_noises.h"
#include "engine/parameters.h"
#include "engine/refined_string.h"
#include "engine/tuning.h"

namespace kv30 {

// The designed string of each key (what the set-up builds on).
struct RefinedKeyDesign {
  double inharmonicity = 0.0;  // B
  int strings = 3;             // 2 in the bass, 3 above
  double detuneCents[kMaxUnisonStrings] = {};
  float inputGain[kMaxUnisonStrings] = {};
  float pickupGain[kMaxUnisonStrings] = {};
  double stiffness[kMaxUnisonStrings] = {1.0, 1.0, 1.0};  // each string's B over the key's
};
RefinedKeyDesign refinedKeyDesign(int key);

// Partial 1's 60 dB decay in seconds that the key model and Model Decay (0.999..1.001) give a
// string, in Hz terms (the loop gain per period and the loop lowpass at 48 kHz).
double designedFirstPartialT60(int key, double fundamentalHz, float modelDecay);

// Level trim in dB for a key at a mapped velocity, from measurement: an even keyboard.
float refinedKeyTrimDb(int key, int velocity);

// What a key's strings are doing. Every state but idle is in the render list; a key moves only
// by the verbs of RefinedVoices::Key.
//   idle    - silent, off the list
//   struck  - the hammer still drives the strings (its excitation, clang or filter sounds); the
//             strings give the bridge their sound
//   ringing - struck since it was listed, the hammer done: the strings still give the bridge
//             their sound, until their level falls under the floor
//   singing - listed without a blow (a sympathetic string): it only takes in the bridge's drive,
//             so no loop through many open strings can build up, and leaves the list once no
//             struck key that meets its partials is heard
// Whether the damper is up is a separate matter: the key held down, the sostenuto holding it,
// the sustain pedal's lift and the undamped top keys (damperClear). In this order, so that the
// bridge's sources are the states from kStruck on (one comparison in the render loop).
enum class RefinedKeyState : std::uint8_t { kIdle, kSinging, kStruck, kRinging };

class RefinedVoices {
 public:
  static constexpr Instrument kInstrument = Instrument::refined;
  // Samples a key renders at a time. A string takes in the sympathetic send of a sample with the
  // cell it writes there and hears it when it reads that cell a loop later: the sends are kept
  // on the engine's sample clock and added as the cells are read, so a run is never longer than
  // the driven string's loop. The keys with shorter loops than this render the run in parts as
  // long as the shortest of their loops.
  static constexpr int kRunSamples = 16;
  // The level check's period, on the engine's own sample clock.
  static constexpr int kLevelCheckSamples = kRunSamples;

  // --- the verbs every instrument's voices offer the engine (engine/voices.h's essay) ---

  // Set-up, no block processed: prepare, the tuning designed (reusing this process's earlier
  // designs) and reset. False when memory runs out.
  bool setUp(float sampleRate, int tuningType, const KeyTuning* keys) {
    if (!prepare(sampleRate)) return false;
    buildTuning(tuningType, DesignThread::setUp, keys);
    reset();
    return true;
  }
  // Audio thread, between blocks: the new tuning, taken from stageTuning when it designed it
  // (buildTuning silences every key).
  void retune(int tuningType, const KeyTuning* keys) { buildTuning(tuningType, DesignThread::audio, keys); }
  // Audio thread, after the engine values took `change`: the copies of Model Decay and Model
  // Release, Brilliance's hammers and Model Resonances' sympathetic strings.
  void parameterApplied(CheckedParameter change, const EngineValues& values);
  // A key tuning's frequencies are designed, whatever they are: the strings hold any of them.
  static StringRoom stringRoomFor(float) { return StringRoom{}; }

  // --- set-up ---
  // Obtains every string buffer for `sampleRate`, long enough for every tuning type. Returns
  // false when memory runs out (the voices stay silent).
  bool prepare(float sampleRate);
  // Where the strings are designed: setting up an engine (designs of keys designed before in this
  // process, for the same rate, tuning and decay, are reused: each string's dispersion is a fit
  // of about a millisecond) or on the audio thread between blocks (designed afresh, no lock).
  enum class DesignThread { setUp, audio };
  // Designs every key's strings for `tuningType` (1..14, anything else acts as 4) and silences
  // them. Allocates only while setting up (the reused designs' store). On the audio thread it
  // takes the keyboard stageTuning designed, when that was for this tuning, Model Decay and
  // rate; otherwise it designs afresh there (the same bits, up to about 160 ms). With `keys` the
  // keys take that key tuning instead (computeTuningTable): any frequency is designed, and a
  // silent key ignores its note-ons.
  void buildTuning(int tuningType, DesignThread thread, const KeyTuning* keys = nullptr);
  // Any thread but the audio thread, after prepare: designs every key's strings for
  // `tuningType` (or `keys`) at the Model Decay last set, ready for the audio thread's
  // buildTuning. Locks and allocates (the reused designs' store); safe beside a running audio
  // thread and other callers.
  void stageTuning(int tuningType, const KeyTuning* keys = nullptr);
  // Every key silent, dampers down, pedals up, an empty list.
  void reset();

  // --- audio thread ---
  // Returns whether the key was struck (not for a key outside 28..100 or one the tuning leaves
  // silent).
  bool noteOn(int key, int velocity);
  void noteOff(int key);
  // Controller values 0..127: sustain as the dampers' position (half pedal included),
  // sostenuto (keys held when it goes down keep their dampers up), soft (quieter, darker).
  void setSustain(int value);
  void setSostenuto(int value);
  void setSoft(int value);
  void allNotesOff();
  void silenceAll();
  // Applies a decoded event to the keys, dampers and pedals: notes, silent presses, the sustain
  // pedal's value, all-notes-off, sostenuto (controller 66) and soft pedal (67). Returns true
  // when a key was struck (playEvent, engine/keyboard_noises.h, plays the noises).
  bool applyMidiAction(const MidiAction& action);
  // A run of `count` samples (at most runLimit()): for each sample in order, hear(i, voiceSum)
  // takes the keys' sum at sample i and returns the sympathetic send the strings take in at the
  // next sample (`send` at the first), on top of the bridge's own (the struck strings' sum times
  // Model Resonances' share).
  template <class Hear>
  void renderRun(int count, float send, Hear&& hear);
  // Samples until the next level check: runs never cross one, so the keys end at the same
  // samples whatever the host's block size.
  int runLimit() const { return kLevelCheckSamples - phase_; }
  // A run of one sample (tests and tools).
  float render(float sympatheticSend);
  // The level follower of a key's output (the mean of each check period, falling by half in
  // 50 ms), for tests.
  float level(int key) const { return keys_[key].level; }
  // No key sounds or will sound without a new event (every key's end is found by its level
  // follower, so no tolerance is needed).
  bool atRest(float = 0.0f) const { return listed_ == 0; }

  float modelDecay = 1.0f;  // written by parameter handling (setModelDecay)
  void setModelDecay(float decay) {
    modelDecay = decay;
    stageDecay_.store(decay, std::memory_order_relaxed);
  }
  float modelRelease = 0.6f;  // written by parameter handling
  // Model Resonances 0..1: how strongly the open strings sing what the struck ones play (the
  // bridge's drive into them). Written by parameter handling.
  void setSympathy(float share);
  // Brilliance 0..1 (parameter 4): a harder hammer felt, brighter at the same level; 0 plays as
  // without it. Takes effect at the next blow. Written by parameter handling.
  void setBrilliance(float share);
  // A key pressed without a blow (a note-on whose mapped velocity is 0): its damper lifts, and
  // its strings sing what the others play, silent on their own.
  void pressSilently(int key);

  // Tests and tools.
  const UnisonGroup& strings(int key) const { return keys_[key].strings; }
  int listedKeys() const { return listed_; }
  RefinedKeyState keyState(int key) const { return keys_[key].state; }
  const TuningTable& tuning() const { return tuning_; }
  // The last buildTuning took a keyboard designed ahead by stageTuning.
  bool lastTuningWasStaged() const { return lastTuningWasStaged_; }

 private:
  // One key: its state and the verbs that move it, its strings, its hammer and its dampers' holds.
  struct Key {
    UnisonGroup strings;
    ExcitationPlayer exciter;
    HammerFilter hammer;
    float hammerGain = 0.0f;
    // The bass hammer's clang: a burst of noise in the blow (the felt's hard contact), its level
    // falling by clangDecay per sample; clangNoise is the key's own generator.
    float clang = 0.0f;
    float clangDecay = 0.0f;
    unsigned clangNoise = 1u;
    float level = 0.0f;           // what the strings give the mix, for the end of the voice
    float designedDecay = -1.0f;  // the Model Decay the loss filters were designed for
    // The two holds that keep the damper up besides the sustain pedal (independent: a key held
    // by the sostenuto may be pressed again and let go again).
    bool held = false;       // key down
    bool sostenuto = false;  // damper held up by the sostenuto pedal
    RefinedKeyState state = RefinedKeyState::kIdle;
    // Samples left, from the key's start, whose driven-string cells were written before it (the
    // sends they took in are in them already, or there were none).
    int unsentReads = 0;

    bool sounding() const { return state != RefinedKeyState::kIdle; }
    bool struck() const { return state == RefinedKeyState::kStruck; }
    // Struck since it was last listed: its strings give the bridge their sound.
    bool source() const { return state >= RefinedKeyState::kStruck; }
    // The hammer's blow, from any state.
    void strike() { state = RefinedKeyState::kStruck; }
    // The hammer has let go of the strings.
    void hammerDone() {
      if (state == RefinedKeyState::kStruck) state = RefinedKeyState::kRinging;
    }
    // An idle key joins the list as a sympathetic string.
    void sing() {
      if (state == RefinedKeyState::kIdle) state = RefinedKeyState::kSinging;
    }
    // The voice has ended (or every key is silenced).
    void end() { state = RefinedKeyState::kIdle; }
  };
  enum class KeyDesigns { fresh, lossOnly, given };
  void designKey(int key, KeyDesigns designs, const StringDesign* given = nullptr);
  void updateDamper(int key);
  void rebuildList();
  const float* hammerRun(Key& k, float* force, int count);
  void advance(int count);
  void renderKeys(const int* keys, int listed, float* mix, float* sourceMix, int count, unsigned clock);
  bool damperClear(int key) const;
  bool fedBySources(int key) const;
  void listKey(int key);
  void listSympatheticStrings(int sourceKey);
  void recordSends(const float* sends, int count, unsigned clock);
  const float* sendsFrom(unsigned clock) const { return sendHistory_.get() + (clock & historyMask_); }
  void keepSends(Key& k);

  std::unique_ptr<float[]> cells_;
  // The sympathetic sends of the last historyMask_ + 1 samples, twice over (a run's window never
  // wraps), at the engine's sample clock clock_ (the start of the next run).
  std::unique_ptr<float[]> sendHistory_;
  unsigned historyMask_ = 0;
  unsigned clock_ = 0;
  float levelRelease_ = 0.0f;  // of the level follower, per check period
  float sampleRate_ = 44100.0f;
  int tuningType_ = kDefaultTuningType;
  TuningTable tuning_;
  Key keys_[kKeyCount];
  int list_[kKeyCount] = {};
  int listed_ = 0;
  // The listed keys (highest first) split by their driven string's loop length.
  int longLoops_[kKeyCount] = {};
  int longListed_ = 0;
  int shortLoops_[kKeyCount] = {};
  int shortListed_ = 0;
  int shortRunLimit_ = kRunSamples;  // the shortest driven-string loop of the short-loop keys
  int phase_ = 0;                    // samples since the last level check
  float sustain_ = 0.0f;             // dampers' lift, 0 (on the strings) .. 1 (clear)
  float bridgeGain_ = 0.0f;          // the struck strings' sum into every listed key's driven string
  float brilliance_ = 0.0f;          // 0..1
  bool sostenutoDown_ = false;
  float softShift_ = 1.0f;
  float softGain_ = 1.0f;

  // A keyboard's string designs made ahead on another thread. Its state passes empty -> writing
  // -> ready under stageMutex_ (the stagers' side) and ready -> taking -> empty on the audio
  // thread, which never waits: a keyboard not ready is designed where it is needed.
  struct StagedKeyboard {
    float frequency[kKeyCount] = {};  // the keys' frequencies the designs are for
    float modelDecay = 0.0f;
    float sampleRate = 0.0f;
    StringDesign designs[kKeyCount][kMaxUnisonStrings];
  };
  static constexpr int kStageEmpty = 0, kStageWriting = 1, kStageReady = 2, kStageTaking = 3;
  std::unique_ptr<StagedKeyboard> stage_;
  std::atomic<int> stageState_{kStageEmpty};
  std::atomic<float> stageDecay_{1.0f};  // the Model Decay of the audio thread, for stagers
  std::mutex stageMutex_;                // one stager at a time, and prepare
  float stageRate_ = 0.0f;               // sampleRate_ for stagers, under stageMutex_
  bool lastTuningWasStaged_ = false;
};

template <class Hear>
void RefinedVoices::renderRun(int count, float send, Hear&& hear) {
  float voiceSums[kRunSamples];
  float sourceSums[kRunSamples];
  float sends[kRunSamples];
  renderKeys(longLoops_, longListed_, voiceSums, sourceSums, count, clock_);
  for (int first = 0, part = 0; first < count; first += part) {
    part = count - first < shortRunLimit_ ? count - first : shortRunLimit_;
    float shortSums[kRunSamples];
    float shortSources[kRunSamples];
    renderKeys(shortLoops_, shortListed_, shortSums, shortSources, part, clock_ + first);
    for (int i = 0; i < part; ++i) {
      const float taken = send;
      send = hear(first + i, voiceSums[first + i] + shortSums[i]);
      sends[i] = taken + bridgeGain_ * (sourceSums[first + i] + shortSources[i]);
    }
    recordSends(sends, part, clock_ + first);
  }
  advance(count);
}

}  // namespace kv30
