// Bitmaps, the drawing context, and the views and controls the editor uses.
#include <cmath>
#include <cstring>

#include "gui/backend.h"
#include "gui/resources.h"
#include "gui/surface.h"

namespace VSTGUI {

int standardFontSize(int font) {
  static constexpr int kSizes[kNumStandardFonts] = {12, 18, 14, 12, 11, 10, 9, 13};
  return font >= 0 && font < kNumStandardFonts ? kSizes[font] : kSizes[kSystemFont];
}

int screenScalePercent(void* parentWindow) { return detail::screenScalePercent(parentWindow); }

// ---------------------------------------------------------------- CBitmap

CBitmap::CBitmap(long resourceId, int scalePercent)
    : resourceId_(resourceId), scale_(scalePercent > 0 ? scalePercent : 100) {
  // The embedded copy is tried first; the module's own resource is consulted only when there is
  // none or it does not decode.
  const PngBytes bytes = findEmbeddedPng(resourceId);
  if (bytes.data != nullptr && detail::decodePng(bytes.data, bytes.size, width_, height_, rgba_)) return;
  // Anything a failed decode wrote is dropped, so the fallback starts from the empty state that
  // isLoaded reports as false.
  width_ = height_ = 0;
  rgba_.clear();
  detail::loadModulePng(resourceId, width_, height_, rgba_);
}

// Bad arguments leave the member defaults, a 0 × 0 bitmap, which draw skips.
CBitmap::CBitmap(int width, int height, const std::uint8_t* rgba) {
  if (width <= 0 || height <= 0 || rgba == nullptr) return;
  width_ = width;
  height_ = height;
  // The cast comes first so the product is computed in size_t and cannot overflow int. The bytes
  // are copied, so the caller keeps its buffer.
  rgba_.assign(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
}

void CBitmap::draw(CDrawContext* context, const CRect& dest, const CPoint& offset, bool useAlpha) const {
  if (context == nullptr || context->surface() == nullptr || !isLoaded()) return;
  // The offset arrives in window pixels and is turned into the bitmap's own pixels, rounded to
  // nearest: 33 at 150 % gives (4950 + 50) / 100 = 50. The destination is scaled separately, by
  // the frame's scale.
  const CPoint source((offset.h * scale_ + 50) / 100, (offset.v * scale_ + 50) / 100);
  detail::blitBitmap(*context->surface(), context->clip(), context->toSurface(dest), *this, source, useAlpha);
}

// ---------------------------------------------------------------- CDrawContext

CDrawContext::CDrawContext(CFrame* frame, void*, void*) : frame_(frame) {}

CDrawContext::CDrawContext(CFrame* frame, detail::Surface* surface, const CRect& clip)
    : frame_(frame), surface_(surface), clip_(clip), scale_(frame != nullptr ? frame->scalePercent() : 100) {}

CRect CDrawContext::toSurface(const CRect& rect) const {
  if (frame_ == nullptr) return rect;
  return frame_->toSurface(rect);
}

long CDrawContext::getMouseButtons() { return frame_ != nullptr ? frame_->getMouseButtons() : 0; }

// Without a frame, `where` keeps whatever the caller put in it.
void CDrawContext::getMouseLocation(CPoint& where) {
  if (frame_ != nullptr) frame_->getCurrentLocation(where);
}

void CDrawContext::fillRect(const CRect& rect) {
  if (surface_ != nullptr) detail::fillRect(*surface_, clip_, toSurface(rect), fillColor_);
}

void CDrawContext::drawRect(const CRect& rect) {
  // One window pixel wide: two surface pixels at 200 %, one at 150 %.
  if (surface_ != nullptr) detail::frameRect(*surface_, clip_, toSurface(rect), frameColor_, scale_ >= 200 ? 2 : 1);
}

void CDrawContext::drawString(const char* text, const CRect& rect, CHoriTxtAlign align) {
  if (surface_ != nullptr)
    detail::textRenderer().draw(*surface_, clip_, toSurface(rect), text, font_, fontColor_, align, scale_);
}

int CDrawContext::getStringWidth(const char* text) {
  // The text is measured at the frame's scale and the width brought back to window pixels,
  // rounded: 100 at 150 % gives (10000 + 75) / 150 = 67. No surface is needed, so this also works
  // on a context that cannot draw.
  return (detail::textRenderer().measure(font_, text, scale_) * 100 + scale_ / 2) / scale_;
}

// ---------------------------------------------------------------- CView

CView::CView(const CRect& size) : size_(size) {}

CView::~CView() {
  // Gives back the reference that setBackground took.
  if (background_ != nullptr) background_->forget();
}

void CView::draw(CDrawContext* context) {
  if (background_ != nullptr) background_->draw(context, size_, CPoint(), true);
}

bool CView::onMouseDown(const CPoint&, long) { return false; }
void CView::onMouseMoved(const CPoint&, long) {}
void CView::onMouseUp(const CPoint&, long) {}
bool CView::onWheel(const CPoint&, float, long) { return false; }

void CView::setViewSize(const CRect& rect) {
  // The old area has to be invalidated before size_ is overwritten; the dirty flag then covers the
  // new one.
  if (frame_ != nullptr) frame_->invalidate(size_);
  size_ = rect;
  setDirty();
}

void CView::setBackground(CBitmap* bitmap) {
  if (bitmap == background_) return;
  // The view adds a reference of its own, so the caller's stays the caller's to release. A null
  // bitmap only drops the old one.
  if (bitmap != nullptr) bitmap->remember();
  if (background_ != nullptr) background_->forget();
  background_ = bitmap;
  setDirty();
}

// ---------------------------------------------------------------- CControl

CControl::CControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : CView(size), listener_(listener), tag_(tag) {
  // Goes through setBackground rather than storing the pointer, so that the release in the CView
  // destructor has a matching reference.
  setBackground(background);
}

void CControl::setValue(float value) {
  // NaN compares false with both limits, so it would pass the clamping below and be stored.
  if (std::isnan(value)) return;  // keeps the current value
  if (value < min_) value = min_;
  if (value > max_) value = max_;
  // The exchange stores the new value and returns the replaced one in a single atomic step, so
  // with several threads each compares against exactly what it overwrote. The listener is not
  // called here; user gestures do that themselves.
  if (value_.exchange(value, std::memory_order_acq_rel) != value) setDirty();
}

void CControl::beginEdit() {
  if (getFrame() != nullptr && getFrame()->getEditor() != nullptr) getFrame()->getEditor()->beginEdit(tag_);
}

void CControl::endEdit() {
  if (getFrame() != nullptr && getFrame()->getEditor() != nullptr) getFrame()->getEditor()->endEdit(tag_);
}

void CControl::notifyListener() {
  if (listener_ == nullptr) return;
  // This context has no surface: the listener can ask it for the pointer and buttons, but its
  // drawing calls do nothing.
  CDrawContext context(getFrame());
  listener_->valueChanged(&context, this);
}

// ---------------------------------------------------------------- CAnimKnob

CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, long tag, int subPixmaps, int heightOfOneImage,
                     CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background),
      subPixmaps_(subPixmaps < 1 ? 1 : subPixmaps),
      heightOfOneImage_(heightOfOneImage < 0 ? 0 : heightOfOneImage),
      offset_(offset) {}

// Rounds down, so the last frame shows only at the maximum: with 64 frames and a range of 0 to 1,
// the value 0.5 gives 31.5 and thus frame 31.
int CAnimKnob::frameIndex() const {
  const float range = getMax() - getMin();
  // An empty or reversed range shows the first frame instead of dividing by zero.
  const float normalised = range > 0.0f ? (getValue() - getMin()) / range : 0.0f;
  const int index = static_cast<int>(std::floor(normalised * static_cast<float>(subPixmaps_ - 1)));
  // setMin and setMax do not clamp the stored value again, so it can lie outside the range; the
  // index is held to the strip.
  return index < 0 ? 0 : (index >= subPixmaps_ ? subPixmaps_ - 1 : index);
}

void CAnimKnob::draw(CDrawContext* context) {
  if (background_ == nullptr) return;
  const CPoint source(offset_.h, offset_.v + frameIndex() * heightOfOneImage_);
  background_->draw(context, size_, source, true);
}

void CAnimKnob::change(float value) {
  const float before = getValue();
  setValue(value);
  // Compares the value after clamping, so dragging on past either end sends no further
  // notifications.
  if (getValue() != before) notifyListener();
}

bool CAnimKnob::onMouseDown(const CPoint& where, long buttons) {
  if ((buttons & kLButton) == 0) return false;
  // The reset is a complete edit of its own, and dragging_ stays false.
  if ((buttons & kDoubleClick) != 0) {
    beginEdit();
    change(getDefaultValue());
    endEdit();
    return true;  // not dragging: the release that follows ends nothing
  }
  dragging_ = true;
  dragFine_ = (buttons & (kShift | kControl)) != 0;
  dragStartY_ = where.v;
  dragLastY_ = where.v;
  dragStartValue_ = getValue();
  // Stays open for the whole drag; onMouseUp makes the matching endEdit call.
  beginEdit();
  return true;
}

void CAnimKnob::onMouseMoved(const CPoint& where, long buttons) {
  if (!dragging_) return;
  // A modifier pressed or let go mid-drag starts the count again from the last position, so
  // the value never jumps and the move since then counts at the new rate.
  const bool fine = (buttons & (kShift | kControl)) != 0;
  if (fine != dragFine_) {
    dragFine_ = fine;
    dragStartY_ = dragLastY_;
    dragStartValue_ = getValue();
  }
  // Must follow the modifier check, which needs the position of the previous move.
  dragLastY_ = where.v;
  // Every knob mode drags vertically: up increases, kDragRangePixels sweep the whole range.
  const int pixels = kDragRangePixels * (fine ? kFineDragFactor : 1);
  // Works from the start of the drag rather than adding up steps, so rounding does not accumulate.
  // v grows downwards, hence start minus current. On a range of 0 to 1, 50 pixels up add 50 / 200
  // = 0.25, or 50 / 2000 = 0.025 in fine mode. setValue clamps the result.
  change(dragStartValue_ +
         static_cast<float>(dragStartY_ - where.v) * (getMax() - getMin()) / static_cast<float>(pixels));
}

void CAnimKnob::onMouseUp(const CPoint& where, long buttons) {
  if (!dragging_) return;
  // The release position counts as a last move. It is handled while dragging_ is still set, since
  // onMouseMoved ignores it otherwise, and before endEdit, so the change belongs to the same edit.
  onMouseMoved(where, buttons);
  dragging_ = false;
  endEdit();
}

bool CAnimKnob::onWheel(const CPoint&, float distance, long buttons) {
  // During a drag the wheel is taken but ignored, which keeps a second begin and end out of the
  // drag's open edit. Otherwise a zero distance is left untaken.
  if (dragging_ || distance == 0.0f) return dragging_;
  // The keys that make a drag finer make the wheel coarser: on a range of 0 to 5, two notches move
  // 0.1, or 1.0 with Shift or Control.
  const float step = (buttons & (kShift | kControl)) != 0 ? kCoarseWheelStep : kWheelStep;
  beginEdit();
  change(getValue() + distance * step * (getMax() - getMin()));
  endEdit();
  return true;
}

// ---------------------------------------------------------------- COnOffButton

COnOffButton::COnOffButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background, long)
    : CControl(size, listener, tag, background) {}

void COnOffButton::draw(CDrawContext* context) {
  if (background_ == nullptr) return;
  // Both the height and the offset are in window pixels, so the halves split correctly at any
  // bitmap scale: a height of 40 draws the on state from row 20.
  const int half = background_->getHeight() / 2;
  background_->draw(context, size_, CPoint(0, getValue() >= 0.5f ? half : 0), true);
}

bool COnOffButton::onMouseDown(const CPoint&, long buttons) {
  if ((buttons & kLButton) == 0) return false;
  beginEdit();
  setValue(getValue() >= 0.5f ? 0.0f : 1.0f);
  notifyListener();
  endEdit();
  return true;
}

bool COnOffButton::onWheel(const CPoint&, float distance, long) {
  if (distance == 0.0f) return false;
  const float value = distance > 0.0f ? 1.0f : 0.0f;
  // Turning towards the state already shown takes the wheel but makes no edit and no notification.
  if ((getValue() >= 0.5f) == (value >= 0.5f)) return true;
  beginEdit();
  setValue(value);
  notifyListener();
  endEdit();
  return true;
}

// ---------------------------------------------------------------- CSplashScreen

// The modal view that shows the splash bitmap; a left click on it removes it.
class SplashView : public CView {
 public:
  SplashView(CSplashScreen& owner, const CRect& rect, CBitmap* bitmap, const CPoint& offset, bool useAlpha)
      : CView(rect), owner_(&owner), offset_(offset), useAlpha_(useAlpha) {
    // The view holds its own reference to the bitmap, independent of the hotspot's.
    setBackground(bitmap);
  }
  void draw(CDrawContext* context) override {
    if (background_ != nullptr) background_->draw(context, size_, offset_, useAlpha_);
  }
  bool onMouseDown(const CPoint&, long buttons) override {
    if ((buttons & kLButton) == 0 || owner_ == nullptr) return true;  // modal: swallow
    // unSplash has the frame release this view, which may delete it, so no member is touched after
    // the call.
    owner_->unSplash();
    return true;
  }
  void detachOwner() { owner_ = nullptr; }

 private:
  CSplashScreen* owner_;
  CPoint offset_;
  bool useAlpha_;
};

CSplashScreen::CSplashScreen(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                             const CRect& displayRect, const CPoint& offset)
    : CControl(size, listener, tag, background), displayRect_(displayRect), offset_(offset) {}

// Takes a showing view down without setting the value or calling the listener, unlike unSplash.
CSplashScreen::~CSplashScreen() {
  if (showing_ != nullptr) {
    static_cast<SplashView*>(showing_)->detachOwner();
    CFrame* frame = showing_->getFrame();
    if (frame != nullptr && frame->isChild(showing_)) {
      // The frame keeps the modal view as a plain pointer, so it is cleared before the reference
      // is released.
      if (frame->getModalView() == showing_) frame->setModalView(nullptr);
      frame->removeView(showing_, true);
    }
  }
}

void CSplashScreen::draw(CDrawContext*) {}  // an invisible hotspot

bool CSplashScreen::onMouseDown(const CPoint&, long buttons) {
  // While the splash is up, another press is refused, so there is at most one view to remove.
  if ((buttons & kLButton) == 0 || getFrame() == nullptr || showing_ != nullptr) return false;
  auto* view = new SplashView(*this, displayRect_, background_, offset_, getTransparency());
  showing_ = view;
  // The frame takes over the reference from `new`; showing_ is only a plain pointer to the view.
  getFrame()->addView(view);
  getFrame()->setModalView(view);
  setValue(1.0f);
  notifyListener();
  return true;
}

void CSplashScreen::unSplash() {
  if (showing_ == nullptr) return;
  CView* view = showing_;
  // Cleared before anything else, so a nested call returns at once and isShowing is already false
  // when the listener runs.
  showing_ = nullptr;
  static_cast<SplashView*>(view)->detachOwner();
  if (CFrame* frame = view->getFrame(); frame != nullptr) {
    if (frame->getModalView() == view) frame->setModalView(nullptr);
    frame->removeView(view, true);
  }
  setValue(0.0f);
  notifyListener();
}

// ---------------------------------------------------------------- CTextLabel

CTextLabel::CTextLabel(const CRect& size, const char* text, CBitmap* background, long style)
    : CControl(size, nullptr, 0, background), style_(style) {
  setText(text);
}

// Null becomes the empty string, because a std::string must not be assigned from a null pointer.
void CTextLabel::setText(const char* text) { text_ = text != nullptr ? text : ""; }

bool CView::onKey(int /*character*/, CKey /*key*/) { return false; }

CTextEdit::CTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text, int maxLength)
    : CTextLabel(size, text, nullptr, 0), maxLength_(maxLength) {
  // The CTextLabel constructor passes on no listener and tag 0, so both are set afterwards.
  // maxLength limits typing only; the initial text is not shortened.
  setListener(listener);
  setTag(tag);
  setHoriAlign(kLeftText);
}

void CTextEdit::beginEditing() {
  if (CFrame* frame = getFrame()) frame->setKeyView(this);
  setDirty();
}

bool CTextEdit::isEditing() const {
  const CFrame* frame = getFrame();
  // There is no editing flag: the field edits exactly as long as the frame names it as key view,
  // so passing the keys to another view ends it too.
  return frame != nullptr && frame->getKeyView() == this;
}

bool CTextEdit::onKey(int character, CKey key) {
  if (key == CKey::enter || key == CKey::escape) {
    // Gives up the keys before the listener runs, so isEditing is already false there. The typed
    // text stays in place after Escape as well; only the value tells the two apart.
    if (CFrame* frame = getFrame()) frame->setKeyView(nullptr);
    setValue(key == CKey::enter ? 1.0f : 0.0f);
    // Needed besides setValue, which marks nothing when the value is the same as last time, for
    // example after two Enters; the caret must still go.
    setDirty();
    // The context is null here, unlike in notifyListener, so a listener for text fields must not
    // rely on it.
    if (getListener() != nullptr) getListener()->valueChanged(nullptr, this);
    return true;
  }
  if (key == CKey::backspace) {
    // Backspace in an empty field changes nothing but still counts as taken, as does a character
    // typed into a full field.
    if (!text_.empty()) text_.pop_back();
  } else if (character >= 0x20 && character < 0x7f) {
    if (static_cast<int>(text_.size()) < maxLength_) text_ += static_cast<char>(character);
  } else {
    return false;
  }
  setDirty();
  return true;
}

bool CTextEdit::onMouseDown(const CPoint& /*where*/, long buttons) {
  if ((buttons & kLButton) == 0) return false;
  beginEditing();
  return true;
}

void CTextEdit::draw(CDrawContext* context) {
  if (!isEditing()) {
    CTextLabel::draw(context);
    return;
  }
  // CTextLabel::draw reads text_, so the caret is put there for that one call and the text
  // restored afterwards. It also makes an empty field non-empty, which gets the caret past the
  // base's check for empty text.
  const std::string shown = text_;
  text_ += '|';  // the caret after the last character
  CTextLabel::draw(context);
  text_ = shown;
}

void CTextLabel::draw(CDrawContext* context) {
  if ((style_ & kNoDrawStyle) != 0) return;
  // Transparency leaves out the fill, the bitmap and the frame; the text is still drawn.
  if (!getTransparency()) {
    context->setFillColor(backColor_);
    context->fillRect(size_);
    // Painted over the fill, so the back colour shows through where the bitmap is transparent.
    if (background_ != nullptr) background_->draw(context, size_, CPoint(), true);
    if ((style_ & kNoFrame) == 0) {
      context->setFrameColor(frameColor_);
      context->drawRect(size_);
    }
  }
  if ((style_ & kNoTextStyle) != 0 || text_.empty()) return;
  // Left and right aligned text keeps two pixels from the edge.
  CRect textRect = size_;
  textRect.left += 2;
  textRect.right -= 2;
  if ((style_ & kShadowText) != 0) {
    context->setFont(font_);
    context->setFontColor(kBlackCColor);
    // Drawn first, so the real text covers it. offset changes the rectangle it is called on, hence
    // the copy: textRect must stay in place for the text itself.
    context->drawString(text_.c_str(), CRect(textRect).offset(1, 1), align_);
  }
  context->setFont(font_);
  context->setFontColor(fontColor_);
  context->drawString(text_.c_str(), textRect, align_);
}

}  // namespace VSTGUI
