// One tuned string written out plainly, one sample at a time: the independent reference the
// string bank's every path is checked against. A feedback delay read `length` samples behind
// the write point with a four-point Hermite interpolator, a one-pole lowpass in the loop, a
// smoothed loop gain and a level gate that stops a string that has fallen silent.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/dsp.h"
#include "engine/string_bank_lanes.h"

namespace kv30::test {

// Four-point, third-order Hermite interpolation between y0 (f = 0) and y1 (f = 1).
inline float hermite(float ym1, float y0, float y1, float y2, float f) {
  const float c1 = 0.5f * (y1 - ym1);
  const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
  const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
  return ((c3 * f + c2) * f + c1) * f + y0;
}

struct StringResonator {
  float length = 1.0f;        // delay in samples, 1 <= length < bufferCells
  int writeIndex = 0;         // next cell written, 0 .. bufferCells - 1
  float readPosition = 0.0f;  // fractional read position, 0 <= readPosition < bufferCells
  int bufferCells = 0;        // cells owned; 0 until allocate
  std::unique_ptr<float[]> buffer;
  float loopState = 0.0f;       // loop lowpass state: the value fed back
  float damping = 0.0f;         // loop lowpass coefficient a
  float undamping = 0.0f;       // 1 - a
  float lastOutput = 0.0f;      // last interpolated read
  float feedbackTarget = 0.0f;  // loop gain set by the voice logic
  float feedback = 0.0f;        // loop gain in use; glides toward feedbackTarget
  float smoothPole = 0.99f;     // per sample, independent of the rate
  float smoothComplement = 1.0f - 0.99f;
  float gateRelease = 0.0f;   // per-sample factor: the envelope halves every 0.25 s
  float gateEnvelope = 0.0f;  // peak level of the written signal

  StringResonator() = default;
  StringResonator(const StringResonator&) = delete;
  StringResonator& operator=(const StringResonator&) = delete;

  // Set-up only: obtains `cells` zeroed cells (at least 4), replacing any previous buffer.
  // When memory runs out the string keeps its previous buffer and size.
  void allocate(int cells) {
    const int wanted = cells < 4 ? 4 : cells;
    buffer = std::make_unique<float[]>(static_cast<size_t>(wanted));
    bufferCells = wanted;
    writeIndex = 0;
    readPosition = 0.0f;
  }

  // Returns the string to its freshly built state for `sampleRate` Hz without touching the
  // buffer's memory: silent, gate closed, no feedback.
  void reset(float sampleRate) {
    lastOutput = 0.0f;
    loopState = 0.0f;
    damping = 0.0f;
    undamping = 0.0f;
    feedbackTarget = 0.0f;
    feedback = 0.0f;
    gateEnvelope = 0.0f;
    smoothPole = 0.99f;
    smoothComplement = 1.0f - 0.99f;
    gateRelease = static_cast<float>(std::pow(0.5, 1.0 / (static_cast<double>(sampleRate) * 0.25)));
  }

  // Lengths outside 1 .. bufferCells - 1 are limited to that range so the read never leaves
  // the buffer. A positive length clears every cell.
  void setLength(float newLength) {
    writeIndex = 0;
    const float longest = static_cast<float>(bufferCells - 1);
    float l = newLength;
    if (!(l >= 1.0f)) l = 1.0f;  // also catches NaN
    if (l > longest) l = longest;
    length = l;
    if (newLength > 0.0f && buffer) std::memset(buffer.get(), 0, sizeof(float) * static_cast<size_t>(bufferCells));
    loopState = 0.0f;
    damping = 0.0f;
    undamping = 1.0f;
    feedbackTarget = 0.0f;
  }

  void setDamping(float d) {
    damping = d;
    undamping = 1.0f - d;
  }

  void setFeedback(float gain) { feedbackTarget = gain; }

  bool gateOpen() const { return gateEnvelope >= kStringGateThreshold; }

  // One sample with input x; returns x plus a quarter of the delayed signal.
  float render(float x) {
    feedback = smoothComplement * feedbackTarget + smoothPole * feedback;
    const int w = writeIndex;
    buffer[w] = feedback * loopState + x;
    const float level = std::fabs(buffer[w]) + kDenormalOffset;
    if (level < gateEnvelope)
      gateEnvelope = gateEnvelope * gateRelease;
    else
      gateEnvelope = level;
    if (gateEnvelope < kStringGateThreshold) {
      buffer[w] = 0.0f;
      return 0.0f;
    }
    writeIndex = w + 1 == bufferCells ? 0 : w + 1;
    readPosition = static_cast<float>(writeIndex) - length;
    if (readPosition < 0.0f) readPosition += static_cast<float>(bufferCells);
    int i = static_cast<int>(readPosition);
    const float f = readPosition - static_cast<float>(i);
    // A position a hair below 0 rounds up to bufferCells after the wrap.
    if (i >= bufferCells) i -= bufferCells;
    const int im1 = i == 0 ? bufferCells - 1 : i - 1;
    const int i1 = i + 1 >= bufferCells ? i + 1 - bufferCells : i + 1;
    const int i2 = i + 2 >= bufferCells ? i + 2 - bufferCells : i + 2;
    const float h = hermite(buffer[im1], buffer[i], buffer[i1], buffer[i2], f);
    lastOutput = h;
    loopState = damping * loopState + undamping * h;
    return x + 0.25f * h;
  }
};

}  // namespace kv30::test
