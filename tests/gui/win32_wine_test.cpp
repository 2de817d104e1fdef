// The Win32 backend under Wine: runs the Windows program kv30-gui-window-check (built by the
// win64 preset) on our own Xvfb. It embeds a frame in a parent window, reads the window back
// and compares it with the shared renderer, and round-trips a PNG through WIC. Skipped when the
// program, Wine or Xvfb is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "xvfb.h"

namespace kv30::test {
namespace {

TEST(Win32UnderWine, WindowShowsTheRendererPixelsAndPngRoundTrips) {
  const std::string program = KV30_GUI_WINDOW_CHECK;
  const std::string wine = KV30_WINE;
  if (!std::ifstream(program).good()) GTEST_SKIP() << "missing " << program << " (win64 preset)";
  if (!std::ifstream(wine).good()) GTEST_SKIP() << "missing " << wine;
  Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "no Xvfb could be started";
  const std::string command = "DISPLAY=" + server.display() + " WINEPREFIX='" KV30_WINE_PREFIX "' WINEDEBUG=-all '" +
                              wine + "' '" + program + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("OK"), std::string::npos) << output;
}

}  // namespace
}  // namespace kv30::test
