// The Win32 backend: a child window of the host's HWND (our own window class, registered with
// the module's instance handle). Input arrives through the host's message loop; native popup
// menus (TrackPopupMenu) serve COptionMenu.
#include <windowsx.h>

#include <cstdio>
#include <map>

#include "gui/backend.h"
#include "gui/win32/win32_common.h"

namespace VSTGUI::detail {
namespace {

// Hosts the frame in a child window and turns window messages into frame calls. Creation stores
// the object's pointer in the window's user data, where the window procedure finds it to pass each
// message on. Mouse positions are converted to frame coordinates before dispatch. Until a frame is
// attached, mouse input is dropped and painting draws nothing. Pixels reach the window through one
// blit, either directly when the frame presents or from its surface on WM_PAINT. Popup menus block
// until closed and map the returned command number back to a menu entry.
long modifierBits() {
  long bits = 0;
  if (GetKeyState(VK_SHIFT) < 0) bits |= kShift;
  if (GetKeyState(VK_CONTROL) < 0) bits |= kControl;
  if (GetKeyState(VK_MENU) < 0) bits |= kAlt;
  return bits;
}

// CButton bits from a mouse message's wParam.
long buttonsFromMessage(WPARAM state) {
  long bits = 0;
  if (state & MK_LBUTTON) bits |= kLButton;
  if (state & MK_MBUTTON) bits |= kMButton;
  if (state & MK_RBUTTON) bits |= kRButton;
  // The message's wParam has no flag for Alt, so the modifiers come from the key state instead.
  return bits | modifierBits();
}

class Win32Window final : public WindowBackend {
 public:
  ~Win32Window() override {
    if (window_ != nullptr) {
      // DestroyWindow sends messages synchronously; with the pointer cleared they get default
      // handling instead of reaching an object under destruction.
      SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
  }

  bool create(HWND parent, const CRect& size) {
    HINSTANCE instance = moduleInstance();
    // One class per module, so two copies of the plug-in never share a window procedure.
    std::snprintf(className_, sizeof className_, "KV30Frame%p", static_cast<void*>(instance));
    WNDCLASSA windowClass{};
    // A second window from the same module finds the class already registered and reuses it.
    if (!GetClassInfoA(instance, className_, &windowClass)) {
      windowClass.style = CS_DBLCLKS;  // the second left press arrives as WM_LBUTTONDBLCLK
      windowClass.lpfnWndProc = windowProcedure;
      windowClass.hInstance = instance;
      windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
      windowClass.lpszClassName = className_;
      if (RegisterClassA(&windowClass) == 0) return false;
    }
    window_ = CreateWindowExA(0, className_, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, size.width(),
                              size.height(), parent, nullptr, instance, nullptr);
    if (window_ == nullptr) return false;
    // Set only once the window exists, so messages sent during creation find a null pointer and
    // get default handling.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }

  void attach(CFrame& frame) override { frame_ = &frame; }

  // The rectangle is ignored: the whole surface is copied at once, without waiting for WM_PAINT.
  void present(const Surface& surface, const CRect&) override {
    HDC dc = GetDC(window_);
    blit(dc, surface);
    ReleaseDC(window_, dc);
  }

  void pumpEvents(CFrame&) override {}  // the host's message loop delivers our messages

  CPoint pointerLocation() override {
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(window_, &p);
    return CPoint(p.x, p.y);
  }

  long mouseButtons() override {
    // GetAsyncKeyState reports physical buttons, while mouse messages report logical ones.
    // Exchanging the two keys here makes both sources agree for users with swapped buttons.
    const bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
    long bits = 0;
    if (GetAsyncKeyState(swapped ? VK_RBUTTON : VK_LBUTTON) < 0) bits |= kLButton;
    if (GetAsyncKeyState(VK_MBUTTON) < 0) bits |= kMButton;
    if (GetAsyncKeyState(swapped ? VK_LBUTTON : VK_RBUTTON) < 0) bits |= kRButton;
    if (GetAsyncKeyState(VK_SHIFT) < 0) bits |= kShift;
    if (GetAsyncKeyState(VK_CONTROL) < 0) bits |= kControl;
    if (GetAsyncKeyState(VK_MENU) < 0) bits |= kAlt;
    return bits;
  }

  void takeKeyboardFocus() override {
    if (window_ != nullptr) SetFocus(window_);
  }

  MenuChoice popupMenu(CFrame&, COptionMenu& menu, const CPoint& where) override {
    std::map<UINT, MenuChoice> commands;
    // Numbering starts at 1 because TrackPopupMenu returns 0 when nothing is chosen.
    UINT nextCommand = 1;
    HMENU native = build(menu, commands, nextCommand);
    POINT p{where.h, where.v};
    ClientToScreen(window_, &p);
    // A menu whose owner is not in the foreground does not close on a click elsewhere.
    HWND topLevel = GetAncestor(window_, GA_ROOT);
    SetForegroundWindow(topLevel);
    // TPM_RETURNCMD makes the call return the chosen command instead of posting WM_COMMAND; it
    // blocks until the menu closes.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(native, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, p.x, p.y,
                       0, window_, nullptr));
    PostMessageA(topLevel, WM_NULL, 0, 0);  // lets the menu's loop finish cleanly
    DestroyMenu(native);                    // also destroys the submenus
    // A dismissed menu gives 0, which is never a key in the map, so the result is an empty choice.
    auto found = commands.find(chosen);
    return found != commands.end() ? found->second : MenuChoice{};
  }

 private:
  // Recursive: all levels share the map and the counter, so numbers are unique across the whole
  // tree. For the entries A, a submenu with B and C, then D, the numbers are 1, 2, 3 and 4, and 3
  // maps to the submenu with index 1.
  static HMENU build(COptionMenu& menu, std::map<UINT, MenuChoice>& commands, UINT& nextCommand) {
    HMENU native = CreatePopupMenu();
    for (long i = 0; i < menu.getNbEntries(); ++i) {
      const char* text = menu.getEntryText(i);
      if (COptionMenu* submenu = menu.getSubMenu(i)) {
        AppendMenuA(native, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(build(*submenu, commands, nextCommand)),
                    text);
      } else if (menu.isSeparator(i)) {
        AppendMenuA(native, MF_SEPARATOR, 0, nullptr);
      } else if (menu.isTitle(i)) {
        // Titles are greyed and take no number; the first two characters of their text are not
        // shown.
        AppendMenuA(native, MF_STRING | MF_GRAYED, 0, text + 2);
      } else {
        const UINT command = nextCommand++;
        // The choice refers to the menu that directly holds the entry, by pointer, so the menus
        // must outlive it.
        commands[command] = MenuChoice{&menu, i};
        AppendMenuA(native, MF_STRING | (menu.isCheckEntry(i) ? MF_CHECKED : MF_UNCHECKED), command, text);
      }
    }
    return native;
  }

  static void blit(HDC dc, const Surface& surface) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = surface.width;
    info.bmiHeader.biHeight = -surface.height;  // top-down rows, as the surface holds them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Copies one to one to the client area's origin, without scaling.
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(surface.width), static_cast<DWORD>(surface.height), 0, 0, 0,
                      static_cast<UINT>(surface.height), surface.pixels.data(), &info, DIB_RGB_COLORS);
  }

  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // Computed for every message but meaningful only for those that carry client coordinates. The
    // macros keep the sign, which captured drags left of or above the window need.
    const CPoint surfacePoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    const CPoint where = frame_ != nullptr ? frame_->fromSurface(surfacePoint) : surfacePoint;
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint run even without a frame: they validate the window, and
        // otherwise WM_PAINT would keep coming.
        HDC dc = BeginPaint(window_, &paint);
        if (frame_ != nullptr) blit(dc, frame_->surface());
        EndPaint(window_, &paint);
        return 0;
      }
      case WM_ERASEBKGND: return 1;  // every pixel is painted in WM_PAINT
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_MBUTTONDOWN:
      case WM_RBUTTONDOWN: {
        SetCapture(window_);  // drags continue outside the window
        // The double-click message replaces the second button-down message, so it must report the
        // press as well.
        const long pressed = message == WM_LBUTTONDOWN     ? kLButton
                             : message == WM_LBUTTONDBLCLK ? kLButton | kDoubleClick
                             : message == WM_MBUTTONDOWN   ? kMButton
                                                           : kRButton;
        if (frame_ != nullptr) frame_->dispatchMouseDown(where, pressed | modifierBits());
        return 0;
      }
      case WM_MOUSEWHEEL: {
        POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};  // screen coordinates here
        ScreenToClient(window_, &screen);
        // A delta of 120 is one notch; finer wheels may send less, so 60 gives 0.5.
        const float notches = static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA;
        if (frame_ != nullptr)
          frame_->dispatchWheel(frame_->fromSurface(CPoint(screen.x, screen.y)), notches, modifierBits());
        return 0;
      }
      case WM_LBUTTONUP:
      case WM_MBUTTONUP:
      case WM_RBUTTONUP: {
        const long released = message == WM_LBUTTONUP ? kLButton : message == WM_MBUTTONUP ? kMButton : kRButton;
        // wParam holds the buttons still down after this release. Capture ends with the last one,
        // so releasing left while right is held keeps the drag going.
        if ((wParam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)) == 0) ReleaseCapture();
        if (frame_ != nullptr) frame_->dispatchMouseUp(where, released | modifierBits());
        return 0;
      }
      case WM_MOUSEMOVE:
        if (frame_ != nullptr) frame_->dispatchMouseMoved(where, buttonsFromMessage(wParam));
        return 0;
      case WM_KEYDOWN: {  // the editing keys; characters come as WM_CHAR
        const CKey key = wParam == VK_RETURN   ? CKey::enter
                         : wParam == VK_ESCAPE ? CKey::escape
                         : wParam == VK_BACK   ? CKey::backspace
                                               : CKey::none;
        // Keys the frame does not use fall through to default handling.
        if (key != CKey::none && frame_ != nullptr && frame_->dispatchKey(0, key)) return 0;
        return DefWindowProcA(window_, message, wParam, lParam);
      }
      case WM_CHAR:
        // Printable ASCII only. This also drops the control characters that accompany Enter (13),
        // Escape (27) and Backspace (8), already dispatched from WM_KEYDOWN.
        if (wParam >= 0x20 && wParam < 0x7f && frame_ != nullptr &&
            frame_->dispatchKey(static_cast<int>(wParam), CKey::none))
          return 0;
        return DefWindowProcA(window_, message, wParam, lParam);
      default: return DefWindowProcA(window_, message, wParam, lParam);
    }
  }

  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
  }

  HWND window_ = nullptr;
  // Not owned; null until attach.
  CFrame* frame_ = nullptr;
  char className_[64] = {};
};

}  // namespace

// The DPI of the monitor the parent window is on (Windows 10's GetDpiForWindow, looked up so
// older systems still load the module), else the screen's; 96 is 100 %.
int screenScalePercent(void* parent) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  UINT dpi = 0;
  if (HMODULE user = GetModuleHandleA("user32.dll"); user != nullptr && parent != nullptr)
    if (auto forWindow =
            reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
        forWindow != nullptr)
      dpi = forWindow(static_cast<HWND>(parent));
  // Reached when the function is unavailable, there is no parent, or the lookup itself returned 0.
  if (dpi == 0) {
    HDC screen = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  // Rounds to the nearest percent, except that exact halves are the limit of the integer division:
  // 120 gives 12048 / 96 = 125 and 144 gives 150. The accepted range spans 50 to 1000 %; anything
  // outside counts as 100 %.
  return dpi >= 48 && dpi <= 960 ? static_cast<int>((dpi * 100 + 48) / 96) : 100;
}

std::unique_ptr<WindowBackend> createPlatformWindow(void* parent, const CRect& size) {
  auto window = std::make_unique<Win32Window>();
  // On failure the unique_ptr destroys the object, whose destructor copes with a window that was
  // never created.
  if (!window->create(static_cast<HWND>(parent), size)) return nullptr;
  return window;
}

}  // namespace VSTGUI::detail
