// The tremolo, after the saturator: turns the mono signal into left and right. Mono mode is an
// amplitude tremolo on a triangle LFO; stereo mode pans with the LFO's sign, rounded by a
// 10 Hz one-pole. The LFO runs freely in Hz. Audio thread only, except setup (resume).
#pragma once

#include "engine/dsp.h"

namespace kv30 {

inline constexpr int kTremoloModeMono = 1;
inline constexpr int kTremoloModeStereo = 2;  // any other option value acts as mono

struct Tremolo {
  TriangleLfo lfo;
  GainSmoother depthSmoother;  // toward Tremolo Depth, 0..1
  OnePoleLowpass panSmoother;  // 10 Hz; advances only in stereo mode

  // Resume: phase 0, smoothers at 0. The LFO rate comes later from Tremolo Speed.
  void setup(float sampleRate) {
    lfo = TriangleLfo{};
    lfo.setup(sampleRate);
    depthSmoother = GainSmoother{};
    panSmoother = OnePoleLowpass{};
    panSmoother.setup(sampleRate);
  }

  void setRate(float hz) { lfo.setRate(hz); }

  // While `on` <= 0 nothing advances and both outputs equal `in`.
  void step(float in, float on, float depth, int mode, float& left, float& right) {
    if (on <= 0.0f) {
      left = in;
      right = in;
      return;
    }
    const float j = depthSmoother.step(depth);
    const float t = lfo.step();
    if (mode != kTremoloModeStereo) {
      const float gain = j * (t + 0.5f) + (1.0f - j);
      left = in * gain;
      right = left;
      return;
    }
    const float square = t > 0.0f ? 1.0f : 0.0f;
    const float p = panSmoother.step(square);
    left = in * (1.0f - j + j * p);
    right = in * (1.0f - j + j * (1.0f - p));
  }
};

}  // namespace kv30
