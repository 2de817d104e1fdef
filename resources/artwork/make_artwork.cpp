// kv30-make-artwork: paints the editor's bitmaps with cairo and writes them as PNG.
//
//   kv30-make-artwork OUTDIR              writes 101_background.png, 102_about.png,
//                                         103_background.png (the background with the
//                                         Brilliance knob's scale in place of the readout),
//                                         105_knob.png and 106_switch.png into OUTDIR, and
//                                         the same drawn at 150 % and 200 % (1101_..., 2101_...)
//   kv30-make-artwork OUTDIR --preview P  also writes P, the background with knobs and the
//                                         switch placed at sample values (for looking at)
//
// Everything is drawn from fixed numbers, so the output depends only on cairo, FreeType and
// the Liberation Sans files installed. Light falls from above everywhere: top edges catch a
// highlight, bottom edges and drop shadows fall below. PNGs are written with libpng and carry
// no gAMA, sRGB, iCCP or cHRM chunk, so every decoder yields the stored pixels unchanged.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resources/artwork/artwork.h"
#include "resources/artwork/editor_layout.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using kv30::layout::ControlKind;
using kv30::layout::ControlLayout;
using kv30::layout::kBrillianceKnob;
using kv30::layout::kControls;
using kv30::layout::kKnobSize;
using kv30::layout::kSwitchFrameHeight;
using kv30::layout::kSwitchWidth;
using kv30::layout::kWindowHeight;
using kv30::layout::kWindowWidth;

// Window and control geometry (window pixels) comes from the editor's layout rows.
constexpr int kKnobFrames = kv30::layout::kKnobFrameCount;
constexpr int kAboutWidth = 315;
constexpr int kAboutHeight = 185;

// The one switch's row: the switch strip repaints the panel under it.
constexpr const ControlLayout& switchRow() {
  for (const ControlLayout& control : kControls)
    if (control.kind == ControlKind::Switch) return control;
  return kControls[0];
}
static_assert(switchRow().kind == ControlKind::Switch, "the window has a switch");
constexpr int kSwitchLeft = switchRow().rect.left;
constexpr int kSwitchTop = switchRow().rect.top;

// Knob travel: frame 0 points to -135 degrees (lower left), the last frame to +135.
constexpr double kKnobSweepDegrees = 270.0;

struct Rgb {
  double r, g, b;
};

// Palette: graphite panels, ivory text, one amber accent.
constexpr Rgb kChassisTop{0.165, 0.176, 0.196};
constexpr Rgb kChassisBottom{0.086, 0.094, 0.106};
constexpr Rgb kPanelTop{0.235, 0.247, 0.271};
constexpr Rgb kPanelBottom{0.172, 0.180, 0.200};
constexpr Rgb kCaption{0.835, 0.847, 0.867};
constexpr Rgb kHeading{0.925, 0.655, 0.259};
constexpr Rgb kIvory{0.949, 0.925, 0.871};
constexpr Rgb kAmber{0.973, 0.667, 0.220};

struct UpperRect {
  double x0, y0, x1, y1;
};
constexpr UpperRect kHeaderDisplay{12, 12, 388, 36};
constexpr UpperRect kOptionsButton{kv30::layout::kOptionsButton.left, kv30::layout::kOptionsButton.top,
                                   kv30::layout::kOptionsButton.right, kv30::layout::kOptionsButton.bottom};
constexpr UpperRect kUpperPanel{16, 98, 504, 208};
constexpr UpperRect kLowerPanel{16, 216, 504, 310};
constexpr UpperRect kReadoutWindow{258, 148, 322, 168};

void setColor(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void roundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, kPi / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void verticalGradient(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

// Fixed font options so the glyphs do not depend on any desktop setting.
void useFont(cairo_t* cr, double size, bool bold) {
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

enum class Align { Left, Centre };

// Draws text with its baseline at y; centred text is centred on x.
double drawText(cairo_t* cr, const char* text, double x, double y, Align align) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  double left = align == Align::Centre ? std::round(x - e.x_advance / 2) : x;
  cairo_move_to(cr, left, y);
  cairo_show_text(cr, text);
  return e.x_advance;
}

// Text with a one-pixel dark shadow below it: engraved look under light from above.
void drawCaption(cairo_t* cr, const char* text, double x, double y, Rgb colour, Align align = Align::Centre) {
  setColor(cr, {0, 0, 0}, 0.55);
  drawText(cr, text, x, y + 1, align);
  setColor(cr, colour);
  drawText(cr, text, x, y, align);
}

// A raised panel: soft shadow, gradient face, light top edge, dark bottom edge.
void drawPanel(cairo_t* cr, UpperRect r) {
  roundedRect(cr, r.x0 + 0.5, r.y0 + 2.5, r.x1 - 0.5, r.y1 + 1.5, 6);
  setColor(cr, {0, 0, 0}, 0.45);
  cairo_fill(cr);
  roundedRect(cr, r.x0, r.y0, r.x1, r.y1, 6);
  verticalGradient(cr, r.y0, r.y1, kPanelTop, kPanelBottom);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  setColor(cr, {0, 0, 0}, 0.6);
  cairo_stroke(cr);
  cairo_move_to(cr, r.x0 + 6, r.y0 + 1.5);
  cairo_line_to(cr, r.x1 - 6, r.y0 + 1.5);
  setColor(cr, {1, 1, 1}, 0.16);
  cairo_stroke(cr);
}

// A recessed window: dark face, shade at the top inner edge, light at the bottom lip.
void drawRecess(cairo_t* cr, UpperRect r, double radius) {
  roundedRect(cr, r.x0, r.y0, r.x1, r.y1, radius);
  verticalGradient(cr, r.y0, r.y1, {0.035, 0.039, 0.047}, {0.071, 0.078, 0.090});
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  roundedRect(cr, r.x0 + 0.5, r.y0 + 0.5, r.x1 - 0.5, r.y1 - 0.5, radius);
  setColor(cr, {0, 0, 0}, 0.8);
  cairo_stroke(cr);
  cairo_move_to(cr, r.x0 + radius, r.y1 + 0.5);
  cairo_line_to(cr, r.x1 - radius, r.y1 + 0.5);
  setColor(cr, {1, 1, 1}, 0.12);
  cairo_stroke(cr);
}

// Group heading centred over [x0, x1] with a thin rule on each side.
void drawHeading(cairo_t* cr, const char* text, double x0, double x1, double baseline) {
  useFont(cr, 11, true);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  double centre = (x0 + x1) / 2;
  double gap = e.x_advance / 2 + 6;
  cairo_set_line_width(cr, 1);
  setColor(cr, kHeading, 0.45);
  double ruleY = std::round(baseline - 4) + 0.5;
  cairo_move_to(cr, x0, ruleY);
  cairo_line_to(cr, centre - gap, ruleY);
  cairo_move_to(cr, centre + gap, ruleY);
  cairo_line_to(cr, x1, ruleY);
  cairo_stroke(cr);
  drawCaption(cr, text, centre, baseline, kHeading);
}

// Scale around a knob on the panel: eleven ticks from -135 to +135 degrees.
void drawKnobScale(cairo_t* cr, double left, double top) {
  double cx = left + kKnobSize / 2.0;
  double cy = top + kKnobSize / 2.0;
  cairo_set_line_width(cr, 1.2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i <= 10; ++i) {
    double degrees = -135.0 + 27.0 * i;
    double a = (degrees - 90.0) * kPi / 180.0;
    bool major = i == 0 || i == 5 || i == 10;
    double r0 = 19.5;
    double r1 = major ? 23.5 : 22.0;
    cairo_move_to(cr, cx + r0 * std::cos(a), cy + r0 * std::sin(a));
    cairo_line_to(cr, cx + r1 * std::cos(a), cy + r1 * std::sin(a));
    setColor(cr, kCaption, major ? 0.75 : 0.4);
    cairo_stroke(cr);
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

double captionCentre(const ControlLayout& control) { return (control.rect.left + control.rect.right) / 2.0; }

// Everything under the switch is plain panel face, so the switch strip can repaint it.
void drawPanelsAndChassis(cairo_t* cr) {
  cairo_rectangle(cr, 0, 0, kWindowWidth, kWindowHeight);
  verticalGradient(cr, 0, kWindowHeight, kChassisTop, kChassisBottom);
  cairo_fill(cr);
  // Faint horizontal brushing on the chassis, from a fixed pattern of line strengths.
  cairo_set_line_width(cr, 1);
  for (int y = 0; y < kWindowHeight; y += 2) {
    double strength = 0.012 + 0.012 * ((y * 37 % 11) / 10.0);
    setColor(cr, {1, 1, 1}, strength);
    cairo_move_to(cr, 0, y + 0.5);
    cairo_line_to(cr, kWindowWidth, y + 0.5);
    cairo_stroke(cr);
  }
  drawPanel(cr, kUpperPanel);
  drawPanel(cr, kLowerPanel);
}

// A knob's scale and caption.
void drawKnobMarks(cairo_t* cr, const ControlLayout& k) {
  drawKnobScale(cr, k.rect.left, k.rect.top);
  useFont(cr, 10, true);
  drawCaption(cr, k.caption, captionCentre(k), k.captionBaseline, kCaption);
}

// `withBrilliance`: parameter 4's knob takes the readout window's place in the upper panel.
void drawBackground(cairo_t* cr, bool withBrilliance) {
  drawPanelsAndChassis(cr);

  // Header: the hint display, the name, the options button.
  drawRecess(cr, kHeaderDisplay, 4);
  if (withBrilliance) {
    // The readout's field at the display's right end, one flat grey behind a fine divider.
    const kv30::layout::Rect r = kv30::layout::kDisplayReadout;
    const kv30::layout::Grey face = kv30::layout::kDisplayReadoutFace;
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    setColor(cr, {face.r / 255.0, face.g / 255.0, face.b / 255.0});
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, r.left - 1.5, r.top + 2);
    cairo_line_to(cr, r.left - 1.5, r.bottom - 2);
    setColor(cr, {1, 1, 1}, 0.08);
    cairo_stroke(cr);
  }
  useFont(cr, 30, true);
  setColor(cr, {0, 0, 0}, 0.6);
  drawText(cr, "KV30", 19, 81, Align::Left);
  cairo_pattern_t* nameFill = cairo_pattern_create_linear(0, 57, 0, 80);
  cairo_pattern_add_color_stop_rgb(nameFill, 0, 1.0, 0.984, 0.945);
  cairo_pattern_add_color_stop_rgb(nameFill, 1, 0.847, 0.804, 0.722);
  cairo_set_source(cr, nameFill);
  double nameWidth = drawText(cr, "KV30", 18, 80, Align::Left);
  cairo_pattern_destroy(nameFill);
  useFont(cr, 11, false);
  cairo_rectangle(cr, 18 + nameWidth + 9, 61, 2, 19);
  setColor(cr, kAmber);
  cairo_fill(cr);
  drawCaption(cr, "ELECTRIC GRAND PIANO", 18 + nameWidth + 18, 79, kCaption, Align::Left);

  UpperRect b = kOptionsButton;
  roundedRect(cr, b.x0, b.y0 + 1.5, b.x1, b.y1 + 1.5, 4);
  setColor(cr, {0, 0, 0}, 0.5);
  cairo_fill(cr);
  roundedRect(cr, b.x0 + 0.5, b.y0 + 0.5, b.x1 - 0.5, b.y1 - 0.5, 4);
  verticalGradient(cr, b.y0, b.y1, {0.345, 0.357, 0.384}, {0.208, 0.216, 0.235});
  cairo_fill_preserve(cr);
  setColor(cr, {0, 0, 0}, 0.7);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_move_to(cr, b.x0 + 4, b.y0 + 1.5);
  cairo_line_to(cr, b.x1 - 4, b.y0 + 1.5);
  setColor(cr, {1, 1, 1}, 0.22);
  cairo_stroke(cr);
  useFont(cr, 11, true);
  drawCaption(cr, "OPTIONS", (b.x0 + b.x1) / 2 - 5, b.y1 - 6, kIvory);
  // A small downward triangle: the button opens a menu.
  cairo_move_to(cr, b.x1 - 15, b.y0 + 8);
  cairo_line_to(cr, b.x1 - 7, b.y0 + 8);
  cairo_line_to(cr, b.x1 - 11, b.y0 + 13);
  cairo_close_path(cr);
  setColor(cr, kAmber);
  cairo_fill(cr);

  // Upper panel: master volume, the equaliser, the readout window and the tremolo.
  drawHeading(cr, "Master", 32, 92, 118);
  drawHeading(cr, "Equalizer", 92 + 8, 256, 118);
  drawHeading(cr, "Tremolo", 326, 488, 118);
  if (withBrilliance) {
    useFont(cr, 11, true);
    drawCaption(cr, "Hammer", captionCentre(kBrillianceKnob), 118, kHeading);
    drawKnobMarks(cr, kBrillianceKnob);
  } else {
    drawRecess(cr, kReadoutWindow, 3);
  }

  // Lower panel: two headed groups.
  drawHeading(cr, "Piano Model", 32, 200, 234);
  drawHeading(cr, "Reverb", 206, 488, 234);

  for (const ControlLayout& k : kControls)
    if (k.kind == ControlKind::Knob) drawKnobMarks(cr, k);

  // Tremolo switch: a recessed slot with "ON" at its top end and "OFF" at its bottom end.
  drawRecess(
      cr,
      {kSwitchLeft - 3.0, kSwitchTop - 3.0, kSwitchLeft + kSwitchWidth + 3.0, kSwitchTop + kSwitchFrameHeight + 3.0},
      4);
  useFont(cr, 9, true);
  drawCaption(cr, "ON", kSwitchLeft + kSwitchWidth + 6, kSwitchTop + 8, kCaption, Align::Left);
  drawCaption(cr, "OFF", kSwitchLeft + kSwitchWidth + 6, kSwitchTop + kSwitchFrameHeight, kCaption, Align::Left);
  useFont(cr, 10, true);
  drawCaption(cr, switchRow().caption, captionCentre(switchRow()), switchRow().captionBaseline, kCaption);
}

// One knob frame centred in a 36 x 36 cell at (0, top); value 0..1.
void drawKnob(cairo_t* cr, double top, double value) {
  const double cx = kKnobSize / 2.0;
  const double cy = top + kKnobSize / 2.0;
  const double arcRadius = 16.0;
  const double bodyRadius = 12.5;
  const double angle = (-135.0 + kKnobSweepDegrees * value - 90.0) * kPi / 180.0;
  const double start = (-135.0 - 90.0) * kPi / 180.0;
  const double end = (135.0 - 90.0) * kPi / 180.0;

  // Value track and the lit part of it.
  cairo_set_line_width(cr, 2.5);
  cairo_arc(cr, cx, cy, arcRadius, start, end);
  setColor(cr, {0.02, 0.02, 0.025}, 0.9);
  cairo_stroke(cr);
  if (value > 0) {
    cairo_arc(cr, cx, cy, arcRadius, start, angle);
    setColor(cr, kAmber);
    cairo_stroke(cr);
  }

  // Drop shadow below the body.
  cairo_pattern_t* shadow = cairo_pattern_create_radial(cx, cy + 2, bodyRadius - 2, cx, cy + 2, bodyRadius + 2.5);
  cairo_pattern_add_color_stop_rgba(shadow, 0, 0, 0, 0, 0.7);
  cairo_pattern_add_color_stop_rgba(shadow, 1, 0, 0, 0, 0);
  cairo_set_source(cr, shadow);
  cairo_arc(cr, cx, cy + 2, bodyRadius + 2.5, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(shadow);

  // Body: a dark skirt lit from above, then a slightly smaller satin cap.
  cairo_arc(cr, cx, cy, bodyRadius, 0, 2 * kPi);
  verticalGradient(cr, cy - bodyRadius, cy + bodyRadius, {0.42, 0.43, 0.45}, {0.07, 0.075, 0.085});
  cairo_fill(cr);
  cairo_pattern_t* cap = cairo_pattern_create_radial(cx - 3, cy - 5, 1, cx, cy, bodyRadius - 2);
  cairo_pattern_add_color_stop_rgb(cap, 0, 0.34, 0.35, 0.37);
  cairo_pattern_add_color_stop_rgb(cap, 1, 0.13, 0.135, 0.15);
  cairo_set_source(cr, cap);
  cairo_arc(cr, cx, cy, bodyRadius - 2, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(cap);

  // Pointer: an ivory line from near the centre to the cap's edge.
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 2.2);
  cairo_move_to(cr, cx + 4 * c, cy + 4 * s + 0.6);
  cairo_line_to(cr, cx + (bodyRadius - 2.5) * c, cy + (bodyRadius - 2.5) * s + 0.6);
  setColor(cr, {0, 0, 0}, 0.5);
  cairo_stroke(cr);
  cairo_move_to(cr, cx + 4 * c, cy + 4 * s);
  cairo_line_to(cr, cx + (bodyRadius - 2.5) * c, cy + (bodyRadius - 2.5) * s);
  setColor(cr, kIvory);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

// Switch frame at (0, top): panel face, slot, and the lever up (on) or down (off).
void drawSwitch(cairo_t* cr, double top, bool on) {
  cairo_save(cr);
  cairo_rectangle(cr, 0, top, kSwitchWidth, kSwitchFrameHeight);
  cairo_clip(cr);
  cairo_translate(cr, -kSwitchLeft, top - kSwitchTop);
  drawPanelsAndChassis(cr);
  drawRecess(
      cr,
      {kSwitchLeft - 3.0, kSwitchTop - 3.0, kSwitchLeft + kSwitchWidth + 3.0, kSwitchTop + kSwitchFrameHeight + 3.0},
      4);
  cairo_restore(cr);

  const double cx = kSwitchWidth / 2.0;
  // The lit window in the slot: amber when on, dark when off.
  roundedRect(cr, cx - 2.5, top + 3, cx + 2.5, top + kSwitchFrameHeight - 3, 2.5);
  setColor(cr, on ? kAmber : Rgb{0.11, 0.115, 0.125}, on ? 0.35 : 1.0);
  cairo_fill(cr);

  // Lever cap: 14 x 11, at the upper end when on, the lower end when off.
  const double capTop = on ? top + 2 : top + kSwitchFrameHeight - 13;
  roundedRect(cr, cx - 7, capTop + 1.5, cx + 7, capTop + 12.5, 2.5);
  setColor(cr, {0, 0, 0}, 0.6);
  cairo_fill(cr);
  roundedRect(cr, cx - 7, capTop, cx + 7, capTop + 11, 2.5);
  verticalGradient(cr, capTop, capTop + 11, {0.80, 0.80, 0.79}, {0.42, 0.42, 0.43});
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  for (int i = 0; i < 3; ++i) {
    double y = capTop + 3.5 + 2 * i;
    cairo_move_to(cr, cx - 4, y);
    cairo_line_to(cr, cx + 4, y);
    setColor(cr, {0, 0, 0}, 0.3);
    cairo_stroke(cr);
  }
}

void drawAbout(cairo_t* cr) {
  const double w = kAboutWidth;
  const double h = kAboutHeight;
  // Soft shadow inside the image's alpha, the card above it.
  for (int i = 0; i < 6; ++i) {
    roundedRect(cr, 6 - i, 8 - i, w - 6 + i, h - 2 + i - 2, 10 + i);
    setColor(cr, {0, 0, 0}, 0.09);
    cairo_fill(cr);
  }
  roundedRect(cr, 6, 4, w - 6, h - 10, 10);
  verticalGradient(cr, 4, h - 10, {0.255, 0.267, 0.294}, {0.118, 0.125, 0.141});
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  setColor(cr, kAmber, 0.8);
  cairo_stroke(cr);

  useFont(cr, 34, true);
  setColor(cr, kIvory);
  double nameWidth = drawText(cr, "KV30", 24, 50, Align::Left);
  useFont(cr, 12, false);
  drawCaption(cr, "Electric Grand Piano", 24 + nameWidth + 12, 49, kCaption, Align::Left);
  cairo_move_to(cr, 24, 62.5);
  cairo_line_to(cr, w - 24, 62.5);
  setColor(cr, kAmber, 0.6);
  cairo_stroke(cr);

  useFont(cr, 11, false);
  const char* lines[] = {
      "Version 1.0  -  VST 2.4 instrument",
      "Modelled piano: sampled hammer strikes driving",
      "tuned string resonators, sympathetic resonance,",
      "tremolo and reverb.",
  };
  double y = 82;
  for (const char* line : lines) {
    drawCaption(cr, line, 24, y, kCaption, Align::Left);
    y += 16;
  }
  useFont(cr, 10, true);
  drawCaption(cr, "Click to close", w / 2, h - 22, kHeading);
}

bool writePng(const std::string& path, cairo_surface_t* surface, bool withAlpha) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int channels = withAlpha ? 4 : 3;

  // cairo stores premultiplied native-endian ARGB; PNG wants straight RGB(A) bytes.
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      uint32_t argb = row[x];
      unsigned a = argb >> 24;
      unsigned rgb[3] = {(argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff};
      unsigned char* out = &pixels[(static_cast<size_t>(y) * width + x) * channels];
      for (int c = 0; c < 3; ++c) {
        unsigned v = rgb[c];
        if (withAlpha) v = a == 0 ? 0 : (v * 255 + a / 2) / a;
        out[c] = static_cast<unsigned char>(v > 255 ? 255 : v);
      }
      if (withAlpha) out[3] = static_cast<unsigned char>(a);
    }
  }

  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "kv30-make-artwork: cannot write %s\n", path.c_str());
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::fprintf(stderr, "kv30-make-artwork: libpng failed on %s\n", path.c_str());
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, width, height, 8, withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, &pixels[static_cast<size_t>(y) * width * channels]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  bool ok = std::fclose(file) == 0;
  if (!ok) std::fprintf(stderr, "kv30-make-artwork: cannot finish %s\n", path.c_str());
  return ok;
}

// A canvas for `w` x `h` window pixels drawn at `scale` (1, 1.5, 2): the device pixels are the
// window pixels times the scale, and everything is painted in window pixels through the scale,
// so each size is drawn afresh, never stretched. At scale 1 the device and window pixels match.
struct Canvas {
  cairo_surface_t* surface;
  cairo_t* cr;
  Canvas(int w, int h, double scale = 1.0)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(w * scale)),
                                           static_cast<int>(std::lround(h * scale)))),
        cr(cairo_create(surface)) {
    if (scale != 1.0) cairo_scale(cr, scale, scale);
  }
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
};

// The bitmaps of one scale: the ids of 100 % (101_background.png ...), or those ids plus
// kv30::artwork's offset of the scale (1101_background.png at 150 %, 2101_... at 200 %).
int paintAll(const std::string& dir, const char* previewPath, int scalePercent) {
  const double scale = scalePercent / 100.0;
  const std::string prefix =
      scalePercent == 100 ? "" : std::to_string(kv30::artwork::scaledIdOffset(scalePercent) / 1000);
  Canvas background(kWindowWidth, kWindowHeight, scale);
  drawBackground(background.cr, false);
  Canvas brillianceBackground(kWindowWidth, kWindowHeight, scale);
  drawBackground(brillianceBackground.cr, true);

  Canvas about(kAboutWidth, kAboutHeight, scale);
  drawAbout(about.cr);

  Canvas knob(kKnobSize, kKnobSize * kKnobFrames, scale);
  for (int frame = 0; frame < kKnobFrames; ++frame)
    drawKnob(knob.cr, frame * kKnobSize, frame / static_cast<double>(kKnobFrames - 1));

  Canvas toggle(kSwitchWidth, 2 * kSwitchFrameHeight, scale);
  drawSwitch(toggle.cr, 0, false);
  drawSwitch(toggle.cr, kSwitchFrameHeight, true);

  bool ok = writePng(dir + "/" + prefix + "101_background.png", background.surface, false) &&
            writePng(dir + "/" + prefix + "102_about.png", about.surface, true) &&
            writePng(dir + "/" + prefix + "103_background.png", brillianceBackground.surface, false) &&
            writePng(dir + "/" + prefix + "105_knob.png", knob.surface, true) &&
            writePng(dir + "/" + prefix + "106_switch.png", toggle.surface, false);
  if (!ok) return 1;

  if (previewPath && scalePercent == 100) {
    // Preview: knobs at spread-out values, the switch on, the about image on top.
    Canvas preview(kWindowWidth, kWindowHeight);
    cairo_set_source_surface(preview.cr, background.surface, 0, 0);
    cairo_paint(preview.cr);
    int i = 0;
    for (const ControlLayout& k : kControls) {
      if (k.kind != ControlKind::Knob) continue;
      int frame = (i * 96) / 13;
      cairo_save(preview.cr);
      cairo_rectangle(preview.cr, k.rect.left, k.rect.top, kKnobSize, kKnobSize);
      cairo_clip(preview.cr);
      cairo_set_source_surface(preview.cr, knob.surface, k.rect.left, k.rect.top - frame * kKnobSize);
      cairo_paint(preview.cr);
      cairo_restore(preview.cr);
      ++i;
    }
    cairo_save(preview.cr);
    cairo_rectangle(preview.cr, kSwitchLeft, kSwitchTop, kSwitchWidth, kSwitchFrameHeight);
    cairo_clip(preview.cr);
    cairo_set_source_surface(preview.cr, toggle.surface, kSwitchLeft, kSwitchTop - kSwitchFrameHeight);
    cairo_paint(preview.cr);
    cairo_restore(preview.cr);
    if (!writePng(previewPath, preview.surface, false)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--preview") == 0)) {
    std::fprintf(stderr, "usage: kv30-make-artwork OUTDIR [--preview PREVIEW.png]\n");
    return 2;
  }
  int status = 0;
  for (int scale : kv30::artwork::kScalePercents)
    if (status == 0) status = paintAll(argv[1], argc == 4 ? argv[3] : nullptr, scale);
  // Font caches freed: leak checkers see a clean exit.
  cairo_debug_reset_static_data();
  FcFini();
  return status;
}
