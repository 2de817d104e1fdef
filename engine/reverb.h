// Stage 13 of the master chain: the high-passed sum of left and right goes through a
// pre-delay into eight parallel lowpass-feedback combs and four serial allpasses, is lowpassed
// and returned to the left directly and to the right through a short delay; a mid/side width
// matrix finishes the stage. Buffers are obtained only in allocate (resume); every parameter
// action below changes values, lengths within capacity or clears, and never allocates.
#pragma once

#include "engine/dsp.h"

namespace kv30 {

inline constexpr int kReverbCombCount = 8;
inline constexpr int kReverbAllpassCount = 4;
// Nominal comb times in seconds; each comb's capacity is twice the nominal time, so room size
// 0.1 .. 1 runs it between 0.2 and 2 times that time.
inline constexpr float kReverbCombSeconds[kReverbCombCount] = {0.0225f, 0.0287f, 0.0334f, 0.0371f,
                                                               0.0411f, 0.0446f, 0.0495f, 0.0512f};
inline constexpr float kReverbAllpassSeconds[kReverbAllpassCount] = {0.0115f, 0.0093f, 0.0087f, 0.0063f};
inline constexpr float kReverbPreDelaySeconds = 0.05f;
inline constexpr float kReverbRightDelaySeconds = 0.016f;
inline constexpr float kReverbAllpassFeedbackShare = 0.8f;  // allpass feedback = 0.8 x comb feedback
inline constexpr float kReverbInputSplitK = 0.12f;          // 48 kHz coefficients
inline constexpr float kReverbInputSplitQ = 0.1f;
inline constexpr float kReverbToneK = 0.72f;
inline constexpr float kReverbToneQ = 0.1f;

// Cells for `seconds` at `sampleRate`: the product of the single-precision constant and the
// rate, truncated toward zero.
inline int delayCells(float seconds, float sampleRate) {
  return static_cast<int>(static_cast<double>(seconds) * static_cast<double>(sampleRate));
}

struct Reverb {
  ResonantLowpass inputSplit;  // used as high-pass split (input minus lowpass)
  DelayLine preDelay;          // plain delay, 5 .. 50 ms with room size
  DelayLine combs[kReverbCombCount];
  DelayLine allpasses[kReverbAllpassCount];
  ResonantLowpass toneLowpass;
  DelayLine rightDelay;  // plain delay of the right return, 0 .. 16 ms with stereo spread
  GainSmoother levelSmoother;
  float lastRoomSize = -1.0f;  // -1 after allocate, so the next room size always resizes

  // Resume, no block running: rebuilds every record with zeroed buffers and zero state.
  void allocate(float sampleRate, float rateRatio);

  // The actions of the reverb parameters (engine/parameters.h); audio thread (or resume).
  void clearTails();
  void setRoomSize(float roomSize);
  void setDecay(float reverbDecay);
  void setTone(float reverbTone);
  void setSpread(float spread);

  // Every filter and delay line on its fixed point for a constant input, within `tolerance`.
  bool settled(float tolerance) const {
    if (!inputSplit.settled(tolerance) || !toneLowpass.settled(tolerance)) return false;
    if (!preDelay.settled(tolerance, true) || !rightDelay.settled(tolerance, true)) return false;
    for (const DelayLine& comb : combs)
      if (!comb.settled(tolerance, true)) return false;
    for (const DelayLine& allpass : allpasses)
      if (!allpass.settled(tolerance, false)) return false;
    return true;
  }

  // A block of `frames` samples, in place. While `level` <= 0 nothing advances and left/right
  // pass unchanged. Audio thread.
  void runBlock(float level, float widthMid, float widthSide, float* left, float* right, int frames);

  // One sample (tests and benchmarks; the engine runs whole blocks).
  void step(float level, float widthMid, float widthSide, float& left, float& right) {
    runBlock(level, widthMid, widthSide, &left, &right, 1);
  }
};

}  // namespace kv30
