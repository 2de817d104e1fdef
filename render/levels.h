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
  void add(const float* const* channels, int frames, float gain = 1.0f);

  float peak() const { return peak_; }                      // largest absolute sample, 1.0 = 0 dBFS
  std::int64_t clippedSamples() const { return clipped_; }  // samples beyond +-1.0
  double integratedLufs() const;                            // -inf for silence or too short a render

 private:
  ebur128_state* state_ = nullptr;
  int channels_;
  std::vector<float> interleaved_;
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
