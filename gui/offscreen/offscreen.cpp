// The off-screen backend: the frame's pixels in memory, injected pointer input, popup menus
// composited over the frame.
#include "gui/offscreen/offscreen.h"

#include "gui/menu_popup.h"

namespace VSTGUI {

// Keeps a window's picture in memory and feeds it from a queue of injected events. The input
// methods only append to the queue; dispatch takes events out through next and passes them to the
// frame, while present copies finished surface pixels into image_. If a handler opens a menu,
// popupMenu runs its own loop on the same queue until an entry is chosen, the menu is dismissed or
// the queue is empty. Sizes that are not positive become one pixel, and a scale that is not
// positive becomes 100.
OffscreenWindow::OffscreenWindow(const CRect& size, int scalePercent)
    : scale_(scalePercent > 0 ? scalePercent : 100),
      image_(size.width() > 0 ? size.width() : 1, size.height() > 0 ? size.height() : 1) {}

void OffscreenWindow::move(const CPoint& where) { events_.push_back({Event::kMove, where, 0}); }

void OffscreenWindow::press(const CPoint& where, long buttons) { events_.push_back({Event::kDown, where, buttons}); }

void OffscreenWindow::release(const CPoint& where, long buttons) { events_.push_back({Event::kUp, where, buttons}); }

void OffscreenWindow::click(const CPoint& where, long buttons) {
  events_.push_back({Event::kDown, where, buttons});
  events_.push_back({Event::kUp, where, buttons});
}

void OffscreenWindow::doubleClick(const CPoint& where, long buttons) {
  click(where, buttons);
  events_.push_back({Event::kDown, where, buttons | kDoubleClick});
  events_.push_back({Event::kUp, where, buttons});
}

void OffscreenWindow::wheel(const CPoint& where, float distance, long buttons) {
  events_.push_back({Event::kWheel, where, buttons, distance});
}

void OffscreenWindow::drag(const CPoint& from, const CPoint& to, long buttons, int steps) {
  events_.push_back({Event::kDown, from, buttons});
  if (steps < 1) steps = 1;
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing makes the last move land exactly on `to`. From 0 to 10 in 4
    // steps the moves are at 2, 5, 7 and 10.
    const CPoint p(from.h + (to.h - from.h) * i / steps, from.v + (to.v - from.v) * i / steps);
    events_.push_back({Event::kMove, p, buttons});
  }
  events_.push_back({Event::kUp, to, buttons});
}

void OffscreenWindow::type(const std::string& text) {
  // Queues one event per byte; the cast keeps bytes above 127 positive where char is signed.
  for (char c : text) events_.push_back({Event::kKey, pointer_, 0, 0.0f, static_cast<unsigned char>(c), CKey::none});
}

void OffscreenWindow::pressKey(CKey key) { events_.push_back({Event::kKey, pointer_, 0, 0.0f, 0, key}); }

OffscreenWindow::Event OffscreenWindow::next() {
  // Copied before pop_front, which destroys the queued element.
  Event event = events_.front();
  events_.pop_front();
  // Pointer and buttons are updated before the event is handled, so a handler that asks for them
  // sees the state belonging to this event.
  pointer_ = event.where;
  if (event.kind == Event::kDown) buttons_ = event.buttons;
  if (event.kind == Event::kUp) buttons_ = 0;
  return event;
}

void OffscreenWindow::dispatch(CFrame& frame) {
  // The queue is tested again after each event because a handler may open a menu, whose loop takes
  // events from it.
  while (!events_.empty()) {
    const Event event = next();
    switch (event.kind) {
      case Event::kMove: frame.dispatchMouseMoved(event.where, event.buttons); break;
      case Event::kDown: frame.dispatchMouseDown(event.where, event.buttons); break;
      case Event::kUp: frame.dispatchMouseUp(event.where, event.buttons); break;
      case Event::kWheel: frame.dispatchWheel(event.where, event.distance, event.buttons); break;
      case Event::kKey: frame.dispatchKey(event.character, event.key); break;
    }
  }
}

void OffscreenWindow::present(const detail::Surface& surface, const CRect& area) {
  // On a size change the whole surface is taken and `area` ignored, since the old image's rows no
  // longer match.
  if (surface.width != image_.width || surface.height != image_.height) {
    image_ = surface;
    return;
  }
  const CRect clipped = detail::intersect(area, surface.bounds());
  for (int y = clipped.top; y < clipped.bottom; ++y)
    for (int x = clipped.left; x < clipped.right; ++x)
      image_.pixels[static_cast<std::size_t>(y) * image_.width + x] = surface.at(x, y);
}

detail::MenuChoice OffscreenWindow::popupMenu(CFrame& frame, COptionMenu& menu, const CPoint& where) {
  detail::TextRenderer& text = detail::textRenderer();
  detail::PopupSession session(menu, where, frame.surface().bounds(), text, frame.scalePercent());
  auto compose = [&] {
    // Each redraw starts from a new copy of the frame, which removes closed submenus and old
    // highlights.
    popupImage_ = frame.surface();
    for (const auto& level : session.levels())
      detail::drawMenu(popupImage_, popupImage_.bounds(), level.layout, level.origin, level.hover, text);
    image_ = popupImage_;
  };
  compose();
  while (!session.finished()) {
    // No other source can end the session here, and next() needs a queued event.
    if (events_.empty()) {
      session.dismiss();  // nothing more to click: the menu closes without a choice
      break;
    }
    const Event event = next();
    bool changed = false;
    switch (event.kind) {
      // Events hold window pixels while the session works in surface pixels. At 150 percent, 7
      // becomes (1050 + 50) / 100 = 11.
      case Event::kMove: changed = session.pointerMoved(toSurface(event.where)); break;
      case Event::kDown: changed = session.pointerPressed(toSurface(event.where)); break;
      case Event::kUp: changed = session.pointerReleased(toSurface(event.where)); break;
      case Event::kWheel: break;
      case Event::kKey: break;
    }
    // The finishing event is not composed, so popupImage_ keeps the menu as it last looked while
    // open.
    if (changed && !session.finished()) compose();
  }
  // Takes the menus off the shown image again, whether or not an entry was chosen.
  image_ = frame.surface();
  return session.choice();
}

bool OffscreenWindow::savePng(const std::string& path, std::string* error) const {
  return VSTGUI::savePng(image_, path, error);
}

namespace detail {
std::unique_ptr<WindowBackend> createOffscreenWindow(const CRect& size, int scalePercent) {
  return std::make_unique<OffscreenWindow>(size, scalePercent);
}
}  // namespace detail

}  // namespace VSTGUI
