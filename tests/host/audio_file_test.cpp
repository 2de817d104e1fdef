/*
 * Checks how rendered audio becomes a file: sample conversion, the choice of container and
 * encoding, headers around the 4 GiB limit of classic WAV, and the handling of the target path.
 * Most file tests write float channels through AudioFile, writeAudioFile or WavWriter, then read
 * the result back with libsndfile or compare raw header bytes. The writers share one contract:
 * open, write, finish, each returning an empty string on success and a message otherwise. Until
 * finish succeeds the samples live in a temporary beside the target, so an abandoned or failed
 * render leaves an earlier file untouched. A FIFO is the exception and is written in place.
 */
#include "host/audio_file.h"
#include "host/wav_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace kv30::host {
namespace {

namespace fs = std::filesystem;
using test::readWholeFile;
using test::writeWholeFile;

// Gives each test its own temporary folder. entries() counts what lies in it, which is how the
// tests notice a temporary that was left behind or a file that should not exist.
class AudioFolder : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return temp_.file(name); }
  int entries() const { return temp_.entryCount(); }
  test::TempFolder temp_;
};

struct Pcm24Case {
  float sample;
  std::int32_t value;  // before the shift into the upper 24 bits
};

TEST(SampleConversion, Pcm24RoundsAndClamps) {
  // Samples are scaled by 8388607, so -1.0 gives -8388607 and the extra negative step is reached
  // only by clamping, as -2.0 does. 0.5 scales to 4194303.5 and rounds to 4194304. NaN becomes
  // silence.
  const Pcm24Case cases[] = {{0.0f, 0},          {1.0f, 8388607},     {-1.0f, -8388607},
                             {2.0f, 8388607},    {-2.0f, -8388608},   {0.5f, 4194304},
                             {std::nanf(""), 0}, {INFINITY, 8388607}, {-INFINITY, -8388608}};
  // Multiplying by 256 moves the 24-bit value into the upper bytes of 32 bits; the lowest case,
  // -8388608 * 256, is exactly the smallest 32-bit integer.
  for (const Pcm24Case& c : cases) EXPECT_EQ(toPcm24(c.sample), c.value * 256) << c.sample;
}

TEST(SampleConversion, Pcm16DitherIsTriangularAroundTheValue) {
  TpdfDither dither;
  for (float sample : {0.0f, 0.25f, -0.7f}) {
    const double exact = sample * 32767.0;
    double sum = 0;
    int distinct[3] = {};
    constexpr int kCount = 20000;
    for (int i = 0; i < kCount; ++i) {
      const int v = dither.toPcm16(sample);
      ASSERT_LE(std::fabs(v - exact), 1.5) << sample;  // within one LSB of noise and rounding
      // Sorts the results into below, at and above the nearest integer. For 0.25 the exact value
      // is 8191.75 and the nearest 8192, so 8191 counts in slot 0, 8192 in slot 1 and 8193 in slot
      // 2.
      ++distinct[std::clamp(v - static_cast<int>(std::lround(exact)) + 1, 0, 2)];
      sum += v;
    }
    // Over 20000 draws chance moves the mean by a few thousandths of a step, so 0.05 leaves ample
    // room while still catching a biased rounding.
    EXPECT_NEAR(sum / kCount, exact, 0.05) << "dither must not shift the mean";
    EXPECT_GT(distinct[0] + distinct[2], kCount / 10) << "dither must actually move samples";
  }
  // Dither must not push a clamped value past the 16-bit range, where it would wrap to the
  // opposite sign. NaN gives exactly 0, without noise.
  EXPECT_EQ(dither.toPcm16(4.0f), 32767);
  EXPECT_EQ(dither.toPcm16(-4.0f), -32768);
  EXPECT_EQ(dither.toPcm16(std::nanf("")), 0);
}

// The extension of `path` sets the starting format, then `words` are applied in order, each
// changing what the ones before it left.
struct FormatNameCase {
  const char* path;
  std::vector<const char*> words;
  Container container;
  SampleEncoding encoding;
};

TEST(AudioFormats, ExtensionThenFormatWords) {
  using C = Container;
  using E = SampleEncoding;
  // A container word keeps an encoding the container can hold and replaces one it cannot: "flac"
  // after "pcm16" stays at 16 bits, but "flac" on the float default becomes 24 bits. Extensions
  // match in either case and a missing one means WAV.
  const FormatNameCase cases[] = {
      {"out.wav", {}, C::Wav, E::Float32},        {"out.WAV", {"pcm16"}, C::Wav, E::Pcm16},
      {"out.flac", {}, C::Flac, E::Pcm24},        {"out.flac", {"pcm16"}, C::Flac, E::Pcm16},
      {"out.rf64", {"pcm24"}, C::Rf64, E::Pcm24}, {"out", {}, C::Wav, E::Float32},
      {"out.wav", {"flac"}, C::Flac, E::Pcm24},   {"out.wav", {"pcm16", "flac"}, C::Flac, E::Pcm16},
      {"out.wav", {"flac16"}, C::Flac, E::Pcm16}, {"out.flac", {"flac24"}, C::Flac, E::Pcm24},
      {"out.wav", {"rf64"}, C::Rf64, E::Float32}, {"out.rf64", {"wav"}, C::Wav, E::Float32},
      {"out.mp3", {}, C::Mp3, E::Float32},        {"out.OGG", {}, C::OggVorbis, E::Float32},
      {"out.oga", {}, C::OggVorbis, E::Float32},  {"out.opus", {}, C::Opus, E::Float32},
      {"out.wav", {"opus"}, C::Opus, E::Float32}, {"out", {"mp3"}, C::Mp3, E::Float32},
  };
  for (const FormatNameCase& c : cases) {
    AudioFormat format = formatForPath(c.path);
    for (const char* word : c.words) ASSERT_TRUE(applyFormatName(word, format)) << word;
    EXPECT_EQ(format.container, c.container) << c.path;
    EXPECT_EQ(format.encoding, c.encoding) << c.path;
  }
  AudioFormat format;
  // Unlike extensions, format words are case-sensitive, so "PCM16" is refused.
  for (const char* bad : {"", "PCM16", "pcm8", "float", "mp4", "flac32", "vorbis"})
    EXPECT_FALSE(applyFormatName(bad, format)) << bad;
  EXPECT_NE(formatProblem({C::Flac, E::Float32}).find("FLAC holds 16 or 24-bit"), std::string::npos);
  EXPECT_EQ(formatProblem({C::Rf64, E::Pcm16}), "");
  EXPECT_NE(formatProblem({C::Mp3, E::Pcm16}).find("encoded from the float samples"), std::string::npos);
  // A dot counts as the start of an extension only inside the last path component and not at its
  // beginning: "dir.x/a" and ".hidden" have none, so there is nothing unknown about them.
  for (const char* known : {"a.wav", "a", "dir.x/a", ".hidden", "a.FLAC", "a.opus", "a.oga"})
    EXPECT_FALSE(hasUnknownExtension(known)) << known;
  for (const char* unknown : {"a.mp4", "a.wv", "a.aiff", "dir/a.txt"})
    EXPECT_TRUE(hasUnknownExtension(unknown)) << unknown;
}

TEST(AudioFormats, EachCodecNamesTheRatesItTakes) {
  using C = Container;
  const struct {
    C container;
    int rate;
    const char* problem;  // "" when taken
  } cases[] = {
      {C::Opus, 48000, ""},
      {C::Opus, 8000, ""},
      {C::Opus, 44100, "Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not 44100 Hz"},
      {C::Mp3, 44100, ""},
      {C::Mp3, 96000, "MP3 takes rates up to 48000 Hz, not 96000 Hz"},
      {C::OggVorbis, 96000, ""},
      {C::Flac, 192000, ""},
  };
  // The full text is compared, so the messages are part of what is checked, and an empty string
  // means the rate is accepted.
  for (const auto& c : cases) EXPECT_EQ(rateProblem({c.container}, c.rate), c.problem) << c.rate;
}

// One render and what libsndfile should report about it. maxFrames is what open() is told, frames
// what is really written; when the length is unknown the two differ and the container is settled
// at the finish.
struct FormatCase {
  AudioFormat format;
  std::int64_t maxFrames;  // the longest render announced at opening (-1: unknown)
  int libsndfileFormat;
  double tolerance;   // largest read-back error
  int frames = 3000;  // written: 1000, then the rest
};

TEST_F(AudioFolder, EachFormatReadsBackAsWritten) {
  // Integer formats read back scaled by 1/32768 (1/8388608): rounding, dither and that scale.
  using C = Container;
  using E = SampleEncoding;
  const FormatCase cases[] = {
      {{C::Wav, E::Float32}, 3000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0},
      {{C::Wav, E::Pcm24}, 3000, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2.0 / 8388607},
      {{C::Wav, E::Pcm16}, 3000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2.5 / 32767},
      // Of unknown length: RF64 that comes back to WAV (the extensible kind) when it stays small.
      {{C::Wav, E::Float32}, -1, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 0.0},
      {{C::Rf64, E::Float32}, 3000, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 0.0},
      {{C::Flac, E::Pcm24}, 3000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2.0 / 8388607},
      {{C::Flac, E::Pcm16}, -1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2.5 / 32767},
      // Files of several megabytes: the writes reach the file in several runs, and the header
      // written at the finish lands at the start.
      {{C::Wav, E::Float32}, -1, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 0.0, 400000},
      {{C::Wav, E::Pcm24}, 400000, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2.0 / 8388607, 400000},
      {{C::Flac, E::Pcm24}, -1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2.0 / 8388607, 400000},
  };
  std::vector<float> left(400000), right(400000);
  // The right channel is the left one inverted and halved, so swapped or duplicated channels would
  // show up as a large error.
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.8f * std::sin(0.01f * static_cast<float>(i));
    right[i] = -0.5f * left[i];
  }
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.frames);
    const std::string path = file("out");
    // All rows use the same path, so the previous row's file must go first or the check that
    // nothing exists before finish() would fail. The name has no extension: the container comes
    // from the format alone.
    fs::remove(path);
    AudioFile out;
    ASSERT_EQ(out.open(path, 44100, 2, c.format, c.maxFrames), "");
    const float* first[2] = {left.data(), right.data()};
    const float* rest[2] = {left.data() + 1000, right.data() + 1000};
    ASSERT_EQ(out.write(first, 1000), "");
    // The second write continues at frame 1000, for example 1000 + 2000 or 1000 + 399000 frames,
    // so state carried between writes is exercised too.
    ASSERT_EQ(out.write(rest, c.frames - 1000), "");
    EXPECT_FALSE(fs::exists(path)) << "nothing at the target before finish";
    ASSERT_EQ(out.finish(), "");
    // One entry means the temporary has become the target and no second file remains.
    EXPECT_EQ(entries(), 1);

    SF_INFO info{};
    SNDFILE* read = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_EQ(info.format, c.libsndfileFormat) << std::hex << c.libsndfileFormat;
    std::vector<float> samples(2 * static_cast<std::size_t>(c.frames));
    EXPECT_EQ(sf_readf_float(read, samples.data(), c.frames), c.frames);
    sf_close(read);
    double worst = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.frames); ++i)
      worst = std::max(
          {worst, double{std::fabs(samples[2 * i] - left[i])}, double{std::fabs(samples[2 * i + 1] - right[i])}});
    // In 16 bits, dither and rounding cost up to 1.5 steps, and writing with 32767 but reading
    // with 32768 costs 0.8 more at the peak of 0.8: 2.3 steps, under the 2.5 allowed. The 1e-7 is
    // slack for float comparison.
    EXPECT_LE(worst, c.tolerance + 1e-7) << std::hex << c.libsndfileFormat;
  }
}

TEST_F(AudioFolder, LossyFormatsEncodeTheFloatSamplesAtTheChosenQuality) {
  // One second of a 440 Hz tone: each codec's file reads back as its format, about as long and
  // about as loud; the lowest quality makes a smaller file than the highest.
  using C = Container;
  const struct {
    C container;
    int libsndfileFormat;
  } cases[] = {{C::Mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
               {C::OggVorbis, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
               {C::Opus, SF_FORMAT_OGG | SF_FORMAT_OPUS}};
  constexpr int kFrames = 48000;
  std::vector<float> tone(kFrames);
  for (int i = 0; i < kFrames; ++i)
    tone[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.0576f * static_cast<float>(i));
  const float* channels[2] = {tone.data(), tone.data()};
  for (const auto& c : cases) {
    std::uintmax_t sizes[2] = {};
    // `best` serves both as the quality, 0 lowest and 1 highest, and as the index of the size it
    // produced.
    for (const int best : {0, 1}) {
      AudioFormat format{c.container};
      format.quality = best;
      const std::string path = file(std::string("tone") + extensionFor(format));
      ASSERT_EQ(writeAudioFile(path, channels, 2, kFrames, 48000, format), "") << extensionFor(format);
      sizes[best] = fs::file_size(path);
      SF_INFO info{};
      SNDFILE* read = sf_open(path.c_str(), SFM_READ, &info);
      ASSERT_NE(read, nullptr) << extensionFor(format);
      // The masks keep the container and codec bits and drop the endianness bits, which do not
      // matter here.
      EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.libsndfileFormat) << extensionFor(format);
      // Lossy codecs may add delay and padding, so the length may be off by 3000 frames, about 62
      // ms at 48 kHz.
      EXPECT_NEAR(static_cast<double>(info.frames), kFrames, 3000) << extensionFor(format);
      std::vector<float> samples(static_cast<std::size_t>(info.frames * 2));
      sf_readf_float(read, samples.data(), info.frames);
      sf_close(read);
      double energy = 0.0;
      for (const float sample : samples) energy += double{sample} * sample;
      const double rms = std::sqrt(energy / static_cast<double>(std::max<std::size_t>(samples.size(), 1)));
      // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The measured level may
      // differ from it by 1 dB, which catches a wrong gain or a missing channel but not coding
      // noise.
      EXPECT_NEAR(20.0 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 1.0) << extensionFor(format);
      fs::remove(path);
    }
    EXPECT_LT(sizes[0], sizes[1]) << extensionFor({c.container}) << ": quality 0 gives the smaller file";
  }
}

// A file of libsndfile's virtual I/O that keeps only its first bytes (the header) and its length.
struct HeaderOnlyFile {
  // 256 bytes cover the header fields the tests look at; the gigabytes after them are counted but
  // not stored.
  std::vector<unsigned char> head = std::vector<unsigned char>(256);
  sf_count_t position = 0;
  sf_count_t length = 0;
};

// libsndfile takes plain function pointers, so the lambdas capture nothing and find their state
// through `user`, which must point at a HeaderOnlyFile that outlives the open file.
SF_VIRTUAL_IO headerOnlyIo() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return static_cast<HeaderOnlyFile*>(user)->length; };
  io.seek = [](sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<HeaderOnlyFile*>(user);
    f->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->position + offset : f->length + offset;
    return f->position;
  };
  // The file is only written, so reading reports the end at once.
  io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.write = [](const void* data, sf_count_t count, void* user) {
    auto* f = static_cast<HeaderOnlyFile*>(user);
    // Stores just the part of the block that falls into `head`. With position 250 and 100 bytes,
    // six are kept; from position 256 on the loop does not run at all.
    for (sf_count_t i = 0; i < count && f->position + i < static_cast<sf_count_t>(f->head.size()); ++i)
      f->head[static_cast<std::size_t>(f->position + i)] = static_cast<const unsigned char*>(data)[i];
    f->position += count;
    // Rewriting the header at the finish moves the position back to the start, so the length may
    // only grow; otherwise that rewrite would appear to truncate the file. The whole count is
    // reported as written, or libsndfile would see a short write.
    f->length = std::max(f->length, f->position);
    return count;
  };
  io.tell = [](void* user) { return static_cast<HeaderOnlyFile*>(user)->position; };
  return io;
}

std::uint32_t littleEndian32(const std::vector<unsigned char>& bytes, std::size_t at) {
  // The top byte is widened to unsigned before the shift: as a signed int, a byte of 128 or more
  // shifted by 24 would land in the sign bit.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// `rf64` is the expected answer: whether a render of up to maxFrames stereo frames in this format
// could outgrow a classic WAV. A negative maxFrames means the length is unknown.
struct LengthCase {
  const char* what;
  std::int64_t maxFrames;
  AudioFormat format;
  bool rf64;
};

TEST(LongRenders, WhatCouldPassFourGibibytesStartsAsRf64) {
  using C = Container;
  using E = SampleEncoding;
  constexpr std::int64_t kFloatStereoLimit = kClassicWavDataLimit / 8;
  // Float stereo takes 8 bytes a frame: 3 h 06 min at 48 kHz is 4285440000 bytes and fits below
  // 4294967296, while 3 h 07 min is 4308480000 and does not. In pcm24, at 6 bytes, 4 h at 48 kHz
  // is 4147200000 and fits. An unknown length has to count as too long.
  const LengthCase cases[] = {
      {"float stereo at the limit", kFloatStereoLimit, {}, false},
      {"one frame more", kFloatStereoLimit + 1, {}, true},
      {"3 h 06 min at 48 kHz", (3 * 3600 + 6 * 60) * 48000ll, {}, false},
      {"3 h 07 min at 48 kHz", (3 * 3600 + 7 * 60) * 48000ll, {}, true},
      {"50 min at 192 kHz", 50 * 60 * 192000ll, {}, true},
      {"4 h at 48 kHz in pcm16", 4 * 3600 * 48000ll, {C::Wav, E::Pcm16}, false},
      {"4 h at 48 kHz in pcm24", 4 * 3600 * 48000ll, {C::Wav, E::Pcm24}, false},
      {"4 h at 96 kHz in pcm24", 4 * 3600 * 96000ll, {C::Wav, E::Pcm24}, true},
      {"unknown length", -1, {}, true},
  };
  for (const LengthCase& c : cases) EXPECT_EQ(couldPassClassicWav(c.maxFrames, c.format, 2), c.rf64) << c.what;
}

// Writing 4 GiB costs seconds even without a disk: once in the plain build, not again under
// the sanitizers, whose subject (memory) this is not.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV30_SLOW_UNDER_SANITIZER 1
#endif

TEST(LongRenders, HeadersAtTheLimitAreExactNeverWrapped) {
#if defined(KV30_SLOW_UNDER_SANITIZER)
  GTEST_SKIP() << "4 GiB of samples: checked in the plain build";
#endif
  // Float stereo, 8 bytes a frame, written through libsndfile into a file that keeps only its
  // header: the longest classic WAV, and 4 GiB of samples, which must be RF64 with 64-bit sizes.
  constexpr std::int64_t kFrameBytes = 8;
  constexpr std::int64_t kLimitFrames = kClassicWavDataLimit / kFrameBytes;
  struct Case {
    std::int64_t frames;
    const char* magic;
  } cases[] = {{kLimitFrames, "RIFF"}, {0x100000000ll / kFrameBytes, "RF64"}};
  // One block of 65536 silent frames serves both channels and is written again and again, so
  // memory use stays small however long the file is.
  std::vector<float> zeros(1 << 16, 0.0f);
  const float* channels[2] = {zeros.data(), zeros.data()};
  for (const Case& c : cases) {
    HeaderOnlyFile virtualFile;
    SF_VIRTUAL_IO io = headerOnlyIo();
    AudioFile out;
    // The exact length is announced here, because the container is chosen at opening, before a
    // sample is written.
    ASSERT_EQ(out.openVirtual(&io, &virtualFile, 48000, 2, {}, c.frames), "");
    for (std::int64_t done = 0; done < c.frames;) {
      // The minimum is taken in 64 bits, since the remaining frames times 8 reach 4 GiB; the
      // result is at most 65536 and fits an int. The RF64 case takes 8192 such blocks.
      const int count =
          static_cast<int>(std::min<std::int64_t>(c.frames - done, static_cast<std::int64_t>(zeros.size())));
      ASSERT_EQ(out.write(channels, count), "");
      done += count;
    }
    ASSERT_EQ(out.finish(), "");
    const std::string magic(virtualFile.head.begin(), virtualFile.head.begin() + 4);
    EXPECT_EQ(magic, c.magic) << c.frames << " frames, " << virtualFile.length << " bytes";
    if (magic == "RIFF") {
      EXPECT_LT(virtualFile.length, 0x100000000ll);
      // A RIFF size counts what follows its own first 8 bytes. Comparing it with the length the
      // virtual file saw shows that the 32-bit field did not overflow.
      EXPECT_EQ(littleEndian32(virtualFile.head, 4), static_cast<std::uint32_t>(virtualFile.length - 8)) << "no wrap";
    } else {
      EXPECT_EQ(littleEndian32(virtualFile.head, 4), 0xFFFFFFFFu) << "RF64 keeps its sizes in the ds64 chunk";
      // The ds64 chunk starts at byte 12 with its tag and size, so its first field, the 64-bit
      // RIFF size, is at 20 and the data size at 28. Each is put together from two 32-bit halves,
      // low half first.
      const std::uint64_t riffSize =
          littleEndian32(virtualFile.head, 20) | static_cast<std::uint64_t>(littleEndian32(virtualFile.head, 24)) << 32;
      EXPECT_EQ(riffSize, static_cast<std::uint64_t>(virtualFile.length - 8));
      const std::uint64_t dataSize =
          littleEndian32(virtualFile.head, 28) | static_cast<std::uint64_t>(littleEndian32(virtualFile.head, 32)) << 32;
      EXPECT_EQ(dataSize, static_cast<std::uint64_t>(c.frames * kFrameBytes));
    }
  }
}

// Runs `body` with the process's file-size limit at `bytes` (SIGXFSZ ignored, so a write that
// crosses it fails with EFBIG as on a full disk), then restores the limit.
void withFileSizeLimit(rlim_t bytes, const std::function<void()>& body) {
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // The signal has to be ignored before the limit drops: its default action would end the test
  // program at the first write that crosses the limit.
  sigaction(SIGXFSZ, &ignore, &previous);
  // Only the soft limit is lowered. The hard limit stays, so an ordinary process may raise the
  // soft one again afterwards.
  rlimit limited = before;
  limited.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limited);
  // A failed ASSERT inside a lambda passed as `body` returns from that lambda only, so the limit
  // and the signal handling are still restored.
  body();
  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &previous, nullptr);
}

// Every format, cut off at points from the first header bytes to the last byte: the write or
// the finish reports it, the previous file at the target stays as it was, nothing is left over.
TEST_F(AudioFolder, AFileCutShortIsNeverCalledDone) {
  using C = Container;
  using E = SampleEncoding;
  const AudioFormat formats[] = {{C::Wav, E::Float32},  {C::Wav, E::Pcm24},  {C::Wav, E::Pcm16},
                                 {C::Rf64, E::Float32}, {C::Flac, E::Pcm24}, {C::Flac, E::Pcm16}};
  constexpr int kFrames = 68410;
  std::vector<float> left(kFrames), right(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    // The remainder runs from 0 to 2002, so the noise lies between -0.5 and just under 0.5. The
    // product stays below 542 million and fits an int.
    const float noise = static_cast<float>((i * 7919) % 2003) / 2003.0f - 0.5f;  // poorly compressible
    left[static_cast<std::size_t>(i)] = 0.5f * noise;
    right[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.01f * static_cast<float>(i)) + 0.1f * noise;
  }
  const float* channels[2] = {left.data(), right.data()};
  for (const AudioFormat& format : formats) {
    const std::string path = file(std::string("cut") + extensionFor(format));
    fs::remove(path);
    ASSERT_EQ(writeAudioFile(path, channels, 2, kFrames, 48000, format), "");
    // An unlimited render first gives the complete size, from which the cut points are derived.
    const auto fullSize = static_cast<rlim_t>(fs::file_size(path));
    for (const double fraction : {0.0, 0.001, 0.5, 0.97, 0.999}) {
      // The fraction 0.0 would allow no bytes at all; the maximum makes it one byte, so the very
      // first header write is cut. The inner loop adds the hardest case, a file one byte short.
      const rlim_t limit = std::max<rlim_t>(1, static_cast<rlim_t>(fraction * static_cast<double>(fullSize)));
      for (const rlim_t bytes : {limit, fullSize - 1}) {
        // Written outside the limit, so that it is complete before the render that is meant to
        // fail.
        writeWholeFile(path, "previous render");
        std::string error;
        withFileSizeLimit(bytes, [&] { error = writeAudioFile(path, channels, 2, kFrames, 48000, format); });
        // "File too large" is the system's text for EFBIG, so the message has to carry the real
        // cause and not just say that something failed.
        EXPECT_NE(error.find("File too large"), std::string::npos)
            << error << ": " << extensionFor(format) << " " << static_cast<int>(format.encoding) << " cut at " << bytes
            << " of " << fullSize << " bytes was called done";
        // Compared with == inside EXPECT_TRUE, so a failure does not print a whole binary file.
        EXPECT_TRUE(readWholeFile(path) == "previous render") << extensionFor(format) << " cut at " << bytes;
        EXPECT_EQ(entries(), 1) << "the temporary was removed";
      }
    }
    fs::remove(path);
  }
}

TEST_F(AudioFolder, AnAbandonedRenderLeavesNothing) {
  writeWholeFile(file("old.wav"), "previous render");
  {
    AudioFile out;
    ASSERT_EQ(out.open(file("old.wav"), 48000, 2, {Container::Wav, SampleEncoding::Pcm16}), "");
    const float zero[4] = {};
    const float* channels[2] = {zero, zero};
    ASSERT_EQ(out.write(channels, 4), "");
    // The earlier file and the temporary of the unfinished render. The inner scope ends next, and
    // the destructor has to remove the second.
    EXPECT_EQ(entries(), 2);
  }  // destroyed without finish
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(readWholeFile(file("old.wav")), "previous render");
}

TEST_F(AudioFolder, FoldersAndUnwritablePlacesGiveAClearError) {
  writeWholeFile(file("file"), "x");
  AudioFile out;
  // Here a regular file stands where a folder is needed, so no temporary can be made beside the
  // target. The message has to name the requested path, not that of the temporary.
  const std::string below = file("file") + "/out.wav";
  EXPECT_NE(out.open(below, 48000, 2, {}).find(below), std::string::npos);
  fs::create_directories(file("folder.wav"));
  // The same object is opened again after a failure, so a refused open() must leave it ready for
  // another try.
  EXPECT_NE(out.open(file("folder.wav"), 48000, 2, {}).find("is a folder"), std::string::npos);
  EXPECT_EQ(entries(), 2) << "nothing was made";
}

TEST_F(AudioFolder, PlantedLinksAreNeverWrittenThrough) {
  // The names an older scheme used (".NAME.<pid>.part") and a fixed pattern, all pointing at a
  // file that must survive.
  writeWholeFile(file("victim"), "precious");
  // The first name would be hit by a writer that derives its temporary from the process id, the
  // second by one that uses its pattern literally. Either would follow the link and overwrite the
  // victim.
  const std::vector<std::string> links = {file(".out.wav." + std::to_string(getpid()) + ".part"),
                                          file(".out.wav.XXXXXX.part")};
  for (const std::string& link : links) fs::create_symlink(file("victim"), link);
  const float zero[4] = {};
  const float* channels[2] = {zero, zero};
  ASSERT_EQ(writeAudioFile(file("out.wav"), channels, 2, 4, 48000), "");
  EXPECT_EQ(readWholeFile(file("victim")), "precious");
  for (const std::string& link : links) EXPECT_TRUE(fs::is_symlink(link));
  // symlink_status() does not follow links, so this fails if the target itself had become a link
  // to a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file("out.wav"))));
}

TEST_F(AudioFolder, PermissionsOfANewOrReplacedFile) {
  const float zero[4] = {};
  const float* channels[2] = {zero, zero};
  // With a mask of 022 a new file should get 0666 without the write bits for group and others,
  // which is 0644. The mask belongs to the whole process, so the old one is put back at the end.
  const mode_t mask = umask(022);
  ASSERT_EQ(writeAudioFile(file("new.wav"), channels, 2, 4, 48000), "");
  EXPECT_EQ(fs::status(file("new.wav")).permissions(), fs::perms(0644));
  // The replacement is a new file moved over the old one, so the narrower 0600 survives only if
  // the writer copies the permissions across.
  fs::permissions(file("new.wav"), fs::perms(0600));
  ASSERT_EQ(writeAudioFile(file("new.wav"), channels, 2, 4, 48000), "");
  EXPECT_EQ(fs::status(file("new.wav")).permissions(), fs::perms(0600)) << "a replaced file keeps its permissions";
  umask(mask);
}

TEST_F(AudioFolder, AFifoIsWrittenInPlace) {
  const std::string fifo = file("pipe.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing waits until somebody reads it, so the reader needs its own thread
  // or the test would hang.
  std::thread reader([&] { received = readWholeFile(fifo); });
  std::vector<float> ramp(4800);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4800.0f;
  const float* channels[2] = {ramp.data(), ramp.data()};
  EXPECT_EQ(writeAudioFile(fifo, channels, 2, 4800, 48000), "");
  // join() comes before `received` is used: it makes sure the reader has seen the end of the
  // stream and that its string is visible here.
  reader.join();
  struct stat after {};
  // lstat() looks at the entry itself. If the writer had renamed a temporary over the target, a
  // regular file would be found.
  ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode)) << "still the FIFO, not a file in its place";
  EXPECT_EQ(entries(), 1);
  // libsndfile gets a regular copy it can seek in. A FIFO cannot be rewound to correct the header,
  // so the sizes must have been right from the first byte.
  writeWholeFile(file("copy.wav"), received);
  SF_INFO info{};
  SNDFILE* read = sf_open(file("copy.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(read, nullptr) << "a complete WAV came through the FIFO";
  EXPECT_EQ(info.frames, 4800);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  sf_close(read);
}

// Our own float WAV header (kv30-play's takes where there is no libsndfile): every field, as a
// small file, at the largest size a RIFF header holds, and one frame past it as RF64.
TEST(OwnWavHeader, FieldsAreExactUpToTheRiffLimitAndRf64Past) {
  // The RIFF size is the header less 8 bytes plus 8 bytes a frame, and must fit 32 bits. The
  // header ends at byte 116, so (4294967295 - 108) / 8 gives 536870898 frames; one more makes
  // 4294967300, which does not fit.
  constexpr std::uint64_t kLargestRiffFrames = (0xFFFFFFFFull - (kWavHeaderBytes - 8)) / 8;
  const struct {
    int rate, channels;
    std::uint64_t frames;
    const char* tag;
    std::uint32_t channelMask;
  } cases[] = {{48000, 2, 0, "RIFF", 3},
               {44100, 1, 3, "RIFF", 4},
               {96000, 3, 1000, "RIFF", 0},
               {48000, 2, kLargestRiffFrames, "RIFF", 3},
               {48000, 2, kLargestRiffFrames + 1, "RF64", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.channels) + " channels");
    const auto array = floatWavHeader(c.rate, c.channels, c.frames);
    const std::vector<unsigned char> h(array.begin(), array.end());
    auto tagAt = [&](std::size_t at) { return std::string(reinterpret_cast<const char*>(&h[at]), 4); };
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(h[at] | h[at + 1] << 8); };
    auto u64 = [&](std::size_t at) {
      return littleEndian32(h, at) | static_cast<std::uint64_t>(littleEndian32(h, at + 4)) << 32;
    };
    // Computed in 64 bits, so the expected size of the RF64 case does not wrap along with the
    // field it is compared with.
    const std::uint64_t dataBytes = c.frames * 4 * static_cast<std::uint64_t>(c.channels);
    const bool rf64 = std::string(c.tag) == "RF64";
    EXPECT_EQ(tagAt(0), c.tag);
    EXPECT_EQ(littleEndian32(h, 4), rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kWavHeaderBytes - 8 + dataBytes));
    EXPECT_EQ(tagAt(8), "WAVE");
    // The JUNK chunk holds the room of a ds64 chunk: both are 28 bytes long, so the later fields
    // keep their offsets in either form and readers skip the placeholder.
    EXPECT_EQ(tagAt(12), rf64 ? "ds64" : "JUNK");
    EXPECT_EQ(littleEndian32(h, 16), 28u);
    EXPECT_EQ(u64(20), rf64 ? kWavHeaderBytes - 8 + dataBytes : 0u);
    EXPECT_EQ(u64(28), rf64 ? dataBytes : 0u);
    EXPECT_EQ(u64(36), rf64 ? c.frames : 0u);
    EXPECT_EQ(littleEndian32(h, 44), 0u) << "no table of other chunks' sizes";
    EXPECT_EQ(tagAt(48), "fmt ");
    EXPECT_EQ(littleEndian32(h, 52), 40u);
    EXPECT_EQ(u16(56), 0xFFFEu) << "WAVE_FORMAT_EXTENSIBLE";
    EXPECT_EQ(u16(58), static_cast<unsigned>(c.channels));
    EXPECT_EQ(littleEndian32(h, 60), static_cast<std::uint32_t>(c.rate));
    // Bytes a second are rate times 4 bytes times channels: 48000 * 4 * 2 = 384000. The next field
    // is the size of one frame, 8 in stereo.
    EXPECT_EQ(littleEndian32(h, 64), static_cast<std::uint32_t>(c.rate * 4 * c.channels));
    EXPECT_EQ(u16(68), static_cast<unsigned>(4 * c.channels));
    EXPECT_EQ(u16(70), 32u);
    EXPECT_EQ(u16(72), 22u);
    EXPECT_EQ(u16(74), 32u);
    EXPECT_EQ(littleEndian32(h, 76), c.channelMask);
    // The extensible format names its sample type by a GUID, whose first two bytes hold the
    // classic format code, 3 for float.
    const unsigned char floatGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    EXPECT_EQ(std::memcmp(&h[80], floatGuid, 16), 0);
    EXPECT_EQ(tagAt(96), "fact");
    EXPECT_EQ(littleEndian32(h, 100), 4u);
    // The fact chunk counts frames, not single samples, and in RF64 its 32-bit field is filled
    // with ones while the true count stands in ds64.
    EXPECT_EQ(littleEndian32(h, 104), rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c.frames));
    EXPECT_EQ(tagAt(108), "data");
    EXPECT_EQ(littleEndian32(h, 112), rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dataBytes));
  }
}

// A take of more than a MiB in uneven pieces, odd values among them: nothing at the target
// until it is finished, then libsndfile reads every sample back bit for bit, the header is the
// exact one, and no temporary is left.
TEST_F(AudioFolder, OwnWavWriterRoundTripsEverySample) {
  constexpr int kFrames = 150000;
  std::vector<float> left(kFrames), right(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    left[i] = std::sin(0.01f * static_cast<float>(i));
    right[i] = -0.5f * left[i];
  }
  left[1] = -0.0f;
  left[2] = 1e-40f;  // subnormal
  right[3] = 4.0f;   // past full scale: kept as it is
  const std::string target = file("take.wav");
  WavWriter writer;
  ASSERT_EQ(writer.open(target, 44100, 2), "");
  EXPECT_FALSE(fs::exists(target));
  // The pieces grow as 1, 4, 13, 40 and so on, so they do not line up with any buffer size. The
  // last is cut to the 17146 frames left after 132854.
  for (int at = 0, piece = 1; at < kFrames; at += piece, piece = piece * 3 + 1) {
    const int n = std::min(piece, kFrames - at);
    const float* channels[2] = {left.data() + at, right.data() + at};
    ASSERT_EQ(writer.write(channels, n), "");
  }
  EXPECT_FALSE(fs::exists(target)) << "only the temporary until the take is finished";
  EXPECT_EQ(entries(), 1);
  ASSERT_EQ(writer.finish(), "");
  EXPECT_EQ(writer.framesWritten(), kFrames);
  EXPECT_EQ(entries(), 1) << "the temporary became the take";

  const std::string bytes = readWholeFile(target);
  // Eight bytes a frame and nothing after the samples: 1200000 bytes follow the header.
  ASSERT_EQ(bytes.size(), kWavHeaderBytes + kFrames * 8u);
  const auto header = floatWavHeader(44100, 2, kFrames);
  // The header in the file must equal the one built for the final frame count, which shows that
  // the sizes were filled in at the finish.
  EXPECT_EQ(bytes.compare(0, kWavHeaderBytes, std::string(header.begin(), header.end())), 0);

  SF_INFO info{};
  SNDFILE* sound = sf_open(target.c_str(), SFM_READ, &info);
  ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);  // the extensible kind, as libsndfile writes a take
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  ASSERT_EQ(info.frames, kFrames);
  std::vector<float> read(2 * kFrames);
  EXPECT_EQ(sf_readf_float(sound, read.data(), kFrames), kFrames);
  sf_close(sound);
  for (int i = 0; i < kFrames; ++i) {
    // Compared as bytes, because -0.0 == 0.0 would hide a lost sign.
    ASSERT_EQ(std::memcmp(&read[2 * i], &left[i], 4), 0) << "left " << i;
    ASSERT_EQ(std::memcmp(&read[2 * i + 1], &right[i], 4), 0) << "right " << i;
  }
}

// Every way the writer can fail says so, and leaves neither a take nor a temporary behind.
TEST_F(AudioFolder, OwnWavWriterReportsEachFailureAndLeavesNothing) {
  const struct {
    const char* what;
    std::string path;
    int rate, channels;
    const char* says;
  } refused[] = {{"no such folder", file("missing/take.wav"), 48000, 2, "cannot write a temporary beside"},
                 {"a folder at the target", file(""), 48000, 2, "is a folder"},
                 {"no channels", file("take.wav"), 48000, 0, "1..8 channels"},
                 {"no rate", file("take.wav"), 0, 2, "1..768000 Hz"}};
  for (const auto& c : refused) {
    WavWriter writer;
    const std::string error = writer.open(c.path, c.rate, c.channels);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    const float silence[1] = {};
    const float* channels[2] = {silence, silence};
    // After a refused open(), the later calls must fail too, so a caller that checks nothing but
    // finish() still learns that there is no take.
    EXPECT_FALSE(writer.write(channels, 1).empty()) << c.what;
    EXPECT_FALSE(writer.finish().empty()) << c.what;
  }
  EXPECT_EQ(entries(), 0);

  // A disk that fills (the file-size limit) while the take is written, or at its end.
  std::vector<float> samples(200000, 0.25f);
  const float* channels[2] = {samples.data(), samples.data()};
  // The first limit stops the take early on; the second is one byte less than the complete file,
  // so just its last byte is missing.
  for (const rlim_t limit : {rlim_t{4096}, rlim_t{kWavHeaderBytes + 200000 * 8 - 1}}) {
    SCOPED_TRACE(limit);
    withFileSizeLimit(limit, [&] {
      // The writer lives inside the lambda, so it is destroyed, and its temporary gone, before the
      // entries are counted below.
      WavWriter writer;
      ASSERT_EQ(writer.open(file("take.wav"), 48000, 2), "");
      const std::string wrote = writer.write(channels, 200000);
      const std::string finished = writer.finish();
      // Buffering may delay the error until finish(), so the message is taken from whichever call
      // failed first. finish() must report failure in both cases, even when write() already has.
      EXPECT_NE((wrote.empty() ? finished : wrote).find("cannot write '" + file("take.wav") + "'"), std::string::npos)
          << wrote << " / " << finished;
      EXPECT_FALSE(finished.empty()) << "a take cut short is never called done";
    });
    EXPECT_EQ(entries(), 0);
  }

  // A take dropped unfinished (the writer destroyed) leaves nothing either.
  {
    WavWriter writer;
    ASSERT_EQ(writer.open(file("take.wav"), 48000, 2), "");
    // A successful write makes sure there is a temporary with work behind it when the scope ends
    // and the destructor has to clean up.
    ASSERT_EQ(writer.write(channels, 1000), "");
  }
  EXPECT_EQ(entries(), 0);
}

}  // namespace
}  // namespace kv30::host
