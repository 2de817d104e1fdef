// KV30's small GUI toolkit: reference-counted views on a frame, bitmap controls, text labels and
// popup menus. Only what the plug-in's editor needs. Every backend (X11, Win32, off-screen)
// shows the pixels of one shared software renderer.
//
// Threads: everything runs on the host's GUI thread except CControl::setValue, getValue and
// CView::setDirty, which any thread may call (they only store atomics; the view repaints at the
// next idle on the GUI thread).
//
// Ownership: views and bitmaps are reference counted. `new` gives the caller one reference.
// CFrame::addView takes over the caller's reference; removeView(view, true) releases it,
// removeView(view, false) hands it back to the caller. Views that show a bitmap hold their own
// reference to it. COptionMenu::addEntry(submenu, title) takes over the caller's reference to
// the submenu. Deleting (or forgetting) the frame releases every view still attached.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vst/aeffect.h"

namespace VSTGUI {

class CFrame;

// The keys a text field edits with, besides typed characters.
enum class CKey { none, enter, escape, backspace };
class CDrawContext;
class CControl;
class AEffGUIEditor;

namespace detail {
class WindowBackend;
struct Surface;
}  // namespace detail

// ---------------------------------------------------------------- geometry and colour

struct CPoint {
  int h = 0;  // x, pixels from the left
  int v = 0;  // y, pixels from the top
  constexpr CPoint() = default;
  constexpr CPoint(int x, int y) : h(x), v(y) {}
  constexpr bool operator==(const CPoint&) const = default;
};

// A rectangle of pixels; right and bottom are exclusive for hit tests and drawing.
struct CRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  constexpr CRect() = default;
  constexpr CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  constexpr bool isEmpty() const { return right <= left || bottom <= top; }
  constexpr bool pointInside(const CPoint& p) const { return p.h >= left && p.h < right && p.v >= top && p.v < bottom; }
  CRect& offset(int dx, int dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
    return *this;
  }
  constexpr bool operator==(const CRect&) const = default;
};

struct CColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;  // 255 opaque
  constexpr bool operator==(const CColor&) const = default;
};

inline constexpr CColor kBlackCColor{0, 0, 0, 255};
inline constexpr CColor kWhiteCColor{255, 255, 255, 255};
inline constexpr CColor kGreyCColor{127, 127, 127, 255};
inline constexpr CColor kRedCColor{255, 0, 0, 255};
inline constexpr CColor kGreenCColor{0, 255, 0, 255};
inline constexpr CColor kBlueCColor{0, 0, 255, 255};
inline constexpr CColor kTransparentCColor{0, 0, 0, 0};

// Standard fonts: all Arial (Liberation Sans on Linux), sizes in pixels.
enum CFont {
  kSystemFont = 0,           // 12
  kNormalFontVeryBig = 1,    // 18
  kNormalFontBig = 2,        // 14
  kNormalFont = 3,           // 12
  kNormalFontSmall = 4,      // 11
  kNormalFontSmaller = 5,    // 10
  kNormalFontVerySmall = 6,  // 9
  kSymbolFont = 7,           // 13
  kNumStandardFonts = 8
};
// Pixel size of a standard font; out-of-range ids fall back to kSystemFont's 12.
int standardFontSize(int font);

// The screen's scale in percent where the platform tells it (X11: Xft.dpi / 96; Windows: the
// DPI of the monitor `parentWindow` is on / 96), else 100. GUI thread.
int screenScalePercent(void* parentWindow);

enum CHoriTxtAlign { kLeftText = 0, kCenterText, kRightText };

// Mouse buttons and modifier keys as bits, as getMouseButtons reports them.
enum CButton {
  kLButton = 1,
  kMButton = 2,
  kRButton = 4,
  kShift = 8,
  kControl = 16,
  kAlt = 32,
  kDoubleClick = 64,  // with a press: the second press of a double click
};

// Knob drag modes for AEffGUIEditor::setKnobMode. Every mode drags vertically here; the
// circular modes are accepted and behave as kLinearMode.
enum { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

// ---------------------------------------------------------------- reference counting

class CReferenceCounter {
 public:
  CReferenceCounter() = default;
  CReferenceCounter(const CReferenceCounter&) = delete;
  CReferenceCounter& operator=(const CReferenceCounter&) = delete;
  virtual ~CReferenceCounter() = default;

  void remember() { ++references_; }
  // Releases one reference; the object deletes itself when the last one goes.
  void forget() {
    if (--references_ == 0) delete this;
  }
  int getNbReference() const { return references_; }

 private:
  int references_ = 1;
};

// ---------------------------------------------------------------- bitmaps

// A decoded PNG resource, 8-bit RGBA. A resource that cannot be found or decoded gives a 0 × 0
// bitmap that draws nothing (isLoaded() is false).
// A bitmap drawn for a scale (scalePercent: 150 has 1.5 of its pixels per window pixel) gives
// its size in window pixels and is drawn pixel for pixel into a frame of that scale.
class CBitmap : public CReferenceCounter {
 public:
  explicit CBitmap(long resourceId, int scalePercent = 100);
  // A bitmap from straight (not premultiplied) RGBA bytes, rows top first; for tests and tools.
  CBitmap(int width, int height, const std::uint8_t* rgba);

  // In window pixels.
  int getWidth() const { return width_ * 100 / scale_; }
  int getHeight() const { return height_ * 100 / scale_; }
  long getResourceId() const { return resourceId_; }
  bool isLoaded() const { return width_ > 0 && height_ > 0; }
  int scalePercent() const { return scale_; }
  // The RGBA bytes, pixelWidth × pixelHeight × 4.
  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return rgba_; }

  // Copies the part of the bitmap at `offset` into `dest`; with alpha the bitmap is blended by
  // its alpha channel, otherwise drawn opaque.
  void draw(CDrawContext* context, const CRect& dest, const CPoint& offset = CPoint(), bool useAlpha = true) const;

 private:
  long resourceId_ = 0;
  int width_ = 0;  // pixels
  int height_ = 0;
  int scale_ = 100;
  std::vector<std::uint8_t> rgba_;
};

// ---------------------------------------------------------------- drawing context

// Drawing target handed to views, and the source of the pointer state. Views draw in window
// pixels; the context puts them on the frame's surface at the frame's scale.
class CDrawContext {
 public:
  // A context that only answers pointer questions for the frame (no drawing target).
  explicit CDrawContext(CFrame* frame, void* systemContext = nullptr, void* window = nullptr);
  CDrawContext(CFrame* frame, detail::Surface* surface, const CRect& clip);

  // Mouse buttons and modifier keys held now (CButton bits).
  long getMouseButtons();
  // Pointer position relative to the frame's top-left corner.
  void getMouseLocation(CPoint& where);
  CFrame* getFrame() const { return frame_; }

  void setFillColor(const CColor& color) { fillColor_ = color; }
  void setFrameColor(const CColor& color) { frameColor_ = color; }
  void setFontColor(const CColor& color) { fontColor_ = color; }
  void setFont(int font) { font_ = font; }
  void fillRect(const CRect& rect);
  void drawRect(const CRect& rect);  // one-pixel outline inside rect
  void drawString(const char* text, const CRect& rect, CHoriTxtAlign align = kCenterText);
  int getStringWidth(const char* text);

  detail::Surface* surface() const { return surface_; }
  const CRect& clip() const { return clip_; }  // surface pixels
  int scalePercent() const { return scale_; }
  // A rectangle in window pixels as surface pixels.
  CRect toSurface(const CRect& rect) const;

 private:
  CFrame* frame_ = nullptr;
  detail::Surface* surface_ = nullptr;
  CRect clip_;
  int scale_ = 100;
  CColor fillColor_ = kWhiteCColor;
  CColor frameColor_ = kBlackCColor;
  CColor fontColor_ = kBlackCColor;
  int font_ = kSystemFont;
};

// ---------------------------------------------------------------- views

class CView : public CReferenceCounter {
 public:
  explicit CView(const CRect& size);
  ~CView() override;

  virtual void draw(CDrawContext* context);
  // Pointer input in frame coordinates, GUI thread. onMouseDown returns true when the view
  // takes the press; it then receives the moves and the release.
  virtual bool onMouseDown(const CPoint& where, long buttons);
  virtual void onMouseMoved(const CPoint& where, long buttons);
  virtual void onMouseUp(const CPoint& where, long buttons);
  // The wheel turned by `distance` notches (positive: away from the user) with the pointer on
  // the view; `buttons` holds the modifier keys. Returns true when the view took it.
  virtual bool onWheel(const CPoint& where, float distance, long buttons);
  // A key while this view is the frame's key view: a typed character (its code, 0 for none) or
  // one of the editing keys. Returns true when the view took it.
  virtual bool onKey(int character, CKey key);

  // Any thread: mark for repaint at the next idle.
  void setDirty(bool dirty = true) { dirty_.store(dirty, std::memory_order_release); }
  bool isDirty() const { return dirty_.load(std::memory_order_acquire); }

  const CRect& getViewSize() const { return size_; }
  void getViewSize(CRect& rect) const { rect = size_; }
  void setViewSize(const CRect& rect);
  CFrame* getFrame() const { return frame_; }

  // Views with a bitmap hold their own reference to it.
  void setBackground(CBitmap* bitmap);
  CBitmap* getBackground() const { return background_; }

  void setTransparency(bool transparent) {
    transparent_ = transparent;
    setDirty();
  }
  bool getTransparency() const { return transparent_; }

 protected:
  friend class CFrame;
  void attached(CFrame* frame) { frame_ = frame; }

  CRect size_;
  CBitmap* background_ = nullptr;
  bool transparent_ = false;

 private:
  CFrame* frame_ = nullptr;
  std::atomic<bool> dirty_{true};
};

class CControlListener {
 public:
  virtual ~CControlListener() = default;
  // GUI thread, after every user change of the control.
  virtual void valueChanged(CDrawContext* context, CControl* control) = 0;
};

class CControl : public CView {
 public:
  CControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background);

  // Any thread. A change marks the control dirty; it repaints at the next idle.
  virtual void setValue(float value);
  float getValue() const { return value_.load(std::memory_order_acquire); }
  long getTag() const { return tag_; }
  void setTag(long tag) { tag_ = tag; }
  CControlListener* getListener() const { return listener_; }
  void setListener(CControlListener* listener) { listener_ = listener; }
  void setMin(float value) { min_ = value; }
  void setMax(float value) { max_ = value; }
  float getMin() const { return min_; }
  float getMax() const { return max_; }
  // The value a double click returns to.
  void setDefaultValue(float value) { default_ = value; }
  float getDefaultValue() const { return default_; }

  // Tells the host that a user gesture on this control starts or ends (through the editor).
  void beginEdit();
  void endEdit();

 protected:
  // Calls the listener with a context for the frame, GUI thread.
  void notifyListener();

 private:
  CControlListener* listener_ = nullptr;
  long tag_ = 0;
  float min_ = 0.0f;
  float max_ = 1.0f;
  float default_ = 0.0f;
  std::atomic<float> value_{0.0f};
};

// A vertical film strip of `subPixmaps` frames of `heightOfOneImage` pixels; shows frame
// floor(value × (subPixmaps − 1)). A left drag changes the value, up is more; with Shift or
// Ctrl held it moves ten times finer (from where the key went down, without a jump). A double
// click returns to the default value; each wheel notch moves a hundredth of the range, a
// tenth with Shift or Ctrl. Every change is one edit for the host (begin, value, end).
class CAnimKnob : public CControl {
 public:
  CAnimKnob(const CRect& size, CControlListener* listener, long tag, int subPixmaps, int heightOfOneImage,
            CBitmap* background, const CPoint& offset = CPoint());

  void draw(CDrawContext* context) override;
  bool onMouseDown(const CPoint& where, long buttons) override;
  void onMouseMoved(const CPoint& where, long buttons) override;
  void onMouseUp(const CPoint& where, long buttons) override;
  bool onWheel(const CPoint& where, float distance, long buttons) override;

  int frameIndex() const;  // the frame the current value shows
  // Vertical drag distance, pixels, that sweeps the whole range.
  static constexpr int kDragRangePixels = 200;
  static constexpr int kFineDragFactor = 10;  // Shift or Ctrl: this many times the distance
  static constexpr float kWheelStep = 0.01f;  // of the range, per notch
  static constexpr float kCoarseWheelStep = 0.1f;

 private:
  // Sets the value and tells the listener when it changed.
  void change(float value);

  int subPixmaps_;
  int heightOfOneImage_;
  CPoint offset_;
  bool dragging_ = false;
  bool dragFine_ = false;
  int dragStartY_ = 0;
  int dragLastY_ = 0;
  float dragStartValue_ = 0.0f;
};

// Update style for COnOffButton: the only style (the default).
enum { kPreListenerUpdate = 0, kPostListenerUpdate = 1 };

// Two frames stacked vertically: value 0 shows the upper half, 1 the lower half. A left click
// toggles 0/1; the wheel turned away sets 1, towards the user 0.
class COnOffButton : public CControl {
 public:
  COnOffButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
               long style = kPreListenerUpdate);
  void draw(CDrawContext* context) override;
  bool onMouseDown(const CPoint& where, long buttons) override;
  bool onWheel(const CPoint& where, float distance, long buttons) override;
};

// An invisible hotspot. A left click shows the bitmap in `displayRect` as a modal view (value
// 1); a left click on that view removes it (value 0). Both call the listener.
class CSplashScreen : public CControl {
 public:
  CSplashScreen(const CRect& size, CControlListener* listener, long tag, CBitmap* background, const CRect& displayRect,
                const CPoint& offset = CPoint());
  ~CSplashScreen() override;

  void draw(CDrawContext* context) override;
  bool onMouseDown(const CPoint& where, long buttons) override;
  bool isShowing() const { return showing_ != nullptr; }
  void unSplash();  // removes the modal view if shown

 private:
  friend class SplashView;
  CRect displayRect_;
  CPoint offset_;
  CView* showing_ = nullptr;  // the modal view while shown, owned by the frame
};

// Display styles shared by text labels and menus.
enum {
  k3DIn = 1 << 0,
  k3DOut = 1 << 1,
  kNoTextStyle = 1 << 2,  // draws no text
  kNoDrawStyle = 1 << 3,  // draws nothing at all
  kShadowText = 1 << 4,
  kNoFrame = 1 << 5,
  kCheckStyle = 1 << 6,          // option menu: the current entry carries a check mark
  kMultipleCheckStyle = 1 << 7,  // option menu: marks set per entry with checkEntry
};

// A line of text. setText copies the text and does not repaint (call setDirty).
class CTextLabel : public CControl {
 public:
  CTextLabel(const CRect& size, const char* text = nullptr, CBitmap* background = nullptr, long style = 0);

  void setText(const char* text);
  const char* getText() const { return text_.c_str(); }
  void setFont(int font) { font_ = font; }
  int getFont() const { return font_; }
  void setFontColor(const CColor& color) { fontColor_ = color; }
  void setBackColor(const CColor& color) { backColor_ = color; }
  void setFrameColor(const CColor& color) { frameColor_ = color; }
  void setHoriAlign(CHoriTxtAlign align) { align_ = align; }
  void setStyle(long style) { style_ = style; }
  long getStyle() const { return style_; }
  void draw(CDrawContext* context) override;

 protected:
  std::string text_;
  int font_ = kSystemFont;
  CColor fontColor_ = kWhiteCColor;
  CColor backColor_ = kBlackCColor;
  CColor frameColor_ = kBlackCColor;
  CHoriTxtAlign align_ = kCenterText;
  long style_ = 0;
};

// A one-line text field. A click, or beginEditing, makes it the frame's key view: typed
// printable characters (ASCII) are added at the end up to `maxLength`, Backspace takes the last
// away, and Enter or Escape end the editing and tell the listener, with the value 1 (Enter:
// accepted) or 0 (Escape: cancelled). A caret shows while it edits.
class CTextEdit : public CTextLabel {
 public:
  CTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text, int maxLength);
  void beginEditing();
  bool isEditing() const;
  bool onKey(int character, CKey key) override;
  bool onMouseDown(const CPoint& where, long buttons) override;
  void draw(CDrawContext* context) override;

 private:
  int maxLength_;
};

// A popup menu. Entries: a text; "-" is a separator; a text starting with "-T" is a title that
// cannot be chosen; or a submenu with its title. A left click (or takeFocus) pops it up below
// the control's bottom-left corner and blocks until an entry is chosen or the menu dismissed.
// The menu holding the chosen entry gets setValue(position) and is passed to its listener.
class COptionMenu : public CTextLabel {
 public:
  COptionMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr,
              CBitmap* bgWhenClick = nullptr, long style = 0);
  ~COptionMenu() override;

  // Returns false (and adds nothing) for a null text or submenu.
  bool addEntry(const char* text, long index = -1);
  bool addEntry(COptionMenu* submenu, const char* title);
  bool removeEntry(long index);
  bool removeAllEntry();
  long getNbEntries() const { return static_cast<long>(entries_.size()); }
  // Copies entry `index`'s text (as added, at most 255 bytes + 0); false out of range.
  bool getEntry(long index, char* text) const;
  const char* getEntryText(long index) const;
  COptionMenu* getSubMenu(long index) const;
  bool isSeparator(long index) const;
  bool isTitle(long index) const;

  // The current entry: setValue(position) with an out-of-range position is ignored.
  void setValue(float value) override;
  long getCurrent() const { return static_cast<long>(getValue()); }
  bool checkEntry(long index, bool checked);  // kMultipleCheckStyle marks
  bool isCheckEntry(long index) const;        // whether `index` shows a check mark

  // Pops the menu up and blocks (GUI thread). Afterwards getLastResult is the chosen
  // position in the menu that held it, or −1 when dismissed.
  void takeFocus();
  long getLastResult() const { return lastResult_; }
  COptionMenu* getLastItemMenu(long& index) const;

  void draw(CDrawContext* context) override;
  bool onMouseDown(const CPoint& where, long buttons) override;

 private:
  struct Entry {
    std::string text;
    COptionMenu* submenu = nullptr;  // owned reference
    bool checked = false;
  };
  std::vector<Entry> entries_;
  CBitmap* bgWhenClick_ = nullptr;
  long lastResult_ = -1;
  COptionMenu* lastMenu_ = nullptr;
};

// ---------------------------------------------------------------- frame

class CFrame : public CView {
 public:
  // The window: a child of `parentWindow` (an X11 Window id or a HWND) of the given size. A
  // null parent gives an off-screen frame (see gui/offscreen/offscreen.h). If the platform
  // window cannot be created the frame falls back to off-screen and isOpen() stays true.
  // scalePercent (100, 150, 200): the window and its surface have that many pixels per 100 of
  // `size`; views keep their places in `size`'s pixels (window pixels) and input arrives in them.
  CFrame(const CRect& size, void* parentWindow, AEffGUIEditor* editor, int scalePercent = 100);
  ~CFrame() override;

  int scalePercent() const { return scale_; }
  // Window pixels to surface pixels (edges rounded alike, so neighbours still meet) and back
  // (points; rectangles grown to cover every pixel they touch).
  int toSurface(int windowPixels) const { return (windowPixels * scale_ + (windowPixels >= 0 ? 50 : -50)) / 100; }
  CRect toSurface(const CRect& rect) const;
  CPoint fromSurface(const CPoint& point) const;
  CRect fromSurface(const CRect& rect) const;

  // Paints the whole frame first; the frame holds its own reference.
  void setBackground(CBitmap* bitmap);

  // Takes over the caller's reference; views paint in the order added, later on top.
  bool addView(CView* view);
  // Detaches the view; with forget the frame releases it, otherwise the caller owns it again.
  bool removeView(CView* view, bool withForget = true);
  bool removeAll(bool withForget = true);
  bool isChild(CView* view) const;
  int getNbViews() const { return static_cast<int>(views_.size()); }
  CView* getView(int index) const;

  // A modal view takes all pointer input until cleared.
  void setModalView(CView* view) { modalView_ = view; }
  CView* getModalView() const { return modalView_; }

  // Pointer position relative to the window's top-left corner.
  bool getCurrentLocation(CPoint& where);
  long getMouseButtons();
  bool isOpen() const { return open_; }
  AEffGUIEditor* getEditor() const { return editor_; }
  void* getParentWindow() const { return parent_; }
  // The off-screen backend when this frame has one, else nullptr.
  class OffscreenWindow* getOffscreen() const;
  // Writes what an off-screen frame shows as an 8-bit RGB PNG. False (with `error` set when
  // given) when the frame has a window of its own or the file cannot be written.
  bool saveSnapshot(const std::string& path, std::string* error = nullptr) const;

  // GUI thread: handles pending input and repaints every dirty view.
  void idle();
  // Repaints the dirty parts now and presents them.
  void redraw();
  // Marks an area for repainting at the next idle (a view moved or was detached).
  void invalidate(const CRect& area);
  // Pops `menu` up with its top-left corner at `where` and blocks (COptionMenu::takeFocus).
  // While one menu is up, another request returns no choice at once.
  struct PopupResult {
    COptionMenu* menu = nullptr;  // the menu holding the chosen entry, or nullptr
    long index = -1;
  };
  PopupResult popupMenu(COptionMenu& menu, const CPoint& where);
  // Pointer input in frame coordinates (backends call these).
  void dispatchMouseDown(const CPoint& where, long buttons);
  void dispatchMouseMoved(const CPoint& where, long buttons);
  void dispatchMouseUp(const CPoint& where, long buttons);
  // To the topmost view under the pointer that takes it (only the modal view while one shows).
  void dispatchWheel(const CPoint& where, float distance, long buttons);
  // The view typed keys go to (a text field while it edits); null: none. Not owned: a view that
  // is removed stops being it.
  void setKeyView(CView* view);
  CView* getKeyView() const { return keyView_; }
  // Keyboard input (backends and the host's key requests): to the key view; true when taken.
  bool dispatchKey(int character, CKey key);

  // The current pixels, one 0xAARRGGBB word per pixel, rows top first.
  const detail::Surface& surface() const;
  detail::WindowBackend& backend() const { return *backend_; }

  void draw(CDrawContext* context) override;

 private:
  void paint(const CRect& area);
  CRect collectDirty();

  void* parent_ = nullptr;
  AEffGUIEditor* editor_ = nullptr;
  int scale_ = 100;
  std::vector<CView*> views_;  // owned references, paint order
  CView* modalView_ = nullptr;
  CView* keyView_ = nullptr;
  CView* mouseView_ = nullptr;  // the view that took the current press
  int popups_ = 0;              // popups run so far; a popup consumes the press's release
  bool popupOpen_ = false;
  bool open_ = false;
  bool fullRepaint_ = true;
  CRect invalid_;  // areas left by moved or detached views
  std::unique_ptr<detail::Surface> surface_;
  std::unique_ptr<detail::WindowBackend> backend_;
};

// ---------------------------------------------------------------- editor base

// The editor base: holds the frame, answers getRect from `rect` and repaints dirty views on
// idle. Subclasses build the frame in open() and delete it in close(). It belongs to no host
// and no plug-in format: whoever owns it calls these (GUI thread) and hears a control's
// gestures through the subclass's beginEdit and endEdit.
class AEffGUIEditor {
 public:
  AEffGUIEditor() = default;
  virtual ~AEffGUIEditor();
  AEffGUIEditor(const AEffGUIEditor&) = delete;
  AEffGUIEditor& operator=(const AEffGUIEditor&) = delete;

  // The stored `rect`; valid from construction on.
  virtual bool getRect(vst::ERect** rect);
  // parent: the host's window (HWND on Windows, X11 Window id on Linux; null: off screen).
  // Keeps the parent window; a subclass builds its frame and returns true.
  virtual bool open(void* parentWindow);
  // Deletes the frame if the subclass has not already done so.
  virtual void close();
  bool isOpen() const { return systemWindow != nullptr; }  // open in a host's window
  // GUI thread: handles pending input and repaints every dirty view.
  virtual void idle();
  // 0 circular, 1 relative circular, 2 linear; every mode drags knobs vertically here. The mode
  // is shared by all editors of the process. Out-of-range modes are refused (false).
  virtual bool setKnobMode(vst::VstInt32 mode);
  // The host's keys (vst::kVirtualKey*) go to the frame's key view (a text field while it edits).
  virtual bool onKeyDown(vst::VstInt32 character, vst::VstIntPtr virtualKey);
  static int getKnobMode();

  CFrame* getFrame() const { return frame; }

  // A control's user gesture starts / ends (the control's tag); the base tells nobody.
  virtual void beginEdit(long /*index*/) {}
  virtual void endEdit(long /*index*/) {}

 protected:
  vst::ERect rect{};
  CFrame* frame = nullptr;
  void* systemWindow = nullptr;  // the host's parent window while open
};

}  // namespace VSTGUI
