// Every request of this plug-in's own that a host or tool may send through effVendorSpecific
// (the dispatcher's `index` carries the code). Each code is four characters, 'K' 'V' '3' and a
// letter, the first character in the most significant byte.
#pragma once

#include "vst/aeffect.h"

namespace kv30 {

// Main thread, like the other dispatcher requests that change the instance's set-up.
// index = kVendorInstanceOptions, value = 1..5 (Tuning, Dynamics, WoodLevel, PedalLevel,
// TremoloMode), opt = the option's new value (a whole number): the option is set and the engine
// brought up to date between blocks, as the editor does, but in this instance only: from the
// first such request on the instance never writes the options file. value = 0 only stops the
// writing. Answers 1 when handled, 0 for any other value.
inline constexpr vst::VstInt32 kVendorInstanceOptions = vst::fourCharCode('K', 'V', '3', 'o');

// Off-screen pictures of the editor, for tools and tests. GUI thread, like the other editor
// requests; the editor idles on effEditIdle and closes on effEditClose as usual.
//   kVendorEditorOpenOffscreen, value = 0 or a scale (100, 150, 200): opens the editor without a
//     window, rendering into memory (as effEditOpen does with a window), at that scale or (0)
//     at the one it would choose. Answers 1 when open; 0 for another value.
//   kVendorEditorSnapshot, ptr = path of a PNG file to write (const char*): writes what the
//     off-screen editor shows. Answers 1 when written; 0 when the editor is closed or not off
//     screen, or the file cannot be written.
// Main thread, like kVendorInstanceOptions. index = kVendorScaleTuning, value = 1, ptr = two
// texts (const char* const[2]): a Scala scale and a keyboard mapping (null or empty: the
// standard mapping). The instance plays that tuning from the next block on (Tuning becomes the
// nearest built-in type), and keeps it in its options file unless told to keep its options to
// itself. value = 0 goes back to the built-in Tuning. Answers 1 when done, 0 when a text is
// refused (tools read the files themselves first, to say why).
inline constexpr vst::VstInt32 kVendorScaleTuning = vst::fourCharCode('K', 'V', '3', 't');

inline constexpr vst::VstInt32 kVendorEditorOpenOffscreen = vst::fourCharCode('K', 'V', '3', 'e');
inline constexpr vst::VstInt32 kVendorEditorSnapshot = vst::fourCharCode('K', 'V', '3', 's');

}  // namespace kv30

namespace kv30 {

// The same instance-options request for the faces that have no dispatcher: the LV2 face offers
// it as extension data and the CLAP face as a plug-in extension, both under this URI. The
// first argument is the face's own instance (LV2_Handle, const clap_plugin*); `option` and
// `value` mean what value and opt of kVendorInstanceOptions mean. Answers 1 when handled.
inline constexpr char kInstanceOptionsExtension[] = "urn:korvel:kv30#instance-options";
struct InstanceOptionsExtension {
  int (*set)(const void* instance, int option, double value);
};

// The off-screen editor of kVendorEditorOpenOffscreen and kVendorEditorSnapshot for the faces
// that have no dispatcher (the CLAP face's plug-in extension under this URI; the VST3 face's
// view answers an interface of its own, vst3/vst3_com.h). GUI thread; the editor idles and
// closes through the face's own editor calls. Each answers 1 when done.
inline constexpr char kEditorPicturesExtension[] = "urn:korvel:kv30#editor-pictures";
// The LV2 UI opens off screen when instantiated with this feature instead of ui:parent, and
// answers kEditorPicturesExtension as extension data (its openOffscreen is then not needed).
inline constexpr char kEditorOffscreenFeature[] = "urn:korvel:kv30#editor-offscreen";
struct EditorPicturesExtension {
  int (*openOffscreen)(const void* instance);
  int (*snapshot)(const void* instance, const char* path);
};

}  // namespace kv30
