// Shared Win32 helpers: the module's own instance handle and a COM scope for WIC.
#pragma once

#include <windows.h>

namespace VSTGUI::detail {

// The instance handle of the module this code is linked into (the plug-in DLL, or the
// executable in tests).
HINSTANCE moduleInstance();

// Initialises COM on this thread for the scope if the host has not done so already.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

}  // namespace VSTGUI::detail
