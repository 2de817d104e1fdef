#include "engine/reverb.h"

#include "engine/lanes.h"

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
static_assert(kReverbAllpassCount == 4, "runBlock names every allpass");

// The eight combs of one block. Each sample every comb reads its cell, steps its one-pole
// state and writes its cell exactly as combStepOf does; the outputs are summed in comb order
// from 0. The state arithmetic runs over the lane operations (engine/lanes.h): two groups of
// four lanes with SSE2, eight single lanes elsewhere, the same bits either way.
namespace {

template <class V>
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
    for (int g = 0; g < kGroups; ++g) {
      feedback_[g] = V::load(feedback + g * V::kWidth);
      damping_[g] = V::load(damping + g * V::kWidth);
      undamping_[g] = V::load(undamping + g * V::kWidth);
      state_[g] = V::load(state + g * V::kWidth);
    }
  }

  // Sum of the eight comb outputs for input `x`.
  float step(float x) {
    alignas(16) float out[kReverbCombCount];
    alignas(16) float written[kReverbCombCount];
    for (int i = 0; i < kReverbCombCount; ++i) out[i] = cells_[i][position_[i]];
    const typename V::F input = V::set1(x);
    for (int g = 0; g < kGroups; ++g) {
      state_[g] = V::add(V::mul(V::load(out + g * V::kWidth), undamping_[g]), V::mul(state_[g], damping_[g]));
      V::store(written + g * V::kWidth, V::add(input, V::mul(state_[g], feedback_[g])));
    }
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
    for (int g = 0; g < kGroups; ++g) V::store(state + g * V::kWidth, state_[g]);
    for (int i = 0; i < kReverbCombCount; ++i) {
      combs[i].position = position_[i];
      combs[i].filterState = state[i];
    }
  }

 private:
  static constexpr int kGroups = kReverbCombCount / V::kWidth;
  static_assert(kReverbCombCount % V::kWidth == 0, "whole groups of lanes");
  float* cells_[kReverbCombCount];
  int position_[kReverbCombCount];
  int length_[kReverbCombCount];
  typename V::F feedback_[kGroups], damping_[kGroups], undamping_[kGroups], state_[kGroups];
};

#if KV30_LANES_SSE2
using ReverbCombs = CombLanes<SseLanes>;
#else
using ReverbCombs = CombLanes<ScalarLanes>;
#endif

}  // namespace

// Every record's state is copied into locals for the block and written back after it.
void Reverb::runBlock(float level, float widthMid, float widthSide, float* left, float* right, int frames) {
  if (level <= 0.0f) return;
  ResonantLowpass split = inputSplit;
  ResonantLowpass tone = toneLowpass;
  GainSmoother smoother = levelSmoother;
  DelayCursor pre(preDelay);
  ReverbCombs combLanes(combs);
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
