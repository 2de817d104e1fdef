// The frame's ownership of views and bitmaps, paint order, and PNG resources.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "gui/resources.h"
#include "gui_fixture.h"

namespace kv30::test {
namespace {

// A view that counts its destructions and paints a solid colour.
class CountedView : public CView {
 public:
  // The counter is held by reference, so the test's local int must outlive each view that will be
  // destroyed against it.
  CountedView(const CRect& r, const CColor& c, int& destroyed) : CView(r), color_(c), destroyed_(destroyed) {}
  ~CountedView() override { ++destroyed_; }
  void draw(CDrawContext* context) override {
    context->setFillColor(color_);
    context->fillRect(size_);
  }

 private:
  CColor color_;
  int& destroyed_;
};

// Five views share one counter. It reads 0 after the detach, 1 once the frame has destroyed the
// removed view, 4 after the frame takes its three remaining children with it, and 5 when the test
// drops the detached one.
TEST(FrameOwnership, DeletingTheFrameReleasesAttachedViewsOnly) {
  int destroyed = 0;
  auto* frame = new CFrame(CRect(0, 0, 50, 50), nullptr, nullptr);
  auto* kept = new CountedView(CRect(0, 0, 5, 5), kRedCColor, destroyed);
  for (int i = 0; i < 3; ++i) frame->addView(new CountedView(CRect(0, 0, 5, 5), kRedCColor, destroyed));
  frame->addView(kept);
  // Passing false hands the reference back to the caller, so the view survives the frame and the
  // test must forget it itself.
  EXPECT_TRUE(frame->removeView(kept, false)) << "detached, handed back";
  EXPECT_FALSE(frame->removeView(kept, false)) << "no longer a child";
  EXPECT_EQ(destroyed, 0);
  auto* forgotten = new CountedView(CRect(0, 0, 5, 5), kRedCColor, destroyed);
  frame->addView(forgotten);
  frame->removeView(forgotten, true);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(frame->isOpen());
  delete frame;
  EXPECT_EQ(destroyed, 4);
  kept->forget();
  EXPECT_EQ(destroyed, 5);
}

TEST(FrameOwnership, ViewsAndMenusKeepTheirBitmapsAndSubmenus) {
  CBitmap* strip = makeSolid(4, 8, kRedCColor);
  auto* frame = new CFrame(CRect(0, 0, 50, 50), nullptr, nullptr);
  frame->setBackground(strip);
  frame->addView(new CAnimKnob(CRect(0, 0, 4, 4), nullptr, 0, 2, 4, strip));
  frame->addView(new COnOffButton(CRect(0, 0, 4, 4), nullptr, 0, strip));
  // One reference from makeSolid plus one each for the frame's background, the knob and the button
  // makes 4. Deleting the frame must give back three of them, leaving only the test's own.
  EXPECT_EQ(strip->getNbReference(), 4);
  auto* menu = new COptionMenu(CRect(), nullptr, 0);
  auto* sub = new COptionMenu(CRect(), nullptr, 0);
  // Without this extra reference the submenu would die with its menu, and reading its count after
  // the frame is deleted would touch freed memory.
  sub->remember();  // watch it
  menu->addEntry(sub, "sub");
  frame->addView(menu);
  delete frame;
  EXPECT_EQ(strip->getNbReference(), 1);
  EXPECT_EQ(sub->getNbReference(), 1) << "the menu released its submenu";
  sub->forget();
  strip->forget();
}

TEST(FrameOwnership, AddingTwiceOrSelfIsRefused) {
  auto* frame = new CFrame(CRect(0, 0, 10, 10), nullptr, nullptr);
  auto* view = new CView(CRect(0, 0, 2, 2));
  EXPECT_TRUE(frame->addView(view));
  EXPECT_FALSE(frame->addView(view));
  EXPECT_FALSE(frame->addView(frame));
  EXPECT_FALSE(frame->addView(nullptr));
  // The three refused calls leave the child count at 1, so the frame releases the view just once
  // when it goes.
  EXPECT_EQ(frame->getNbViews(), 1);
  frame->forget();
}

TEST(FramePainting, LaterViewsPaintOnTopAndDetachedAreasRepaint) {
  int destroyed = 0;
  auto* frame = new CFrame(CRect(0, 0, 40, 40), nullptr, nullptr);
  CBitmap* background = makeSolid(40, 40, kBackdrop);
  frame->setBackground(background);
  background->forget();
  // The two squares overlap from 10 to 20 on both axes. That makes (15, 15) the test of paint
  // order, (25, 25) a point covered by the blue view alone, and (35, 35) plain background.
  auto* below = new CountedView(CRect(0, 0, 20, 20), kRedCColor, destroyed);
  auto* above = new CountedView(CRect(10, 10, 30, 30), kBlueCColor, destroyed);
  frame->addView(below);
  frame->addView(above);
  // Pixels are read only after idle, which brings the off-screen picture up to date with the view
  // list.
  frame->idle();
  OffscreenWindow& screen = *frame->getOffscreen();
  EXPECT_EQ(colorAt(screen, 5, 5), kRedCColor);
  EXPECT_EQ(colorAt(screen, 15, 15), kBlueCColor);
  EXPECT_EQ(colorAt(screen, 35, 35), kBackdrop);
  frame->removeView(above, true);
  frame->idle();
  // With the blue view gone, the overlap must show the red view again and the rest of its area the
  // background, with no stale blue left behind.
  EXPECT_EQ(colorAt(screen, 15, 15), kRedCColor);
  EXPECT_EQ(colorAt(screen, 25, 25), kBackdrop);
  delete frame;
}

// PNG bytes of a 3 × 2 image written through the off-screen PNG writer.
std::vector<unsigned char> pngBytes(const std::vector<std::uint32_t>& pixels) {
  // The surface is 3 × 2 and its pixel vector is replaced whole, so callers must pass exactly six
  // values, row by row.
  detail::Surface s(3, 2);
  s.pixels = pixels;
  // Named after the test: CTest runs test cases as parallel processes sharing one temp folder.
  const std::string path =
      ::testing::TempDir() + "kv30_gui_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
  std::string error;
  // An ASSERT macro cannot be used in a function that returns a value. A failed save therefore
  // marks the test as failed and carries on to the read.
  EXPECT_TRUE(savePng(s, path, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(path.c_str());
  return bytes;
}

TEST(PngResources, RegisteredPngDecodesToItsPixels) {
  // Values are packed as alpha, red, green, blue. 0xFF102030 has a different value in each
  // channel, so a swapped channel order would show up.
  const std::vector<std::uint32_t> pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF102030, 0xFFFFFFFF, 0xFF000000};
  static std::vector<unsigned char> bytes;  // registered bytes must outlive the registry entry
  bytes = pngBytes(pixels);
  registerEmbeddedPng(9101, bytes.data(), bytes.size());
  CBitmap* bitmap = new CBitmap(9101);
  // This stops the test before the loop below indexes into pixels that a failed load would not
  // have.
  ASSERT_TRUE(bitmap->isLoaded());
  EXPECT_EQ(bitmap->getWidth(), 3);
  EXPECT_EQ(bitmap->getHeight(), 2);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const CColor c = detail::unpackColor(pixels[i]);
    // A bitmap stores four bytes per pixel, red first. Pixel 3 starts the second row at byte 12
    // and must read 16, 32, 48, 255.
    const std::uint8_t* p = &bitmap->pixels()[i * 4];
    EXPECT_EQ((CColor{p[0], p[1], p[2], p[3]}), c) << "pixel " << i;
  }
  bitmap->forget();
  registerEmbeddedPng(9101, nullptr, 0);
}

TEST(PngResources, MissingOrBrokenResourceGivesAnEmptyBitmap) {
  static const unsigned char notPng[] = "this is not a PNG file at all";
  static std::vector<unsigned char> truncated;
  truncated = pngBytes(std::vector<std::uint32_t>(6, 0xFF808080));
  // Half of the file still begins with a valid PNG signature, so decoding has to fail later than
  // it does for the plain text.
  truncated.resize(truncated.size() / 2);
  registerEmbeddedPng(9102, notPng, sizeof notPng);
  registerEmbeddedPng(9103, truncated.data(), truncated.size());
  // 9102 holds text, 9103 a cut-off PNG, and 9199 is not registered by this test at all.
  for (long id : {9102L, 9103L, 9199L}) {
    CBitmap* bitmap = new CBitmap(id);
    EXPECT_FALSE(bitmap->isLoaded()) << id;
    EXPECT_EQ(bitmap->getWidth(), 0);
    // Drawing it is harmless.
    auto* frame = new CFrame(CRect(0, 0, 4, 4), nullptr, nullptr);
    frame->setBackground(bitmap);
    frame->idle();
    EXPECT_EQ(colorAt(*frame->getOffscreen(), 1, 1), kBlackCColor);
    // The frame goes first and releases its hold on the bitmap, then the test drops the last
    // reference.
    delete frame;
    bitmap->forget();
  }
  registerEmbeddedPng(9102, nullptr, 0);
  registerEmbeddedPng(9103, nullptr, 0);
}

TEST(PngResources, SavingToAnUnwritablePathReportsWhy) {
  detail::Surface s(2, 2);
  std::string error;
  // The directory does not exist, so the file cannot be created, and the message must name the
  // path that failed.
  EXPECT_FALSE(savePng(s, "/nonexistent-dir/x.png", &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.png"), std::string::npos) << error;
}

}  // namespace
}  // namespace kv30::test
