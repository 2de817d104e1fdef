#include "play/play_window.h"

namespace kv30::play {

std::string runWindow(WindowContext&) { return "the window is not built yet"; }

}  // namespace kv30::play
