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

// combStep over a run (the pre-delay and the right delay): in[n] goes in, out[n] receives the
// delayed cell (out may be in).
void combRun(DelayLine& line, const float* in, float* out, int frames) {
  float state = line.filterState;
  const float feedback = line.feedback, damping = line.damping, undamping = line.undamping;
  forEachCell(line, frames, [&](float& cell, int n) {
    const float delayed = cell;
    state = delayed * undamping + state * damping;
    cell = in[n] + state * feedback;
    out[n] = delayed;
  });
  line.filterState = state;
}

// The eight combs side by side over a run, their delayed cells summed in comb order into
// sum[n]. Between two wraps of any comb every comb reads and writes consecutive cells, so the
// inner loop has no wrap test and the eight one-pole states advance together (eight
// independent chains instead of one comb's chain after another).
void combsRun(DelayLine* combs, const float* in, float* sum, int frames) {
  float* cells[kReverbCombCount];
  int position[kReverbCombCount];
  float state[kReverbCombCount], feedback[kReverbCombCount], damping[kReverbCombCount], undamping[kReverbCombCount];
  for (int i = 0; i < kReverbCombCount; ++i) {
    cells[i] = combs[i].buffer.get();
    position[i] = combs[i].position;
    state[i] = combs[i].filterState;
    feedback[i] = combs[i].feedback;
    damping[i] = combs[i].damping;
    undamping[i] = combs[i].undamping;
  }
  for (int n = 0; n < frames;) {
    int stretch = frames - n;
    for (int i = 0; i < kReverbCombCount; ++i) {
      int toWrap = combs[i].length - position[i];  // a position at or past the length steps once
      if (toWrap < 1) toWrap = 1;
      if (toWrap < stretch) stretch = toWrap;
    }
    for (int k = 0; k < stretch; ++k) {
      const float x = in[n + k];
      float total = 0.0f;
      for (int i = 0; i < kReverbCombCount; ++i) {
        float& cell = cells[i][position[i] + k];
        const float delayed = cell;
        state[i] = delayed * undamping[i] + state[i] * damping[i];
        cell = x + state[i] * feedback[i];
        total += delayed;
      }
      sum[n + k] = total;
    }
    n += stretch;
    for (int i = 0; i < kReverbCombCount; ++i) {
      position[i] += stretch;
      if (position[i] >= combs[i].length) position[i] = 0;
    }
  }
  for (int i = 0; i < kReverbCombCount; ++i) {
    combs[i].position = position[i];
    combs[i].filterState = state[i];
  }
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
// Measured (callgrind, 48 kHz, defaults): 187 instructions per sample, 103 fewer than that
// chain stepped per sample with its state in locals and the eight combs four lanes at a time,
// and no slower in CPU time (the combs' eight state chains still advance side by side).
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
    combRun(preDelay, signal, signal, count);
    combsRun(combs, signal, combSum, count);
    for (DelayLine& allpass : allpasses) allpassRun(allpass, combSum, count);
    ResonantLowpass tone = toneLowpass;
    for (int n = 0; n < count; ++n) combSum[n] = tone.lowpass(combSum[n]);
    toneLowpass = tone;
    combRun(rightDelay, combSum, delayedRight, count);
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
