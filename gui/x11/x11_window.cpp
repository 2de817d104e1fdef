#include "gui/backend.h"

namespace VSTGUI::detail {
bool loadModulePng(long, int&, int&, std::vector<std::uint8_t>&) { return false; }
std::unique_ptr<WindowBackend> createPlatformWindow(void*, const CRect&) { return nullptr; }
}  // namespace VSTGUI::detail
