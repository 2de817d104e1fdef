// Requests of this plug-in's own that a host or tool may send through effVendorSpecific.
// Main thread, like the other dispatcher requests that change the instance's set-up.
#pragma once

#include "vst/aeffect.h"

namespace kv30 {

// index = kVendorInstanceOptions, value = 1..5 (Tuning, Dynamics, WoodLevel, PedalLevel,
// TremoloMode), opt = the option's new value (a whole number): the option is set and the engine
// brought up to date between blocks, as the editor does, but in this instance only: from the
// first such request on the instance never writes the options file. value = 0 only stops the
// writing. Answers 1 when handled, 0 for any other value.
inline constexpr vst::VstInt32 kVendorInstanceOptions = vst::fourCharCode('K', 'V', '3', 'o');

}  // namespace kv30
