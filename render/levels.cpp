#include "render/levels.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace kv30::render {

namespace {

constexpr int kChunkFrames = 1024;  // frames handed to libebur128 per call

}  // namespace

LevelMeter::LevelMeter(int channels, int sampleRate)
    : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), EBUR128_MODE_I)),
      channels_(channels),
      interleaved_(static_cast<std::size_t>(kChunkFrames * channels)) {}

LevelMeter::~LevelMeter() {
  if (state_ != nullptr) ebur128_destroy(&state_);
}

void LevelMeter::add(const float* const* channels, int frames, float gain) {
  // Peak and clip count in locals, one channel at a time, so the loops vectorise; the frames go
  // to libebur128 interleaved in runs of kChunkFrames.
  float peak = peak_;
  std::int64_t clipped = clipped_;
  for (int done = 0; done < frames;) {
    const int count = std::min(kChunkFrames, frames - done);
    for (int c = 0; c < channels_; ++c) {
      const float* in = channels[c] + done;
      float* out = interleaved_.data() + c;
      for (int i = 0; i < count; ++i) {
        const float sample = in[i] * gain;
        const float level = std::fabs(sample);
        clipped += level > 1.0f ? 1 : 0;
        peak = level > peak ? level : peak;
        out[i * channels_] = std::isfinite(sample) ? sample : 0.0f;
      }
    }
    if (state_ != nullptr) ebur128_add_frames_float(state_, interleaved_.data(), static_cast<std::size_t>(count));
    done += count;
  }
  peak_ = peak;
  clipped_ = clipped;
}

double LevelMeter::integratedLufs() const {
  double loudness = -HUGE_VAL;
  if (state_ == nullptr || ebur128_loudness_global(state_, &loudness) != EBUR128_SUCCESS) return -HUGE_VAL;
  return std::isfinite(loudness) ? loudness : -HUGE_VAL;
}

double toDecibels(double level) { return level > 0.0 ? 20.0 * std::log10(level) : -HUGE_VAL; }

float gainForPeak(float peak, double targetDb) {
  if (!(peak > 0.0f)) return 1.0f;
  return static_cast<float>(std::pow(10.0, targetDb / 20.0) / peak);
}

float gainForLoudness(double integratedLufs, double targetLufs) {
  if (!std::isfinite(integratedLufs)) return 1.0f;
  return static_cast<float>(std::pow(10.0, (targetLufs - integratedLufs) / 20.0));
}

}  // namespace kv30::render
