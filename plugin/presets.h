// The presets a face offers in a program or preset list (the VST3 face's IUnitInfo program
// list, a host's preset browser): the instrument's factory presets (engine/factory_presets.h)
// in table order, then the user's presets (options/presets.h) by name. Knows no engine: the
// list is names and the sixteen values each.
//
// How a face uses it (any thread but the audio thread; it reads the user's folder):
//   const PresetLibrary library = facePresets(instrument);
//   library.presets[i].name, .values (16, parameter order), .factory
//   library.problems: "FILE: line N: reason" of user files skipped (show or log them)
// and applies preset i by setting each of the sixteen parameters to its value through the same
// route a user's edit takes (begin/perform/end edits to the host where the format has them), so
// the host records the change and can undo it. The list can change while the instance lives
// (the editor saves and deletes user presets): read it anew when the host asks again.
#pragma once

#include "engine/factory_presets.h"
#include "engine/instrument.h"
#include "options/presets.h"

namespace kv30 {

inline PresetLibrary facePresets(Instrument instrument) { return presetLibrary(instrument, userPresetFolder()); }

}  // namespace kv30
