// The master chain after the voice sum: key-strike noise, body filter, limiter, pedal noises,
// sympathetic resonance network and send, volume, three-band equaliser, saturator, tremolo and
// reverb. One mono signal up to the saturator; the tremolo makes left and right. Every stage
// advances once per sample. setup runs at resume (no block running); everything else on the
// audio thread.
//
// Adding a stage:
//   - a lowpass (or a split used as high-pass): a member, a LowpassSetting, a row in
//     kChainLowpasses (set-up and the rest check come from that row), and its line in
//     stepToSend or finishBlock;
//   - a gain smoother: a member, a row in kChainSmoothers (reset, the rest of the clocks while
//     the silence gate is closed), and its line in finishBlock;
//   - anything else (a delay line, the tremolo, the reverb): a member, its set-up in setup,
//     its rest check in settled, and its line in stepToSend or finishBlock.
// A stage before the sympathetic send goes into stepToSend (run per sample: the voices need
// the send in the next sample); a stage after it goes into finishBlock, which runs over up to
// 256 samples with its state in locals (the compiler keeps it in registers instead of
// reloading the records every sample). Measured (callgrind, 48 kHz): this second pass saves
// 501 instructions per sample against running the whole chain sample by sample.
#pragma once

#include "engine/dsp.h"
#include "engine/engine_values.h"
#include "engine/reverb.h"
#include "engine/tremolo.h"

namespace kv30 {

inline constexpr int kResonanceAllpassCount = 4;
inline constexpr float kResonanceAllpassSeconds[kResonanceAllpassCount] = {0.0123f, 0.0176f, 0.0223f, 0.0317f};
inline constexpr float kResonanceFeedbackUp = 0.64f;    // sustain pedal up
inline constexpr float kResonanceFeedbackDown = 0.89f;  // sustain pedal down

// Lowpass set-up pairs: k at 48 kHz (multiplied by rateRatio) and resonance q.
struct LowpassSetting {
  float k;
  float q;
};
inline constexpr LowpassSetting kKeyNoiseLowpass = {0.14f, 0.8f};
inline constexpr LowpassSetting kBodySplitLowpass = {0.02f, 0.1f};
inline constexpr LowpassSetting kBodyLowpass = {0.64f, 0.7f};
inline constexpr LowpassSetting kResonanceLowpass = {0.22f, 0.4f};
inline constexpr LowpassSetting kSendLowpass = {0.25f, 0.0f};
inline constexpr LowpassSetting kEqHighSplit = {0.42f, 0.7f};
inline constexpr LowpassSetting kEqLowSplit = {0.019f, 0.7f};

inline constexpr float kLimiterDetectorGain = 0.15f;  // the follower sees 0.15 x signal
inline constexpr float kLimiterOffset = 0.01f;        // gain = 1 / (envelope + 0.01), at most 1

// Odd soft curve: 0 at 0, exactly 1 at 3, grows like x / 9 for large x; no hard clip.
inline float saturate(float e) {
  const float e2 = e * e;
  return e * (e2 + 27.0f) / (9.0f * e2 + 27.0f);
}

// 1 / (envelope + 0.01), never above 1: exactly 1 while the envelope stays at or below 0.99.
// The division runs only where the gain is below 1 (a divisor up to 1 gives a quotient of at
// least 1, which the limit makes exactly 1), so a quiet signal costs one addition: 2
// instructions and a division (on the serial send path) fewer per sample (callgrind).
inline float limiterGain(float envelope) {
  const float divisor = envelope + kLimiterOffset;
  if (divisor <= 1.0f) return 1.0f;
  return 1.0f / divisor;
}

// The noise samples of this sample, rendered by the voice engine's players.
struct NoiseInputs {
  float keyNoise = 0.0f;    // key-strike noise, before woodGain
  float pedalNoise = 0.0f;  // pedal-up plus pedal-down noise, no gain
};

struct MasterChain {
  ResonantLowpass keyNoiseLowpass;
  ResonantLowpass bodySplitLowpass;  // used as high-pass split
  ResonantLowpass bodyLowpass;
  EnvelopeFollower limiterFollower;
  DelayLine resonanceAllpass[kResonanceAllpassCount];
  ResonantLowpass resonanceLowpass;
  ResonantLowpass sendLowpass;
  float sympatheticSend = 0.0f;  // fed to the voices in the next sample
  GainSmoother volumeSmoother;
  ResonantLowpass eqHighSplit;  // bass plus middle
  ResonantLowpass eqLowSplit;   // bass
  GainSmoother bassSmoother;
  GainSmoother middleSmoother;
  GainSmoother trebleSmoother;
  Tremolo tremolo;
  Reverb reverb;

  // Resume: every record anew with zero state and the coefficients for `sampleRate`;
  // rateRatio = 48000 / sampleRate. Allocates the delay buffers. lowpassesInHz: the lowpasses
  // keep the responses they have at 48 kHz in Hz at every rate (Refined); otherwise their
  // coefficients scale with the rate ratio (Classic's sound).
  void setup(float sampleRate, float rateRatio, bool lowpassesInHz = false);

  // Sustain pedal: the four resonance stages' feedback (0.64 up, 0.89 down).
  void setResonanceFeedback(float feedback) {
    for (DelayLine& stage : resonanceAllpass) stage.setFeedback(feedback);
  }

  // Bass is the low split, middle the part between the splits, treble the rest; both splits
  // take s, so with all three gains at 1 the bands add up to s again.
  float equaliserStep(float s, const EngineValues& values) {
    return equalise(s, eqHighSplit, eqLowSplit, bassSmoother, middleSmoother, trebleSmoother, values);
  }
  static float equalise(float s, ResonantLowpass& high, ResonantLowpass& low, GainSmoother& bass, GainSmoother& middle,
                        GainSmoother& treble, const EngineValues& values) {
    const float d = high.lowpass(s);
    const float g = low.lowpass(s);
    const float gb = bass.step(values.bassGain);
    const float gm = middle.step(values.middleGain);
    const float gt = treble.step(values.trebleGain);
    return gb * g + gm * (d - g) + gt * (s - d);
  }

  // Every filter, follower and delay line on its fixed point for a constant input, within
  // `tolerance`, and the sympathetic send below it; the reverb only while it runs (a stopped
  // reverb does not advance). The smoothers and the tremolo are not looked at: stepClocks keeps
  // them exact.
  bool settled(float tolerance, const EngineValues& values) const;

  // `frames` silent samples of the parts whose state does not depend on the signal: the volume,
  // band and reverb level smoothers and the tremolo's LFO and smoothers, advanced exactly as
  // step advances them, so that a chain woken after a silence continues on the same beat. A
  // smoother stops being stepped once it sits on its exact fixed point (each further step
  // would give the same bits): 37 instructions fewer per gated sample (callgrind, defaults).
  void stepClocks(const EngineValues& values, int tremoloMode, int frames);

  // Stages up to the sympathetic send for one sample: returns m, the signal after the resonance
  // network, and leaves the send that the voices take in the next sample.
  float stepToSend(float voiceSum, NoiseInputs noise, float woodGain, const EngineValues& values) {
    // Key-strike noise and body filter.
    const float x = voiceSum + keyNoiseLowpass.lowpass(noise.keyNoise * woodGain);
    const float hp = bodySplitLowpass.highpass(x);
    const float y = hp + bodyLowpass.lowpass(hp);
    // Limiter: acts only once the envelope of 0.15 |y| rises above 0.99.
    const float gain = limiterGain(limiterFollower.step(kLimiterDetectorGain * y));
    const float h = gain * y + noise.pedalNoise;
    // Sympathetic resonance network, always added; Model Resonances scales its dry input.
    float u = noise.pedalNoise + values.resonanceInput * h;
    for (DelayLine& stage : resonanceAllpass) u = stage.allpassStep(u);
    const float m = h + resonanceLowpass.lowpass(u);
    sympatheticSend = sendLowpass.lowpass(m) * values.resonanceSend;
    return m;
  }

  // The stages after the send (volume, equaliser, saturator, tremolo, reverb), which feed
  // nothing back: run over a block of m values once its sends are computed, each stage's state
  // held in locals for the block. Writes `frames` samples of both outputs.
  void finishBlock(const float* m, int frames, int tremoloMode, const EngineValues& values, float* left, float* right);

  // One sample from the voice sum to the two outputs (tests and benchmarks).
  void step(float voiceSum, NoiseInputs noise, float woodGain, int tremoloMode, const EngineValues& values, float& left,
            float& right) {
    const float m = stepToSend(voiceSum, noise, woodGain, values);
    finishBlock(&m, 1, tremoloMode, values, &left, &right);
  }
};

// Every lowpass stage of the chain with its setting: setup and settled read this list.
struct ChainLowpass {
  ResonantLowpass MasterChain::*filter;
  LowpassSetting setting;
};
inline constexpr ChainLowpass kChainLowpasses[] = {
    {&MasterChain::keyNoiseLowpass, kKeyNoiseLowpass}, {&MasterChain::bodySplitLowpass, kBodySplitLowpass},
    {&MasterChain::bodyLowpass, kBodyLowpass},         {&MasterChain::resonanceLowpass, kResonanceLowpass},
    {&MasterChain::sendLowpass, kSendLowpass},         {&MasterChain::eqHighSplit, kEqHighSplit},
    {&MasterChain::eqLowSplit, kEqLowSplit},
};

// Every gain smoother of the chain and the engine value it follows: setup and stepClocks read
// this list.
struct ChainSmoother {
  GainSmoother MasterChain::*smoother;
  float EngineValues::*target;
};
inline constexpr ChainSmoother kChainSmoothers[] = {
    {&MasterChain::volumeSmoother, &EngineValues::volumeGain},
    {&MasterChain::bassSmoother, &EngineValues::bassGain},
    {&MasterChain::middleSmoother, &EngineValues::middleGain},
    {&MasterChain::trebleSmoother, &EngineValues::trebleGain},
};

// Per block while the silence gate is closed. The clocks are independent of each other, so each
// may run its frames on its own.
inline void MasterChain::stepClocks(const EngineValues& values, int tremoloMode, int frames) {
  for (const ChainSmoother& clock : kChainSmoothers) (this->*clock.smoother).advance(values.*clock.target, frames);
  if (values.reverbLevel > 0.0f) reverb.levelSmoother.advance(values.reverbLevel, frames);
  if (values.tremoloOn <= 0.0f) return;  // a switched-off tremolo does not advance
  float left = 0.0f, right = 0.0f;
  for (int n = 0; n < frames; ++n) tremolo.step(0.0f, values.tremoloOn, values.tremoloDepth, tremoloMode, left, right);
}

}  // namespace kv30
