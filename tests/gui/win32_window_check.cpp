// kv30-gui-window-check (built with the Windows toolkit): a Windows program that embeds a frame in a parent window,
// reads back what the window shows and compares it with the shared renderer's pixels; it also decodes a PNG written by
// the toolkit through WIC. Prints "OK" and returns 0 when all match. Run under Wine by tests/gui on Linux.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "gui/offscreen/offscreen.h"
#include "gui/resources.h"
#include "gui/win32/win32_common.h"
#include "test_pattern.h"

using namespace VSTGUI;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 100;

void populate(CFrame& frame) {
  CBitmap* background = kv30::test::makeTestPattern(kWidth, kHeight);
  frame.setBackground(background);
  background->forget();
  auto* label = new CTextLabel(CRect(10, 40, 150, 58), "Reverb Room Size 42 %");
  label->setFontColor(kWhiteCColor);
  label->setBackColor(kBlackCColor);
  label->setFrameColor(kGreyCColor);
  frame.addView(label);
}

// The window's pixels as 0xAARRGGBB words (alpha ignored).
std::vector<std::uint32_t> grab(HWND window) {
  std::vector<std::uint32_t> pixels(kWidth * kHeight);
  HDC source = GetDC(window);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, kWidth, kHeight, source, 0, 0, SRCCOPY);
  GdiFlush();
  std::memcpy(pixels.data(), bits, pixels.size() * 4);
  SelectObject(memory, previous);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(window, source);
  return pixels;
}

void pump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  // 1. The child window shows the renderer's pixels.
  WNDCLASSA hostClass{};
  hostClass.lpfnWndProc = DefWindowProcA;
  hostClass.hInstance = GetModuleHandleA(nullptr);
  hostClass.lpszClassName = "KV30CheckHost";
  RegisterClassA(&hostClass);
  HWND host = CreateWindowA("KV30CheckHost", "host", WS_POPUP | WS_VISIBLE, 40, 40, kWidth, kHeight, nullptr, nullptr,
                            hostClass.hInstance, nullptr);
  auto* frame = new CFrame(CRect(0, 0, kWidth, kHeight), host, nullptr);
  if (frame->getOffscreen() != nullptr) {
    std::printf("no Win32 child window\n");
    return 1;
  }
  populate(*frame);
  frame->idle();
  pump();
  frame->setDirty();
  frame->idle();
  HWND child = GetWindow(host, GW_CHILD);
  const std::vector<std::uint32_t> shown = grab(child);
  int differing = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      differing += (shown[y * kWidth + x] & 0xFFFFFF) != (frame->surface().at(x, y) & 0xFFFFFF);
  if (differing != 0) {
    std::printf("window differs from the renderer in %d pixels\n", differing);
    ++failures;
  }
  // 2. A PNG written by the toolkit decodes (WIC) to the same pixels.
  const char* path = argc > 1 ? argv[1] : "kv30_window_check.png";
  std::string error;
  if (!savePng(frame->surface(), path, &error)) {
    std::printf("savePng: %s\n", error.c_str());
    ++failures;
  } else {
    std::ifstream in(path, std::ios::binary);
    static std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    registerEmbeddedPng(77, bytes.data(), bytes.size());
    CBitmap* decoded = new CBitmap(77);
    int wrong = decoded->getWidth() == kWidth && decoded->getHeight() == kHeight ? 0 : -1;
    for (int i = 0; wrong >= 0 && i < kWidth * kHeight; ++i) {
      const std::uint32_t p = frame->surface().pixels[i];
      const std::uint8_t* d = &decoded->pixels()[i * 4];
      wrong += d[0] != ((p >> 16) & 0xFF) || d[1] != ((p >> 8) & 0xFF) || d[2] != (p & 0xFF);
    }
    if (wrong != 0) {
      std::printf("decoded PNG differs (%d)\n", wrong);
      ++failures;
    }
    decoded->forget();
    std::remove(path);
  }
  delete frame;
  DestroyWindow(host);
  if (failures == 0) std::printf("OK\n");
  return failures == 0 ? 0 : 1;
}
