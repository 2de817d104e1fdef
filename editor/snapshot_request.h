// Off-screen pictures of the editor, asked for through the dispatcher (effVendorSpecific),
// for tools and tests. GUI thread, like the other editor requests.
//   index kVendorEditorOpenOffscreen: opens the editor without a window, rendering into
//     memory (as effEditOpen does with a window). Answers 1 when open.
//   index kVendorEditorSnapshot, ptr = path of a PNG file to write (const char*): writes what
//     the off-screen editor shows. Answers 1 when written; 0 when the editor is closed or not
//     off screen, or the file cannot be written.
// The editor idles on effEditIdle and closes on effEditClose as usual.
#pragma once

#include "vst/aeffect.h"

namespace kv30 {

inline constexpr vst::VstInt32 kVendorEditorOpenOffscreen = vst::fourCharCode('K', 'V', '3', 'e');
inline constexpr vst::VstInt32 kVendorEditorSnapshot = vst::fourCharCode('K', 'V', '3', 's');

}  // namespace kv30
