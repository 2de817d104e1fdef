// Levels of a render as the summary reports them: sample peak, integrated loudness (EBU R128
// through libebur128) and the samples that a fixed-point format must clip. One thread per meter.
#pragma once

#include <ebur128.h>

#include <cstdint>
#include <vector>

namespace kv30::render {

class LevelMeter {
 public:
  LevelMeter(int channels, int sampleRate);
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  // Measures `frames` frames, one pointer per channel, as they will be written after `gain`.
  // Silence (frames of +0 samples only) past its first second is held back from libebur128 and
  // handed over only once sound follows: a 400 ms block that starts a second into silence is
  // far below both loudness gates (its K-weighted energy is what is left of the filters'
  // ringing), so the measured loudness is the same, bit for bit, and a render's silent end
  // (the engine writes exact zeros once everything rests) is never filtered.
  void add(const float* const* channels, int frames, float gain = 1.0f);

  float peak() const { return peak_; }                      // largest absolute sample, 1.0 = 0 dBFS
  std::int64_t clippedSamples() const { return clipped_; }  // samples beyond +-1.0
  double integratedLufs() const;                            // -inf for silence or too short a render

 private:
  // Hands interleaved frames to libebur128, holding back silence as add() says.
  void measure(const float* frames, int count);
  void handOver(const float* frames, int count);

  ebur128_state* state_ = nullptr;
  int channels_;
  int keptSilenceFrames_;  // one second
  std::vector<float> interleaved_;
  std::vector<float> silence_;   // one chunk of zeros
  std::int64_t silentRun_ = 0;   // frames of the present run of silence
  std::int64_t heldFrames_ = 0;  // of them held back
  float peak_ = 0.0f;
  std::int64_t clipped_ = 0;
};

// 20 log10(level); -inf for 0.
double toDecibels(double level);

// The factor that brings a render to a peak of `targetDb` dBFS or an integrated loudness of
// `targetLufs`; 1 for a silent render (nothing to scale).
float gainForPeak(float peak, double targetDb);
float gainForLoudness(double integratedLufs, double targetLufs);

}  // namespace kv30::render
