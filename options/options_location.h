// Where an instrument's options file lives, one rule for every face (VST2 module, LV2 bundle,
// CLAP module): beside the module when its folder can be written and is no system folder
// (/usr, /opt; C:\Program Files), so that removing a package leaves nothing behind; otherwise a file of the same
// name in the user's configuration folder ($XDG_CONFIG_HOME/kv30/, or ~/.config/kv30/ without
// it; %APPDATA%\KV30\ on Windows), which is read first and written, while the file beside the
// module (a system-wide install's defaults) is still read when the user has none yet.
//
// Threads: file-system calls; the host's main thread only (construction, option changes).
#pragma once

#include <string>
#include <string_view>

namespace kv30 {

struct OptionsFiles {
  std::string primary;   // read first, and the one written; empty: no file at all
  std::string fallback;  // read when the primary cannot be; empty: none
};

// The file beside the module named after the instrument: the module's folder and
// `instrumentFileName` + ".dat" (a module that holds several instruments keeps one file each).
std::string optionsPathForInstrument(std::string_view modulePath, std::string_view instrumentFileName);

// What separates a folder from the names in it on this system.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The user's configuration folder for KV30, without a trailing separator; empty when the
// environment names none.
std::string userOptionsFolder();
// The folder `name` inside it (presets, tunings); empty when the environment names none.
std::string userOptionsSubfolder(std::string_view name);

// Whether `path` lies in a system folder, where packages install (/usr/..., /opt/...; on
// Windows under Program Files).
bool inSystemFolder(std::string_view path);

// Applies the rule above to the file `besideModule`.
OptionsFiles locateOptionsFiles(const std::string& besideModule);

// Creates the folder that holds `path` (and its parents) when missing. False when it cannot.
bool createFolderFor(const std::string& path);

}  // namespace kv30
