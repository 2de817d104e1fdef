// Plays a golden case through a plug-in of any face, loaded by the host library as kv30-render
// loads it: instance options first, the program as host parameter changes, then blocks cut at
// every step's frame (and at `blockSize`).
#pragma once

#include <string>
#include <vector>

#include "golden/golden_cases.h"
#include "host/host.h"

namespace kv30::faces {

// Left and right interleaved; empty (with a test failure) when the plug-in cannot be loaded.
std::vector<float> renderScript(const host::Module& module, const golden::CaseScript& script, int blockSize);

}  // namespace kv30::faces
