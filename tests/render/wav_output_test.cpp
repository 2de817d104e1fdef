/*
 * Checks the conversion from float samples to integers, then writes whole WAV files and reads them
 * back with libsndfile as an independent decoder. A WavOutput is used in the order open, any
 * number of writes, finish, and the target path changes only at finish. Until then the audio sits
 * in a temporary file in the same folder, so the file tests count folder entries to find
 * leftovers. Errors come back as text, with an empty string for success.
 */
#include "render/wav_output.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/temp_folder.h"

namespace kv30::render {
namespace {

namespace fs = std::filesystem;

class WavFolder : public ::testing::Test {
 protected:
  int entries() const { return temp_.entryCount(); }
  test::TempFolder temp_;
  // Has to stay below temp_: members are initialised in order of declaration, and this reference
  // is taken from it.
  const fs::path& folder_ = temp_.path();
};

struct Pcm24Case {
  float sample;
  std::int32_t value;  // before the shift into the upper 24 bits
};

// The scale is 8388607 in both directions, so -1.0 gives -8388607 and only values beyond it reach
// -8388608. A sample of 0.5 gives 4194303.5 and rounds up to 4194304. NaN becomes silence.
TEST(SampleConversion, Pcm24RoundsAndClamps) {
  const Pcm24Case cases[] = {{0.0f, 0},          {1.0f, 8388607},   {-1.0f, -8388607},
                             {2.0f, 8388607},    {-2.0f, -8388608}, {0.5f, 4194304},
                             {std::nanf(""), 0}, {INFINITY, 8388607}, {-INFINITY, -8388608}};
  // Multiplying by 256 moves the value into the upper 24 bits without shifting a negative number.
  // The lowest case, -8388608 * 256, is exactly the smallest 32-bit integer.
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
      // Counts results below, at and above the rounded value. For 0.25 the exact value is 8191.75,
      // so 8191 goes to slot 0, 8192 to slot 1 and 8193 to slot 2.
      ++distinct[std::clamp(v - static_cast<int>(std::lround(exact)) + 1, 0, 2)];
      sum += v;
    }
    // Triangular noise plus rounding spreads by about half a step, so the mean of 20000 values
    // strays by only about 0.0035 and the bound leaves ample room.
    EXPECT_NEAR(sum / kCount, exact, 0.05) << "dither must not shift the mean";
    EXPECT_GT(distinct[0] + distinct[2], kCount / 10) << "dither must actually move samples";
  }
  EXPECT_EQ(dither.toPcm16(4.0f), 32767);
  EXPECT_EQ(dither.toPcm16(-4.0f), -32768);
  EXPECT_EQ(dither.toPcm16(std::nanf("")), 0);
}

TEST(SampleFormatNames, OnlyTheThreeNamesParse) {
  SampleFormat format;
  EXPECT_TRUE(parseSampleFormat("pcm16", format));
  EXPECT_EQ(format, SampleFormat::Pcm16);
  EXPECT_TRUE(parseSampleFormat("pcm24", format));
  EXPECT_EQ(format, SampleFormat::Pcm24);
  EXPECT_TRUE(parseSampleFormat("float32", format));
  EXPECT_EQ(format, SampleFormat::Float32);
  // Names must match in full and in case: neither the capitals of PCM16 nor the shortened float is
  // accepted.
  for (const char* bad : {"", "PCM16", "pcm8", "float"}) EXPECT_FALSE(parseSampleFormat(bad, format)) << bad;
}

struct FormatCase {
  SampleFormat format;
  int libsndfileSubtype;
  double tolerance;  // largest read-back error
};

TEST_F(WavFolder, EachFormatReadsBackAsWritten) {
  // Integer formats read back scaled by 1/32768 (1/8388608): rounding, dither and that scale.
  const FormatCase cases[] = {{SampleFormat::Float32, SF_FORMAT_FLOAT, 0.0},
                              {SampleFormat::Pcm24, SF_FORMAT_PCM_24, 2.0 / 8388607},
                              {SampleFormat::Pcm16, SF_FORMAT_PCM_16, 2.5 / 32767}};
  std::vector<float> left(3000), right(3000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.8f * std::sin(0.01f * static_cast<float>(i));
    // The channels differ in sign and size, so swapping them would show up in the comparison.
    right[i] = -0.5f * left[i];
  }
  for (const FormatCase& c : cases) {
    const std::string path = (folder_ / "out.wav").string();
    // Removes the previous format's file, which would otherwise make the check that nothing exists
    // before finish fail.
    fs::remove(path);
    WavOutput out;
    ASSERT_EQ(out.open(path, 44100, c.format), "");
    ASSERT_EQ(out.write(left.data(), right.data(), 1000), "");
    // Continues at frame 1000, so a write that did not append would change the frame count or the
    // samples.
    ASSERT_EQ(out.write(left.data() + 1000, right.data() + 1000, 2000), "");
    EXPECT_FALSE(fs::exists(path)) << "nothing at the target before finish";
    ASSERT_EQ(out.finish(), "");
    EXPECT_EQ(entries(), 1);

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 3000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | c.libsndfileSubtype);
    std::vector<float> read(6000);
    sf_readf_float(file, read.data(), 3000);
    sf_close(file);
    double worst = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
      worst = std::max({worst, double{std::fabs(read[2 * i] - left[i])}, double{std::fabs(read[2 * i + 1] - right[i])}});
    EXPECT_LE(worst, c.tolerance + 1e-7);
  }
}

TEST_F(WavFolder, AnAbandonedRenderLeavesNothing) {
  { std::ofstream(folder_ / "old.wav") << "previous render"; }
  {
    WavOutput out;
    ASSERT_EQ(out.open((folder_ / "old.wav").string(), 48000, SampleFormat::Pcm16), "");
    const float zero[4] = {};
    ASSERT_EQ(out.write(zero, zero, 4), "");
    // The old render and the temporary file are both present while writing.
    EXPECT_EQ(entries(), 2);
  }  // destroyed without finish
  EXPECT_EQ(entries(), 1);
  std::ifstream in(folder_ / "old.wav");
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "previous render");
}

TEST_F(WavFolder, UnwritableTargetsGiveAClearError) {
  { std::ofstream(folder_ / "file") << "x"; }
  WavOutput out;
  // A regular file stands where a folder is needed, so open itself has to fail and name the path.
  const std::string below = (folder_ / "file" / "out.wav").string();
  const std::string error = out.open(below, 48000, SampleFormat::Float32);
  EXPECT_NE(error.find(below), std::string::npos) << error;
  fs::create_directories(folder_ / "folder.wav" / "inside");
  // The same object can be opened again after a failed open. This open succeeds because only the
  // temporary file is created; the failure comes at finish, when a file cannot replace a folder
  // that has contents.
  ASSERT_EQ(out.open((folder_ / "folder.wav").string(), 48000, SampleFormat::Float32), "");
  EXPECT_NE(out.finish(), "");
  // Only file and folder.wav remain while out still exists, so the failed finish did the cleanup
  // and not the destructor.
  EXPECT_EQ(entries(), 2) << "the temporary file is gone";
}

}  // namespace
}  // namespace kv30::render
