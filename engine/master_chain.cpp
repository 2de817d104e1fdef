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
  }
}

}  // namespace kv30
