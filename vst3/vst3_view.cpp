// The editor as an IPlugView in the host's window: X11 (idled by a timer of the host's run
// loop, which the frame offers) or a Windows HWND (idled by a thread timer of its own). The
// editor is fixed in size.
#include <cmath>
#include <cstring>

#include "editor/plugin_editor.h"
#include "vst3/vst3_face.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kv30::vst3face {
namespace {

// Exposes one editor to a plug-in host through C function tables whose entries recover the View
// from the facet pointer and forward to its methods. Attaching or opening offscreen makes an
// editor through the controller, opens it and starts a timer that calls idle; removal stops the
// timer before closing the editor. The host's frame, scale factor and timer registration are kept
// on the View between calls. Outside Windows the frame must be set before the editor is opened,
// because the timer comes from the frame's run loop.
View& viewOf(void* self) { return ownerOf<View>(self); }

v3_result V3_API platformSupported(void*, const char* platform) {
  return supportedPlatform(platform) ? V3_OK : V3_FALSE;
}
v3_result V3_API attached(void* self, void* parent, const char* platform) {
  return viewOf(self).attached(parent, platform);
}
v3_result V3_API removed(void* self) { return viewOf(self).removed(); }
// Returning false tells the host that the event was not consumed, so it may handle it itself.
v3_result V3_API onWheel(void*, float) { return V3_FALSE; }
v3_result V3_API onKey(void*, int16_t, int16_t, int16_t) { return V3_FALSE; }
v3_result V3_API getSize(void* self, v3_view_rect* rect) {
  if (rect == nullptr) return V3_INVALID_ARG;
  return viewOf(self).size(*rect);
}
// The host may only confirm the editor's own size.
v3_result V3_API onSize(void* self, v3_view_rect* rect) {
  v3_view_rect own{};
  if (rect == nullptr || viewOf(self).size(own) != V3_OK) return V3_INVALID_ARG;
  // Only the extent is compared, so position is free: for an 800 by 600 editor, a rect from (10,
  // 20) to (810, 620) is accepted.
  return rect->right - rect->left == own.right - own.left && rect->bottom - rect->top == own.bottom - own.top
             ? V3_OK
             : V3_FALSE;
}
v3_result V3_API onFocus(void*, v3_bool) { return V3_OK; }
v3_result V3_API setFrame(void* self, v3_plugin_frame** frame) {
  viewOf(self).setFrame(frame);
  return V3_OK;
}
v3_result V3_API canResize(void*) { return V3_FALSE; }
v3_result V3_API checkSizeConstraint(void* self, v3_view_rect* rect) {
  if (rect == nullptr) return V3_INVALID_ARG;
  v3_view_rect own{};
  if (viewOf(self).size(own) != V3_OK) return V3_FALSE;
  // Keeps the proposed top left corner and overwrites the far edges: with an 800 by 600 editor,
  // left 10 and top 20 give right 810 and bottom 620.
  rect->right = rect->left + (own.right - own.left);
  rect->bottom = rect->top + (own.bottom - own.top);
  return V3_OK;
}

// The entries are positional and must stay in the interface's slot order; onKey fills both the key
// down and key up slots.
const v3_plugin_view_cpp kViewTable = {KV30_V3_UNKNOWN,
                                       {platformSupported, attached, removed, onWheel, onKey, onKey, getSize, onSize,
                                        onFocus, setFrame, canResize, checkSizeConstraint}};

void V3_API onTimer(void* self) { viewOf(self).idle(); }
const v3_timer_handler_cpp kTimerTable = {KV30_V3_UNKNOWN, {onTimer}};

v3_result V3_API setContentScale(void* self, float factor) {
  viewOf(self).setContentScale(factor);
  return V3_OK;
}
const v3_plugin_view_content_scale_cpp kScaleTable = {KV30_V3_UNKNOWN, {setContentScale}};

int32_t V3_API openOffscreen(void* self) { return viewOf(self).openOffscreen() ? 1 : 0; }
int32_t V3_API snapshot(void* self, const char* path) { return viewOf(self).snapshot(path) ? 1 : 0; }
const EditorPicturesTable kPicturesTable = {KV30_V3_UNKNOWN, openOffscreen, snapshot};

#if defined(_WIN32)
// Thread timers carry no pointer: the view of each is looked up (one editor per view, few views).
constexpr int kMaxWindowsViews = 64;
struct WindowsTimer {
  UINT_PTR id;
  View* view;
};
// A slot is free while its view is null.
WindowsTimer windowsTimers[kMaxWindowsViews] = {};

void CALLBACK windowsTimerTick(HWND, UINT, UINT_PTR id, DWORD) {
  for (WindowsTimer& timer : windowsTimers)
    if (timer.id == id && timer.view != nullptr) timer.view->idle();
}
#endif

}  // namespace

View::View(Controller& controller)
    : viewFacet{&kViewTable, this},
      timerFacet{&kTimerTable, this},
      picturesFacet{&kPicturesTable, this},
      scaleFacet{&kScaleTable, this},
      controller_(&controller) {
  // This reference keeps the controller alive for as long as the view can ask it for editors; the
  // destructor gives it back.
  controller.ref();
}

View::~View() {
  // Covers a host that releases the view without detaching it, and does nothing harmful after an
  // earlier removal. The controller is told and released last, once the editor made through it is
  // gone.
  removed();
  if (frame_ != nullptr) v3_cpp_obj_unref(frame_);
  if (controller_ != nullptr) {
    controller_->viewGone(this);
    controller_->unref();
  }
}

void* View::facetFor(const v3_tuid iid) {
  // The base interface and the view interface share one facet, so a query for the base identity
  // gives a stable pointer. No reference is added here.
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_view_iid)) return &viewFacet;
  if (v3_tuid_match(iid, v3_timer_handler_iid)) return &timerFacet;
  if (v3_tuid_match(iid, kEditorPicturesIid)) return &picturesFacet;
  if (v3_tuid_match(iid, v3_plugin_view_content_scale_iid)) return &scaleFacet;
  return nullptr;
}

v3_result View::attached(void* parent, const char* platform) {
  // A null parent is refused because open(nullptr) is how openOffscreen asks for an editor without
  // a host window.
  if (parent == nullptr || !supportedPlatform(platform) || controller_ == nullptr) return V3_INVALID_ARG;
  if (editor_) return V3_FALSE;  // already attached
  editor_ = makeEditor();
  if (!editor_->open(parent)) {
    // Dropping the failed editor lets a later attempt start afresh, since a non-null editor_
    // counts as attached.
    editor_.reset();
    return V3_FALSE;
  }
  startIdle();
  return V3_OK;
}

bool View::openOffscreen() {
  if (editor_ || controller_ == nullptr) return false;
  editor_ = makeEditor();
  if (!editor_->open(nullptr)) {
    editor_.reset();
    return false;
  }
  startIdle();
  return true;
}

bool View::snapshot(const char* path) { return editor_ && path != nullptr && editor_->view().saveSnapshot(path); }

v3_result View::removed() {
  // The timer goes first, so that no tick is still registered while the editor closes.
  stopIdle();
  if (editor_) editor_->close();
  editor_.reset();
  return V3_OK;
}

// The editor's size now: an open one's, else a fresh editor's at the scale it would open with
// (the user's Editor Size, the host's factor).
v3_result View::size(v3_view_rect& rect) {
  if (controller_ == nullptr) return V3_FALSE;
  std::unique_ptr<RemoteEditor> probe;
  RemoteEditor* editor = editor_.get();
  if (editor == nullptr) {
    // The probe is never opened and is freed on return; going through makeEditor gives it the same
    // host scale a real one would get.
    probe = makeEditor();
    editor = probe.get();
  }
  int width = 0;
  int height = 0;
  if (!editor->size(width, height)) return V3_FALSE;
  rect = v3_view_rect{0, 0, width, height};
  return V3_OK;
}

std::unique_ptr<RemoteEditor> View::makeEditor() {
  auto editor = controller_->makeEditor();
  // Zero means the host has given no usable factor, so the editor keeps its own scale.
  if (hostScale_ > 0) editor->view().setHostScale(hostScale_);
  return editor;
}

// 1.0, 1.5 or 2.0 from the host; the editor draws at its nearest size.
void View::setContentScale(float factor) {
  // Stored as a whole percentage, so 1.5 becomes 150. NaN, infinity, zero and negative factors
  // become 0, which later editors treat as unset.
  hostScale_ = std::isfinite(factor) && factor > 0.0f ? static_cast<int>(std::lround(factor * 100.0f)) : 0;
  if (editor_) editor_->view().setHostScale(hostScale_);
}

void View::resized(int width, int height) {
  if (frame_ == nullptr) return;
  v3_view_rect rect{0, 0, width, height};
  // The host knows this view by the address of viewFacet, not of the View, so that is the pointer
  // it must receive.
  v3_cpp_obj(frame_)->resize_view(frame_, reinterpret_cast<v3_plugin_view**>(&viewFacet), &rect);
}

void View::setFrame(v3_plugin_frame** frame) {
  // The new frame is referenced before the old one is released, so setting the same frame again
  // cannot drop its last reference in between.
  if (frame != nullptr) v3_cpp_obj_ref(frame);
  if (frame_ != nullptr) v3_cpp_obj_unref(frame_);
  frame_ = frame;
}

void View::idle() {
  if (editor_) editor_->idle();
}

void View::startIdle() {
#if defined(_WIN32)
  for (auto& timer : windowsTimers) {
    if (timer.view != nullptr) continue;
    timer.view = this;
    // Without a window, SetTimer ignores the id passed in and returns a new one, which is needed
    // both to match ticks and to kill the timer.
    timer.id = SetTimer(nullptr, 0, kEditorIdleMs, windowsTimerTick);
    windowsTimer_ = timer.id;
    break;
  }
#else
  // The host's run loop, which its frame offers on Linux; without one the editor draws only
  // what it draws on opening.
  if (frame_ == nullptr || runLoop_ != nullptr) return;
  // A successful query hands over a reference; it is held in runLoop_ until stopIdle, or released
  // at once if registration fails.
  v3_run_loop** loop = nullptr;
  if (v3_cpp_obj_query_interface(frame_, v3_run_loop_iid, &loop) != V3_OK || loop == nullptr) return;
  if (v3_cpp_obj(loop)->register_timer(loop, reinterpret_cast<v3_timer_handler**>(&timerFacet), kEditorIdleMs) !=
      V3_OK) {
    v3_cpp_obj_unref(loop);
    return;
  }
  runLoop_ = loop;
#endif
}

void View::stopIdle() {
#if defined(_WIN32)
  // Zero means no timer is running, which makes a repeated stop harmless.
  if (windowsTimer_ == 0) return;
  KillTimer(nullptr, windowsTimer_);
  for (auto& timer : windowsTimers)
    if (timer.view == this) timer = WindowsTimer{};
  windowsTimer_ = 0;
#else
  if (runLoop_ == nullptr) return;
  // Unregistering needs the same facet address that was registered, and must come before the
  // loop's reference is released.
  v3_cpp_obj(runLoop_)->unregister_timer(runLoop_, reinterpret_cast<v3_timer_handler**>(&timerFacet));
  v3_cpp_obj_unref(runLoop_);
  runLoop_ = nullptr;
#endif
}

}  // namespace kv30::vst3face
