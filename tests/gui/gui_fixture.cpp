/*
 * Supplies the GUI tests with an editor, bitmaps and recorders. The editor's edit calls go into
 * one process-wide list instead of to a host, and control changes go into the listener, so tests
 * can check both in order.
 */
#include "gui_fixture.h"

namespace kv30::test {

std::vector<std::pair<int, int>>& hostCalls() {
  static std::vector<std::pair<int, int>> calls;
  return calls;
}

TestEditor::TestEditor(int width, int height) {
  // ERect lists top, left, bottom, right, so the height comes before the width.
  rect = vst::ERect{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
}

void TestEditor::beginEdit(long index) { hostCalls().emplace_back(vst::audioMasterBeginEdit, static_cast<int>(index)); }
void TestEditor::endEdit(long index) { hostCalls().emplace_back(vst::audioMasterEndEdit, static_cast<int>(index)); }

bool TestEditor::open(void* parent) {
  AEffGUIEditor::open(parent);
  frame = new CFrame(CRect(0, 0, rect.right, rect.bottom), parent, this);
  CBitmap* background = makeSolid(rect.right, rect.bottom, kBackdrop);
  frame->setBackground(background);
  // Releases the creator's reference; the frame keeps the background.
  background->forget();
  return true;
}

CBitmap* makeStrip(int width, int frameHeight, const std::vector<CColor>& colors) {
  const int height = frameHeight * static_cast<int>(colors.size());
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Row y belongs to frame y / frameHeight: with 8-pixel frames, rows 8 to 15 take the second
      // colour.
      const CColor& c = colors[y / frameHeight];
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = c.red;
      p[1] = c.green;
      p[2] = c.blue;
      p[3] = c.alpha;
    }
  return new CBitmap(width, height, rgba.data());
}

CBitmap* makeSolid(int width, int height, const CColor& color) { return makeStrip(width, height, {color}); }

void RecordingListener::valueChanged(CDrawContext*, CControl* control) {
  changes.push_back({control->getTag(), control->getValue(), control});
}

}  // namespace kv30::test
