// Text on Windows: GDI draws Arial into a DIB section holding a copy of the target area, which
// is then copied back into the shared pixel buffer.
#include <map>

#include "gui/surface.h"
#include "gui/win32/win32_common.h"

namespace VSTGUI::detail {
namespace {

// Measures and draws single-line Arial text through one memory DC, with fonts created on demand
// and cached by pixel size. Drawing copies the clipped area into a 32-bit DIB first, so that
// antialiased glyph edges blend with what is already there, and then copies the result back. Both
// operations put the DC's previous objects back when done, so no cached font is still selected
// when the destructor deletes the fonts and then the DC. One function-static instance serves all
// callers, who therefore share the DC and the cache.
class GdiText final : public TextRenderer {
 public:
  GdiText() : dc_(CreateCompatibleDC(nullptr)) {}
  ~GdiText() override {
    for (auto& entry : fonts_) DeleteObject(entry.second);
    DeleteDC(dc_);
  }

  int measure(int font, const char* text, int scalePercent) override {
    if (text == nullptr || *text == 0) return 0;
    HGDIOBJ previous = SelectObject(dc_, fontFor(font, scalePercent));
    SIZE extent{};
    GetTextExtentPoint32A(dc_, text, lstrlenA(text), &extent);
    SelectObject(dc_, previous);
    return extent.cx;
  }

  void draw(Surface& s, const CRect& clip, const CRect& rect, const char* text, int font, const CColor& color,
            CHoriTxtAlign align, int scalePercent) override {
    // Only the pixels copied are clipped. Alignment below still uses the full rect, so partly
    // clipped text keeps its position.
    const CRect area = intersect(intersect(clip, s.bounds()), rect);
    if (text == nullptr || *text == 0 || area.isEmpty()) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = area.width();
    info.bmiHeader.biHeight = -area.height();  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib == nullptr || bits == nullptr) return;
    auto* pixels = static_cast<std::uint32_t*>(bits);
    // At 32 bits per pixel DIB rows have no padding, so area.width() is also the row stride.
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) pixels[(y - area.top) * area.width() + (x - area.left)] = s.at(x, y);
    HGDIOBJ previousBitmap = SelectObject(dc_, dib);
    HGDIOBJ previousFont = SelectObject(dc_, fontFor(font, scalePercent));
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, RGB(color.red, color.green, color.blue));
    SetTextAlign(dc_, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc_, &metrics);
    SIZE extent{};
    const int length = lstrlenA(text);
    GetTextExtentPoint32A(dc_, text, length, &extent);
    int x = rect.left;
    // Width 100 and text 40 give an offset of 30; text of 60 in a width of 40 gives -10 and
    // overhangs both sides equally.
    if (align == kCenterText) x = rect.left + (rect.width() - extent.cx) / 2;
    if (align == kRightText) x = rect.right - extent.cx;
    // Baseline so that ascent + descent is centred in the rectangle.
    const int baseline = rect.top + (rect.height() + metrics.tmAscent - metrics.tmDescent + 1) / 2;
    // The DIB's origin is the area's top-left corner, hence the shift.
    TextOutA(dc_, x - area.left, baseline - area.top, text, length);
    // GDI may batch calls; the flush makes the text reach the DIB's memory before it is read
    // directly.
    GdiFlush();
    // GDI does not maintain the fourth byte of a pixel, so every copied pixel is made opaque
    // again.
    for (int y = area.top; y < area.bottom; ++y)
      for (int px = area.left; px < area.right; ++px)
        s.pixels[static_cast<std::size_t>(y) * s.width + px] =
            pixels[(y - area.top) * area.width() + (px - area.left)] | 0xFF000000u;
    SelectObject(dc_, previousFont);
    // A bitmap cannot be deleted while it is selected into a DC, so it is swapped out first.
    SelectObject(dc_, previousBitmap);
    DeleteObject(dib);
  }

 private:
  HFONT fontFor(int font, int scalePercent) {
    // Rounds to the nearest pixel: size 11 at 150 % gives (1650 + 50) / 100 = 17. Fonts and scales
    // that come to the same size share one cache entry.
    const int size = (standardFontSize(font) * scalePercent + 50) / 100;
    auto found = fonts_.find(size);
    if (found != fonts_.end()) return found->second;
    // A negative height asks for the em size in pixels, as cairo's font size does.
    HFONT created = CreateFontA(-size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                                CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
    fonts_[size] = created;
    return created;
  }

  HDC dc_;
  std::map<int, HFONT> fonts_;
};

}  // namespace

TextRenderer& textRenderer() {
  static GdiText instance;
  return instance;
}

}  // namespace VSTGUI::detail
