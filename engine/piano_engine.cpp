#include "engine/piano_engine.h"

#include <cmath>
#include <new>
#include <thread>
#include <type_traits>

#include "engine/denormal_guard.h"

namespace kv30 {
namespace {

// The voices of `instrument`, made in place (the kinds are neither copied nor moved).
template <std::size_t I = 0>
InstrumentVoices makeVoices(Instrument instrument, const EngineValues& values) {
  if constexpr (I + 1 < std::variant_size_v<InstrumentVoices>)
    if (static_cast<std::size_t>(instrument) != I) return makeVoices<I + 1>(instrument, values);
  using Kind = std::variant_alternative_t<I, InstrumentVoices>;
  if constexpr (std::is_constructible_v<Kind, const EngineValues&>)
    return InstrumentVoices(std::in_place_index<I>, values);  // voices that read the values where they live
  else
    return InstrumentVoices(std::in_place_index<I>);
}

template <std::size_t... I>
StringRoom stringRoomOf(Instrument instrument, float sampleRate, std::index_sequence<I...>) {
  constexpr StringRoom (*rooms[])(float) = {&std::variant_alternative_t<I, InstrumentVoices>::stringRoomFor...};
  return rooms[static_cast<std::size_t>(instrument)](sampleRate);
}

}  // namespace

PianoEngine::PianoEngine(Instrument instrument, std::uint32_t randomSeed)
    : instrument_(instrument), row_(instrumentInfo(instrument)), voices_(makeVoices(instrument, values_)) {
  noises_.seedRandom(randomSeed);
}

bool PianoEngine::keyFrequencyFits(Instrument instrument, int key, float hz, float sampleRate) {
  return kv30::keyFrequencyFits(key, hz, sampleRate,
                                stringRoomOf(instrument, sampleRate, std::make_index_sequence<kInstrumentCount>{}));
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
  if (row_.undampedKeysSoundAtResume) {
    // A blow of velocity 0, in ascending order: the strings ring with what the send gives them.
    for (int k = kHighestDampedKey + 1; k <= kHighestKey; ++k) {
      MidiAction blow;
      blow.kind = MidiAction::Kind::kNoteOn;
      blow.key = k;
      playAction(blow);
    }
  }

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
  const int tuning = options[OptionId::Tuning];
  if (!std::visit([&](auto& voices) { return voices.setUp(sampleRate_, tuning, playingKeyTuning()); }, voices_))
    throw std::bad_alloc();
  noises_.buildVelocityMap(options[OptionId::Dynamics]);
  noises_.applyNoiseLevels(options[OptionId::WoodLevel], options[OptionId::PedalLevel]);
  noises_.reset(sampleRate_);
  // Resonance stages at 0.64: the pedal is up.
  chain_.setup(sampleRate_, rateRatio_, row_.chainLowpassesInHz);
}

void PianoEngine::setParameter(CheckedParameter change) {
  pendingValue_[change.index].store(change.value, std::memory_order_relaxed);
  pendingMask_.fetch_or(1u << change.index, std::memory_order_release);
}

void PianoEngine::applyParameterNow(CheckedParameter change) {
  wake();
  applyCheckedParameter(change, rateRatio_, values_, chain_);
  std::visit([&](auto& voices) { voices.parameterApplied(change, values_); }, voices_);
  if (!row_.resonanceNetwork && change.index == kModelResonances) {
    // The open strings sing through the bridge in place of the shared resonance network: Model
    // Resonances is how strongly they sing (the voices took it above).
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
    const int tuning = requestedOption(OptionId::Tuning);
    std::visit([&](auto& voices) { voices.retune(tuning, playingKeyTuning()); }, voices_);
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
  gateClosed_ = !noises_.playing() &&
                std::visit([](const auto& voices) { return voices.atRest(kRestTolerance); }, voices_) &&
                chain_.settled(kRestTolerance, values_);
}

// Lets go of keys 28..92 and lifts the pedal (with its noise), which also lowers the resonance
// feedback.
void PianoEngine::allNotesOff() {
  std::visit([](auto& voices) { voices.allNotesOff(); }, voices_);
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
  for (int i = 0; i < count; ++i) {
    const MidiAction action =
        decodeMidiEvent(messages[i].data, noises_.velocityMap(), values_.volumeGain, row_.silentPresses);
    if (playAction(action)) updateResonanceFeedback();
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

bool PianoEngine::playAction(const MidiAction& action) {
  return std::visit([&](auto& voices) { return playEvent(action, voices, noises_, row_.pedalNoiseOnCrossing); },
                    voices_);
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
    std::visit(
        [&](auto& voices) {
          // Runs as long as the voices allow (Classic's: the whole stretch; Refined's keys render
          // a run at a time and hear its sympathetic sends after it).
          for (int n = 0, run = 0; n < count; n += run) {
            run = count - n < voices.runLimit() ? count - n : voices.runLimit();
            // 1. the voices, fed with the previous sample's sympathetic send
            voices.renderRun(run, chain_.sympatheticSend, [&](int i, float voiceSum) {
              // 2. the noise players; 3. the master chain up to the send, which the voices need next
              chainInput_[n + i] = stepChainToSend(voiceSum);
              return chain_.sympatheticSend;
            });
          }
        },
        voices_);
    // 4. the stages after the send, over the whole run, to the two outputs
    chain_.finishBlock(chainInput_, count, tremoloMode_, values_, left + first, right + first);
  }
  if (silenceGateEnabled_) watchForSilence(left, right, frames);
}

}  // namespace kv30
