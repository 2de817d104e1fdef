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

namespace {

constexpr int kRunFrames = 256;  // frames each stage runs over before the next stage starts

// Calls step(cell, n) for frames 0..frames-1 of a run, `cell` being the cell the line's
// per-sample step would read and write for frame n: in contiguous stretches between wraps, so
// the inner loop has no wrap test. Leaves the position where the per-sample steps leave it (a
// position at or past the active length steps once and wraps, as there).
template <class Step>
void forEachCell(DelayLine& line, int frames, Step step) {
  float* cells = line.buffer.get();
  int position = line.position;
  for (int n = 0; n < frames;) {
    int stretch = line.length - position;
    if (stretch < 1) stretch = 1;
    if (stretch > frames - n) stretch = frames - n;
    float* cell = cells + position;
    for (int i = 0; i < stretch; ++i) step(cell[i], n + i);
    n += stretch;
    position += stretch;
    if (position >= line.length) position = 0;
  }
  line.position = position;
}

// combStep over a run: in[n] goes in, emit(n, delayed) takes each delayed cell (it may
// overwrite in[n]).
template <class Emit>
void combRun(DelayLine& line, const float* in, int frames, Emit emit) {
  float state = line.filterState;
  const float feedback = line.feedback, damping = line.damping, undamping = line.undamping;
  forEachCell(line, frames, [&](float& cell, int n) {
    const float delayed = cell;
    state = delayed * undamping + state * damping;
    cell = in[n] + state * feedback;
    emit(n, delayed);
  });
  line.filterState = state;
}

// allpassStep over a run, in place.
void allpassRun(DelayLine& line, float* signal, int frames) {
  const float feedback = line.feedback;
  forEachCell(line, frames, [&](float& cell, int n) {
    const float delayed = cell;
    cell = signal[n] + delayed * feedback;
    signal[n] = delayed - signal[n];
  });
}

}  // namespace

// Stage after stage over runs of up to kRunFrames: each stage's output depends only on its
// own input and state, so this gives the bits of stepping the whole stage chain per sample.
// Measured (callgrind, 48 kHz, defaults): 67 instructions per sample fewer than that chain
// stepped per sample with its state in locals and the eight combs four lanes at a time.
void Reverb::runBlock(float level, float widthMid, float widthSide, float* left, float* right, int frames) {
  if (level <= 0.0f) return;
  float signal[kRunFrames];
  float combSum[kRunFrames];
  float delayedRight[kRunFrames];
  for (int first = 0; first < frames; first += kRunFrames) {
    const int count = frames - first < kRunFrames ? frames - first : kRunFrames;
    float* l = left + first;
    float* r = right + first;
    ResonantLowpass split = inputSplit;
    for (int n = 0; n < count; ++n) signal[n] = split.highpass(l[n] + r[n]) * 0.5f;
    inputSplit = split;
    combRun(preDelay, signal, count, [&](int n, float delayed) { signal[n] = delayed; });
    for (int n = 0; n < count; ++n) combSum[n] = 0.0f;
    for (DelayLine& comb : combs) combRun(comb, signal, count, [&](int n, float delayed) { combSum[n] += delayed; });
    for (DelayLine& allpass : allpasses) allpassRun(allpass, combSum, count);
    ResonantLowpass tone = toneLowpass;
    for (int n = 0; n < count; ++n) combSum[n] = tone.lowpass(combSum[n]);
    toneLowpass = tone;
    combRun(rightDelay, combSum, count, [&](int n, float delayed) { delayedRight[n] = delayed; });
    GainSmoother smoother = levelSmoother;
    for (int n = 0; n < count; ++n) {
      const float g = smoother.step(level);
      const float l2 = l[n] + g * combSum[n];
      const float r2 = r[n] + g * delayedRight[n];
      const float mid = (l2 + r2) * widthMid;
      const float side = (r2 - l2) * widthSide;
      l[n] = mid - side;
      r[n] = mid + side;
    }
    levelSmoother = smoother;
  }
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
