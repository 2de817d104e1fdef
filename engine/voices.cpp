#include "engine/voices.h"

#include <cmath>
#include <cstring>

#include "engine/denormal_guard.h"

namespace kv30 {
namespace {

constexpr float kVoiceLowpassCoefficient = 0.75f;  // at 48 kHz
constexpr float kVoiceLowpassResonance = 0.8f;
constexpr float kFadeStepAt48k = 0.00006f;         // amplitude per sample at 48 kHz
constexpr float kExciterReferenceOffsetHz = 4.0f;  // exciters play 4 Hz below the tuned A4
constexpr float kStringBInputShare = 0.5f;         // share of the voice lowpass fed to stringB
constexpr float kStringBOutputShare = 0.3f;

bool playable(int key) { return key >= kLowestKey && key <= kHighestKey; }

}  // namespace

void ClassicVoices::prepare(float newSampleRate) {
  sampleRate_ = newSampleRate;
  stringCells_ = stringBufferCellsFor(longestStringDelay(newSampleRate));
  strings_.prepare(stringCells_, newSampleRate);
  rebuildRenderList();
}

// The Hermite read takes cells on both sides of the delay: a few are kept clear of the end.
StringRoom ClassicVoices::stringRoomFor(float sampleRate) {
  constexpr int kReadGuardCells = 4;
  return {static_cast<float>(stringBufferCellsFor(longestStringDelay(sampleRate)) - kReadGuardCells)};
}

void ClassicVoices::buildTuning(int tuningType, const KeyTuning* keys) {
  if (stringCells_ == 0) prepare(sampleRate_);  // never prepared: strings need their buffers first
  computeTuningTable(tuning_, tuningType, sampleRate_, keys, stringRoom());
  const float exciterReference = tuning_.referenceA - kExciterReferenceOffsetHz;
  for (int k = kLowestKey; k <= kHighestKey; ++k) {
    const KeyModel& model = keyModelTable[k];
    strings_.initString(bankStringId(k, StringSide::kFirst), tuning_.delayLength[k], model.damping);
    strings_.initString(bankStringId(k, StringSide::kSecond), (1.0f + model.detune) * tuning_.delayLength[k],
                        model.damping);
    keys_[k].exciter = ExcitationPlayer(sampleRate_, exciterReference);
  }
}

void ClassicVoices::resetForResume() {
  const float rateRatio = 48000.0f / sampleRate_;
  voiceLowpass_ = ResonantLowpass{};
  voiceLowpass_.setup(kVoiceLowpassCoefficient * rateRatio, kVoiceLowpassResonance);
  findRestCycle();
  for (KeyRecord& key : keys_) {
    key.state = KeyState::kIdle;
    key.decayGain = 0.0f;
    key.amplitude = 0.0f;
  }
  fadeStep_ = rateRatio * kFadeStepAt48k;
  allNotesOff();
  rebuildRenderList();
}

void ClassicVoices::startUndampedKeys() {
  for (int k = kHighestDampedKey + 1; k <= kHighestKey; ++k) noteOn(k, 0);
}

float ClassicVoices::fullDecayGain(int key) const { return keyModelTable[key].decayFactor * values_.modelDecay; }

void ClassicVoices::setStringFeedback(int key, float gain) {
  strings_.setFeedback(bankStringId(key, StringSide::kFirst), gain);
  strings_.setFeedback(bankStringId(key, StringSide::kSecond), gain);
}

void ClassicVoices::rebuildRenderList() {
  int ids[kBankStringCount];
  listedCount_ = 0;
  for (int k = kHighestKey; k >= kLowestKey; --k) {
    if (!keys_[k].sounding()) continue;
    ids[kStringsPerKey * listedCount_] = bankStringId(k, StringSide::kFirst);
    ids[kStringsPerKey * listedCount_ + 1] = bankStringId(k, StringSide::kSecond);
    listedKeys_[listedCount_++] = k;
  }
  strings_.arrange(ids, kStringsPerKey * listedCount_);
  countListedStates();
}

void ClassicVoices::countListedStates() {
  releasedListed_ = 0;
  excitingListed_ = 0;
  for (int n = 0; n < listedCount_; ++n) {
    const KeyRecord& key = keys_[listedKeys_[n]];
    exciting_[n] = key.exciter.playing();
    if (exciting_[n]) ++excitingListed_;
    listedAmplitude_[n] = key.amplitude;
    if (key.released()) ++releasedListed_;
  }
}

bool ClassicVoices::noteOn(int key, int velocity) {
  if (!playable(key) || tuning_.silent[key]) return false;
  KeyRecord& record = keys_[key];
  record.strike(fullDecayGain(key));
  record.exciter.start(key, velocity);
  rebuildRenderList();
  setStringFeedback(key, record.decayGain);
  return true;
}

void ClassicVoices::noteOff(int key) {
  if (key < 0 || key >= kKeyCount) return;
  keys_[key].lift(sustainPedal_);
  countListedStates();
}

void ClassicVoices::setSustainPedal(bool down) {
  sustainPedal_ = down;
  if (down) {
    for (int k = kHighestKey; k >= kLowestKey; --k)
      if (keys_[k].pedalDown(fullDecayGain(k))) setStringFeedback(k, keys_[k].decayGain);
  } else {
    for (int k = kHighestKey; k >= kLowestKey; --k) keys_[k].pedalUp();
  }
  countListedStates();
}

void ClassicVoices::allNotesOff() {
  for (int k = kLowestKey; k <= kHighestDampedKey; ++k) keys_[k].lift(false);
  setSustainPedal(false);
}

void ClassicVoices::silenceAllVoices() {
  for (KeyRecord& key : keys_) key.state = KeyState::kIdle;
  rebuildRenderList();
}

bool ClassicVoices::applyMidiAction(const MidiAction& action) {
  switch (action.kind) {
    case MidiAction::Kind::kNoteOn: return noteOn(action.key, action.velocity);
    case MidiAction::Kind::kNoteOff: noteOff(action.key); return false;
    case MidiAction::Kind::kSustainPedal: setSustainPedal(action.pedalDown); return false;
    case MidiAction::Kind::kAllNotesOff: allNotesOff(); return false;
    case MidiAction::Kind::kIgnored:
    case MidiAction::Kind::kController:
    case MidiAction::Kind::kSilentPress: return false;
  }
  return false;
}

namespace {

bool sameState(const ResonantLowpass& filter, float state1, float state2) {
  return std::memcmp(&filter.state1, &state1, sizeof state1) == 0 &&
         std::memcmp(&filter.state2, &state2, sizeof state2) == 0;
}

}  // namespace

// Runs a copy of the voice lowpass on zero input until it settles, then records the cycle it
// repeats, if that is short. Resume only; under the audio thread's floating-point mode.
void ClassicVoices::findRestCycle() {
  const DenormalGuard guard;
  constexpr int kSettleSteps = 200000;
  ResonantLowpass probe = voiceLowpass_;
  // Once the probe comes back to a state it held at most kMaxLength steps before, it repeats
  // that cycle for good: the state after kSettleSteps is then the one as many steps further
  // round it, found without stepping the rest (a few thousand steps instead of 200000).
  ResonantLowpass mark = probe;
  int markStep = 0;
  for (int n = 1; n <= kSettleSteps; ++n) {
    probe.step(0.0f);
    if (sameState(probe, mark.state1, mark.state2)) {
      const int period = n - markStep;
      for (int rest = (kSettleSteps - n) % period; rest > 0; --rest) probe.step(0.0f);
      break;
    }
    if (n - markStep == RestCycle::kMaxLength) {
      mark = probe;
      markStep = n;
    }
  }
  const ResonantLowpass start = probe;
  RestCycle& cycle = restCycle_;
  cycle.length = 0;
  cycle.phase = -1;
  for (int n = 0; n < RestCycle::kMaxLength; ++n) {
    cycle.state1[n] = probe.state1;
    cycle.state2[n] = probe.state2;
    probe.step(0.0f);
    if (sameState(probe, start.state1, start.state2)) {
      cycle.length = n + 1;
      break;
    }
  }
  if (cycle.length > 0)
    for (int j = 0; j < RestCycle::kMaxLength + kKeyCount; ++j)
      cycle.stringBInput[j] = 0.0f + kStringBInputShare * cycle.state2[j % cycle.length];
  locateOnRestCycle();
}

void ClassicVoices::locateOnRestCycle() {
  RestCycle& cycle = restCycle_;
  cycle.phase = -1;
  for (int i = 0; i < cycle.length; ++i) {
    if (sameState(voiceLowpass_, cycle.state1[i], cycle.state2[i])) {
      cycle.phase = i;
      return;
    }
  }
}

bool ClassicVoices::atRest(float tolerance) const {
  // At rest the strings' inputs are the sympathetic send (checked by the chain) and half the
  // shared lowpass output: both far below kRestInputLimit.
  constexpr float kRestInputLimit = 1e-7f;
  if (!voiceLowpass_.settled(tolerance) || !(std::fabs(voiceLowpass_.state1) < kRestInputLimit) ||
      !(std::fabs(voiceLowpass_.state2) < kRestInputLimit))
    return false;
  // A closed string reopens only when what it writes reaches the gate threshold; with rest
  // inputs that cannot happen below this.
  constexpr float kWriteLimit = kStringGateThreshold - 3.0f * kRestInputLimit;
  for (int n = 0; n < listedCount_; ++n) {
    const KeyRecord& key = keys_[listedKeys_[n]];
    if (key.released() || key.exciter.playing()) return false;
    for (int lane = kStringsPerKey * n; lane < kStringsPerKey * (n + 1); ++lane)
      if (!strings_.restingAt(lane, kWriteLimit)) return false;
  }
  return true;
}

// Passes over the list per sample: the release steps of released keys; the exciters and the
// shared voice lowpass (serial, in list order) fill the strings' inputs; the bank renders every
// string at once; the voice sum adds the voices in list order. Each string's arithmetic and
// both serial orders are those of rendering the voices one after the other.
float ClassicVoices::renderVoices(float sympatheticSend) {
  bool voiceEnded = false;
  if (releasedListed_ > 0) {
    for (int n = 0; n < listedCount_; ++n) {
      KeyRecord& key = keys_[listedKeys_[n]];
      if (!key.released()) continue;
      if (key.releaseStep(values_.releaseStep, fadeStep_)) {
        for (int lane = kStringsPerKey * n; lane < kStringsPerKey * (n + 1); ++lane)
          strings_.setFeedbackAt(lane, key.decayGain);
      } else if (!key.sounding()) {
        voiceEnded = true;  // rendered once more in this sample, then off the list
      }
      listedAmplitude_[n] = key.amplitude;
    }
  }
  float* input = strings_.inputs();
  RestCycle& cycle = restCycle_;
  bool excited = false;
  if (excitingListed_ == 0 && cycle.phase >= 0) {
    // Every exciter silent and the lowpass on its rest cycle: each voice's inputs are the send
    // and the next entry of the table. Measured (callgrind, 48 kHz): 19 instructions fewer per
    // listed voice and sample than the general pass below.
    const float firstInput = 0.0f + sympatheticSend;
    const float* secondInput = cycle.stringBInput + cycle.phase + 1;
    for (int n = 0; n < listedCount_; ++n) {
      input[kStringsPerKey * n] = firstInput;
      input[kStringsPerKey * n + 1] = secondInput[n];
    }
    cycle.phase = (cycle.phase + listedCount_) % cycle.length;
  } else {
    // The lowpass and the cycle's phase are locals here, so the chain from voice to voice stays
    // in registers rather than going through memory at every store to the inputs.
    ResonantLowpass lowpass = voiceLowpass_;
    int phase = cycle.phase;
    for (int n = 0; n < listedCount_; ++n) {
      float e = 0.0f;
      if (exciting_[n]) {
        ExcitationPlayer& exciter = keys_[listedKeys_[n]].exciter;
        e = exciter.render();
        exciting_[n] = exciter.playing();  // a played-out exciter gives 0 until its next start
        if (!exciting_[n]) --excitingListed_;
      }
      input[kStringsPerKey * n] = e + sympatheticSend;
      float l;
      if (phase >= 0 && e == 0.0f) {
        // On the rest cycle with zero input: the next state is the next entry.
        if (++phase == cycle.length) phase = 0;
        l = cycle.state2[phase];
      } else {
        if (phase >= 0) {
          lowpass.state1 = cycle.state1[phase];
          lowpass.state2 = cycle.state2[phase];
          phase = -1;
        }
        l = lowpass.lowpass(e);
        excited = excited || e != 0.0f;
      }
      input[kStringsPerKey * n + 1] = e + kStringBInputShare * l;
    }
    voiceLowpass_ = lowpass;
    cycle.phase = phase;
  }
  if (cycle.phase >= 0) {
    voiceLowpass_.state1 = cycle.state1[cycle.phase];
    voiceLowpass_.state2 = cycle.state2[cycle.phase];
  } else if (cycle.length > 0 && !excited) {
    locateOnRestCycle();  // back on the cycle once the excitations have died away
  }
  strings_.render();
  const float* output = strings_.outputs();
  float sum = 0.0f;
  for (int n = 0; n < listedCount_; ++n)
    sum += (output[kStringsPerKey * n] + kStringBOutputShare * output[kStringsPerKey * n + 1]) * listedAmplitude_[n];
  if (voiceEnded) rebuildRenderList();
  return sum;
}

}  // namespace kv30
