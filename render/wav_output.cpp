/*
 * Converts stereo float audio to the chosen sample format and writes it as a WAV file that appears
 * under its real name only once complete. open() creates a temporary file beside the target,
 * write() interleaves and converts the samples chunk by chunk, and finish() closes that file and
 * renames it. abandon() is the shared cleanup: open(), the error paths of finish() and the
 * destructor run it. A null file_ means nothing is open; an empty temporaryPath_ means nothing is
 * left to delete.
 */
#include "render/wav_output.h"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace kv30::render {

namespace {

constexpr int kChunkFrames = 1024;  // frames converted per libsndfile call

int libsndfileFormat(SampleFormat format) {
  switch (format) {
    case SampleFormat::Float32: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case SampleFormat::Pcm24: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    case SampleFormat::Pcm16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  }
  return 0;
}

// "dir/name.wav" -> "dir/.name.wav.<pid>.part": hidden, in the same folder so rename is atomic.
std::string temporaryPathFor(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // Without a slash the dot goes at the very front: "a.wav" becomes ".a.wav.<pid>.part".
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string temporary = path;
  temporary.insert(nameStart, 1, '.');
  temporary += '.';
  temporary += std::to_string(getpid());
  temporary += ".part";
  return temporary;
}

}  // namespace

// On false, `format` keeps its previous value.
bool parseSampleFormat(const std::string& text, SampleFormat& format) {
  if (text == "float32") format = SampleFormat::Float32;
  else if (text == "pcm24") format = SampleFormat::Pcm24;
  else if (text == "pcm16") format = SampleFormat::Pcm16;
  else return false;
  return true;
}

float TpdfDither::uniform() {
  state_ = state_ * 1664525u + 1013904223u;
  // The top 24 bits fit a float exactly, so the result runs from -0.5 up to just below 0.5.
  return static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f) - 0.5f;
}

std::int16_t TpdfDither::toPcm16(float sample) {
  // Drawn before the NaN test, so each sample advances the generator by two steps whatever its
  // value.
  const float noise = uniform() + uniform();  // triangular, -1 .. 1 LSB
  if (std::isnan(sample)) return 0;
  const float scaled = std::nearbyint(sample * 32767.0f + noise);
  // Clamping follows the dither because noise can push a full-scale sample past the range: 32767 +
  // 0.8 rounds to 32768.
  if (scaled < -32768.0f) return -32768;
  if (scaled > 32767.0f) return 32767;
  return static_cast<std::int16_t>(scaled);
}

std::int32_t toPcm24(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::nearbyint(sample * 8388607.0f);
  std::int32_t value = 0;
  if (scaled < -8388608.0f) value = -8388608;
  else if (scaled > 8388607.0f) value = 8388607;
  else value = static_cast<std::int32_t>(scaled);
  // libsndfile takes 24-bit samples from the top of an int: 1.0 gives 8388607, stored as
  // 0x7FFFFF00. The shift is done unsigned because value may be negative.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 8);
}

WavOutput::~WavOutput() { abandon(); }

std::string WavOutput::open(const std::string& path, int sampleRate, SampleFormat format) {
  abandon();
  path_ = path;
  format_ = format;
  temporaryPath_ = temporaryPathFor(path);
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  info.format = libsndfileFormat(format);
  file_ = sf_open(temporaryPath_.c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) {
    // With no handle to ask, sf_strerror(nullptr) reports why the open failed.
    const std::string reason = sf_strerror(nullptr);
    temporaryPath_.clear();
    return "cannot write into the folder of '" + path + "': " + reason;
  }
  return {};
}

std::string WavOutput::write(const float* left, const float* right, int frames) {
  if (file_ == nullptr) return "output file is not open";
  float floats[2 * kChunkFrames];
  std::int32_t ints[2 * kChunkFrames];
  short shorts[2 * kChunkFrames];
  for (int done = 0; done < frames;) {
    // 2500 frames go out as 1024, 1024 and 452.
    const int count = std::min(kChunkFrames, frames - done);
    sf_count_t written = 0;
    for (int i = 0; i < count; ++i) {
      const float l = left[done + i];
      const float r = right[done + i];
      switch (format_) {
        case SampleFormat::Float32: floats[2 * i] = l; floats[2 * i + 1] = r; break;
        case SampleFormat::Pcm24: ints[2 * i] = toPcm24(l); ints[2 * i + 1] = toPcm24(r); break;
        case SampleFormat::Pcm16:
          shorts[2 * i] = dither_.toPcm16(l);
          shorts[2 * i + 1] = dither_.toPcm16(r);
          break;
      }
    }
    switch (format_) {
      case SampleFormat::Float32: written = sf_writef_float(file_, floats, count); break;
      case SampleFormat::Pcm24: written = sf_writef_int(file_, ints, count); break;
      case SampleFormat::Pcm16: written = sf_writef_short(file_, shorts, count); break;
    }
    if (written != count) return std::string("cannot write the output: ") + sf_strerror(file_);
    done += count;
  }
  return {};
}

std::string WavOutput::finish() {
  if (file_ == nullptr) return "output file is not open";
  sf_write_sync(file_);
  const int closed = sf_close(file_);
  // Cleared before any abandon() below, which would otherwise close the handle a second time.
  file_ = nullptr;
  if (closed != 0) {
    abandon();
    return "cannot complete the output file";
  }
  if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    abandon();
    return "cannot move the finished output to '" + path_ + "'";
  }
  // The temporary name no longer exists, so a later abandon() has nothing to remove.
  temporaryPath_.clear();
  return {};
}

void WavOutput::abandon() {
  if (file_ != nullptr) {
    sf_close(file_);
    file_ = nullptr;
  }
  if (!temporaryPath_.empty()) {
    std::remove(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
}

}  // namespace kv30::render
