// The shared software renderer: rectangles, bitmaps and shapes into a Surface. Every backend
// presents these pixels unchanged, so all of them show the same image.
#include <algorithm>
#include <cmath>

#include "gui/surface.h"

namespace VSTGUI::detail {
namespace {

// out = src × a + dst × (255 − a), rounded, per 8-bit channel.
inline std::uint32_t blend(std::uint32_t dst, unsigned r, unsigned g, unsigned b, unsigned a) {
  if (a == 255) return 0xFF000000u | (r << 16) | (g << 8) | b;
  if (a == 0) return dst;
  const unsigned inv = 255 - a;
  // The weights add up to 255, so a channel cannot spill into its neighbour; 127 makes the
  // division round to nearest. Source 200 over 100 at alpha 128 gives (25600 + 12700 + 127) / 255
  // = 150.
  auto mix = [&](unsigned s, unsigned d) { return (s * a + d * inv + 127) / 255; };
  return 0xFF000000u | (mix(r, (dst >> 16) & 0xFF) << 16) | (mix(g, (dst >> 8) & 0xFF) << 8) | mix(b, dst & 0xFF);
}

inline void plot(Surface& s, const CRect& area, int x, int y, const CColor& c) {
  // The test must come before the index is formed. Callers pass an area already cut to the surface
  // bounds, so a point that passes is a real pixel.
  if (!area.pointInside(CPoint(x, y))) return;
  std::uint32_t& p = s.pixels[static_cast<std::size_t>(y) * s.width + x];
  p = blend(p, c.red, c.green, c.blue, c.alpha);
}

}  // namespace

CRect intersect(const CRect& a, const CRect& b) {
  CRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom));
  // Rectangles that do not meet give crossed edges: 0 to 10 with 20 to 30 yields left 20 and right
  // 10. Returning a default rectangle keeps such edges from callers.
  if (r.isEmpty()) return CRect();
  return r;
}

CRect unite(const CRect& a, const CRect& b) {
  // Without these tests the coordinates of an empty rectangle would stretch the result.
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  return CRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
               std::max(a.bottom, b.bottom));
}

void fillRect(Surface& s, const CRect& clip, const CRect& rect, const CColor& color) {
  // Clipping once up front lets the loops index pixels without a test for each one.
  const CRect area = intersect(intersect(clip, s.bounds()), rect);
  for (int y = area.top; y < area.bottom; ++y) {
    std::uint32_t* row = &s.pixels[static_cast<std::size_t>(y) * s.width];
    for (int x = area.left; x < area.right; ++x)
      row[x] = blend(row[x], color.red, color.green, color.blue, color.alpha);
  }
}

void frameRect(Surface& s, const CRect& clip, const CRect& rect, const CColor& color, int thickness) {
  if (rect.isEmpty()) return;
  // At least one pixel is drawn even if scaling rounded the thickness to 0, and a thickness of 5
  // in a 3 by 3 rectangle becomes 3.
  const int t = std::max(1, std::min({thickness, rect.width(), rect.height()}));
  fillRect(s, clip, CRect(rect.left, rect.top, rect.right, rect.top + t), color);
  if (rect.height() > t) fillRect(s, clip, CRect(rect.left, rect.bottom - t, rect.right, rect.bottom), color);
  // The sides run between the top and bottom strips, so in a rectangle at least 2t high and wide
  // no pixel is blended twice, which matters for translucent colours.
  fillRect(s, clip, CRect(rect.left, rect.top + t, rect.left + t, rect.bottom - t), color);
  if (rect.width() > t) fillRect(s, clip, CRect(rect.right - t, rect.top + t, rect.right, rect.bottom - t), color);
}

void blitBitmap(Surface& s, const CRect& clip, const CRect& dest, const CBitmap& bitmap, const CPoint& source,
                bool useAlpha) {
  // The bitmap's pixels land at dest.left - source.h + bx, dest.top - source.v + by.
  const int dx = dest.left - source.h;
  const int dy = dest.top - source.v;
  const CRect onSurface(dx, dy, dx + bitmap.pixelWidth(), dy + bitmap.pixelHeight());
  // Including onSurface keeps reads inside the bitmap when dest is larger than what remains of it
  // after `source`.
  const CRect area = intersect(intersect(intersect(clip, s.bounds()), dest), onSurface);
  const std::uint8_t* rgba = bitmap.pixels().data();
  for (int y = area.top; y < area.bottom; ++y) {
    std::uint32_t* row = &s.pixels[static_cast<std::size_t>(y) * s.width];
    // Subtracting dx and dy turns surface positions back into bitmap positions, at 4 bytes per
    // pixel. With dest.left 10 and source.h 4, dx is 6, so surface column 12 reads bitmap column
    // 6.
    const std::uint8_t* src = rgba + (static_cast<std::size_t>(y - dy) * bitmap.pixelWidth() + (area.left - dx)) * 4;
    for (int x = area.left; x < area.right; ++x, src += 4)
      row[x] = blend(row[x], src[0], src[1], src[2], useAlpha ? src[3] : 255);
  }
}

void fillPolygon(Surface& s, const CRect& clip, const CPoint* points, int count, const CColor& color) {
  if (count < 3) return;
  int top = points[0].v, bottom = points[0].v;
  for (int i = 1; i < count; ++i) {
    top = std::min(top, points[i].v);
    bottom = std::max(bottom, points[i].v);
  }
  const CRect area = intersect(clip, s.bounds());
  // Even-odd scanline fill sampled at pixel centres.
  for (int y = top; y < bottom; ++y) {
    // Vertices are integers, so a row centre never falls on one, and each row meets the closed
    // outline an even number of times.
    const double cy = y + 0.5;
    std::vector<double> xs;
    for (int i = 0; i < count; ++i) {
      const CPoint& a = points[i];
      const CPoint& b = points[(i + 1) % count];
      // Skips edges that do not cross this row, horizontal ones included, so b.v - a.v below is
      // never zero.
      if ((a.v <= cy) == (b.v <= cy)) continue;
      xs.push_back(a.h + (cy - a.v) * (b.h - a.h) / double(b.v - a.v));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      // A pixel belongs to the span if its centre is at or after the start and before the end.
      // Crossings at 2.3 and 5.5 fill pixels 2 to 4, and spans that share an edge neither overlap
      // nor leave a gap.
      const int x0 = int(std::ceil(xs[k] - 0.5));
      const int x1 = int(std::ceil(xs[k + 1] - 0.5));
      for (int x = x0; x < x1; ++x) plot(s, area, x, y, color);
    }
  }
}

void drawLine(Surface& s, const CRect& clip, CPoint from, CPoint to, int thickness, const CColor& color) {
  const CRect area = intersect(clip, s.bounds());
  // Steps follow the longer axis, so neighbouring pen positions differ by at most one pixel each
  // way and the line has no holes. From (6, 10) to (9, 13) there are 3 steps and 4 stamps.
  const int steps = std::max(std::abs(to.h - from.h), std::abs(to.v - from.v));
  const int half = thickness / 2;
  // Square pen stamped along the line; each pixel is painted once per pen position, so
  // opaque colours only (menus use opaque colours).
  for (int i = 0; i <= steps; ++i) {
    // Equal end points give zero steps; the test avoids dividing by zero and one stamp is still
    // drawn.
    const int x = steps == 0 ? from.h : from.h + (to.h - from.h) * i / steps;
    const int y = steps == 0 ? from.v : from.v + (to.v - from.v) * i / steps;
    // An even pen reaches one pixel further up and left: thickness 2 covers y - 1 and y, thickness
    // 3 covers y - 1 to y + 1.
    for (int py = y - half; py < y - half + thickness; ++py)
      for (int px = x - half; px < x - half + thickness; ++px) plot(s, area, px, py, color);
  }
}

}  // namespace VSTGUI::detail
