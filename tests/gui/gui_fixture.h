// Small fixtures for toolkit tests: an editor whose frame is off-screen and that records its
// controls' gestures, solid-colour bitmaps, and a listener that records value changes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gui/offscreen/offscreen.h"
#include "gui/surface.h"
#include "gui/vstgui.h"
#include "vst/aeffect.h"

namespace kv30::test {

using namespace VSTGUI;

// The gestures every TestEditor reported, as a VST2 host would hear them: (audioMasterBeginEdit
// or audioMasterEndEdit, the control's tag).
std::vector<std::pair<int, int>>& hostCalls();

class TestEditor : public AEffGUIEditor {
 public:
  TestEditor(int width, int height);
  // Creates an off-screen frame (null parent) with a grey background.
  bool open(void* parent) override;
  void beginEdit(long index) override;
  void endEdit(long index) override;
  OffscreenWindow& screen() { return *frame->getOffscreen(); }
};

// A bitmap of `frames` stacked frames of width × frameHeight, frame i filled with colors[i].
CBitmap* makeStrip(int width, int frameHeight, const std::vector<CColor>& colors);
CBitmap* makeSolid(int width, int height, const CColor& color);

struct Change {
  long tag;
  float value;
  CControl* control;
};
class RecordingListener : public CControlListener {
 public:
  void valueChanged(CDrawContext* context, CControl* control) override;
  std::vector<Change> changes;
};

inline CColor colorAt(const OffscreenWindow& screen, int x, int y) { return detail::unpackColor(screen.pixel(x, y)); }

inline constexpr CColor kBackdrop{60, 60, 60, 255};

}  // namespace kv30::test
