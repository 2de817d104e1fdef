// kv30-play's window on Windows: a top-level window whose client area holds the plug-in's editor
// (its child, as in any Windows host) and, beneath it, the bar (play_bar.h) drawn with GDI into
// an off-screen bitmap first, so the 30 Hz redraw does not flicker. A timer on the window's own
// thread drives the editor's idle and the bar's clock.
#include <windows.h>

#include <algorithm>

#include "play/play_bar.h"
#include "play/play_window.h"

namespace kv30::play {

namespace {

// Opens a fixed-size top-level window, has the instrument draw its editor into it, and pumps
// messages on the calling thread until the window is destroyed. Timer messages drive the editor's
// idle call, the bar's tick and a repaint request; clicks below the editor go to the bar, which
// decides what they change. The window procedure finds its object through a pointer stored in the
// window at creation. Both ways of ending, the user's close and a tick that returns false, meet in
// one close method that tears down in a fixed order.
constexpr UINT_PTR kIdleTimer = 1;
constexpr char kWindowClass[] = "KV30PlayWindow";

// COLORREF keeps red in the lowest byte, the bar's colours keep it in the third: 0x336699 becomes
// 0x996633.
COLORREF colourOf(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

class Window {
 public:
  explicit Window(WindowContext& context) : c_(context), bar_(context) {}

  std::string run() {
    HINSTANCE module = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &Window::procedure;
    windowClass.hInstance = module;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);  // fails harmlessly when a second window registers it again

    vst::AEffect* effect = c_.instance.effect();
    hasEditor_ = (effect->flags & vst::effFlagsHasEditor) != 0;
    vst::ERect* rect = nullptr;
    if (hasEditor_ && c_.instance.dispatch(vst::effEditGetRect, 0, 0, &rect) && rect != nullptr &&
        rect->right > rect->left && rect->bottom > rect->top) {
      // An editor narrower than the bar's minimum does not shrink the window, since width_ starts
      // at that minimum.
      width_ = std::max(width_, rect->right - rect->left);
      editorHeight_ = rect->bottom - rect->top;
    }
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    // The wanted client area; AdjustWindowRect grows it by the frame and caption, which makes left
    // and top negative, hence the differences passed as the size below.
    RECT frame{0, 0, width_, editorHeight_ + kBarHeight};
    AdjustWindowRect(&frame, kStyle, FALSE);
    window_ = CreateWindowExA(0, kWindowClass, bar_.title().c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, module, this);
    if (window_ == nullptr) return "cannot open a window (error " + std::to_string(GetLastError()) + ")";
    // The editor needs an existing parent, so it opens after CreateWindowExA and before the first
    // timer tick can send it an idle call.
    if (hasEditor_) c_.instance.dispatch(vst::effEditOpen, 0, 0, window_);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    // Integer division gives whole milliseconds: 30 ticks a second become a 33 ms timer.
    SetTimer(window_, kIdleTimer, 1000 / kWindowIdleRateHz, nullptr);

    // GetMessageA returns 0 for WM_QUIT and -1 for an error; the test above zero ends the loop on
    // both.
    for (MSG message; GetMessageA(&message, nullptr, 0, 0) > 0;) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    bar_.save();
    return {};
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The first message that carries the pointer given to CreateWindowExA. Messages that arrive
    // earlier find a null pointer and get the default handling below.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
      case WM_TIMER:
        if (wParam == kIdleTimer) self->idle();
        return 0;
      case WM_LBUTTONDOWN: {
        // Client coordinates are signed 16-bit values: the cast to short turns 0xFFFF into -1
        // instead of 65535.
        const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
        // The bar counts from its own top: with an editor 400 pixels high, a click at y 410
        // reaches it as 10.
        if (y >= self->editorHeight_) {
          self->bar_.click(x, y - self->editorHeight_);
          self->redrawBar();
        }
        return 0;
      }
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC device = BeginPaint(window, &paint);
        self->paintBar(device);
        EndPaint(window, &paint);
        return 0;
      }
      case WM_ERASEBKGND: return 1;  // the bar paints every pixel of its own; the editor its own
      // Not passed to DefWindowProcA, which would destroy the window before the editor was closed.
      case WM_CLOSE: self->close(); return 0;
      case WM_DESTROY: PostQuitMessage(0); return 0;
      default: return DefWindowProcA(window, message, wParam, lParam);
    }
  }

  void idle() {
    // Another instrument plays now: its editor takes the old one's place (the old instance
    // lives on until its fade is over).
    if (hasEditor_ && &bar_.instance() != editorOf_) {
      editorOf_->dispatch(vst::effEditClose);
      editorOf_ = &bar_.instance();
      editorOf_->dispatch(vst::effEditOpen, 0, 0, window_);
    }
    if (hasEditor_) bar_.instance().dispatch(vst::effEditIdle);
    // After close the window is gone, so there is nothing left to redraw.
    if (!bar_.tick()) {
      close();
      return;
    }
    redrawBar();
  }

  // The editor goes first, while its parent still exists.
  void close() {
    // A second call does nothing, so the editor is closed and the window destroyed once.
    if (closed_) return;
    closed_ = true;
    KillTimer(window_, kIdleTimer);
    if (hasEditor_) bar_.instance().dispatch(vst::effEditClose);
    DestroyWindow(window_);
  }

  // Marks the bar's strip alone as stale; the drawing happens when WM_PAINT arrives.
  void redrawBar() {
    const RECT area{0, editorHeight_, width_, editorHeight_ + kBarHeight};
    InvalidateRect(window_, &area, FALSE);
  }

  void paintBar(HDC device) {
    HDC canvas = CreateCompatibleDC(device);
    HBITMAP bitmap = CreateCompatibleBitmap(device, width_, kBarHeight);
    HGDIOBJ oldBitmap = SelectObject(canvas, bitmap);
    HGDIOBJ oldFont = SelectObject(canvas, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(canvas, TRANSPARENT);
    fill(canvas, RECT{0, 0, width_, kBarHeight}, kBarBackground);
    for (const BarCell& cell : bar_.cells()) {
      fill(canvas, RECT{cell.x, cell.y, cell.x + cell.width, cell.y + cell.height}, kBarBox);
      // A negative meterWidth marks a text cell; zero is a meter at rest, drawn as an empty box.
      if (cell.meterWidth >= 0) {
        fill(canvas, RECT{cell.x + 4, cell.y + 5, cell.x + 4 + cell.meterWidth, cell.y + 15}, cell.colour);
      } else {
        SetTextColor(canvas, colourOf(cell.colour));
        RECT text{cell.x + 4, cell.y, cell.x + cell.width - 2, cell.y + cell.height};
        DrawTextA(canvas, cell.text.c_str(), static_cast<int>(cell.text.size()), &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      }
    }
    BitBlt(device, 0, editorHeight_, width_, kBarHeight, canvas, 0, 0, SRCCOPY);
    // GDI does not delete a bitmap that is still selected into a device context, so the old
    // objects go back first.
    SelectObject(canvas, oldFont);
    SelectObject(canvas, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(canvas);
  }

  static void fill(HDC device, const RECT& area, std::uint32_t rgb) {
    HBRUSH brush = CreateSolidBrush(colourOf(rgb));
    FillRect(device, &area, brush);
    DeleteObject(brush);
  }

  WindowContext& c_;
  PlayBar bar_;
  HWND window_ = nullptr;
  bool hasEditor_ = false;
  host::Instance* editorOf_ = &c_.instance;  // whose editor the window holds
  bool closed_ = false;
  int width_ = kBarMinWidth;
  // Also the bar's top edge; it stays 0 without an editor, and the bar then fills the window.
  int editorHeight_ = 0;
};

}  // namespace

std::string runWindow(WindowContext& context) {
  Window window(context);
  return window.run();
}

}  // namespace kv30::play
