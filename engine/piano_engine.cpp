#include "engine/piano_engine.h"

#include <cmath>
#include <new>
#include <thread>

#include "engine/denormal_guard.h"

namespace kv30 {

PianoEngine::PianoEngine(Instrument instrument, std::uint32_t randomSeed) : instrument_(instrument) {
  noises_.seedRandom(randomSeed);
}

// The set-up order: tuning, master-chain records, voice state (which releases every key and
// lifts the pedal), delay buffers, ready, undamped keys, then the program.
bool PianoEngine::resume(float sampleRate, const GlobalOptions& options, const float* parameterValues) {
  if (std::isfinite(sampleRate) && sampleRate > 0.0f) {
    if (sampleRate < kMinSampleRate) sampleRate = kMinSampleRate;
    if (sampleRate > kMaxSampleRate) sampleRate = kMaxSampleRate;
    sampleRate_ = sampleRate;
  }
  // Values and options given here supersede anything handed over before.
  pendingMask_.exchange(0, std::memory_order_acq_rel);
  optionRequests_.exchange(0, std::memory_order_acq_rel);

  rateRatio_ = 48000.0f / sampleRate_;
  wake();
  for (int i = 0; i < kOptionCount; ++i) requestedOption_[i].store(options.values[i], std::memory_order_relaxed);
  tremoloMode_ = options[OptionId::TremoloMode];
  takeKeyTuning();
  try {
    buildRecords(options);
  } catch (const std::bad_alloc&) {
    // Some records may lack their buffers now: nothing renders them until a resume succeeds.
    ready_.store(false, std::memory_order_release);
    return false;
  }

  values_ = EngineValues{};
  values_.modelDecay = 1.0f;  // the undamped keys start at full decay; the program replaces it
  ready_.store(true, std::memory_order_release);
  // Refined's undamped keys sound only once played.
  if (instrument_ == Instrument::classic && voices_.startUndampedKeys()) noises_.strikeKey(0);

  // Every engine value and record action starts from the default program, so a value that
  // is never applied (none given, or NaN) leaves a sound state; the room size still resizes
  // on the next value, as after every resume.
  for (const ParameterInfo& row : kParameters) applyParameterNow(CheckedParameter{row.index, row.defaultValue});
  chain_.reverb.lastRoomSize = -1.0f;
  if (parameterValues != nullptr)
    for (int index = 0; index < kNumParams; ++index) applyParameterNow(index, parameterValues[index]);
  return true;
}

// Every allocation of the engine happens here.
void PianoEngine::buildRecords(const GlobalOptions& options) {
  voices_.prepare(sampleRate_);
  voices_.buildTuning(options[OptionId::Tuning], playingKeyTuning());
  voices_.resetForResume();
  noises_.buildVelocityMap(options[OptionId::Dynamics]);
  noises_.applyNoiseLevels(options[OptionId::WoodLevel], options[OptionId::PedalLevel]);
  noises_.reset(sampleRate_);
  // Resonance stages at 0.64: the pedal is up.
  chain_.setup(sampleRate_, rateRatio_, instrument_ == Instrument::refined);
  if (instrument_ == Instrument::refined) {
    if (!refined_.prepare(sampleRate_)) throw std::bad_alloc();
    refined_.buildTuning(options[OptionId::Tuning], RefinedVoices::DesignThread::setUp, playingKeyTuning());
    refined_.reset();
  }
}

void PianoEngine::setParameter(CheckedParameter change) {
  pendingValue_[change.index].store(change.value, std::memory_order_relaxed);
  pendingMask_.fetch_or(1u << change.index, std::memory_order_release);
}

void PianoEngine::applyParameterNow(CheckedParameter change) {
  wake();
  applyCheckedParameter(change, rateRatio_, values_, chain_);
  refined_.setModelDecay(values_.modelDecay);
  refined_.modelRelease = values_.modelRelease;
  if (instrument_ == Instrument::refined && change.index == kEqBrilliance) refined_.setBrilliance(change.value);
  if (instrument_ == Instrument::refined && change.index == kModelResonances) {
    // Refined's open strings sing through the bridge in place of the shared resonance network:
    // Model Resonances is how strongly they sing.
    refined_.setSympathy(change.value);
    values_.resonanceSend = 0.0f;
    values_.resonanceInput = 0.0f;
  }
}

void PianoEngine::requestOption(OptionId option, int value) {
  const int bit = static_cast<int>(option);
  requestedOption_[bit].store(value, std::memory_order_relaxed);
  optionRequests_.fetch_or(1u << bit, std::memory_order_release);
}

int PianoEngine::requestedOption(OptionId option) const {
  return requestedOption_[static_cast<int>(option)].load(std::memory_order_relaxed);
}

// A value stored after the exchange sets its bit again and is applied in the next call.
bool PianoEngine::applyPendingParameters() {
  std::uint32_t mask = pendingMask_.exchange(0, std::memory_order_acquire);
  const bool any = mask != 0;
  for (int index = 0; mask != 0; ++index, mask >>= 1)
    if (mask & 1u)  // checked when it was handed over
      applyParameterNow(
          CheckedParameter{static_cast<ParameterIndex>(index), pendingValue_[index].load(std::memory_order_relaxed)});
  return any;
}

// What each option does to the engine, carried out between blocks.
bool PianoEngine::applyOptionRequests() {
  const std::uint32_t requests = optionRequests_.exchange(0, std::memory_order_acquire);
  if (requests == 0) return false;
  auto requested = [requests](OptionId option) { return (requests & (1u << static_cast<int>(option))) != 0; };
  if (requested(OptionId::Tuning)) {
    takeKeyTuning();
    voices_.silenceAllVoices();
    voices_.buildTuning(requestedOption(OptionId::Tuning), playingKeyTuning());
    if (instrument_ == Instrument::refined)
      refined_.buildTuning(requestedOption(OptionId::Tuning), RefinedVoices::DesignThread::audio, playingKeyTuning());
  }
  if (requested(OptionId::Dynamics)) {
    allNotesOff();
    noises_.buildVelocityMap(requestedOption(OptionId::Dynamics));
  }
  if (requested(OptionId::WoodLevel) || requested(OptionId::PedalLevel))
    noises_.applyNoiseLevels(requestedOption(OptionId::WoodLevel), requestedOption(OptionId::PedalLevel));
  if (requested(OptionId::TremoloMode)) tremoloMode_ = requestedOption(OptionId::TremoloMode);
  return true;
}

void PianoEngine::requestKeyTuning(const KeyTuning* keys) {
  int state = keyTuningState_.load(std::memory_order_acquire);
  for (;;) {
    if (state == kKeyTuningTaking) {  // the audio thread is copying the last one: a moment
      std::this_thread::yield();
      state = keyTuningState_.load(std::memory_order_acquire);
    } else if (keyTuningState_.compare_exchange_weak(state, kKeyTuningWriting, std::memory_order_acquire)) {
      break;
    }
  }
  handedKeyTuned_ = keys != nullptr;
  if (keys != nullptr) handedKeyTuning_ = *keys;
  keyTuningState_.store(kKeyTuningReady, std::memory_order_release);
  requestOption(OptionId::Tuning, requestedOption(OptionId::Tuning));
}

void PianoEngine::takeKeyTuning() {
  int ready = kKeyTuningReady;
  if (!keyTuningState_.compare_exchange_strong(ready, kKeyTuningTaking, std::memory_order_acquire)) return;
  keyTuned_ = handedKeyTuned_;
  if (keyTuned_) keyTuning_ = handedKeyTuning_;
  keyTuningState_.store(kKeyTuningEmpty, std::memory_order_release);
}

void PianoEngine::wake() {
  gateClosed_ = false;
  quietFrames_ = 0;
  nextRestCheck_ = static_cast<long long>(kSilenceSeconds * static_cast<double>(sampleRate_));
}

void PianoEngine::watchForSilence(const float* left, const float* right, int frames) {
  float peak = 0.0f;
  for (int n = 0; n < frames; ++n) {
    const float l = std::fabs(left[n]);
    const float r = std::fabs(right[n]);
    peak = l > peak ? l : peak;
    peak = r > peak ? r : peak;
  }
  if (!(peak < kSilenceLevel)) {
    wake();
    return;
  }
  quietFrames_ += frames;
  if (quietFrames_ < nextRestCheck_) return;
  // The full check reads every delay cell: once per kRestCheckSeconds of quiet at most. Checking
  // every 0.1 s instead of every second closes the gate sooner: 40 million instructions fewer
  // for one note and a minute of silence (callgrind, 48 kHz).
  nextRestCheck_ = quietFrames_ + static_cast<long long>(kRestCheckSeconds * static_cast<double>(sampleRate_));
  gateClosed_ = !noises_.playing() && voices_.atRest(kRestTolerance) && refined_.atRest() &&
                chain_.settled(kRestTolerance, values_);
}

// Lets go of keys 28..92 and lifts the pedal (with its noise), which also lowers the resonance
// feedback.
void PianoEngine::allNotesOff() {
  voices_.allNotesOff();
  refined_.allNotesOff();
  noises_.movePedal(false);
  updateResonanceFeedback();
}

// The resonance network rings longer while the sustain pedal is down.
void PianoEngine::updateResonanceFeedback() {
  chain_.setResonanceFeedback(noises_.pedalDown() ? kResonanceFeedbackDown : kResonanceFeedbackUp);
}

void PianoEngine::processEvents(const MidiMessage* messages, int count) {
  if (!engineReady()) return;
  const bool parametersApplied = applyPendingParameters();
  const bool optionsApplied = applyOptionRequests();
  if (parametersApplied || optionsApplied || (messages != nullptr && count > 0)) wake();
  if (messages == nullptr) return;
  const bool refined = instrument_ == Instrument::refined;
  for (int i = 0; i < count; ++i) {
    // Refined: a note-on whose mapped velocity is 0 is the pianist's silently pressed key.
    const MidiAction action = decodeMidiEvent(messages[i].data, noises_.velocityMap(), values_.volumeGain, refined);
    if (refined ? playEvent(action, refined_, noises_, true) : playEvent(action, voices_, noises_, false))
      updateResonanceFeedback();
    if (action.kind == MidiAction::Kind::kController) {
      midiLearn_.handleController(action.controller, action.value, [this](int index, float value) {
        // The MIDI edge: data bytes above 127 give values above 1.
        const auto change = checkParameter(index, value);
        if (!change) return;
        applyParameterNow(*change);
        if (controllerSink_ != nullptr) controllerSink_->controllerChangedParameter(*change);
      });
    }
  }
}

float PianoEngine::stepChainToSend(float voiceSum) {
  NoiseInputs noise;
  noise.keyNoise = noises_.renderKeyNoise();
  noise.pedalNoise = noises_.renderPedalNoise();
  return chain_.stepToSend(voiceSum, noise, noises_.woodGain(), values_);
}

void PianoEngine::process(float* left, float* right, int frames) noexcept {
  if (frames <= 0 || left == nullptr || right == nullptr) return;
  if (!engineReady()) {
    for (int n = 0; n < frames; ++n) left[n] = right[n] = 0.0f;
    return;
  }
  const DenormalGuard denormalGuard;
  const bool parametersApplied = applyPendingParameters();
  const bool optionsApplied = applyOptionRequests();
  if (parametersApplied || optionsApplied) wake();
  if (gateClosed_) {
    chain_.stepClocks(values_, tremoloMode_, frames);
    for (int n = 0; n < frames; ++n) left[n] = right[n] = 0.0f;
    return;
  }
  for (int first = 0; first < frames; first += kChainBlock) {
    const int count = frames - first < kChainBlock ? frames - first : kChainBlock;
    if (instrument_ == Instrument::classic) {
      for (int n = 0; n < count; ++n) {
        // 1. the voices, fed with the previous sample's sympathetic send
        const float voiceSum = voices_.renderVoices(chain_.sympatheticSend);
        // 2. the noise players; 3. the master chain up to the send, which the voices need next
        chainInput_[n] = stepChainToSend(voiceSum);
      }
    } else {
      // Refined's keys render a run of samples at a time and hear the run's sympathetic sends
      // after it.
      for (int n = 0, run = 0; n < count; n += run) {
        run = count - n < refined_.runLimit() ? count - n : refined_.runLimit();
        refined_.renderRun(run, [&](int i, float voiceSum) {
          const float send = chain_.sympatheticSend;
          chainInput_[n + i] = stepChainToSend(voiceSum);
          return send;
        });
      }
    }
    // 4. the stages after the send, over the whole run, to the two outputs
    chain_.finishBlock(chainInput_, count, tremoloMode_, values_, left + first, right + first);
  }
  if (silenceGateEnabled_) watchForSilence(left, right, frames);
}

}  // namespace kv30
