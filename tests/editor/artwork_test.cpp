// The committed bitmaps: their format, what they must show, and that the generator in the
// repository still makes exactly them.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "resources/artwork/artwork.h"

namespace {

namespace fs = std::filesystem;

// A decoded PNG plus the header facts the tests check. The defaults double as the failure result:
// width and height stay 0 and colorType stays -1 unless decode gets all the way through.
struct Image {
  int width = 0;
  int height = 0;
  int colorType = -1;
  int bitDepth = 0;
  std::set<std::string> chunks;
  std::vector<unsigned char> rgba;  // decoded to 8-bit RGBA
  // Rows lie one after another, four bytes to a pixel: with width 20, pixel (1, 2) starts at byte
  // (2 * 20 + 1) * 4 = 164. There is no bounds check, so x and y must lie inside the image.
  const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A file that cannot be opened gives an empty vector, which decode's size check then catches.
std::vector<unsigned char> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> chunkTypes(const std::vector<unsigned char>& bytes) {
  std::set<std::string> types;
  // The first 8 bytes are the PNG signature. The condition keeps the length and type fields within
  // the buffer before they are read.
  for (size_t i = 8; i + 8 <= bytes.size();) {
    size_t length =
        (size_t{bytes[i]} << 24) | (size_t{bytes[i + 1]} << 16) | (size_t{bytes[i + 2]} << 8) | bytes[i + 3];
    types.insert(std::string(reinterpret_cast<const char*>(&bytes[i + 4]), 4));
    // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC. The length
    // counts the data alone, hence the extra 12: a chunk with 13 data bytes advances i by 25.
    i += 12 + length;
  }
  return types;
}

Image decode(const fs::path& path) {
  Image image;
  std::vector<unsigned char> bytes = readFile(path);
  if (bytes.size() < 8) return image;
  image.chunks = chunkTypes(bytes);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return image;
  // The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it. RGB
  // files also come out as four channels, so the comparisons need only one layout.
  png.format = PNG_FORMAT_RGBA;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) return image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  // Read from the raw file because the decoded pixels are always 8-bit RGBA. IHDR comes first: 8
  // signature bytes, 8 of length and type, then 4 each of width and height put the bit depth at 24
  // and the colour type at 25.
  image.bitDepth = bytes[24];
  image.colorType = bytes[25];
  return image;
}

const fs::path kArtworkDir = KV30_ARTWORK_DIR;

struct BitmapFacts {
  int id;
  const char* file;
  int width;
  int height;
  int colorType;  // 2 RGB, 6 RGBA
};
constexpr BitmapFacts kBitmaps[] = {
    {101, "101_background.png", 520, 320, 2},
    {102, "102_about.png", 315, 185, 6},
    {103, "103_background.png", 520, 320, 2},
    {105, "105_knob.png", 36, 3492, 6},
    {106, "106_switch.png", 20, 56, 2},
    // Drawn afresh at 150 % and 200 %: the window pixels times the scale.
    {1101, "1101_background.png", 780, 480, 2},
    {1102, "1102_about.png", 473, 278, 6},
    {1103, "1103_background.png", 780, 480, 2},
    {1105, "1105_knob.png", 54, 5238, 6},
    {1106, "1106_switch.png", 30, 84, 2},
    {2101, "2101_background.png", 1040, 640, 2},
    {2102, "2102_about.png", 630, 370, 6},
    {2103, "2103_background.png", 1040, 640, 2},
    {2105, "2105_knob.png", 72, 6984, 6},
    {2106, "2106_switch.png", 40, 112, 2},
};

TEST(Artwork, EveryBitmapHasItsSizePixelFormatAndNoColourSpaceChunks) {
  for (const BitmapFacts& bitmap : kBitmaps) {
    SCOPED_TRACE(bitmap.file);
    Image image = decode(kArtworkDir / bitmap.file);
    EXPECT_EQ(image.width, bitmap.width);
    EXPECT_EQ(image.height, bitmap.height);
    EXPECT_EQ(image.colorType, bitmap.colorType);
    EXPECT_EQ(image.bitDepth, 8);
    // gAMA, sRGB, iCCP or cHRM would let decoders change the pixels; only these may appear.
    EXPECT_EQ(image.chunks, (std::set<std::string>{"IHDR", "IDAT", "IEND"}));
  }
}

TEST(Artwork, EmbeddedBytesAreTheCommittedFiles) {
  std::set<int> ids;
  for (const kv30::artwork::EmbeddedPng& png : kv30::artwork::embeddedPngs()) {
    ids.insert(png.id);
    for (const BitmapFacts& bitmap : kBitmaps) {
      if (bitmap.id != png.id) continue;
      SCOPED_TRACE(bitmap.file);
      std::vector<unsigned char> file = readFile(kArtworkDir / bitmap.file);
      EXPECT_EQ(std::vector<unsigned char>(png.bytes, png.bytes + png.size), file);
    }
  }
  EXPECT_EQ(ids, (std::set<int>{101, 102, 103, 105, 106, 1101, 1102, 1103, 1105, 1106, 2101, 2102, 2103, 2105, 2106}));
}

// Counts pixels where some channel, alpha included, differs by more than the tolerance. ay and by
// are starting rows, so two frames of one strip can be compared as well as two whole images.
int differingPixels(const Image& a, int ay, const Image& b, int by, int width, int height, int tolerance) {
  int count = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c)
        if (std::abs(a.at(x, ay + y)[c] - b.at(x, by + y)[c]) > tolerance) {
          ++count;
          // One differing channel is enough; leaving here counts the pixel once.
          break;
        }
  return count;
}

TEST(Artwork, KnobPointerMovesAtEveryFrame) {
  Image knob = decode(kArtworkDir / "105_knob.png");
  // Stops on a failed decode or a wrong frame count before any pixel is indexed. The last frame,
  // 96, starts at row 3456 and ends at row 3491.
  ASSERT_EQ(knob.height, 97 * 36);
  for (int frame = 1; frame < 97; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_GT(differingPixels(knob, (frame - 1) * 36, knob, frame * 36, 36, 36, 8), 4);
  }
  // Corners stay transparent so the panel shows around the round knob.
  for (int frame : {0, 48, 96}) EXPECT_EQ(knob.at(0, frame * 36)[3], 0);
  // Minimum points to the lower left, maximum to the lower right: the lit pointer pixels
  // lie left of the centre in frame 0 and right of it in frame 96.
  auto pointerSide = [&](int frame) {
    // Averages the horizontal offset from column 18 of the bright, opaque pixels in the frame's
    // lower half. Two such pixels at x = 10 and x = 12 give (-8 - 6) / 2 = -7, left of the centre.
    long sum = 0, count = 0;
    for (int y = 18; y < 30; ++y)
      for (int x = 6; x < 30; ++x) {
        const unsigned char* p = knob.at(x, frame * 36 + y);
        if (p[0] > 200 && p[1] > 200 && p[2] > 180 && p[3] > 200) sum += x - 18, ++count;
      }
    // With no lit pixel the result is 0.0, which fails both expectations below.
    return count ? static_cast<double>(sum) / count : 0.0;
  };
  EXPECT_LT(pointerSide(0), -2.0);
  EXPECT_GT(pointerSide(96), 2.0);
}

TEST(Artwork, SwitchLeverSitsLowWhenOffAndHighWhenOn) {
  Image toggle = decode(kArtworkDir / "106_switch.png");
  ASSERT_EQ(toggle.height, 56);
  // Mean red value of columns 4 to 15 over rows y0 up to but not including y1; the 12 is that
  // column count.
  auto brightness = [&](int y0, int y1) {
    long sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 4; x < 16; ++x) sum += toggle.at(x, y)[0];
    return sum / ((y1 - y0) * 12);
  };
  // Off frame (rows 0..27): lever in the lower half. On frame (rows 28..55): upper half.
  EXPECT_GT(brightness(15, 27), brightness(1, 13) + 40);
  // The same two bands as in the off frame, moved down by its 28 rows: 29 is row 1 of the on frame
  // and 43 is its row 15.
  EXPECT_GT(brightness(29, 41), brightness(43, 55) + 40);
}

// The background with the Brilliance knob is the other background but for the upper panel's
// stretch between Treble and the tremolo switch (window pixels 256..326 x 104..202, times the
// scale), where the readout window gives way to the knob's heading, scale and caption, and the
// readout's field at the hint display's right end (314..386 x 14..34).
TEST(Artwork, BrillianceBackgroundDiffersOnlyAtTheKnobAndTheReadout) {
  struct Area {
    int left, top, right, bottom;
  };
  const Area knob{256, 104, 326, 202};
  const Area readout{314, 14, 386, 34};
  for (int scale : kv30::artwork::kScalePercents) {
    SCOPED_TRACE(scale);
    const std::string prefix = scale == 100 ? "" : std::to_string(kv30::artwork::scaledIdOffset(scale) / 1000);
    const Image plain = decode(kArtworkDir / (prefix + "101_background.png"));
    const Image brilliance = decode(kArtworkDir / (prefix + "103_background.png"));
    ASSERT_EQ(plain.width, brilliance.width);
    ASSERT_EQ(plain.height, brilliance.height);
    auto within = [&](const Area& a, int x, int y) {
      return x >= a.left * scale / 100 && x < a.right * scale / 100 && y >= a.top * scale / 100 &&
             y < a.bottom * scale / 100;
    };
    int outside = 0;
    int inKnob = 0;
    int inReadout = 0;
    for (int y = 0; y < plain.height; ++y)
      for (int x = 0; x < plain.width; ++x) {
        const bool differs = std::memcmp(plain.at(x, y), brilliance.at(x, y), 4) != 0;
        (within(knob, x, y) ? inKnob : within(readout, x, y) ? inReadout : outside) += differs;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inKnob, 200 * scale / 100);
    EXPECT_GT(inReadout, 200 * scale / 100);
  }
}

TEST(Artwork, GeneratorReproducesTheCommittedBitmaps) {
  // The process id keeps test processes running at the same time out of each other's output.
  const fs::path out = fs::temp_directory_path() / ("kv30-artwork-" + std::to_string(::getpid()));
  fs::create_directories(out);
  const std::string command = std::string(KV30_MAKE_ARTWORK) + " " + out.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const BitmapFacts& bitmap : kBitmaps) {
    SCOPED_TRACE(bitmap.file);
    Image committed = decode(kArtworkDir / bitmap.file);
    Image fresh = decode(out / bitmap.file);
    // The sizes must match before the comparison, which uses the fresh image's dimensions to index
    // both.
    ASSERT_EQ(fresh.width, committed.width);
    ASSERT_EQ(fresh.height, committed.height);
    // Decoded pixels are compared, not file bytes, so different compression of the same picture
    // passes, as does a channel difference of 1.
    EXPECT_EQ(differingPixels(fresh, 0, committed, 0, fresh.width, fresh.height, 1), 0)
        << "the generator changed: repaint with kv30-make-artwork resources/artwork and commit";
  }
  fs::remove_all(out);
}

}  // namespace
