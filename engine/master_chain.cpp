#include "engine/master_chain.h"

#include <cmath>

namespace kv30 {

namespace {

void setupLowpass(ResonantLowpass& filter, LowpassSetting setting, float rateRatio) {
  filter = ResonantLowpass{};
  filter.setup(setting.k * rateRatio, setting.q);
}

}  // namespace

void MasterChain::setup(float sampleRate, float rateRatio) {
  for (const ChainLowpass& stage : kChainLowpasses) setupLowpass(this->*stage.filter, stage.setting, rateRatio);
  sympatheticSend = 0.0f;
  limiterFollower = EnvelopeFollower{};
  limiterFollower.setup(sampleRate);
  for (const ChainSmoother& clock : kChainSmoothers) this->*clock.smoother = GainSmoother{};
  tremolo.setup(sampleRate);
  reverb.allocate(sampleRate, rateRatio);
  for (int i = 0; i < kResonanceAllpassCount; ++i) {
    DelayLine& stage = resonanceAllpass[i];
    stage = DelayLine{};
    stage.allocate(delayCells(kResonanceAllpassSeconds[i], sampleRate));
    stage.setFeedback(kResonanceFeedbackUp);
  }
}

bool MasterChain::settled(float tolerance, const EngineValues& values) const {
  for (const ChainLowpass& stage : kChainLowpasses)
    if (!(this->*stage.filter).settled(tolerance)) return false;
  if (!limiterFollower.settled(tolerance) || !(std::fabs(sympatheticSend) < tolerance)) return false;
  for (const DelayLine& stage : resonanceAllpass)
    if (!stage.settled(tolerance, false)) return false;
  return values.reverbLevel <= 0.0f || reverb.settled(tolerance);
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
