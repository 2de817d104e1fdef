// WAV files of 32-bit float samples written by our own code, for builds without libsndfile
// (Windows). The file looks as libsndfile's WAV of unknown length does: a JUNK chunk kept free
// for RF64's ds64, an extensible fmt chunk (IEEE float), fact, then data. It is written under a
// temporary name beside the target (exclusive creation, never over an existing file), its
// header made exact once the last frame is in, flushed to the disk, and only then renamed to
// the target: a take that stops half-way leaves at most the temporary, never a wrong file.
// Past 4 GiB the header becomes RF64 in place (the JUNK chunk turns into ds64).
// One thread uses one WavWriter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv30::host {

inline constexpr std::size_t kWavHeaderBytes = 116;  // RIFF + JUNK + fmt + fact + data's chunk head

// The header of a float WAV file of `frames` frames: RIFF with exact sizes, or RF64 (sizes in
// ds64, 0xFFFFFFFF in the 32-bit fields) when the file would pass the RIFF size's 4 GiB.
std::array<unsigned char, kWavHeaderBytes> floatWavHeader(int sampleRate, int channels, std::uint64_t frames);

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();  // abandons the file unless finish() succeeded

  // Creates the temporary beside `path` for `channels` channels (1..8) at `sampleRate`
  // (1..768000 Hz). Empty string or the error (a folder that cannot be written, an existing
  // folder at `path`).
  std::string open(const std::string& path, int sampleRate, int channels);
  // Appends `frames` frames, one pointer per channel. Empty string or the error; after an error
  // the file can only be abandoned.
  std::string write(const float* const* channels, int frames);
  // Writes the exact header, flushes to the disk and renames the temporary to the target.
  // Empty string or the error (the temporary is then removed).
  std::string finish();
  // Closes and removes the temporary.
  void abandon();

  const std::string& temporaryPath() const { return temporaryPath_; }
  std::int64_t framesWritten() const { return framesWritten_; }

 private:
  std::string flushBuffer();
  std::string failure(const std::string& what, int error);

  std::string path_;
  std::string temporaryPath_;
  int descriptor_ = -1;
  int sampleRate_ = 0;
  int channels_ = 0;
  std::int64_t framesWritten_ = 0;
  std::string error_;                  // the first error met: every later call reports it
  std::vector<unsigned char> buffer_;  // interleaved samples on their way to the file
};

}  // namespace kv30::host
