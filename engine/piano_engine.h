// The whole sound engine of one instrument instance: the keyboard noises, the 73 voices of its
// instrument (engine/voices.h's essay: the seam), the master chain, the parameter and option
// hand-over between threads and MIDI learn. It knows no host, file or clock; the plug-in owns one
// and drives it as a host drives the plug-in.
//
// Threads (see docs/threads.md):
//   - resume: a host thread while no block is processed (never overlapping process or
//     processEvents). It is the only operation that allocates.
//   - processEvents, process, applyParameterNow: the audio thread.
//   - setParameter, requestOption, engineReady, midiLearn():
//     any thread, at any time. They store into atomics; the audio thread applies them at the
//     start of its next processEvents or process call, never in the middle of a block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "engine/engine_values.h"
#include "engine/global_options.h"
#include "engine/instrument.h"
#include "engine/keyboard_noises.h"
#include "engine/master_chain.h"
#include "engine/midi_learn.h"
#include "engine/parameters.h"
#include "engine/refined_voices.h"
#include "engine/voices.h"

namespace kv30 {

// One short MIDI message: status, data 1, data 2 (as in a VST MIDI event).
struct MidiMessage {
  unsigned char data[3] = {0, 0, 0};
};

// Receives the parameter changes that mapped MIDI controllers make, so the plug-in can store
// them in its program and move the editor's control. Called on the audio thread, inside
// processEvents, after the engine has applied the value; it must not block.
class ControllerParameterSink {
 public:
  virtual void controllerChangedParameter(CheckedParameter change) = 0;

 protected:
  ~ControllerParameterSink() = default;
};

// The silence gate: once no event or parameter change has arrived and the output has stayed
// below kSilenceLevel for kSilenceSeconds, and every voice and chain state is within
// kRestTolerance of its rest value (the fixed point it holds under the constant rest input), the engine stops rendering
// and writes exact zeros (only the smoothers and the tremolo LFO keep counting); the next event, parameter or option
// change or resume wakes it with the states it had. The ungated output in that time stays below kSilenceLevel, so the
// gate departs from it by far less than -120 dBFS.
inline constexpr float kSilenceLevel = 1e-7f;  // -140 dBFS
inline constexpr double kSilenceSeconds = 1.0;
// After that, the states are checked this often (the check reads every delay cell) until they
// rest or the output rises again.
inline constexpr double kRestCheckSeconds = 0.1;
inline constexpr float kRestTolerance = 1e-8f;

// Sample rates the engine builds for. A rate that is not a positive finite number never
// reaches the engine (the last good rate is kept, 44100 at first); a positive rate outside
// this range is clamped into it.
inline constexpr float kDefaultSampleRate = 44100.0f;
inline constexpr float kMinSampleRate = 8000.0f;
inline constexpr float kMaxSampleRate = 384000.0f;

// The voices an engine plays, one kind per instrument, in the rows' order (each kind names its
// row as kInstrument). An engine holds the one kind of its instrument and visits it once per
// event, block run, tuning or parameter, never per sample; engine/voices.h's essay lists the
// verbs every kind offers.
using InstrumentVoices = std::variant<ClassicVoices, RefinedVoices>;

template <std::size_t... I>
constexpr bool voiceKindsInRowOrder(std::index_sequence<I...>) {
  return ((static_cast<std::size_t>(std::variant_alternative_t<I, InstrumentVoices>::kInstrument) == I) && ...);
}
static_assert(std::variant_size_v<InstrumentVoices> == kInstrumentCount &&
                  voiceKindsInRowOrder(std::make_index_sequence<kInstrumentCount>{}),
              "one voice kind per instrument row, in the rows' order");

class PianoEngine {
 public:
  // `randomSeed` seeds the pedal-noise trigger velocities. Every instance uses the same fixed
  // seed unless a test asks for another, so two renders of one performance are identical.
  // The instrument is fixed for the engine's life (engine/instrument.h); Classic unless given.
  explicit PianoEngine(std::uint32_t randomSeed = kPedalNoiseSeed) : PianoEngine(Instrument::classic, randomSeed) {}
  explicit PianoEngine(Instrument instrument, std::uint32_t randomSeed = kPedalNoiseSeed);
  PianoEngine(const PianoEngine&) = delete;
  PianoEngine& operator=(const PianoEngine&) = delete;

  // Host thread, no block running. Builds the engine for `sampleRate` and `options`: tuning,
  // every filter, smoother, follower, LFO and noise player with zero state, every delay buffer,
  // the voice state (pedal up, its release noise playing, keys 93..100 sounding), then marks
  // the engine ready. It then applies the default program and, with `parameterValues` (16
  // values in index order), those values as the plug-in's setProgram does; without them the
  // caller applies its program itself through applyParameterNow. Either way the next room-size
  // value resizes the combs. A NaN among the values leaves that parameter at its default.
  // Pending parameter values and option requests are dropped: the values and options given
  // here supersede them. Returns false when memory runs out: the engine is then not ready
  // (silent, events and values dropped) until a later resume succeeds.
  bool resume(float sampleRate, const GlobalOptions& options, const float* parameterValues = nullptr);

  // Any thread. The instrument this engine plays; fixed at construction.
  Instrument instrument() const { return instrument_; }

  // Any thread. False until the first resume and after a resume that ran out of memory.
  bool engineReady() const { return ready_.load(std::memory_order_acquire); }

  // Any thread. Hands a checked change to the audio thread, which applies it at the start of
  // its next call (only the latest value of each parameter counts).
  void setParameter(CheckedParameter change);
  // The same for callers holding raw numbers (tests, tools): checked once here (NaN and other
  // indices ignored, values outside 0..1 clamped).
  void setParameter(int index, float value) {
    if (const auto change = checkParameter(index, value)) setParameter(*change);
  }

  // Audio thread, or resume's thread while no block runs, engine ready: converts and applies
  // a checked change at once (the engine values and their record actions).
  void applyParameterNow(CheckedParameter change);
  // The same for raw numbers: checked as setParameter does, ignored before the first resume.
  void applyParameterNow(int index, float value) {
    if (!engineReady()) return;
    if (const auto change = checkParameter(index, value)) applyParameterNow(*change);
  }

  // Any thread (the editor's). Option changes, carried out by the audio thread between blocks:
  // tuning silences every voice and rebuilds the tuning in place; dynamics releases all notes
  // and rebuilds the velocity map; a noise level sets the key or pedal noise gain (a level
  // outside 1..5 leaves its gain); the tremolo mode (2 stereo, else mono) applies at once.
  void requestOption(OptionId option, int value);
  void requestTuning(int tuning) { requestOption(OptionId::Tuning, tuning); }
  // Any thread but the audio thread (one at a time). Hands over a key tuning (a Scala scale and
  // its mapping) that replaces the tuning type from the next tuning rebuild on, and requests
  // that rebuild (the tuning type stays); null goes back to the tuning types. A resume takes the
  // latest one too. Copied: the caller keeps its record.
  void requestKeyTuning(const KeyTuning* keys);
  // Any thread but the audio thread, before requesting a tuning: Refined designs its strings for
  // `tuning` (or `keys`) here (up to about 160 ms), so carrying out the request costs the audio
  // thread a copy.
  void stageTuning(int tuning, const KeyTuning* keys = nullptr) {
    std::visit([&](auto& voices) { voices.stageTuning(tuning, keys); }, voices_);
  }
  // Whether `instrument`'s strings sound key `key` at `hz` at `sampleRate` (a key tuning's key
  // that does not fit is silent). Any thread.
  static bool keyFrequencyFits(Instrument instrument, int key, float hz, float sampleRate);
  // Audio thread's view (tests and tools): whether a key tuning is playing.
  bool keyTuned() const { return keyTuned_; }
  // A tuning change designs strings (Refined): worth staging off the audio thread.
  bool tuningsNeedDesign() const { return row_.tuningsNeedDesign; }
  void requestDynamics(int dynamics) { requestOption(OptionId::Dynamics, dynamics); }
  void requestNoiseLevels(int woodLevel, int pedalLevel) {
    requestOption(OptionId::WoodLevel, woodLevel);
    requestOption(OptionId::PedalLevel, pedalLevel);
  }
  void requestTremoloMode(int tremoloMode) { requestOption(OptionId::TremoloMode, tremoloMode); }

  // Any thread. Learn state and controller assignments (single atomic words).
  MidiLearn& midiLearn() { return midiLearn_; }

  // Set before processing starts; null for none. The sink is not owned.
  void setControllerSink(ControllerParameterSink* sink) { controllerSink_ = sink; }

  // Audio thread, before process of the same block. Notes, sustain pedal (with the resonance
  // feedback), all-notes-off, MIDI learn capture and controller mapping, in list order.
  // Dropped before the first resume.
  void processEvents(const MidiMessage* messages, int count);

  // Audio thread. Renders `frames` samples, replacing both buffers. Before the first resume it
  // writes silence; a count of 0 or less (or a missing buffer) writes nothing.
  void process(float* left, float* right, int frames) noexcept;

  // Tests and tools: the gate is on unless switched off here (before processing starts).
  void enableSilenceGate(bool on) { silenceGateEnabled_ = on; }
  bool silenceGateClosed() const { return gateClosed_; }

  // Read access for tests, benchmarks and tools (audio thread's view; not synchronised).
  const EngineValues& values() const { return values_; }
  const MasterChain& chain() const { return chain_; }
  const KeyboardNoises& noises() const { return noises_; }
  const InstrumentVoices& voices() const { return voices_; }
  // The voices of the engine's own kind (another kind throws std::bad_variant_access).
  const ClassicVoices& classicVoices() const { return std::get<ClassicVoices>(voices_); }
  const RefinedVoices& refinedVoices() const { return std::get<RefinedVoices>(voices_); }
  // The tuning the voices play.
  const TuningTable& tuning() const {
    return std::visit([](const auto& voices) -> const TuningTable& { return voices.tuning(); }, voices_);
  }
  float sampleRate() const { return sampleRate_; }
  float rateRatio() const { return rateRatio_; }
  int tremoloMode() const { return tremoloMode_; }

 private:
  // Resume: every record and buffer for the current rate; throws std::bad_alloc.
  void buildRecords(const GlobalOptions& options);
  // Audio thread: the hand-over from other threads, at the start of every call.
  // Each returns true when it applied something (which wakes a gated engine).
  bool applyPendingParameters();
  bool applyOptionRequests();
  void wake();
  // After a rendered block: counts the quiet frames and closes the gate when everything rests.
  void watchForSilence(const float* left, const float* right, int frames);
  void allNotesOff();
  // A decoded event to the voices, with the noises it makes; true when the pedal switch may
  // have moved.
  bool playAction(const MidiAction& action);
  void updateResonanceFeedback();
  // One sample of the noise players and the master chain up to the sympathetic send.
  float stepChainToSend(float voiceSum);

  int requestedOption(OptionId option) const;
  // Audio thread or resume: takes a key tuning handed over, if one is waiting.
  void takeKeyTuning();
  const KeyTuning* playingKeyTuning() const { return keyTuned_ ? &keyTuning_ : nullptr; }

  const Instrument instrument_;  // which voices the engine plays
  const InstrumentInfo& row_;    // its row: how the engine treats them

  // Audio-thread state (the values first: the voices read them where they live).
  EngineValues values_;
  KeyboardNoises noises_;    // the velocity map, key and pedal noises, whatever the voices
  InstrumentVoices voices_;  // the instrument's own kind, made at construction
  MasterChain chain_;
  int tremoloMode_ = kTremoloModeMono;
  KeyTuning keyTuning_;  // played while keyTuned_
  bool keyTuned_ = false;
  float sampleRate_ = kDefaultSampleRate;  // of the last resume (or the default before it)
  float rateRatio_ = 48000.0f / kDefaultSampleRate;
  ControllerParameterSink* controllerSink_ = nullptr;
  static constexpr int kChainBlock = 256;  // samples whose sends are computed before the rest of the chain
  float chainInput_[kChainBlock] = {};     // m of those samples (the chain after the resonance network)
  bool silenceGateEnabled_ = true;
  bool gateClosed_ = false;
  long long quietFrames_ = 0;    // frames since the output last reached kSilenceLevel or an event came
  long long nextRestCheck_ = 0;  // quiet frames at which the states are checked next

  // Shared with other threads.
  std::atomic<bool> ready_{false};
  std::atomic<float> pendingValue_[kNumParams] = {};
  std::atomic<std::uint32_t> pendingMask_{0};            // bit i: pendingValue_[i] waits to be applied
  std::atomic<int> requestedOption_[kOptionCount] = {};  // the latest value of each option
  std::atomic<std::uint32_t> optionRequests_{0};         // bit i: option i waits to be carried out
  // The key tuning handed over: written by one thread while the state is writing, read by the
  // audio thread while it is taking (empty -> writing -> ready -> taking -> empty); the audio
  // thread never waits for it.
  static constexpr int kKeyTuningEmpty = 0, kKeyTuningWriting = 1, kKeyTuningReady = 2, kKeyTuningTaking = 3;
  KeyTuning handedKeyTuning_;
  bool handedKeyTuned_ = false;
  std::atomic<int> keyTuningState_{kKeyTuningEmpty};
  MidiLearn midiLearn_;
};

}  // namespace kv30
