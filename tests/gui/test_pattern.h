// A background where every pixel differs from its neighbours, for comparing what a window
// shows with the renderer's pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "gui/vstgui.h"

namespace kv30::test {

inline VSTGUI::CBitmap* makeTestPattern(int width, int height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = 255;
    }
  return new VSTGUI::CBitmap(width, height, rgba.data());
}

}  // namespace kv30::test
