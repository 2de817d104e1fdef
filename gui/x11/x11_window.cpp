// The X11 backend: a child window of the host's window on the plug-in's own display
// connection. No thread: input and painting are handled when the host calls idle, and a popup
// menu runs its own blocking event loop with override-redirect windows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gui/backend.h"
#include "gui/menu_popup.h"

namespace VSTGUI::detail {
namespace {

// CButton bits from an X modifier/button state mask.
long buttonsFromState(unsigned int state) {
  long bits = 0;
  if (state & Button1Mask) bits |= kLButton;
  if (state & Button2Mask) bits |= kMButton;
  if (state & Button3Mask) bits |= kRButton;
  if (state & ShiftMask) bits |= kShift;
  if (state & ControlMask) bits |= kControl;
  if (state & Mod1Mask) bits |= kAlt;
  return bits;
}

// The CButton bit of an X button number (wheel buttons give 0).
long buttonBit(unsigned int button) {
  switch (button) {
    case Button1: return kLButton;
    case Button2: return kMButton;
    case Button3: return kRButton;
    default: return 0;
  }
}

// Xlib's default error handler ends the process. The host may destroy its window (and so
// ours) before it closes the editor, or hand us a bad id: requests on our window run under
// this trap, which notes errors instead (GUI thread only; the previous handler is restored).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);  // earlier errors belong to the previous handler
    failed() = false;
    previous_ = XSetErrorHandler(note);
  }
  ~ErrorTrap() { XSetErrorHandler(previous_); }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server and tells whether any request failed.
  bool failedSoFar() {
    XSync(display_, False);
    return failed();
  }

 private:
  static bool& failed() {
    static bool flag = false;
    return flag;
  }
  static int note(Display*, XErrorEvent*) {
    failed() = true;
    return 0;
  }
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

bool hostIsLittleEndian() {
  const std::uint32_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

class X11Window final : public WindowBackend {
 public:
  ~X11Window() override {
    if (display_ == nullptr) return;
    {
      ErrorTrap trap(display_);
      if (gc_ != nullptr) XFreeGC(display_, gc_);
      if (window_ != 0) XDestroyWindow(display_, window_);
      if (colormap_ != 0) XFreeColormap(display_, colormap_);
      trap.failedSoFar();
    }
    XCloseDisplay(display_);
  }

  // False when there is no display or no 24-bit TrueColor visual with 8-bit RGB masks.
  bool create(Window parent, const CRect& size) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    const int screen = DefaultScreen(display_);
    XVisualInfo info;
    if (!XMatchVisualInfo(display_, screen, 24, TrueColor, &info) || info.red_mask != 0xFF0000 ||
        info.green_mask != 0xFF00 || info.blue_mask != 0xFF)
      return false;
    visual_ = info.visual;
    colormap_ = XCreateColormap(display_, RootWindow(display_, screen), visual_, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap_;
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;  // we paint every pixel ourselves
    attributes.event_mask =
        ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask | KeyPressMask;
    ErrorTrap trap(display_);
    window_ = XCreateWindow(display_, parent, 0, 0, static_cast<unsigned>(size.width()),
                            static_cast<unsigned>(size.height()), 0, 24, InputOutput, visual_,
                            CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    if (window_ == 0 || trap.failedSoFar()) {
      window_ = 0;  // never created on the server
      return false;
    }
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XMapWindow(display_, window_);
    return !trap.failedSoFar();
  }

  void present(const Surface& surface, const CRect& area) override {
    if (gone_) return;
    ErrorTrap trap(display_);
    put(window_, surface, intersect(area, surface.bounds()));
    gone_ = trap.failedSoFar();  // also: the pixels are on the screen when idle returns
  }

  void pumpEvents(CFrame& frame) override {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.xany.window != window_) continue;
      if (event.type == DestroyNotify) gone_ = true;  // the host destroyed its window first
      if (!gone_) handleFrameEvent(frame, event);
    }
  }

  CPoint pointerLocation() override {
    Pointer p = queryPointer();
    return CPoint(p.x, p.y);
  }

  long mouseButtons() override { return buttonsFromState(queryPointer().mask); }

  MenuChoice popupMenu(CFrame& frame, COptionMenu& menu, const CPoint& where) override;
  void takeKeyboardFocus() override {
    if (gone_) return;
    ErrorTrap trap(display_);  // an unmapped window cannot take the focus: no harm
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XFlush(display_);
  }

 private:
  struct Pointer {
    int x = 0;  // relative to our window
    int y = 0;
    unsigned int mask = 0;  // buttons and modifiers held
  };
  Pointer queryPointer() {
    Pointer p;
    if (gone_) return p;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0;
    ErrorTrap trap(display_);
    const bool sameScreen = XQueryPointer(display_, window_, &root, &child, &rootX, &rootY, &p.x, &p.y, &p.mask);
    if (trap.failedSoFar()) {
      gone_ = true;
      return Pointer{};
    }
    if (!sameScreen) p.mask = 0;
    return p;
  }

  // A left press soon after the last one and near it (X reports no double clicks itself).
  bool isDoubleClick(const XButtonEvent& e) {
    constexpr Time kDoubleClickMilliseconds = 400;
    constexpr int kDoubleClickPixels = 4;
    if (e.button != Button1) return false;
    const bool second = lastPress_ != 0 && e.time - lastPress_ <= kDoubleClickMilliseconds &&
                        std::abs(e.x - lastPressAt_.h) <= kDoubleClickPixels &&
                        std::abs(e.y - lastPressAt_.v) <= kDoubleClickPixels;
    lastPress_ = second ? 0 : e.time;  // a third press starts a new pair
    lastPressAt_ = CPoint(e.x, e.y);
    return second;
  }

  void handleFrameEvent(CFrame& frame, const XEvent& event) {
    switch (event.type) {
      case KeyPress: {
        XKeyEvent key = event.xkey;
        char typed[8] = {};
        KeySym symbol = NoSymbol;
        const int count = XLookupString(&key, typed, sizeof typed, &symbol, nullptr);
        const CKey editing = symbol == XK_Return || symbol == XK_KP_Enter ? CKey::enter
                             : symbol == XK_Escape                        ? CKey::escape
                             : symbol == XK_BackSpace                     ? CKey::backspace
                                                                          : CKey::none;
        const int character = editing == CKey::none && count == 1 ? static_cast<unsigned char>(typed[0]) : 0;
        if (editing != CKey::none || character != 0) frame.dispatchKey(character, editing);
        break;
      }
      case Expose: {
        const XExposeEvent& e = event.xexpose;
        frame.invalidate(frame.fromSurface(CRect(e.x, e.y, e.x + e.width, e.y + e.height)));
        break;
      }
      case ButtonPress: {
        const XButtonEvent& e = event.xbutton;
        const CPoint where = frame.fromSurface(CPoint(e.x, e.y));
        const long modifiers = buttonsFromState(e.state) & ~7L;
        // Buttons 4 and 5 are the wheel turned away from and towards the user.
        if (e.button == Button4 || e.button == Button5) {
          frame.dispatchWheel(where, e.button == Button4 ? 1.0f : -1.0f, modifiers);
          break;
        }
        const long bit = buttonBit(e.button);
        if (bit == 0) break;
        frame.dispatchMouseDown(where, bit | modifiers | (isDoubleClick(e) ? kDoubleClick : 0));
        break;
      }
      case ButtonRelease:
        if (const long bit = buttonBit(event.xbutton.button); bit != 0)
          frame.dispatchMouseUp(frame.fromSurface(CPoint(event.xbutton.x, event.xbutton.y)),
                                bit | (buttonsFromState(event.xbutton.state) & ~7L));
        break;
      case MotionNotify: {
        XEvent latest = event;  // only the last of a run of moves matters
        while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &latest)) {
        }
        frame.dispatchMouseMoved(frame.fromSurface(CPoint(latest.xmotion.x, latest.xmotion.y)),
                                 buttonsFromState(latest.xmotion.state));
        break;
      }
      default: break;
    }
  }

  // Copies `area` of `surface` to `target` at the same position.
  void put(Drawable target, const Surface& surface, const CRect& area) {
    if (area.isEmpty()) return;
    XImage* image = XCreateImage(
        display_, visual_, 24, ZPixmap, 0, reinterpret_cast<char*>(const_cast<std::uint32_t*>(surface.pixels.data())),
        static_cast<unsigned>(surface.width), static_cast<unsigned>(surface.height), 32, surface.width * 4);
    if (image == nullptr) return;
    // Our words are in the host's byte order; Xlib converts when the server's differs.
    image->byte_order = hostIsLittleEndian() ? LSBFirst : MSBFirst;
    XPutImage(display_, target, gc_, image, area.left, area.top, area.left, area.top,
              static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()));
    image->data = nullptr;  // the pixels belong to the surface
    XDestroyImage(image);
  }

  Display* display_ = nullptr;
  Visual* visual_ = nullptr;
  Colormap colormap_ = 0;
  Window window_ = 0;
  GC gc_ = nullptr;
  bool gone_ = false;   // our window no longer exists on the server
  Time lastPress_ = 0;  // of the left button, while it may start a double click
  CPoint lastPressAt_;
};

// One open menu level on screen.
struct MenuWindow {
  Window window = 0;
  COptionMenu* menu = nullptr;
  CPoint origin;
  int hover = -2;  // what is drawn; −2: nothing yet
};

MenuChoice X11Window::popupMenu(CFrame& frame, COptionMenu& menu, const CPoint& where) {
  if (gone_) return MenuChoice{};
  const int screen = DefaultScreen(display_);
  const Window root = RootWindow(display_, screen);
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window_, root, where.h, where.v, &rootX, &rootY, &child);
  const CRect screenBounds(0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen));
  TextRenderer& text = textRenderer();
  PopupSession session(menu, CPoint(rootX, rootY), screenBounds, text, frame.scalePercent());
  std::vector<MenuWindow> windows;

  // Makes the menu windows match the session's levels and repaints what changed.
  auto sync = [&] {
    const auto& levels = session.levels();
    while (windows.size() > levels.size() ||
           (!windows.empty() && (windows.back().menu != levels[windows.size() - 1].layout.menu ||
                                 windows.back().origin != levels[windows.size() - 1].origin))) {
      XDestroyWindow(display_, windows.back().window);
      windows.pop_back();
    }
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const auto& level = levels[i];
      if (i == windows.size()) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.colormap = colormap_;
        attributes.border_pixel = 0;
        attributes.background_pixmap = None;
        attributes.event_mask = ExposureMask;
        const Window w =
            XCreateWindow(display_, root, level.origin.h, level.origin.v, static_cast<unsigned>(level.layout.width),
                          static_cast<unsigned>(level.layout.height), 0, 24, InputOutput, visual_,
                          CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
        XMapRaised(display_, w);
        windows.push_back(MenuWindow{w, level.layout.menu, level.origin, -2});
      }
      if (windows[i].hover == level.hover) continue;
      windows[i].hover = level.hover;
      Surface pixels(level.layout.width, level.layout.height);
      drawMenu(pixels, pixels.bounds(), level.layout, CPoint(0, 0), level.hover, text);
      put(windows[i].window, pixels, pixels.bounds());
    }
    XSync(display_, False);
  };
  auto repaintWindow = [&](Window w) {
    for (MenuWindow& mw : windows)
      if (mw.window == w) mw.hover = -2;
    if (w == window_) frame.redraw();
  };

  // Presses made before the menu appears led to it (a right press that the editor saw as held
  // buttons); they must not act on the menu. XSync fetches every event generated so far.
  XSync(display_, False);
  XEvent stale;
  while (XCheckTypedWindowEvent(display_, window_, ButtonPress, &stale)) {
  }
  sync();
  // All pointer input goes to the editor's window while the menu is up, with root coordinates.
  const bool grabbed = XGrabPointer(display_, window_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                    GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
  XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  while (!session.finished()) {
    XEvent event;
    XNextEvent(display_, &event);
    bool changed = false;
    switch (event.type) {
      case MotionNotify: {
        while (XCheckTypedEvent(display_, MotionNotify, &event)) {
        }
        changed = session.pointerMoved(CPoint(event.xmotion.x_root, event.xmotion.y_root));
        break;
      }
      case ButtonPress:
        if (buttonBit(event.xbutton.button) != 0)
          changed = session.pointerPressed(CPoint(event.xbutton.x_root, event.xbutton.y_root));
        break;
      case ButtonRelease:
        if (buttonBit(event.xbutton.button) != 0)
          changed = session.pointerReleased(CPoint(event.xbutton.x_root, event.xbutton.y_root));
        break;
      case KeyPress:
        if (XLookupKeysym(&event.xkey, 0) == XK_Escape) session.dismiss();
        break;
      case Expose:
        if (event.xexpose.count == 0) {
          if (event.xany.window == window_) frame.invalidate(frame.getViewSize());
          repaintWindow(event.xany.window);
          changed = true;
        }
        break;
      case DestroyNotify:
        if (event.xany.window == window_) session.dismiss();
        break;
      default: break;
    }
    if (changed && !session.finished()) sync();
  }
  if (grabbed) XUngrabPointer(display_, CurrentTime);
  XUngrabKeyboard(display_, CurrentTime);
  for (MenuWindow& mw : windows) XDestroyWindow(display_, mw.window);
  XSync(display_, False);
  return session.choice();
}

}  // namespace

bool loadModulePng(long, int&, int&, std::vector<std::uint8_t>&) { return false; }

// Xft.dpi from the server's resources (what desktops set for their scaling); 96 is 100 %.
int screenScalePercent(void*) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 100;
  int percent = 100;
  if (const char* dpi = XGetDefault(display, "Xft", "dpi"); dpi != nullptr) {
    const double value = std::atof(dpi);
    if (value >= 48.0 && value <= 960.0) percent = static_cast<int>(value * 100.0 / 96.0 + 0.5);
  }
  XCloseDisplay(display);
  return percent;
}

std::unique_ptr<WindowBackend> createPlatformWindow(void* parent, const CRect& size) {
  auto window = std::make_unique<X11Window>();
  if (!window->create(static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent)), size)) return nullptr;
  return window;
}

}  // namespace VSTGUI::detail
