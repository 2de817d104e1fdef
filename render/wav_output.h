// Stereo WAV output through libsndfile. The samples go to a temporary file in the target's
// folder, which is renamed to the target only by finish(): an interrupted or failed render
// never leaves a partial output file behind.
#pragma once

#include <cstdint>
#include <string>

struct sf_private_tag;  // libsndfile's SNDFILE

namespace kv30::render {

enum class SampleFormat { Float32, Pcm24, Pcm16 };

// "float32", "pcm24", "pcm16"; false for anything else.
bool parseSampleFormat(const std::string& text, SampleFormat& format);

// Converts to 16-bit samples with TPDF dither: two uniform values of one LSB each, summed,
// added before rounding; the result is clamped and NaN gives 0. Deterministic for a seed.
class TpdfDither {
 public:
  explicit TpdfDither(std::uint32_t seed = 0x4B563330u) : state_(seed) {}
  std::int16_t toPcm16(float sample);

 private:
  float uniform();  // -0.5 .. 0.5
  std::uint32_t state_;
};

// Plain rounding to 24 bits (no dither), clamped, NaN as 0; in the upper 24 bits of an int.
std::int32_t toPcm24(float sample);

class WavOutput {
 public:
  WavOutput() = default;
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;
  ~WavOutput();  // removes the temporary file unless finish() succeeded

  // Creates the temporary file beside `path`. Returns an empty string or the error.
  std::string open(const std::string& path, int sampleRate, SampleFormat format);
  // Appends `frames` stereo frames. Returns an empty string or the error.
  std::string write(const float* left, const float* right, int frames);
  // Closes the file and renames it to the target. Returns an empty string or the error.
  std::string finish();
  // Closes and removes the temporary file.
  void abandon();

  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  sf_private_tag* file_ = nullptr;
  std::string path_;
  std::string temporaryPath_;
  SampleFormat format_ = SampleFormat::Float32;
  TpdfDither dither_;
};

}  // namespace kv30::render
