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
  virtual CPoint pointerLocation() = 0;  // frame coordinates
  virtual long mouseButtons() = 0;       // CButton bits held now
  // Pops `menu` up with its top-left corner at `where` (frame coordinates) and blocks until an
  // entry is chosen or the menu is dismissed.
  virtual MenuChoice popupMenu(CFrame& frame, COptionMenu& menu, const CPoint& where) = 0;
};

// A PNG from the module's own resources (Windows: resource type "PNG"); false elsewhere.
bool loadModulePng(long id, int& width, int& height, std::vector<std::uint8_t>& rgba);

// The platform's window as a child of `parent`; nullptr when it cannot be created.
std::unique_ptr<WindowBackend> createPlatformWindow(void* parent, const CRect& size);
std::unique_ptr<WindowBackend> createOffscreenWindow(const CRect& size);

}  // namespace VSTGUI::detail
