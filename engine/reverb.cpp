#include "engine/reverb.h"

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

// Every record's state is copied into locals for the block and written back after it.
void Reverb::runBlock(float level, float widthMid, float widthSide, float* left, float* right, int frames) {
  if (level <= 0.0f) return;
  ResonantLowpass split = inputSplit;
  ResonantLowpass tone = toneLowpass;
  GainSmoother smoother = levelSmoother;
  DelayCursor pre(preDelay);
  DelayCursor c0(combs[0]), c1(combs[1]), c2(combs[2]), c3(combs[3]), c4(combs[4]), c5(combs[5]), c6(combs[6]),
      c7(combs[7]);
  DelayCursor a0(allpasses[0]), a1(allpasses[1]), a2(allpasses[2]), a3(allpasses[3]);
  DelayCursor rightLine(rightDelay);
  for (int n = 0; n < frames; ++n) {
    const float l = left[n];
    const float r = right[n];
    const float x = split.highpass(l + r) * 0.5f;
    const float q = pre.combStep(x);
    float c = 0.0f;  // the eight combs summed in order, from 0
    c += c0.combStep(q);
    c += c1.combStep(q);
    c += c2.combStep(q);
    c += c3.combStep(q);
    c += c4.combStep(q);
    c += c5.combStep(q);
    c += c6.combStep(q);
    c += c7.combStep(q);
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
  c0.storeTo(combs[0]);
  c1.storeTo(combs[1]);
  c2.storeTo(combs[2]);
  c3.storeTo(combs[3]);
  c4.storeTo(combs[4]);
  c5.storeTo(combs[5]);
  c6.storeTo(combs[6]);
  c7.storeTo(combs[7]);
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
  for (DelayLine& allpass : allpasses) allpass.setDamping(reverbTone);
}

// `spread` is the Reverb Stereo Spread value itself (0..1), not the width.
void Reverb::setSpread(float spread) { rightDelay.setLength(spread); }

}  // namespace kv30
