/*
 * Writes interleaved 32-bit float WAV data through a memory buffer into a temporary file that
 * takes the target name only at the end. open() creates the temporary and puts a provisional
 * header in the buffer, write() appends frames and spills the buffer when it is full, and finish()
 * writes the rest, replaces the header, syncs, closes and renames. The descriptor, the temporary's
 * name and the first error are shared by these steps: a stored error stops further writing and
 * keeps finish() from renaming. The two platform branches give the rest one set of file calls.
 */
#include "host/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kv30::host {

namespace {

static_assert(std::endian::native == std::endian::little, "samples are copied to the file as they lie in memory");

constexpr int kBytesPerSample = 4;             // 32-bit float
constexpr std::size_t kBufferBytes = 1 << 20;  // one system call per MiB
constexpr std::uint64_t kRiffSizeLimit = 0xFFFFFFFFull;
// Bounds the retries in open() when randomly chosen names are already taken.
constexpr int kTemporaryAttempts = 100;

// Offsets in the header.
constexpr std::size_t kRiffSize = 4, kJunk = 12, kFmt = 48, kFact = 96, kData = 108;

void put16(unsigned char* at, unsigned value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}
void put32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
void put64(unsigned char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
void putTag(unsigned char* at, const char (&tag)[5]) { std::memcpy(at, tag, 4); }

// Saturates instead of wrapping, so a size past 32 bits becomes 0xFFFFFFFF, the value RF64 expects
// there.
std::uint32_t clamp32(std::uint64_t value) {
  return value > kRiffSizeLimit ? static_cast<std::uint32_t>(kRiffSizeLimit) : static_cast<std::uint32_t>(value);
}

// The speakers of the usual layouts (mono: front centre; stereo: front left and right); none
// named for others.
std::uint32_t channelMask(int channels) { return channels == 1 ? 0x4u : channels == 2 ? 0x3u : 0u; }

#ifdef _WIN32
// _O_EXCL makes a taken name fail with EEXIST, which open() answers with another name. Without
// _O_BINARY, each 0x0A byte among the samples would be written as two bytes.
int openExclusive(const std::filesystem::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
// _write returns an int, so one call is capped at 1 GiB to keep the count positive; writeAll()
// loops over what remains.
long long writeSome(int descriptor, const unsigned char* bytes, std::size_t count) {
  return _write(descriptor, bytes, static_cast<unsigned>(count > (1u << 30) ? (1u << 30) : count));
}
bool seekToStart(int descriptor) { return _lseeki64(descriptor, 0, SEEK_SET) == 0; }
bool flushToDisk(int descriptor) { return _commit(descriptor) == 0; }
int closeFile(int descriptor) { return _close(descriptor); }
#else
int openExclusive(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}
long long writeSome(int descriptor, const unsigned char* bytes, std::size_t count) {
  return ::write(descriptor, bytes, count);
}
bool seekToStart(int descriptor) { return ::lseek(descriptor, 0, SEEK_SET) == 0; }
bool flushToDisk(int descriptor) { return ::fsync(descriptor) == 0; }
int closeFile(int descriptor) { return ::close(descriptor); }
#endif

// Writes all of `bytes`; 0 or the errno of the failure.
int writeAll(int descriptor, const unsigned char* bytes, std::size_t count) {
  // A call may write only part of the bytes, so the loop advances by what was taken and repeats a
  // call interrupted by a signal. A result of 0 is reported as ENOSPC, since retrying it could
  // loop forever.
  while (count > 0) {
    const long long written = writeSome(descriptor, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

std::array<unsigned char, kWavHeaderBytes> floatWavHeader(int sampleRate, int channels, std::uint64_t frames) {
  std::array<unsigned char, kWavHeaderBytes> header{};
  unsigned char* h = header.data();
  const unsigned blockAlign = static_cast<unsigned>(channels * kBytesPerSample);
  const std::uint64_t dataBytes = frames * blockAlign;
  // The RIFF size leaves out its own tag and size field, hence the 8. In stereo, 536870898 frames
  // give 108 + 4294967184 = 4294967292, still RIFF; one frame more gives 4294967300 and RF64.
  const std::uint64_t riffSize = kWavHeaderBytes - 8 + dataBytes;
  const bool rf64 = riffSize > kRiffSizeLimit;
  putTag(h, rf64 ? "RF64" : "RIFF");
  put32(h + kRiffSize, clamp32(riffSize));  // 0xFFFFFFFF in RF64
  putTag(h + 8, "WAVE");
  // JUNK, or ds64: the RIFF size, the data size, the frames, and an empty table of other sizes.
  putTag(h + kJunk, rf64 ? "ds64" : "JUNK");
  // Three 64-bit sizes and a 32-bit table length make 28 bytes. In the RIFF form they stay zero,
  // so both forms have the same length and the samples never move.
  put32(h + kJunk + 4, 28);
  if (rf64) {
    put64(h + kJunk + 8, riffSize);
    put64(h + kJunk + 16, dataBytes);
    put64(h + kJunk + 24, frames);
  }
  // fmt: WAVE_FORMAT_EXTENSIBLE with the IEEE float sub-format.
  putTag(h + kFmt, "fmt ");
  put32(h + kFmt + 4, 40);
  put16(h + kFmt + 8, 0xFFFE);
  put16(h + kFmt + 10, static_cast<unsigned>(channels));
  put32(h + kFmt + 12, static_cast<std::uint32_t>(sampleRate));
  put32(h + kFmt + 16, static_cast<std::uint32_t>(sampleRate) * blockAlign);
  put16(h + kFmt + 20, blockAlign);
  put16(h + kFmt + 22, 8 * kBytesPerSample);
  // The bytes of the fmt chunk that follow this field: 40 - 18 = 22.
  put16(h + kFmt + 24, 22);
  put16(h + kFmt + 26, 8 * kBytesPerSample);
  put32(h + kFmt + 28, channelMask(channels));
  static constexpr unsigned char kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(h + kFmt + 32, kFloatSubFormat, sizeof kFloatSubFormat);
  putTag(h + kFact, "fact");
  put32(h + kFact + 4, 4);
  put32(h + kFact + 8, rf64 ? static_cast<std::uint32_t>(kRiffSizeLimit) : clamp32(frames));
  putTag(h + kData, "data");
  // The cast loses nothing in the RIFF form, because dataBytes is smaller than riffSize, which
  // fits in 32 bits there.
  put32(h + kData + 4, rf64 ? static_cast<std::uint32_t>(kRiffSizeLimit) : static_cast<std::uint32_t>(dataBytes));
  return header;
}

WavWriter::~WavWriter() { abandon(); }

// Keeps the first error and returns it even when a later step fails differently.
std::string WavWriter::failure(const std::string& what, int error) {
  if (error_.empty()) error_ = "cannot " + what + " '" + path_ + "': " + std::strerror(error);
  return error_;
}

std::string WavWriter::open(const std::string& path, int sampleRate, int channels) {
  // Reusing the writer discards an unfinished take before any state is reset.
  abandon();
  path_ = path;
  error_.clear();
  framesWritten_ = 0;
  if (channels < 1 || channels > 8) return error_ = "a WAV take has 1..8 channels, not " + std::to_string(channels);
  if (sampleRate < 1 || sampleRate > 768000)
    return error_ = "a WAV take's rate is 1..768000 Hz, not " + std::to_string(sampleRate);
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code ignored;
  if (fs::is_directory(target, ignored)) return error_ = "'" + path + "' is a folder";
  sampleRate_ = sampleRate;
  channels_ = channels;
  // ".NAME.XXXXXX.part" beside the target: the same file system, so the rename is atomic.
  std::random_device seed;
  std::mt19937 random(seed());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string stem = target.filename().string();
  // Only EEXIST leads to another try; any other error would meet the next name too and ends open()
  // at once.
  for (int attempt = 0; attempt < kTemporaryAttempts && descriptor_ < 0; ++attempt) {
    char letters[7] = {};
    for (int i = 0; i < 6; ++i) letters[i] = kLetters[random() % (sizeof kLetters - 1)];
    std::string name(1, '.');
    name.append(stem).append(1, '.').append(letters).append(".part");
    const fs::path temporary = target.parent_path() / name;
    descriptor_ = openExclusive(temporary);
    if (descriptor_ >= 0)
      temporaryPath_ = temporary.string();
    else if (errno != EEXIST)
      return failure("write a temporary beside", errno);
  }
  if (descriptor_ < 0) return failure("write a temporary beside", EEXIST);
  buffer_.reserve(kBufferBytes);
  // This zero-frame header holds the first 116 bytes, so samples start after it; finish()
  // overwrites it in place.
  const auto header = floatWavHeader(sampleRate_, channels_, 0);
  buffer_.assign(header.begin(), header.end());
  return {};
}

// The buffer is emptied only after a complete write; clear() keeps its capacity for the next
// samples.
std::string WavWriter::flushBuffer() {
  if (const int error = writeAll(descriptor_, buffer_.data(), buffer_.size()); error != 0)
    return failure("write", error);
  buffer_.clear();
  return {};
}

// Two stereo frames are stored as L0 R0 L1 R1. Each of the channels_ pointers must offer `frames`
// floats.
std::string WavWriter::write(const float* const* channels, int frames) {
  if (descriptor_ < 0) return error_.empty() ? "no WAV file is open" : error_;
  if (!error_.empty()) return error_;
  for (int frame = 0; frame < frames; ++frame) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + static_cast<std::size_t>(channels_) * kBytesPerSample);
    for (int channel = 0; channel < channels_; ++channel)
      std::memcpy(&buffer_[at + static_cast<std::size_t>(channel) * kBytesPerSample], &channels[channel][frame],
                  kBytesPerSample);
    // Checked after each whole frame, so a flush may slightly exceed 1 MiB: in stereo the first
    // comes at 116 + 131058 * 8 = 1048580 bytes.
    if (buffer_.size() >= kBufferBytes)
      if (std::string failed = flushBuffer(); !failed.empty()) return failed;
  }
  framesWritten_ += frames;
  return {};
}

std::string WavWriter::finish() {
  if (descriptor_ < 0) return error_.empty() ? "no WAV file is open" : error_;
  // The remaining samples must go out before the seek, while the file position is still at the end
  // of the data.
  std::string failed = error_.empty() ? flushBuffer() : error_;
  if (failed.empty()) {
    const auto header = floatWavHeader(sampleRate_, channels_, static_cast<std::uint64_t>(framesWritten_));
    if (!seekToStart(descriptor_))
      failed = failure("seek in", errno);
    else if (const int error = writeAll(descriptor_, header.data(), header.size()); error != 0)
      failed = failure("write", error);
    else if (!flushToDisk(descriptor_))
      failed = failure("flush", errno);
  }
  // Closed after a failure too, so the descriptor is not leaked, and before the rename, because
  // Windows generally refuses to rename an open file.
  const int closed = closeFile(descriptor_);
  descriptor_ = -1;
  if (failed.empty() && closed != 0) failed = failure("close", errno);
  std::error_code renameError;
  // Replaces a file already at the target, and runs only when every earlier step succeeded.
  if (failed.empty()) std::filesystem::rename(temporaryPath_, path_, renameError);
  if (failed.empty() && renameError)
    failed = error_ = "cannot rename '" + temporaryPath_ + "' to '" + path_ + "': " + renameError.message();
  if (!failed.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporaryPath_, ignored);
  }
  // With the name cleared and the descriptor at -1, a later abandon() or the destructor finds
  // nothing to close or remove.
  temporaryPath_.clear();
  buffer_.clear();
  return failed;
}

// May be called repeatedly or with nothing open. error_ is left alone, so later calls still report
// it.
void WavWriter::abandon() {
  if (descriptor_ >= 0) closeFile(descriptor_);
  descriptor_ = -1;
  if (!temporaryPath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporaryPath_, ignored);
  }
  temporaryPath_.clear();
  buffer_.clear();
}

}  // namespace kv30::host
