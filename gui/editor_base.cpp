/*
 * Ties a host's editor calls to the frame: idle and key presses are passed on while a frame exists
 * and do nothing otherwise. Opening only records the parent window, and closing or destroying the
 * editor deletes the frame. The knob mode is a single atomic value shared by all editors in the
 * process.
 */
#include <atomic>

#include "gui/vstgui.h"

namespace VSTGUI {
namespace {
std::atomic<int> knobMode{kCircularMode};
}

AEffGUIEditor::~AEffGUIEditor() {
  delete frame;
  frame = nullptr;
}

bool AEffGUIEditor::getRect(vst::ERect** out) {
  if (out == nullptr) return false;
  *out = &rect;
  return true;
}

bool AEffGUIEditor::open(void* parentWindow) {
  systemWindow = parentWindow;
  return true;
}

void AEffGUIEditor::close() {
  delete frame;
  frame = nullptr;
  systemWindow = nullptr;
}

void AEffGUIEditor::idle() {
  if (frame != nullptr) frame->idle();
}

bool AEffGUIEditor::setKnobMode(vst::VstInt32 mode) {
  if (mode < kCircularMode || mode > kLinearMode) return false;
  knobMode.store(mode);
  return true;
}

int AEffGUIEditor::getKnobMode() { return knobMode.load(); }

// The named keys win over the character; otherwise only printable ASCII passes, so 0x61 is sent on
// as typed and 0x7f is refused. False tells the caller that no view took the key.
bool AEffGUIEditor::onKeyDown(vst::VstInt32 character, vst::VstIntPtr virtualKey) {
  if (frame == nullptr) return false;
  const CKey key = virtualKey == vst::kVirtualKeyReturn || virtualKey == vst::kVirtualKeyEnter ? CKey::enter
                   : virtualKey == vst::kVirtualKeyEscape                                      ? CKey::escape
                   : virtualKey == vst::kVirtualKeyBack                                        ? CKey::backspace
                                                                                               : CKey::none;
  const int typed = key == CKey::none && character >= 0x20 && character < 0x7f ? character : 0;
  if (key == CKey::none && typed == 0) return false;
  return frame->dispatchKey(typed, key);
}

}  // namespace VSTGUI
