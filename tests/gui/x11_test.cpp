// The X11 backend in a real X server: the test starts its own Xvfb, creates a parent window as
// a host would, embeds a frame in it and compares what the server shows with the off-screen
// rendering of the same views. Skipped when no Xvfb can be started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "gui/menu_popup.h"
#include "gui_fixture.h"
#include "test_pattern.h"
#include "xvfb.h"

// Xlib's macros (None, Bool, Status) clash with other headers: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kv30::test {
namespace {

// One server serves the whole suite: it is started before the first test and stopped after the
// last, so the pointer is set while a test runs.
Xvfb* server = nullptr;

class X11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new Xvfb;
    // The frames below get a window id but no display name, so DISPLAY has to name this server;
    // the final 1 replaces an inherited value.
    if (!server->display().empty()) setenv("DISPLAY", server->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    // A skip or failed assertion here also skips the test body, but TearDown still runs, possibly
    // with no display open.
    if (server->display().empty()) GTEST_SKIP() << "no Xvfb could be started";
    display = XOpenDisplay(server->display().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    // The host's window, at (50, 40) on the screen.
    parent = XCreateSimpleWindow(display, RootWindow(display, screen), 50, 40, kWidth, kHeight, 0, 0, 0);
    XMapWindow(display, parent);
    // Xlib buffers requests: the sync makes the window exist on the server before another
    // connection is given its id.
    XSync(display, False);
  }
  void TearDown() override {
    if (display == nullptr) return;
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
  }

  // The views every comparison uses: a gradient background, knobs, a switch and text.
  void populate(CFrame* frame) {
    CBitmap* background = kv30::test::makeTestPattern(kWidth, kHeight);
    frame->setBackground(background);
    background->forget();
    CBitmap* strip = makeStrip(16, 16, {kRedCColor, kGreenCColor, kBlueCColor});
    for (int i = 0; i < 3; ++i) {
      // Knobs at x = 10, 30 and 50 with values 0, 0.5 and 1, so the comparison covers both ends
      // and the middle of the strip.
      auto* knob = new CAnimKnob(CRect(10 + 20 * i, 10, 26 + 20 * i, 26), &listener, i, 3, 16, strip);
      knob->setValue(i * 0.5f);
      frame->addView(knob);
    }
    strip->forget();
    CBitmap* switchStrip = makeStrip(10, 10, {kBlackCColor, kWhiteCColor});
    toggle = new COnOffButton(CRect(100, 10, 110, 20), &listener, 5, switchStrip);
    switchStrip->forget();
    frame->addView(toggle);
    auto* label = new CTextLabel(CRect(10, 40, 150, 58), "Reverb Room Size 42 %");
    label->setFontColor(kWhiteCColor);
    label->setBackColor(kBlackCColor);
    label->setFrameColor(kGreyCColor);
    frame->addView(label);
    menu = new COptionMenu(CRect(10, 70, 90, 90), &listener, 10000, nullptr, nullptr, kCheckStyle);
    // Indexes count the title and the separator too: "-TChoose" is 0, "One" 1, "-" 2 and "Two" 3.
    for (const char* text : {"-TChoose", "One", "-", "Two"}) menu->addEntry(text);
    frame->addView(menu);
  }

  // Asks the server for the parent's children. The answer is 0 for none and also for several, so a
  // non-zero result means exactly one child.
  Window embeddedWindow() {
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, parent, &root, &parentOfParent, &children, &count);
    const Window child = count == 1 ? children[0] : 0;
    if (children != nullptr) XFree(children);
    return child;
  }

  // Pixels of `window` that differ from `expected` (24-bit RGB compared).
  int differingPixels(Window window, const detail::Surface& expected) {
    XImage* image = XGetImage(display, window, 0, 0, expected.width, expected.height, AllPlanes, ZPixmap);
    // A count of -1 cannot pass for a match, which is 0.
    if (image == nullptr) return -1;
    int differing = 0;
    for (int y = 0; y < expected.height; ++y)
      for (int x = 0; x < expected.width; ++x)
        differing += (XGetPixel(image, x, y) & 0xFFFFFF) != (expected.at(x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return differing;
  }

  // Takes the position twice: relative to the window and on the screen. The frame's window starts
  // at the parent's corner, so callers add kParentX and kParentY. The event waits in the queue
  // until the frame idles.
  void sendButton(Window window, int type, int x, int y, int rootX, int rootY) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.display = display;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = rootX;
    event.xbutton.y_root = rootY;
    event.xbutton.button = Button1;
    // X reports the buttons as they were just before the event: none for a press, the first one
    // held for a release.
    event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    event.xbutton.same_screen = True;
    XSendEvent(display, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    XSync(display, False);
  }

  static constexpr int kWidth = 200;
  static constexpr int kHeight = 120;
  // Must equal the position used in SetUp. No window manager runs on this server, so the window
  // stays there and (105, 15) in it is (155, 55) on the screen.
  static constexpr int kParentX = 50;
  static constexpr int kParentY = 40;
  Display* display = nullptr;
  Window parent = 0;
  RecordingListener listener;
  // Both point into the frame populated last and must not be used once that frame is deleted.
  COnOffButton* toggle = nullptr;
  COptionMenu* menu = nullptr;
};

// Paints the same views into a window and into memory, then compares what the server holds with
// the memory image. A null getOffscreen is what tells a real window from the fallback.
TEST_F(X11Test, EmbeddedWindowShowsTheOffscreenPixels) {
  auto* onScreen = new CFrame(CRect(0, 0, kWidth, kHeight), reinterpret_cast<void*>(parent), nullptr);
  ASSERT_EQ(onScreen->getOffscreen(), nullptr) << "an X11 window, not the fallback";
  populate(onScreen);
  onScreen->idle();
  auto* offScreen = new CFrame(CRect(0, 0, kWidth, kHeight), nullptr, nullptr);
  populate(offScreen);
  offScreen->idle();

  const Window child = embeddedWindow();
  ASSERT_NE(child, 0u) << "the frame's window is a child of the host's window";
  EXPECT_EQ(differingPixels(child, offScreen->getOffscreen()->image()), 0);
  delete offScreen;
  delete onScreen;
  EXPECT_EQ(embeddedWindow(), 0u) << "deleting the frame removes its window";
}

TEST_F(X11Test, PointerAndClicksReachTheFrame) {
  auto* frame = new CFrame(CRect(0, 0, kWidth, kHeight), reinterpret_cast<void*>(parent), nullptr);
  populate(frame);
  frame->idle();
  const Window child = embeddedWindow();
  // This moves the server's real pointer, so the frame can query it; the events sent later leave
  // the server's pointer and button state alone.
  XWarpPointer(display, None, child, 0, 0, 0, 0, 33, 44);
  XSync(display, False);
  CPoint where;
  frame->getCurrentLocation(where);
  EXPECT_EQ(where, CPoint(33, 44));
  EXPECT_EQ(frame->getMouseButtons(), 0);

  sendButton(child, ButtonPress, 105, 15, kParentX + 105, kParentY + 15);
  sendButton(child, ButtonRelease, 105, 15, kParentX + 105, kParentY + 15);
  frame->idle();
  EXPECT_EQ(toggle->getValue(), 1.0f);
  XImage* image = XGetImage(display, child, 105, 15, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  // The strip is black above white and the switch covers (100, 10) to (110, 20), so a white centre
  // proves that the new value was also painted.
  EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0xFFFFFFu) << "switch shows its lower half";
  XDestroyImage(image);
  delete frame;
}

TEST_F(X11Test, PopupMenuIsAnOverrideRedirectWindowAndReturnsTheChoice) {
  auto* frame = new CFrame(CRect(0, 0, kWidth, kHeight), reinterpret_cast<void*>(parent), nullptr);
  populate(frame);
  frame->idle();
  const Window child = embeddedWindow();
  // Where the popup shows entry 3 ("Two"), in screen coordinates.
  const CPoint origin(kParentX + 10, kParentY + 90);
  // A second session with the same menu, origin and 800 by 600 screen computes where the entries
  // will lie, so the click needs no fixed coordinates.
  detail::PopupSession layout(*menu, origin, CRect(0, 0, 800, 600), detail::textRenderer());
  CRect two = layout.levels()[0].layout.items[3];
  two.offset(origin.h, origin.v);
  const CPoint target((two.left + two.right) / 2, (two.top + two.bottom) / 2);

  // The press opens the menu inside idle, which blocks until the helper clicks "Two".
  sendButton(child, ButtonPress, 20, 80, kParentX + 20, kParentY + 80);
  sendButton(child, ButtonRelease, 20, 80, kParentX + 20, kParentY + 80);
  bool sawMenu = false;
  // Idle blocks this thread while the menu is open, so the click must come from another one, which
  // uses a connection of its own.
  std::thread user([&] {
    Display* own = XOpenDisplay(server->display().c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      XImage* image = XGetImage(own, DefaultRootWindow(own), origin.h, origin.v, 1, 1, AllPlanes, ZPixmap);
      const unsigned long pixel = image != nullptr ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
      if (image != nullptr) XDestroyImage(image);
      if (pixel == 0x707070) {  // the menu's outline at its top-left corner
        sawMenu = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The click is sent after a timeout too, so that an idle still waiting gets an event; sawMenu
    // then reports the failure. Only the screen position is filled in, so the choice has to be
    // found from that.
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent event{};
      event.xbutton.type = type;
      event.xbutton.window = child;
      event.xbutton.root = DefaultRootWindow(own);
      event.xbutton.x_root = target.h;
      event.xbutton.y_root = target.v;
      event.xbutton.button = Button1;
      event.xbutton.same_screen = True;
      XSendEvent(own, child, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XSync(own, False);
    XCloseDisplay(own);
  });
  frame->idle();
  // The join comes before sawMenu is read, since the other thread writes it.
  user.join();
  EXPECT_TRUE(sawMenu);
  EXPECT_EQ(menu->getLastResult(), 3);
  EXPECT_EQ(menu->getCurrent(), 3);
  ASSERT_FALSE(listener.changes.empty());
  EXPECT_EQ(listener.changes.back().control, menu);
  delete frame;
}

TEST_F(X11Test, HostDestroyingItsWindowFirstIsSurvived) {
  auto* frame = new CFrame(CRect(0, 0, kWidth, kHeight), reinterpret_cast<void*>(parent), nullptr);
  populate(frame);
  frame->idle();
  // Destroying a window destroys its children, so the frame's own window goes too while the frame
  // object lives on.
  XDestroyWindow(display, parent);
  XSync(display, False);
  // Gives TearDown a live window to destroy.
  parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  // The changed value leaves something to repaint, so the next idle really draws.
  toggle->setValue(1.0f);
  CPoint where(7, 7);
  frame->getCurrentLocation(where);
  EXPECT_EQ(frame->getMouseButtons(), 0);
  frame->idle();  // paints into a window that no longer exists: nothing happens
  frame->idle();
  delete frame;  // Xlib's default handler would have ended the process before this
}

// An id that names no window must still give an open, usable frame, now drawing into memory.
TEST_F(X11Test, BadParentFallsBackToOffscreen) {
  auto* frame = new CFrame(CRect(0, 0, 20, 20), reinterpret_cast<void*>(0x7FFFFFF), nullptr);
  EXPECT_NE(frame->getOffscreen(), nullptr);
  EXPECT_TRUE(frame->isOpen());
  delete frame;
}

}  // namespace
}  // namespace kv30::test
