#include "engine/reverb.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv30 {

void Reverb::allocate(float sampleRate, float rateRatio) {
  inputSplit = ResonantLowpass{};
  inputSplit.setup(kReverbInputSplitK * rateRatio, kReverbInputSplitQ);
  toneLowpass = ResonantLowpass{};
  toneLowpass.setup(kReverbToneK * rateRatio, kReverbToneQ);
  for (int i = 0; i < kReverbCombCount; ++i) {
    combs[i] = DelayLine{};
    combs[i].allocate(2 * delayCells(kReverbCombSeconds[i], sampleRate));
  }
  for (int i = 0; i < kReverbAllpassCount; ++i) {
    allpasses[i] = DelayLine{};
    allpasses[i].allocate(delayCells(kReverbAllpassSeconds[i], sampleRate));
  }
  preDelay = DelayLine{};
  preDelay.allocate(delayCells(kReverbPreDelaySeconds, sampleRate));
  rightDelay = DelayLine{};
  rightDelay.allocate(delayCells(kReverbRightDelaySeconds, sampleRate));
  levelSmoother = GainSmoother{};
  lastRoomSize = -1.0f;
}

// Reverb Level exactly 0: the combs and allpasses lose their tails (whole capacity); the
// pre-delay and right delay keep their contents.
static_assert(kReverbCombCount == 8 && kReverbAllpassCount == 4, "runBlock names every comb and allpass");

// The eight combs of one block. Each sample every comb reads its cell, steps its one-pole
// state and writes its cell exactly as combStepOf does; the outputs are summed in comb order
// from 0. With SSE2 the state arithmetic of combs 0..3 and 4..7 runs in two vectors of four
// lanes (multiplies and adds in the scalar order, no fused multiply-add), so every lane gives
// the bits of the scalar step; elsewhere the scalar cursors run one after another.
namespace {

#if defined(__SSE2__)
class CombLanes {
 public:
  explicit CombLanes(DelayLine* combs) {
    alignas(16) float feedback[kReverbCombCount];
    alignas(16) float damping[kReverbCombCount];
    alignas(16) float undamping[kReverbCombCount];
    alignas(16) float state[kReverbCombCount];
    for (int i = 0; i < kReverbCombCount; ++i) {
      cells_[i] = combs[i].buffer.get();
      position_[i] = combs[i].position;
      length_[i] = combs[i].length;
      feedback[i] = combs[i].feedback;
      damping[i] = combs[i].damping;
      undamping[i] = combs[i].undamping;
      state[i] = combs[i].filterState;
    }
    feedbackLow_ = _mm_load_ps(feedback);
    feedbackHigh_ = _mm_load_ps(feedback + 4);
    dampingLow_ = _mm_load_ps(damping);
    dampingHigh_ = _mm_load_ps(damping + 4);
    undampingLow_ = _mm_load_ps(undamping);
    undampingHigh_ = _mm_load_ps(undamping + 4);
    stateLow_ = _mm_load_ps(state);
    stateHigh_ = _mm_load_ps(state + 4);
  }

  // Sum of the eight comb outputs for input `x`.
  float step(float x) {
    alignas(16) float out[kReverbCombCount];
    alignas(16) float written[kReverbCombCount];
    for (int i = 0; i < kReverbCombCount; ++i) out[i] = cells_[i][position_[i]];
    const __m128 outLow = _mm_load_ps(out);
    const __m128 outHigh = _mm_load_ps(out + 4);
    stateLow_ = _mm_add_ps(_mm_mul_ps(outLow, undampingLow_), _mm_mul_ps(stateLow_, dampingLow_));
    stateHigh_ = _mm_add_ps(_mm_mul_ps(outHigh, undampingHigh_), _mm_mul_ps(stateHigh_, dampingHigh_));
    const __m128 input = _mm_set1_ps(x);
    _mm_store_ps(written, _mm_add_ps(input, _mm_mul_ps(stateLow_, feedbackLow_)));
    _mm_store_ps(written + 4, _mm_add_ps(input, _mm_mul_ps(stateHigh_, feedbackHigh_)));
    for (int i = 0; i < kReverbCombCount; ++i) {
      cells_[i][position_[i]] = written[i];
      ++position_[i];
      if (position_[i] >= length_[i]) position_[i] = 0;
    }
    float sum = 0.0f;
    for (int i = 0; i < kReverbCombCount; ++i) sum += out[i];
    return sum;
  }

  void storeTo(DelayLine* combs) const {
    alignas(16) float state[kReverbCombCount];
    _mm_store_ps(state, stateLow_);
    _mm_store_ps(state + 4, stateHigh_);
    for (int i = 0; i < kReverbCombCount; ++i) {
      combs[i].position = position_[i];
      combs[i].filterState = state[i];
    }
  }

 private:
  float* cells_[kReverbCombCount];
  int position_[kReverbCombCount];
  int length_[kReverbCombCount];
  __m128 feedbackLow_, feedbackHigh_, dampingLow_, dampingHigh_, undampingLow_, undampingHigh_;
  __m128 stateLow_, stateHigh_;
};
#else
class CombLanes {
 public:
  explicit CombLanes(DelayLine* combs)
      : c0_(combs[0]),
        c1_(combs[1]),
        c2_(combs[2]),
        c3_(combs[3]),
        c4_(combs[4]),
        c5_(combs[5]),
        c6_(combs[6]),
        c7_(combs[7]) {}

  // Sum of the eight comb outputs for input `x`.
  float step(float x) {
    float c = 0.0f;
    c += c0_.combStep(x);
    c += c1_.combStep(x);
    c += c2_.combStep(x);
    c += c3_.combStep(x);
    c += c4_.combStep(x);
    c += c5_.combStep(x);
    c += c6_.combStep(x);
    c += c7_.combStep(x);
    return c;
  }

  void storeTo(DelayLine* combs) const {
    c0_.storeTo(combs[0]);
    c1_.storeTo(combs[1]);
    c2_.storeTo(combs[2]);
    c3_.storeTo(combs[3]);
    c4_.storeTo(combs[4]);
    c5_.storeTo(combs[5]);
    c6_.storeTo(combs[6]);
    c7_.storeTo(combs[7]);
  }

 private:
  DelayCursor c0_, c1_, c2_, c3_, c4_, c5_, c6_, c7_;
};
#endif

}  // namespace

// Every record's state is copied into locals for the block and written back after it.
void Reverb::runBlock(float level, float widthMid, float widthSide, float* left, float* right, int frames) {
  if (level <= 0.0f) return;
  ResonantLowpass split = inputSplit;
  ResonantLowpass tone = toneLowpass;
  GainSmoother smoother = levelSmoother;
  DelayCursor pre(preDelay);
  CombLanes combLanes(combs);
  DelayCursor a0(allpasses[0]), a1(allpasses[1]), a2(allpasses[2]), a3(allpasses[3]);
  DelayCursor rightLine(rightDelay);
  for (int n = 0; n < frames; ++n) {
    const float l = left[n];
    const float r = right[n];
    const float x = split.highpass(l + r) * 0.5f;
    const float q = pre.combStep(x);
    const float c = combLanes.step(q);
    const float a = a3.allpassStep(a2.allpassStep(a1.allpassStep(a0.allpassStep(c))));
    const float t = tone.lowpass(a);
    const float rt = rightLine.combStep(t);
    const float g = smoother.step(level);
    const float l2 = l + g * t;
    const float r2 = r + g * rt;
    const float mid = (l2 + r2) * widthMid;
    const float side = (r2 - l2) * widthSide;
    left[n] = mid - side;
    right[n] = mid + side;
  }
  inputSplit = split;
  toneLowpass = tone;
  levelSmoother = smoother;
  pre.storeTo(preDelay);
  combLanes.storeTo(combs);
  a0.storeTo(allpasses[0]);
  a1.storeTo(allpasses[1]);
  a2.storeTo(allpasses[2]);
  a3.storeTo(allpasses[3]);
  rightLine.storeTo(rightDelay);
}

void Reverb::clearTails() {
  for (DelayLine& comb : combs) comb.clear();
  for (DelayLine& allpass : allpasses) allpass.clear();
}

// Resizes only on a change, so repeated automation of one value does not cut the tail.
void Reverb::setRoomSize(float roomSize) {
  if (roomSize == lastRoomSize) return;
  for (DelayLine& comb : combs) comb.setLength(roomSize);
  preDelay.setLength(roomSize);
  lastRoomSize = roomSize;
}

void Reverb::setDecay(float reverbDecay) {
  for (DelayLine& comb : combs) comb.setFeedback(reverbDecay);
  for (DelayLine& allpass : allpasses) allpass.setFeedback(reverbDecay * kReverbAllpassFeedbackShare);
}

void Reverb::setTone(float reverbTone) {
  for (DelayLine& comb : combs) comb.setDamping(reverbTone);
}

// `spread` is the Reverb Stereo Spread value itself (0..1), not the width.
void Reverb::setSpread(float spread) { rightDelay.setLength(spread); }

}  // namespace kv30
