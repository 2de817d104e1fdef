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
