// On Windows the bitmaps are module resources (artwork.rc); nothing is embedded as data.
#include "resources/artwork/artwork.h"

namespace kv30::artwork {

std::span<const EmbeddedPng> embeddedPngs() { return {}; }

}  // namespace kv30::artwork
