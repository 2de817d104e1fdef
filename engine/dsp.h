// The small signal records every path of the instrument is built from. Plain data with an
// inline per-sample step; all state and coefficients are 32-bit floats. Steps never check
// their arguments and never allocate; only DelayLine owns memory, obtained in allocate().
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace kv30 {

// Added to an input or a state where a step says so; keeps decaying states away from zero.
inline constexpr float kDenormalOffset = 1e-8f;

// Cutoff coefficients are clamped to this range.
inline constexpr float kMinLowpassCoefficient = 0.0001f;
inline constexpr float kMaxLowpassCoefficient = 0.9999f;

// Two-pole resonant lowpass (two integrators with resonance feedback).
struct ResonantLowpass {
  float coefficient = 0.0f;  // cutoff coefficient f, valid 0.0001 .. 0.9999 after setup
  float feedback = 0.0f;     // resonance feedback, q + q / (1 - f)
  float state1 = 0.0f;       // first integrator
  float state2 = 0.0f;       // second integrator: the lowpass output

  // k is the 48 kHz coefficient already multiplied by rateRatio. States are left alone.
  void setup(float k, float q) {
    float f = k;
    if (f < kMinLowpassCoefficient) f = kMinLowpassCoefficient;
    if (f > kMaxLowpassCoefficient) f = kMaxLowpassCoefficient;
    coefficient = f;
    feedback = q + q / (1.0f - f);
  }

  float lowpass(float x) {
    step(x);
    return state2;
  }

  float highpass(float x) {
    step(x);
    return x - state2;
  }

  // On its fixed point for a constant input, within `tolerance`: both integrators agree (a
  // resting filter holds its input plus 1e-8 in both).
  bool settled(float tolerance) const { return std::fabs(state1 - state2) < tolerance; }

  void step(float x) {
    const float t = (state1 - state2) * feedback;
    state1 = state1 + coefficient * ((x + kDenormalOffset - state1) + t);
    state2 = state2 + coefficient * (state1 - state2);
  }
};

// Circular buffer used as plain delay, lowpass-feedback comb and allpass stage.
struct DelayLine {
  int position = 0;  // cell read and written by the next step
  int capacity = 0;  // cells allocated
  int length = 0;    // active length; position wraps to 0 on reaching it
  std::unique_ptr<float[]> buffer;
  float feedback = 0.0f;
  float filterState = 0.0f;  // one-pole state of the comb step
  float damping = 0.0f;      // weight of filterState in the comb step
  float undamping = 0.0f;    // weight of the delayed sample in the comb step

  DelayLine() = default;
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;
  DelayLine(DelayLine&&) = default;
  DelayLine& operator=(DelayLine&&) = default;

  // Set-up only: never called on the audio path. When memory runs out the line keeps its
  // previous buffer and sizes.
  void allocate(int cells) {
    auto cellsObtained = std::make_unique<float[]>(static_cast<size_t>(cells > 0 ? cells : 1));  // zeroed
    buffer = std::move(cellsObtained);
    position = 0;
    capacity = cells;
    length = cells;
    damping = 0.0f;
    undamping = 1.0f;
    feedback = 0.0f;
  }

  // Set-up only. Without a buffer there are no cells: capacity and length become 0, so clear
  // and setLength stay harmless until the next allocate.
  void freeBuffer() {
    position = 0;
    buffer.reset();
    capacity = 0;
    length = 0;
  }

  void clear() {
    if (buffer && capacity > 0) std::memset(buffer.get(), 0, sizeof(float) * static_cast<size_t>(capacity));
  }

  // length = fraction x capacity, truncated and kept within 0 .. capacity; zeroes the last
  // `length` cells. position is unchanged. Never allocates.
  void setLength(float fraction) {
    length = static_cast<int>(fraction * static_cast<float>(capacity));
    if (length > capacity) length = capacity;
    if (length < 0) length = 0;
    if (length > 0 && buffer)
      std::memset(buffer.get() + (capacity - length), 0, sizeof(float) * static_cast<size_t>(length));
  }

  void setFeedback(float gain) { feedback = gain; }

  void setDamping(float d) {
    damping = d;
    undamping = 1.0f - d;
  }

  // On its fixed point for a constant input, within `tolerance`: every active cell holds the
  // same level and, for a comb (`withFilter`), so does the comb state. Silence check only: it
  // reads the whole active buffer.
  bool settled(float tolerance, bool withFilter) const {
    if (!buffer || capacity == 0) return true;
    const float level = buffer[0];
    if (withFilter && !(std::fabs(filterState - level) < tolerance)) return false;
    const int active = length < 1 ? 1 : (length > capacity ? capacity : length);
    for (int i = 1; i < active; ++i)
      if (!(std::fabs(buffer[i] - level) < tolerance)) return false;
    return true;
  }

  // Lowpass-feedback comb; with feedback 0, damping 0 and undamping 1 a plain delay.
  float combStep(float x);
  float allpassStep(float x);
};

inline float DelayLine::combStep(float x) {
  const float out = buffer[position];
  filterState = out * undamping + filterState * damping;
  buffer[position] = x + filterState * feedback;
  ++position;
  if (position >= length) position = 0;
  return out;
}

inline float DelayLine::allpassStep(float x) {
  const float b = buffer[position];
  buffer[position] = x + b * feedback;
  ++position;
  if (position >= length) position = 0;
  return b - x;
}

// One-pole smoother toward a target; the pole is fixed and does not follow the sample rate.
struct GainSmoother {
  float pole = 0.99f;
  float complement = 1.0f - 0.99f;  // 0.0099999905 in single precision
  float value = 0.0f;

  float step(float target) {
    value = complement * target + pole * value;
    return value;
  }

  // `frames` steps toward a target that does not change meanwhile; returns early once a step
  // leaves the value's bits as they were (every further step would too).
  void advance(float target, int frames) {
    for (int n = 0; n < frames; ++n) {
      const float before = value;
      const float after = step(target);
      if (std::memcmp(&before, &after, sizeof before) == 0) return;
    }
  }
};

// Peak follower: reaches 1 % of a step in 40 ms rising, 250 ms falling.
struct EnvelopeFollower {
  float envelope = 0.0f;
  float lastInput = 0.0f;
  float attackCoefficient = 0.0f;
  float releaseCoefficient = 0.0f;

  void setup(float sampleRate) {
    attackCoefficient = static_cast<float>(std::exp(std::log(0.01) / (0.040 * sampleRate)));
    releaseCoefficient = static_cast<float>(std::exp(std::log(0.01) / (0.25 * sampleRate)));
    envelope = 0.0f;
    lastInput = 0.0f;
  }

  // On its fixed point for a constant input, within `tolerance`.
  bool settled(float tolerance) const { return std::fabs(envelope - lastInput) < tolerance; }

  float step(float x) {
    const float a = std::fabs(x) + kDenormalOffset;
    lastInput = a;
    const float c = a > envelope ? attackCoefficient : releaseCoefficient;
    envelope = a + (envelope - a) * c;
    return envelope;
  }
};

// One-pole lowpass with its pole at 10 Hz.
struct OnePoleLowpass {
  float inputGain = 0.0f;  // 1 - p
  float negPole = 0.0f;    // -p
  float state = 0.0f;
  float pole = 0.0f;  // p

  void setup(float sampleRate) {
    const float p = static_cast<float>(std::exp(-62.831856 / static_cast<double>(sampleRate)));
    pole = p;
    inputGain = 1.0f - p;
    negPole = -p;
    state = 0.0f;
  }

  float step(float x) {
    const float y = inputGain * x - negPole * state;
    state = y + kDenormalOffset;
    return y;
  }
};

// Triangle between -0.5 and +0.5: 0 at phase 0, +0.5 at 0.25, -0.5 at 0.75.
struct TriangleLfo {
  float phase = 0.0f;  // 0 .. 1
  float inverseSampleRate = 0.0f;
  float increment = 0.0f;  // phase advance per sample

  void setup(float sampleRate) {
    inverseSampleRate = 1.0f / sampleRate;
    phase = 0.0f;
  }

  void setRate(float hz) { increment = inverseSampleRate * hz; }

  float step() {
    phase += increment;
    if (phase > 1.0f) phase -= 1.0f;
    const float t = 2.0f * phase;
    if (t <= 0.5f) return t;
    if (t <= 1.5f) return 1.0f - t;
    return t - 2.0f;
  }
};

}  // namespace kv30
