#include "render/levels.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv30::render {

namespace {

constexpr int kChunkFrames = 1024;  // frames handed to libebur128 per call

}  // namespace

LevelMeter::LevelMeter(int channels, int sampleRate)
    : state_(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), EBUR128_MODE_I)),
      channels_(channels),
      keptSilenceFrames_(sampleRate),
      interleaved_(static_cast<std::size_t>(kChunkFrames * channels)),
      silence_(static_cast<std::size_t>(kChunkFrames * channels), 0.0f) {}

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
    if (state_ != nullptr) measure(interleaved_.data(), count);
    done += count;
  }
  peak_ = peak;
  clipped_ = clipped;
}

// A chunk is shorter than a second, so only a chunk of silence alone can hold frames back;
// one with sound in it goes whole after the held frames (zeros like its own first ones).
void LevelMeter::measure(const float* frames, int count) {
  const std::size_t width = static_cast<std::size_t>(channels_);
  const auto silentFrame = [&](int i) {
    std::uint32_t bits = 0;
    for (std::size_t c = 0; c < width; ++c) {
      std::uint32_t sample;
      std::memcpy(&sample, frames + static_cast<std::size_t>(i) * width + c, sizeof sample);
      bits |= sample;
    }
    return bits == 0;
  };
  int lastSound = count - 1;
  while (lastSound >= 0 && silentFrame(lastSound)) --lastSound;
  if (lastSound >= 0) {
    for (; heldFrames_ > 0; heldFrames_ -= std::min<std::int64_t>(heldFrames_, kChunkFrames))
      handOver(silence_.data(), static_cast<int>(std::min<std::int64_t>(heldFrames_, kChunkFrames)));
    handOver(frames, count);
    silentRun_ = count - 1 - lastSound;
    return;
  }
  const auto kept = static_cast<int>(std::clamp<std::int64_t>(keptSilenceFrames_ - silentRun_, 0, count));
  handOver(frames, kept);
  heldFrames_ += count - kept;
  silentRun_ += count;
}

void LevelMeter::handOver(const float* frames, int count) {
  if (count > 0) ebur128_add_frames_float(state_, frames, static_cast<std::size_t>(count));
}

double LevelMeter::integratedLufs() const {
  double loudness = -HUGE_VAL;
  if (state_ == nullptr || ebur128_loudness_global(state_, &loudness) != EBUR128_SUCCESS) return -HUGE_VAL;
  return std::isfinite(loudness) ? loudness : -HUGE_VAL;
}

double toDecibels(double level) { return level > 0.0 ? 20.0 * std::log10(level) : -HUGE_VAL; }

float gainForPeak(float peak, double targetDb) {
  if (!(peak > 0.0f)) return 1.0f;
  // Peak 0.5 and target -20 dB give 0.1 / 0.5 = 0.2.
  return static_cast<float>(std::pow(10.0, targetDb / 20.0) / peak);
}

float gainForLoudness(double integratedLufs, double targetLufs) {
  // Silence arrives as -inf, which would otherwise give an infinite gain.
  if (!std::isfinite(integratedLufs)) return 1.0f;
  return static_cast<float>(std::pow(10.0, (targetLufs - integratedLufs) / 20.0));
}

}  // namespace kv30::render
