// kv30-play's window on X11: a top-level window holding the plug-in's editor (its child, as in
// any Linux host) and, beneath it, the bar (play_bar.h) drawn with Xlib.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "gui/surface.h"
#include "host/x11_fixed_size.h"
#include "play/play_bar.h"
#include "play/play_window.h"

namespace kv30::play {

namespace {

// Shows the instrument's editor and the bar in one X11 window and runs both from a paced loop on
// the calling thread. Each pass drains the pending X events, swaps editors if the bar reports
// another instance, idles the editor, follows its size, ticks the bar and draws it. The bar has a
// child window of its own, so its clicks and drawing use coordinates that start at its top left.
// When the loop ends, a screenshot is taken if one was asked for, then the editor, the window and
// the display connection are released in that order.
class Window {
 public:
  explicit Window(WindowContext& context) : c_(context), bar_(context) {}

  std::string run() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return "cannot open the X display (is DISPLAY set?); --no-window plays without it";
    vst::AEffect* effect = c_.instance.effect();
    int width = kBarMinWidth, height = 0;
    vst::ERect* rect = nullptr;
    const bool hasEditor = (effect->flags & vst::effFlagsHasEditor) != 0;
    if (hasEditor && c_.instance.dispatch(vst::effEditGetRect, 0, 0, &rect) && rect != nullptr &&
        rect->right > rect->left && rect->bottom > rect->top) {
      width = std::max(width, rect->right - rect->left);
      height = rect->bottom - rect->top;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height + kBarHeight), 0, BlackPixel(display_, screen),
                                  BlackPixel(display_, screen));
    XStoreName(display_, window_, bar_.title().c_str());
    fixSize(width, height + kBarHeight);
    deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    // Asks the window manager to send a message when the user closes the window; without this it
    // would typically cut the connection to the display.
    XSetWMProtocols(display_, window_, &deleteWindow_, 1);
    barWindow_ = XCreateSimpleWindow(display_, window_, 0, height, static_cast<unsigned>(width), kBarHeight, 0,
                                     BlackPixel(display_, screen), kBarBackground);
    XSelectInput(display_, barWindow_, ExposureMask | ButtonPressMask);
    // Selected before the window is mapped, or the MapNotify awaited below could be missed.
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, barWindow_);
    XMapWindow(display_, window_);
    // Blocks until the window is mapped, so the editor opens in a window that is already shown;
    // events read before that are dropped.
    for (XEvent event;;) {
      XNextEvent(display_, &event);
      if (event.type == MapNotify && event.xmap.window == window_) break;
    }
    gc_ = XCreateGC(display_, barWindow_, 0, nullptr);
    // An X window is a number, not an address: the cast carries the number itself in the pointer
    // argument.
    if (hasEditor) c_.instance.dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(window_));
    host::Instance* editorOf = &c_.instance;

    const auto tick = std::chrono::microseconds(1000000 / kWindowIdleRateHz);
    for (bool running = true; running;) {
      // Taken before the work, so the work counts as part of the tick (1000000 / 30 = 33333
      // microseconds). A pass that overruns does not sleep, and the next starts a fresh period
      // instead of catching up.
      const auto next = std::chrono::steady_clock::now() + tick;
      // XPending does not wait, so a quiet connection cannot hold up the editor's idle call.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_)
          running = false;
        else if (event.type == ButtonPress && event.xbutton.window == barWindow_)
          bar_.click(event.xbutton.x, event.xbutton.y);
      }
      // Another instrument plays now: its editor takes the old one's place (the old instance
      // lives on until its fade is over).
      if (hasEditor && &bar_.instance() != editorOf) {
        // The old editor closes before the new one opens, so the two do not share the parent
        // window.
        editorOf->dispatch(vst::effEditClose);
        editorOf = &bar_.instance();
        editorOf->dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(window_));
      }
      if (hasEditor) bar_.instance().dispatch(vst::effEditIdle);
      // After the idle call, so that a size changed there is followed in the same pass; it also
      // fits the window to a newly swapped-in editor.
      if (hasEditor) followEditorSize(width, height);
      if (!bar_.tick()) running = false;
      draw();
      std::this_thread::sleep_until(next);
    }
    std::string problem;
    // Taken while the editor is still open, or the picture would lack it. A failure here becomes
    // the result of run, although the window did open.
    if (!c_.command.screenshot.empty()) problem = capture(width, height + kBarHeight);
    if (hasEditor) bar_.instance().dispatch(vst::effEditClose);
    XFreeGC(display_, gc_);
    // Destroys the bar's window too, as its child.
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    bar_.save();
    return problem;
  }

 private:
  // The window keeps the size of the editor above the bar.
  void fixSize(int width, int height) { host::fixWindowSize(display_, window_, width, height); }

  // The editor drawn at another size (its Options menu): the window and the bar follow it.
  void followEditorSize(int& width, int& height) {
    vst::ERect* rect = nullptr;
    if (!bar_.instance().dispatch(vst::effEditGetRect, 0, 0, &rect) || rect == nullptr) return;
    // Held to the same minimum as in run, so that a narrow editor compares equal to the stored
    // width and does not cause a resize on each tick.
    const int editorWidth = std::max(kBarMinWidth, rect->right - rect->left);
    const int editorHeight = rect->bottom - rect->top;
    if (editorHeight <= 0 || (editorWidth == width && editorHeight == height)) return;
    width = editorWidth;
    height = editorHeight;
    // The fixed size is renewed before the resize, since a window manager may hold the window to
    // the size it was last told.
    fixSize(width, height + kBarHeight);
    XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height + kBarHeight));
    XMoveResizeWindow(display_, barWindow_, 0, height, static_cast<unsigned>(width), kBarHeight);
  }

  // The window as it shows now (the editor and the bar), as PNG.
  std::string capture(int width, int height) {
    // Waits until the server has carried out the drawing requested so far; False keeps the queued
    // events.
    XSync(display_, False);
    // Only what lies on the screen can be read (the window sits at its top-left corner).
    const int screen = DefaultScreen(display_);
    // XGetImage fails for an area reaching beyond the screen: a window 1200 pixels high on a
    // screen of 1080 is read to 1080.
    width = std::min(width, DisplayWidth(display_, screen));
    height = std::min(height, DisplayHeight(display_, screen));
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return "cannot read the window's pixels for " + c_.command.screenshot;
    VSTGUI::detail::Surface surface(width, height);
    // The low 24 bits are kept and the alpha byte is set to opaque: 0x00336699 becomes 0xFF336699.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        surface.pixels[static_cast<std::size_t>(y) * width + x] =
            0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
    XDestroyImage(image);
    std::string error;
    if (!VSTGUI::savePng(surface, c_.command.screenshot, &error)) return error;
    return {};
  }

  void draw() {
    for (const BarCell& cell : bar_.cells()) {
      // The box is filled first, which wipes the text or meter of the previous tick.
      XSetForeground(display_, gc_, kBarBox);
      XFillRectangle(display_, barWindow_, gc_, cell.x, cell.y, static_cast<unsigned>(cell.width),
                     static_cast<unsigned>(cell.height));
      XSetForeground(display_, gc_, cell.colour);
      // A negative meterWidth marks a text cell. XDrawString takes the baseline, not the top,
      // hence the 14 pixels below the cell's edge.
      if (cell.meterWidth >= 0)
        XFillRectangle(display_, barWindow_, gc_, cell.x + 4, cell.y + 5, static_cast<unsigned>(cell.meterWidth), 10);
      else
        XDrawString(display_, barWindow_, gc_, cell.x + 4, cell.y + 14, cell.text.c_str(),
                    static_cast<int>(cell.text.size()));
    }
    // Sends the buffered requests now; otherwise they could wait in Xlib through the sleep that
    // follows.
    XFlush(display_);
  }

  WindowContext& c_;
  PlayBar bar_;
  Display* display_ = nullptr;
  ::Window window_ = 0;
  ::Window barWindow_ = 0;
  GC gc_ = nullptr;
  Atom deleteWindow_ = 0;
};

}  // namespace

std::string runWindow(WindowContext& context) {
  Window window(context);
  return window.run();
}

}  // namespace kv30::play
