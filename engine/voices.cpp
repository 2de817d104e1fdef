#include "engine/voices.h"

#include <cmath>
#include <cstring>

#include "engine/denormal_guard.h"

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

constexpr float kVoiceLowpassCoefficient = 0.75f;  // at 48 kHz
constexpr float kVoiceLowpassResonance = 0.8f;
constexpr float kFadeStepAt48k = 0.00006f;  // amplitude per sample at 48 kHz
constexpr float kKeyNoiseReferenceHz = 470.0f;
constexpr float kPedalNoiseReferenceHz = 440.0f;
constexpr float kExciterReferenceOffsetHz = 4.0f;  // exciters play 4 Hz below the tuned A4
constexpr float kRandomScale = 1.5258785e-5f;      // maps 0..32767 onto 0 .. just under 0.5
constexpr float kStringBInputShare = 0.5f;         // share of the voice lowpass fed to stringB
constexpr float kStringBOutputShare = 0.3f;

bool playable(int key) { return key >= kLowestKey && key <= kHighestKey; }

}  // namespace

MidiAction decodeMidiEvent(const unsigned char data[3], const int velocityMap[128], float volumeGain) {
  MidiAction action;
  const unsigned char status = data[0] & 0xF0;
  int note = data[1] & 0x7F;
  int velocity = velocityMap[data[2] & 0x7F];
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
    action.pedalDown = d > kPedalDownThreshold;
    action.value = d;
    return action;
  }
  if (c == kAllSoundOffController || c == kAllNotesOffController) {
    if (d == 0) action.kind = MidiAction::Kind::kAllNotesOff;
    return action;
  }
  action.kind = MidiAction::Kind::kController;
  action.controller = c;
  action.value = d;
  return action;
}

void VoiceEngine::prepare(float newSampleRate) {
  sampleRate = newSampleRate;
  rateRatio = 48000.0f / newSampleRate;
  stringCells = stringBufferCellsFor(longestStringDelay(newSampleRate));
  strings.prepare(stringCells, newSampleRate);
  rebuildRenderList();
}

void VoiceEngine::buildTuning(int tuningType) {
  if (stringCells == 0) prepare(sampleRate);  // never prepared: strings need their buffers first
  computeTuningTable(tuning, tuningType, sampleRate);
  const float exciterReference = tuning.frequency[69] - kExciterReferenceOffsetHz;
  for (int k = kLowestKey; k <= kHighestKey; ++k) {
    const KeyModel& model = keyModelTable[k];
    strings.initString(bankStringId(k, StringSide::kFirst), tuning.delayLength[k], model.damping);
    strings.initString(bankStringId(k, StringSide::kSecond), (1.0f + model.detune) * tuning.delayLength[k],
                       model.damping);
    exciter[k] = ExcitationPlayer(sampleRate, exciterReference);
  }
}

void VoiceEngine::resetForResume() {
  voiceLowpass = ResonantLowpass{};
  voiceLowpass.setup(kVoiceLowpassCoefficient * rateRatio, kVoiceLowpassResonance);
  findRestCycle();
  for (int k = 0; k < kKeyCount; ++k) {
    keySounding[k] = false;
    keyUp[k] = true;
    decayGain[k] = 0.0f;
    voiceAmp[k] = 0.0f;
  }
  keyNoise = ExcitationPlayer(sampleRate, kKeyNoiseReferenceHz);
  pedalUpNoise = ExcitationPlayer(sampleRate, kPedalNoiseReferenceHz);
  pedalDownNoise = ExcitationPlayer(sampleRate, kPedalNoiseReferenceHz);
  fadeStep = rateRatio * kFadeStepAt48k;
  allNotesOff();  // plays the pedal-release noise once
  for (int k = 0; k < kKeyCount; ++k) {
    keySounding[k] = false;
    keyUp[k] = true;
    keyReleased[k] = false;
  }
  rebuildRenderList();
  voiceSum = 0.0f;
}

void VoiceEngine::startUndampedKeys() {
  for (int k = kHighestDampedKey + 1; k <= kHighestKey; ++k) noteOn(k, 0);
}

void VoiceEngine::setStringFeedback(int key, float gain) {
  strings.setFeedback(bankStringId(key, StringSide::kFirst), gain);
  strings.setFeedback(bankStringId(key, StringSide::kSecond), gain);
}

void VoiceEngine::rebuildRenderList() {
  int ids[kBankStringCount];
  voiceCount = 0;
  for (int k = kHighestKey; k >= kLowestKey; --k) {
    if (!keySounding[k]) continue;
    ids[2 * voiceCount] = bankStringId(k, StringSide::kFirst);
    ids[2 * voiceCount + 1] = bankStringId(k, StringSide::kSecond);
    voiceKeys[voiceCount++] = k;
  }
  strings.arrange(ids, 2 * voiceCount);
}

void VoiceEngine::noteOn(int key, int velocity) {
  if (!playable(key)) return;
  keySounding[key] = true;
  keyUp[key] = false;
  keyReleased[key] = false;
  rebuildRenderList();
  exciter[key].start(key, velocity);
  keyNoise.start(velocity <= kSoftStrokeMaxVelocity ? kKeyNoiseSoftKey : kKeyNoiseLoudKey, velocity);
  decayGain[key] = keyModelTable[key].decayFactor * modelDecay;
  setStringFeedback(key, decayGain[key]);
  voiceAmp[key] = 1.0f;
}

void VoiceEngine::noteOff(int key) {
  if (key < 0 || key >= kKeyCount) return;
  if (!sustainPedal) keyReleased[key] = true;
  keyUp[key] = true;
}

int VoiceEngine::pedalNoiseVelocity() {
  const float r = static_cast<float>(random.next());
  return static_cast<int>((r * kRandomScale + 0.5f) * pedalFactor) % 256;
}

void VoiceEngine::setSustainPedal(bool down) {
  sustainPedal = down;
  if (down) {
    for (int k = kHighestKey; k >= kLowestKey; --k) {
      keyReleased[k] = false;
      if (keySounding[k]) {
        decayGain[k] = keyModelTable[k].decayFactor * modelDecay;
        setStringFeedback(k, decayGain[k]);
      }
    }
    pedalDownNoise.start(kPedalDownNoiseKey, pedalNoiseVelocity());
  } else {
    for (int k = kHighestKey; k >= kLowestKey; --k)
      if (keyUp[k]) keyReleased[k] = true;
    pedalUpNoise.start(kPedalUpNoiseKey, pedalNoiseVelocity());
  }
}

void VoiceEngine::allNotesOff() {
  for (int k = kLowestKey; k <= kHighestDampedKey; ++k) {
    if (!sustainPedal) keyReleased[k] = true;
    keyUp[k] = true;
  }
  sustainPedal = false;
  setSustainPedal(false);
}

void VoiceEngine::silenceAllVoices() {
  for (int k = 0; k < kKeyCount; ++k) {
    keySounding[k] = false;
    keyUp[k] = true;
    keyReleased[k] = false;
  }
  rebuildRenderList();
}

void VoiceEngine::applyMidiAction(const MidiAction& action) {
  switch (action.kind) {
    case MidiAction::Kind::kNoteOn: noteOn(action.key, action.velocity); break;
    case MidiAction::Kind::kNoteOff: noteOff(action.key); break;
    case MidiAction::Kind::kSustainPedal: setSustainPedal(action.pedalDown); break;
    case MidiAction::Kind::kAllNotesOff: allNotesOff(); break;
    case MidiAction::Kind::kIgnored:
    case MidiAction::Kind::kController: break;
  }
}

namespace {

bool sameState(const ResonantLowpass& filter, float state1, float state2) {
  return std::memcmp(&filter.state1, &state1, sizeof state1) == 0 &&
         std::memcmp(&filter.state2, &state2, sizeof state2) == 0;
}

}  // namespace

// Runs a copy of the voice lowpass on zero input until it settles, then records the cycle it
// repeats, if that is short. Resume only; under the audio thread's floating-point mode.
void VoiceEngine::findRestCycle() {
  const DenormalGuard guard;
  constexpr int kSettleSteps = 200000;
  ResonantLowpass probe = voiceLowpass;
  for (int n = 0; n < kSettleSteps; ++n) probe.step(0.0f);
  const ResonantLowpass start = probe;
  restCycleLength = 0;
  restCyclePhase = -1;
  for (int n = 0; n < kMaxRestCycle; ++n) {
    restCycleState1[n] = probe.state1;
    restCycleState2[n] = probe.state2;
    probe.step(0.0f);
    if (sameState(probe, start.state1, start.state2)) {
      restCycleLength = n + 1;
      break;
    }
  }
  locateOnRestCycle();
}

void VoiceEngine::locateOnRestCycle() {
  restCyclePhase = -1;
  for (int i = 0; i < restCycleLength; ++i) {
    if (sameState(voiceLowpass, restCycleState1[i], restCycleState2[i])) {
      restCyclePhase = i;
      return;
    }
  }
}

bool VoiceEngine::atRest(float tolerance) const {
  if (keyNoise.playing() || pedalUpNoise.playing() || pedalDownNoise.playing()) return false;
  // At rest the strings' inputs are the sympathetic send (checked by the chain) and half the
  // shared lowpass output: both far below kRestInputLimit.
  constexpr float kRestInputLimit = 1e-7f;
  if (!voiceLowpass.settled(tolerance) || !(std::fabs(voiceLowpass.state1) < kRestInputLimit) ||
      !(std::fabs(voiceLowpass.state2) < kRestInputLimit))
    return false;
  // A closed string reopens only when what it writes reaches the gate threshold; with rest
  // inputs that cannot happen below this.
  constexpr float kWriteLimit = kStringGateThreshold - 3.0f * kRestInputLimit;
  for (int n = 0; n < voiceCount; ++n) {
    const int k = voiceKeys[n];
    if (keyReleased[k] || exciter[k].playing()) return false;
    if (!strings.restingAt(2 * n, kWriteLimit) || !strings.restingAt(2 * n + 1, kWriteLimit)) return false;
  }
  return true;
}

void VoiceEngine::buildVelocityMap(int dynamics) {
  for (int i = 0; i < kKeyCount; ++i) {
    if (dynamics <= 1) {
      velocityMap[i] = i;
      continue;
    }
    // x in double from the single-precision 1/127, so velocity 127 maps just below 127.
    const double x = static_cast<double>(i) * static_cast<double>(kInverse127);
    double power = 1.0;
    double square = x;
    for (int n = dynamics; n > 0; n >>= 1) {
      if (n & 1) power *= square;
      square *= square;
    }
    velocityMap[i] = static_cast<int>(std::floor(power * 127.0));
  }
}

void VoiceEngine::applyNoiseLevels(int woodLevel, int pedalLevel) {
  if (woodLevel >= 1 && woodLevel <= 5) woodGain = kWoodGains[woodLevel - 1];
  if (pedalLevel >= 1 && pedalLevel <= 5) pedalFactor = kPedalFactors[pedalLevel - 1];
}

// Three passes over the list per sample: the voice logic, exciters and the shared voice lowpass
// (serial, in list order) fill the strings' inputs; the bank renders every string at once; the
// voice sum adds the voices in list order. Each string's arithmetic and both serial orders are
// those of rendering the voices one after the other.
float VoiceEngine::renderVoices(float sympatheticSend) {
  float* input = strings.inputs();
  bool voiceEnded = false;
  bool excited = false;
  for (int n = 0; n < voiceCount; ++n) {
    const int k = voiceKeys[n];
    if (keyReleased[k]) {
      if (decayGain[k] > 0.0f) {
        decayGain[k] -= releaseStep;
        strings.setFeedbackAt(2 * n, decayGain[k]);
        strings.setFeedbackAt(2 * n + 1, decayGain[k]);
      } else if (voiceAmp[k] > 0.0f) {
        voiceAmp[k] -= fadeStep;
      } else {
        keySounding[k] = false;  // rendered once more in this sample, then off the list
        voiceEnded = true;
      }
    }
    const float e = exciter[k].render();
    input[2 * n] = e + sympatheticSend;
    float l;
    if (restCyclePhase >= 0 && e == 0.0f) {
      // On the rest cycle with zero input: the next state is the next entry.
      if (++restCyclePhase == restCycleLength) restCyclePhase = 0;
      l = restCycleState2[restCyclePhase];
    } else {
      if (restCyclePhase >= 0) {
        voiceLowpass.state1 = restCycleState1[restCyclePhase];
        voiceLowpass.state2 = restCycleState2[restCyclePhase];
        restCyclePhase = -1;
      }
      l = voiceLowpass.lowpass(e);
      excited = excited || e != 0.0f;
    }
    input[2 * n + 1] = e + kStringBInputShare * l;
  }
  if (restCyclePhase >= 0) {
    voiceLowpass.state1 = restCycleState1[restCyclePhase];
    voiceLowpass.state2 = restCycleState2[restCyclePhase];
  } else if (restCycleLength > 0 && !excited) {
    locateOnRestCycle();  // back on the cycle once the excitations have died away
  }
  strings.render();
  const float* output = strings.outputs();
  float sum = 0.0f;
  for (int n = 0; n < voiceCount; ++n)
    sum += (output[2 * n] + kStringBOutputShare * output[2 * n + 1]) * voiceAmp[voiceKeys[n]];
  if (voiceEnded) rebuildRenderList();
  voiceSum = sum;
  return sum;
}

}  // namespace kv30
