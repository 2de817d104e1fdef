// Builds without a window of kv30-play's own (Windows for now): it plays without one.
#include "play/play_window.h"

namespace kv30::play {

std::string runWindow(WindowContext&) { return "this build has no window; play with --no-window (Ctrl-C ends it)"; }

}  // namespace kv30::play
