// The editor's off-screen picture, asked for through the dispatcher. A host opens the editor
// with a null parent window (effEditOpen, ptr = nullptr), which builds it off screen, lets it
// idle, then sends effVendorSpecific with index kVendorEditorSnapshot and ptr = the path of a
// PNG file to write (const char*, UTF-8). Answers 1 when the file was written, 0 when the
// editor is closed, not off screen, or the file cannot be written. GUI thread.
#pragma once

#include "vst/aeffect.h"

namespace kv30 {

inline constexpr vst::VstInt32 kVendorEditorSnapshot = vst::fourCharCode('K', 'V', '3', 's');

}  // namespace kv30
