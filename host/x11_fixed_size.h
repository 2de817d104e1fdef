// A top-level X11 window whose size only its program changes: the window manager is told that
// its smallest and its largest size are both width x height.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kv30::host {

inline void fixWindowSize(Display* display, Window window, int width, int height) {
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return;
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = width;
  hints->min_height = hints->max_height = height;
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
}

}  // namespace kv30::host
