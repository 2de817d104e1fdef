// 32-bit float WAV writing, enough for renders that sox and audio editors read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/host.h"

namespace kv30::host {
namespace {

// Shifting out the bytes gives WAV's little-endian order on any machine: 0x12345678 is written as
// 78 56 34 12.
void putU32(std::FILE* file, std::uint32_t value) {
  unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value >> 16),
                            static_cast<unsigned char>(value >> 24)};
  std::fwrite(bytes, 1, 4, file);
}

void putU16(std::FILE* file, std::uint16_t value) {
  unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
  std::fwrite(bytes, 1, 2, file);
}

}  // namespace

bool writeWav(const std::string& path, const std::vector<std::vector<float>>& channels,
              int sampleRate, std::string& error) {
  if (channels.empty()) {
    error = "no audio channels to write";
    return false;
  }
  // The sample loop below indexes each channel by the first one's frame count, so unequal lengths
  // are refused before the file is opened and an existing one is truncated.
  const std::size_t frames = channels[0].size();
  for (const auto& channel : channels) {
    if (channel.size() != frames) {
      error = "channels differ in length";
      return false;
    }
  }
  const auto channelCount = static_cast<std::uint16_t>(channels.size());
  // Computed in 64 bits so that the limit is tested before the size is narrowed to the header's
  // 32-bit fields. The limit also leaves room for the 50 header bytes that the RIFF size adds.
  const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * channelCount * 4;
  if (dataBytes > 0xFFFFFF00u) {
    error = "render too long for a WAV file";
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  std::FILE* out = file.get();
  constexpr std::uint16_t kFloatFormat = 3;  // WAVE_FORMAT_IEEE_FLOAT
  std::fwrite("RIFF", 1, 4, out);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 26 for the fmt chunk, 12 for
  // fact and 8 for the data header. 100 stereo frames make 800 data bytes and a RIFF size of 850.
  putU32(out, static_cast<std::uint32_t>(4 + (8 + 18) + (8 + 4) + 8 + dataBytes));
  std::fwrite("WAVEfmt ", 1, 8, out);
  putU32(out, 18);
  putU16(out, kFloatFormat);
  putU16(out, channelCount);
  putU32(out, static_cast<std::uint32_t>(sampleRate));
  putU32(out, static_cast<std::uint32_t>(sampleRate) * channelCount * 4);
  putU16(out, static_cast<std::uint16_t>(channelCount * 4));
  putU16(out, 32);
  // No format extension follows; this length field is what makes the fmt chunk 18 bytes instead of
  // 16.
  putU16(out, 0);
  std::fwrite("fact", 1, 4, out);
  putU32(out, 4);
  putU32(out, static_cast<std::uint32_t>(frames));
  std::fwrite("data", 1, 4, out);
  putU32(out, static_cast<std::uint32_t>(dataBytes));
  // Samples are interleaved, one from each channel per frame; memcpy takes a float's bits
  // unchanged so that putU32 can order its bytes.
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (const auto& channel : channels) {
      std::uint32_t bits;
      std::memcpy(&bits, &channel[frame], 4);
      putU32(out, bits);
    }
  }
  if (std::ferror(out) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace kv30::host
