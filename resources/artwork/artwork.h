// The editor's bitmaps as they travel inside the plug-in module.
#pragma once

#include <cstddef>
#include <span>

namespace kv30::artwork {

// Resource ids of the bitmaps.
enum : int {
  kBackgroundBitmap = 101,            // 520 x 320 RGB, window background
  kAboutBitmap = 102,                 // 315 x 185 RGBA, about image
  kBrillianceBackgroundBitmap = 103,  // 520 x 320 RGB, the background with the Brilliance knob's place
  kKnobBitmap = 105,                  // 36 x 3492 RGBA, 97 knob frames of 36 x 36, minimum on top
  kSwitchBitmap = 106,                // 20 x 56 RGB, switch off above, on below
};

// The editor is drawn at these scales, in percent; each has its own bitmaps, drawn at that
// size (not stretched), under the ids above plus the scale's offset.
inline constexpr int kScalePercents[] = {100, 150, 200};
constexpr int scaledIdOffset(int scalePercent) { return scalePercent == 150 ? 1000 : scalePercent == 200 ? 2000 : 0; }
constexpr int scaledBitmapId(int id, int scalePercent) { return id + scaledIdOffset(scalePercent); }

struct EmbeddedPng {
  int id;
  const unsigned char* bytes;
  std::size_t size;
};

// The PNG files embedded in the module. Empty on Windows, where the same files are module
// resources of type "PNG" under their ids.
std::span<const EmbeddedPng> embeddedPngs();

}  // namespace kv30::artwork
