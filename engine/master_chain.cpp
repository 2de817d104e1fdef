#include "engine/master_chain.h"

#include <cmath>
#include <complex>

namespace kv30 {

namespace {

void setupLowpass(ResonantLowpass& filter, LowpassSetting setting, float rateRatio) {
  filter = ResonantLowpass{};
  filter.setup(setting.k * rateRatio, setting.q);
}

// The same lowpass in Hz: the poles it has at 48 kHz, moved to the running rate by
// z = exp(s / rate) (the same frequencies and bandwidths in Hz), and the coefficient and feedback
// that give them. The step's matrix has trace T = 2g - g^2 + D and determinant D with g = 1 - f,
// and D = g (g + f feedback); its DC gain stays 1.
void setupLowpassInHz(ResonantLowpass& filter, LowpassSetting setting, float rateRatio) {
  filter = ResonantLowpass{};
  filter.setup(setting.k, setting.q);
  if (rateRatio == 1.0f) return;
  const double f = filter.coefficient;
  const double g = 1.0 - f;
  const double a11 = g + f * filter.feedback;
  const double det = g * a11;
  const double trace = a11 + g - f * f * filter.feedback;
  // Poles at 48 kHz, then at the running rate (rateRatio = 48 kHz / rate).
  const std::complex<double> root = std::sqrt(std::complex<double>(trace * trace - 4.0 * det));
  const std::complex<double> p1 = std::pow(0.5 * (trace + root), static_cast<double>(rateRatio));
  const std::complex<double> p2 = std::pow(0.5 * (trace - root), static_cast<double>(rateRatio));
  const double newTrace = (p1 + p2).real();
  const double newDet = (p1 * p2).real();
  const double newG = 1.0 - std::sqrt(1.0 - (newTrace - newDet));
  const double newF = 1.0 - newG;
  filter.coefficient = static_cast<float>(newF);
  filter.feedback = static_cast<float>((newDet / newG - newG) / newF);
}

}  // namespace

void MasterChain::setup(float sampleRate, float rateRatio, bool lowpassesInHz) {
  for (const ChainLowpass& stage : kChainLowpasses) {
    if (lowpassesInHz)
      setupLowpassInHz(this->*stage.filter, stage.setting, rateRatio);
    else
      setupLowpass(this->*stage.filter, stage.setting, rateRatio);
  }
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
