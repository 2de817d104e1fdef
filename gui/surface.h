// The pixels every backend shows: one 32-bit word per pixel, 0xAARRGGBB (the native layout of
// a 24-bit X11 TrueColor image and of a 32-bit Windows DIB), and the shared software renderer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/vstgui.h"

namespace VSTGUI::detail {

struct Surface {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // rows top first, width words per row

  Surface() = default;
  Surface(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0xFF000000u) {}
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  CRect bounds() const { return CRect(0, 0, width, height); }
};

constexpr CColor unpackColor(std::uint32_t p) {
  return CColor{std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), 255};
}

CRect intersect(const CRect& a, const CRect& b);
CRect unite(const CRect& a, const CRect& b);  // an empty rectangle counts as nothing

// Blends `color` by its alpha over every pixel of rect ∩ clip.
void fillRect(Surface& s, const CRect& clip, const CRect& rect, const CColor& color);
// An outline `thickness` pixels wide along the inside of rect.
void frameRect(Surface& s, const CRect& clip, const CRect& rect, const CColor& color, int thickness = 1);
// Draws the bitmap part starting at `source` (bitmap pixels) into dest ∩ clip (surface
// pixels), pixel for pixel; blends by alpha if useAlpha.
void blitBitmap(Surface& s, const CRect& clip, const CRect& dest, const CBitmap& bitmap, const CPoint& source,
                bool useAlpha);
// A filled convex polygon (menu arrows), integer vertices, pixel centres sampled.
void fillPolygon(Surface& s, const CRect& clip, const CPoint* points, int count, const CColor& color);
// A straight line `thickness` pixels wide (menu check marks).
void drawLine(Surface& s, const CRect& clip, CPoint from, CPoint to, int thickness, const CColor& color);

// Text through the platform's font renderer (cairo + fontconfig on Linux, GDI on Windows).
// The font is Arial at the standard font's pixel size times scalePercent / 100.
class TextRenderer {
 public:
  virtual ~TextRenderer() = default;
  virtual int measure(int font, const char* text, int scalePercent = 100) = 0;
  // Draws one line, vertically centred in rect, clipped to rect ∩ clip.
  virtual void draw(Surface& s, const CRect& clip, const CRect& rect, const char* text, int font, const CColor& color,
                    CHoriTxtAlign align, int scalePercent = 100) = 0;
};
// The process's text renderer (GUI thread).
TextRenderer& textRenderer();

// PNG bytes to straight RGBA; false (and nothing changed) when the bytes are not a PNG.
bool decodePng(const unsigned char* data, std::size_t size, int& width, int& height, std::vector<std::uint8_t>& rgba);

}  // namespace VSTGUI::detail

namespace VSTGUI {

// Writes `surface` as an 8-bit RGB PNG; false with `error` set on failure.
bool savePng(const detail::Surface& surface, const std::string& path, std::string* error = nullptr);

}  // namespace VSTGUI
