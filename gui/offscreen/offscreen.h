// The off-screen backend: a frame made with a null parent window renders into memory. Tests
// and kv30-host drive it with injected pointer input and save what it shows as PNG.
//
//   CFrame* frame = new CFrame(CRect(0, 0, 520, 320), nullptr, editor);
//   OffscreenWindow* screen = frame->getOffscreen();
//   screen->click(CPoint(60, 160));   // queued; handled at the next idle (or dispatch())
//   editor->idle();
//   screen->savePng("editor.png");
//
// Popup menus opened while events are queued consume the following queued events (so queue the
// click that opens a menu, then the click on the entry); a menu still open when the queue runs
// dry is dismissed. lastPopupImage() keeps the frame with the menus as last shown.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "gui/backend.h"
#include "gui/surface.h"

namespace VSTGUI {

class OffscreenWindow : public detail::WindowBackend {
 public:
  // `size` in surface pixels; injected input is in window pixels (scalePercent: surface pixels
  // per 100 window pixels).
  explicit OffscreenWindow(const CRect& size, int scalePercent = 100);

  // --- injected input (GUI thread) ---
  // The pointer position and held buttons that getCurrentLocation / getMouseButtons report.
  void setPointer(const CPoint& where) { pointer_ = where; }
  void setButtons(long buttons) { buttons_ = buttons; }
  // Queue a move to `where`.
  void move(const CPoint& where);
  // Queue a single press or release at `where` with `buttons` (CButton bits).
  void press(const CPoint& where, long buttons = kLButton);
  void release(const CPoint& where, long buttons = kLButton);
  // Queue a press and a release at `where` with `buttons` (CButton bits).
  void click(const CPoint& where, long buttons = kLButton);
  // Queue the two clicks of a double click at `where` (the second press carries kDoubleClick).
  void doubleClick(const CPoint& where, long buttons = kLButton);
  // Queue a turn of the wheel by `distance` notches (positive: away from the user) with the
  // modifier keys in `buttons`.
  void wheel(const CPoint& where, float distance, long buttons = 0);
  // Queue typed characters, and one editing key (what a keyboard gives a focused window).
  void type(const std::string& text);
  void pressKey(CKey key);
  // Queue a press at `from`, moves in `steps` to `to`, and a release there.
  void drag(const CPoint& from, const CPoint& to, long buttons = kLButton, int steps = 4);
  // Handles every queued event now (idle does the same).
  void dispatch(CFrame& frame);
  std::size_t pendingEvents() const { return events_.size(); }

  // --- output ---
  const detail::Surface& image() const { return image_; }
  std::uint32_t pixel(int x, int y) const { return image_.at(x, y); }  // 0xAARRGGBB
  const detail::Surface& lastPopupImage() const { return popupImage_; }
  // Writes the current image as an 8-bit RGB PNG; false with `error` set on failure.
  bool savePng(const std::string& path, std::string* error = nullptr) const;

  // --- backend ---
  OffscreenWindow* asOffscreen() override { return this; }
  void present(const detail::Surface& surface, const CRect& area) override;
  void pumpEvents(CFrame& frame) override { dispatch(frame); }
  CPoint pointerLocation() override { return toSurface(pointer_); }
  long mouseButtons() override { return buttons_; }
  detail::MenuChoice popupMenu(CFrame& frame, COptionMenu& menu, const CPoint& where) override;

 private:
  struct Event {
    enum Kind { kMove, kDown, kUp, kWheel, kKey } kind;
    CPoint where;
    long buttons;
    float distance = 0.0f;
    int character = 0;
    CKey key = CKey::none;
  };
  Event next();
  CPoint toSurface(const CPoint& p) const { return CPoint((p.h * scale_ + 50) / 100, (p.v * scale_ + 50) / 100); }

  int scale_ = 100;
  CPoint pointer_;
  long buttons_ = 0;
  std::deque<Event> events_;
  detail::Surface image_;
  detail::Surface popupImage_;
};

}  // namespace VSTGUI
