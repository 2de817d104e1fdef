// Text on Linux: cairo draws fontconfig's match for "Arial" (Liberation Sans) straight into
// the shared pixel buffer, whose 0xAARRGGBB words are cairo's RGB24 layout.
#include <cairo.h>

#include "gui/surface.h"

namespace VSTGUI::detail {
namespace {

class CairoText final : public TextRenderer {
 public:
  CairoText() {
    // A 1 × 1 surface only for measuring.
    measureSurface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    measure_ = cairo_create(measureSurface_);
  }
  ~CairoText() override {
    cairo_destroy(measure_);
    cairo_surface_destroy(measureSurface_);
  }

  int measure(int font, const char* text, int scalePercent) override {
    if (text == nullptr || *text == 0) return 0;
    selectFont(measure_, font, scalePercent);
    cairo_text_extents_t extents;
    cairo_text_extents(measure_, text, &extents);
    return static_cast<int>(extents.x_advance + 0.5);
  }

  void draw(Surface& s, const CRect& clip, const CRect& rect, const char* text, int font, const CColor& color,
            CHoriTxtAlign align, int scalePercent) override {
    const CRect area = intersect(intersect(clip, s.bounds()), rect);
    if (text == nullptr || *text == 0 || area.isEmpty()) return;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, s.width);
    if (stride != s.width * 4) return;  // never for RGB24: 4 bytes per pixel, no padding
    cairo_surface_t* target = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(s.pixels.data()),
                                                                  CAIRO_FORMAT_RGB24, s.width, s.height, stride);
    cairo_t* cr = cairo_create(target);
    cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    cairo_clip(cr);
    selectFont(cr, font, scalePercent);
    cairo_font_extents_t fontExtents;
    cairo_font_extents(cr, &fontExtents);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    double x = rect.left;
    if (align == kCenterText)
      x = rect.left + (rect.width() - extents.x_advance) / 2.0;
    else if (align == kRightText)
      x = rect.right - extents.x_advance;
    // Baseline so that ascent + descent is centred in the rectangle, on whole pixels.
    const double baseline = rect.top + (rect.height() + fontExtents.ascent - fontExtents.descent) / 2.0;
    cairo_move_to(cr, static_cast<int>(x + 0.5), static_cast<int>(baseline + 0.5));
    cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
    cairo_show_text(cr, text);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    // cairo writes RGB24 with an undefined top byte; keep every pixel opaque.
    for (int y = area.top; y < area.bottom; ++y)
      for (int px = area.left; px < area.right; ++px)
        s.pixels[static_cast<std::size_t>(y) * s.width + px] |= 0xFF000000u;
  }

 private:
  static void selectFont(cairo_t* cr, int font, int scalePercent) {
    cairo_select_font_face(cr, "Arial", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, standardFontSize(font) * scalePercent / 100.0);
    // Grey-scale antialiasing and no hinting surprises: the same pixels on every display.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
  }

  cairo_surface_t* measureSurface_ = nullptr;
  cairo_t* measure_ = nullptr;
};

}  // namespace

TextRenderer& textRenderer() {
  static CairoText instance;
  return instance;
}

}  // namespace VSTGUI::detail

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: fontconfig (under cairo's text) keeps process-lifetime caches that it
// never frees and that are not ours to release; LeakSanitizer is told to ignore them. This
// file is linked into every program that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
