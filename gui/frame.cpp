// CFrame: the window. Owns its views, paints them in order into the shared pixel buffer and
// hands input from its backend to them.
#include <algorithm>

#include "gui/backend.h"
#include "gui/offscreen/offscreen.h"

namespace VSTGUI {

// A scale of zero or below counts as 100. Without a parent, or when the platform window cannot be
// created, the frame falls back to an off-screen window, so backend_ is set before anything uses
// it.
CFrame::CFrame(const CRect& size, void* parentWindow, AEffGUIEditor* editor, int scalePercent)
    : CView(CRect(0, 0, size.width(), size.height())),
      parent_(parentWindow),
      editor_(editor),
      scale_(scalePercent > 0 ? scalePercent : 100) {
  const CRect pixels = toSurface(size_);
  surface_ = std::make_unique<detail::Surface>(std::max(pixels.width(), 1), std::max(pixels.height(), 1));
  if (parentWindow != nullptr) backend_ = detail::createPlatformWindow(parentWindow, pixels);
  if (backend_ == nullptr) backend_ = detail::createOffscreenWindow(pixels, scale_);
  backend_->attach(*this);
  open_ = true;
  redraw();
}

CFrame::~CFrame() {
  open_ = false;
  modalView_ = nullptr;
  mouseView_ = nullptr;
  // Views may remove others while they go (a splash removes its modal view): detach all first.
  std::vector<CView*> views;
  // With views_ empty, a removeView call from a departing view finds nothing and returns false
  // instead of changing the list being walked.
  views.swap(views_);
  for (CView* view : views) view->attached(nullptr);
  for (CView* view : views) view->forget();
  backend_.reset();
}

void CFrame::setBackground(CBitmap* bitmap) {
  CView::setBackground(bitmap);
  fullRepaint_ = true;
}

// Refuses null, the frame itself, a view already here and one attached to another frame. No
// reference is added: the frame takes over the caller's and gives it up in removeView or the
// destructor. Later views lie on top.
bool CFrame::addView(CView* view) {
  if (view == nullptr || view == this || isChild(view) || view->getFrame() != nullptr) return false;
  views_.push_back(view);
  view->attached(this);
  view->setDirty();
  return true;
}

bool CFrame::removeView(CView* view, bool withForget) {
  auto found = std::find(views_.begin(), views_.end(), view);
  if (found == views_.end()) return false;
  views_.erase(found);
  // These pointers hold no reference of their own, so they must be cleared before the view can go.
  if (modalView_ == view) modalView_ = nullptr;
  if (mouseView_ == view) mouseView_ = nullptr;
  if (keyView_ == view) keyView_ = nullptr;
  invalidate(view->getViewSize());
  view->attached(nullptr);
  // Comes last because it may destroy the view. Without withForget the reference passes back to
  // the caller.
  if (withForget) view->forget();
  return true;
}

bool CFrame::removeAll(bool withForget) {
  while (!views_.empty()) removeView(views_.back(), withForget);
  return true;
}

bool CFrame::isChild(CView* view) const { return std::find(views_.begin(), views_.end(), view) != views_.end(); }

CView* CFrame::getView(int index) const { return index >= 0 && index < getNbViews() ? views_[index] : nullptr; }

CRect CFrame::toSurface(const CRect& rect) const {
  if (scale_ == 100) return rect;
  // Each edge is scaled by itself, so rectangles that share an edge in window pixels still share
  // it on the surface.
  return CRect(toSurface(rect.left), toSurface(rect.top), toSurface(rect.right), toSurface(rect.bottom));
}

// Rounded down: a point on a surface pixel lies in the window pixel that covers it.
CPoint CFrame::fromSurface(const CPoint& point) const {
  if (scale_ == 100) return point;
  // Integer division rounds toward zero, so negatives need their own branch to round down. At
  // scale 150, 100 gives 66, and -1 gives -(249 / 150) = -1 rather than 0.
  auto down = [&](int v) { return v >= 0 ? v * 100 / scale_ : -((-v * 100 + scale_ - 1) / scale_); };
  return CPoint(down(point.h), down(point.v));
}

CRect CFrame::fromSurface(const CRect& rect) const {
  if (scale_ == 100) return rect;
  const CPoint topLeft = fromSurface(CPoint(rect.left, rect.top));
  // Right and bottom are pushed outward so that partly covered window pixels are included: at
  // scale 150 a right edge of 10 becomes 11, maps to 7 and ends as 8.
  const CPoint bottomRight = fromSurface(CPoint(rect.right + scale_ / 100, rect.bottom + scale_ / 100));
  return CRect(topLeft.h, topLeft.v, bottomRight.h + 1, bottomRight.v + 1);
}

bool CFrame::getCurrentLocation(CPoint& where) {
  where = fromSurface(backend_->pointerLocation());
  return true;
}

long CFrame::getMouseButtons() { return backend_->mouseButtons(); }

OffscreenWindow* CFrame::getOffscreen() const { return backend_->asOffscreen(); }

bool CFrame::saveSnapshot(const std::string& path, std::string* error) const {
  const OffscreenWindow* screen = backend_->asOffscreen();
  if (screen == nullptr) {
    if (error != nullptr) *error = "the frame is not off screen";
    return false;
  }
  return screen->savePng(path, error);
}

const detail::Surface& CFrame::surface() const { return *surface_; }

// Only widens the pending area; the painting waits for the next redraw.
void CFrame::invalidate(const CRect& area) { invalid_ = detail::unite(invalid_, area); }

// Input comes first, so what it changes is shown in the same call.
void CFrame::idle() {
  backend_->pumpEvents(*this);
  redraw();
}

// Merges the pending area and the dirty views into one rectangle and clears their marks, so a
// second call with no change between gives an empty area. The views are walked even when the whole
// frame is due, because their flags must be cleared too.
CRect CFrame::collectDirty() {
  CRect area = invalid_;
  invalid_ = CRect();
  if (isDirty() || fullRepaint_) {
    CView::setDirty(false);
    fullRepaint_ = false;
    area = size_;
  }
  for (CView* view : views_) {
    if (!view->isDirty()) continue;
    view->setDirty(false);  // cleared before drawing: a change meanwhile repaints next time
    area = detail::unite(area, view->getViewSize());
  }
  return detail::intersect(area, size_);
}

void CFrame::redraw() {
  const CRect area = collectDirty();
  if (area.isEmpty()) return;
  paint(area);
  backend_->present(*surface_, detail::intersect(toSurface(area), surface_->bounds()));
}

// `area` in window pixels; the views draw clipped to its surface pixels.
void CFrame::paint(const CRect& area) {
  const CRect pixels = toSurface(area);
  // Black first, so places that neither the background nor a view covers don't keep old pixels.
  detail::fillRect(*surface_, pixels, pixels, kBlackCColor);
  CDrawContext context(this, surface_.get(), pixels);
  draw(&context);
  for (CView* view : views_) {
    if (detail::intersect(view->getViewSize(), area).isEmpty()) continue;
    // A context of its own, so that drawing state set by one view doesn't carry over to the next.
    CDrawContext viewContext(this, surface_.get(), pixels);
    view->draw(&viewContext);
  }
}

void CFrame::draw(CDrawContext* context) {
  if (background_ != nullptr) background_->draw(context, size_, CPoint(), false);
}

void CFrame::dispatchMouseDown(const CPoint& where, long buttons) {
  if (mouseView_ != nullptr) return;  // a second button during a drag goes to the same view
  CView* target = nullptr;
  // A modal view takes presses alone; those outside it are dropped.
  if (modalView_ != nullptr) {
    if (modalView_->getViewSize().pointInside(where)) target = modalView_;
    if (target == nullptr) return;
    modalView_->remember();
    if (modalView_->onMouseDown(where, buttons)) mouseView_ = isChild(target) ? target : nullptr;
    // Goes through target because the handler may have removed the view, which sets modalView_ to
    // null.
    target->forget();
    redraw();
    return;
  }
  // Topmost first. The view is kept alive while it handles the press (it may be detached).
  for (int i = getNbViews() - 1; i >= 0; --i) {
    // With five views, if the one at 4 removes itself and two others, two remain: 3 and 2 are
    // skipped and the walk goes on at 1.
    if (i >= getNbViews()) continue;  // the list shrank under us
    CView* view = views_[i];
    if (!view->getViewSize().pointInside(where)) continue;
    view->remember();
    const int popupsBefore = popups_;
    const bool taken = view->onMouseDown(where, buttons);
    // The view gets the drag only if it is still here and opened no popup. After a popup the
    // button's release may never arrive, and a mouseView_ left set would block later presses.
    if (taken && isChild(view) && popups_ == popupsBefore) mouseView_ = view;
    view->forget();
    if (taken) break;
  }
  redraw();
}

CFrame::PopupResult CFrame::popupMenu(COptionMenu& menu, const CPoint& where) {
  // A host may call idle from inside a native menu's loop: no second menu meanwhile.
  if (popupOpen_) return PopupResult{};
  popupOpen_ = true;
  // The count lets dispatchMouseDown notice that a menu was opened during the press, even though
  // it has closed again by then.
  ++popups_;
  redraw();  // the window is up to date under the menu
  const detail::MenuChoice choice = backend_->popupMenu(*this, menu, CPoint(toSurface(where.h), toSurface(where.v)));
  fullRepaint_ = true;
  popupOpen_ = false;
  return PopupResult{choice.menu, choice.index};
}

// Moves reach only the view that took the press; without a drag they are ignored.
void CFrame::dispatchMouseMoved(const CPoint& where, long buttons) {
  if (mouseView_ == nullptr) return;
  mouseView_->onMouseMoved(where, buttons);
  redraw();
}

void CFrame::dispatchWheel(const CPoint& where, float distance, long buttons) {
  if (modalView_ != nullptr) {
    if (modalView_->getViewSize().pointInside(where)) modalView_->onWheel(where, distance, buttons);
    redraw();
    return;
  }
  // Goes from the topmost view down until one takes the wheel, keeping each alive during its call.
  for (int i = getNbViews() - 1; i >= 0; --i) {
    if (i >= getNbViews()) continue;
    CView* view = views_[i];
    if (!view->getViewSize().pointInside(where)) continue;
    view->remember();
    const bool taken = view->onWheel(where, distance, buttons);
    view->forget();
    if (taken) break;
  }
  redraw();
}

void CFrame::setKeyView(CView* view) {
  keyView_ = view;
  if (view != nullptr) backend_->takeKeyboardFocus();
}

bool CFrame::dispatchKey(int character, CKey key) {
  // Held in a local because onKey may change keyView_, and forget must reach the same view that
  // was remembered.
  CView* view = keyView_;
  if (view == nullptr) return false;
  view->remember();
  const bool taken = view->onKey(character, key);
  view->forget();
  redraw();
  return taken;
}

void CFrame::dispatchMouseUp(const CPoint& where, long buttons) {
  CView* view = mouseView_;
  if (view == nullptr) return;
  // Cleared before the handler runs, so the drag is already over if the view opens a menu or
  // removes itself.
  mouseView_ = nullptr;
  view->remember();
  view->onMouseUp(where, buttons);
  view->forget();
  redraw();
}

}  // namespace VSTGUI
