#include "engine/master_chain.h"

namespace kv30 {

namespace {

void setupLowpass(ResonantLowpass& filter, LowpassSetting setting, float rateRatio) {
  filter = ResonantLowpass{};
  filter.setup(setting.k * rateRatio, setting.q);
}

}  // namespace

void MasterChain::setup(float sampleRate, float rateRatio) {
  setupLowpass(keyNoiseLowpass, kKeyNoiseLowpass, rateRatio);
  setupLowpass(bodySplitLowpass, kBodySplitLowpass, rateRatio);
  setupLowpass(bodyLowpass, kBodyLowpass, rateRatio);
  setupLowpass(resonanceLowpass, kResonanceLowpass, rateRatio);
  setupLowpass(sendLowpass, kSendLowpass, rateRatio);
  setupLowpass(eqHighSplit, kEqHighSplit, rateRatio);
  setupLowpass(eqLowSplit, kEqLowSplit, rateRatio);
  sympatheticSend = 0.0f;
  limiterFollower = EnvelopeFollower{};
  limiterFollower.setup(sampleRate);
  volumeSmoother = GainSmoother{};
  bassSmoother = GainSmoother{};
  middleSmoother = GainSmoother{};
  trebleSmoother = GainSmoother{};
  tremolo.setup(sampleRate);
  reverb.allocate(sampleRate, rateRatio);
  for (int i = 0; i < kResonanceAllpassCount; ++i) {
    DelayLine& stage = resonanceAllpass[i];
    stage = DelayLine{};
    stage.allocate(delayCells(kResonanceAllpassSeconds[i], sampleRate));
    stage.setFeedback(kResonanceFeedbackUp);
    stage.setDamping(0.25f);  // not read by the allpass step
  }
}

void MasterChain::finishBlock(const float* m, int frames, int tremoloMode, const EngineValues& values, float* left,
                              float* right) {
  const EngineValues v = values;
  GainSmoother volume = volumeSmoother;
  ResonantLowpass high = eqHighSplit;
  ResonantLowpass low = eqLowSplit;
  GainSmoother bass = bassSmoother;
  GainSmoother middle = middleSmoother;
  GainSmoother treble = trebleSmoother;
  Tremolo stage = tremolo;
  for (int n = 0; n < frames; ++n) {
    const float s = m[n] * volume.step(v.volumeGain);
    const float e = equalise(s, high, low, bass, middle, treble, v);
    float l, r;
    stage.step(saturate(e), v.tremoloOn, v.tremoloDepth, tremoloMode, l, r);
    left[n] = l;
    right[n] = r;
  }
  volumeSmoother = volume;
  eqHighSplit = high;
  eqLowSplit = low;
  bassSmoother = bass;
  middleSmoother = middle;
  trebleSmoother = treble;
  tremolo = stage;
  reverb.runBlock(v.reverbLevel, v.widthMid, v.widthSide, left, right, frames);
}

}  // namespace kv30
