// The small interface every window backend implements: present pixels, deliver input, report
// the pointer and run popup menus. The frame owns one backend.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/surface.h"
#include "gui/vstgui.h"

namespace VSTGUI::detail {

// The entry chosen in a popup: the menu that holds it and its position there (−1: none).
struct MenuChoice {
  COptionMenu* menu = nullptr;
  long index = -1;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual class OffscreenWindow* asOffscreen() { return nullptr; }
  // The frame that receives this window's input (backends whose input arrives outside idle).
  virtual void attach(CFrame& frame) {}
  // Shows `area` of the frame's pixels (GUI thread).
  virtual void present(const Surface& surface, const CRect& area) = 0;
  // Delivers pending pointer input to the frame (GUI thread, from idle).
  virtual void pumpEvents(CFrame& frame) = 0;
  virtual CPoint pointerLocation() = 0;  // surface pixels from the frame's top-left corner
  virtual long mouseButtons() = 0;       // CButton bits held now
  // Pops `menu` up with its top-left corner at `where` (surface pixels) and blocks until an
  // entry is chosen or the menu is dismissed.
  virtual MenuChoice popupMenu(CFrame& frame, COptionMenu& menu, const CPoint& where) = 0;
  // Asks the window system for the keyboard (a text field begins editing); typed keys then reach
  // the frame through dispatchKey. A host may keep the keys to itself: nothing arrives then.
  virtual void takeKeyboardFocus() {}
};

// A PNG from the module's own resources (Windows: resource type "PNG"); false elsewhere.
bool loadModulePng(long id, int& width, int& height, std::vector<std::uint8_t>& rgba);

// The platform's window as a child of `parent`, `size` in surface pixels; nullptr when it
// cannot be created. Its input reaches the frame in window pixels (CFrame::fromSurface).
std::unique_ptr<WindowBackend> createPlatformWindow(void* parent, const CRect& size);
// The injected input of an off-screen window is in window pixels already.
std::unique_ptr<WindowBackend> createOffscreenWindow(const CRect& size, int scalePercent = 100);

// The screen's scale in percent where the platform tells it (X11: Xft.dpi / 96; Windows: the
// monitor's DPI of `parent` / 96), else 100.
int screenScalePercent(void* parent);

}  // namespace VSTGUI::detail
