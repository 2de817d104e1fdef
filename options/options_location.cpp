/*
 * Chooses the options file for a module from the text of its path, the environment and a write
 * test on its folder. locateOptionsFiles joins the pieces: it splits the path, rules out system
 * folders, tests the folder and otherwise turns to the user's configuration folder. Nothing is
 * cached, so a later call can answer differently. Locating a file does not create its folder;
 * createFolderFor has to run before the first write there.
 */
#include "options/options_location.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kv30 {
namespace {

// Index just after the last separator, or 0 for a bare name: "/a/b.so" gives 3.
std::size_t nameStart(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Whether a file can be created in `folder` (an empty folder is the working folder).
bool folderWritable(const std::string& folder) {
  const std::string probeFolder = folder.empty() ? "." : folder;
#if defined(_WIN32)
  // Folder attributes do not tell (ACLs, virtualisation): create and drop a probe file.
  const std::string probe = probeFolder + "\\.kv30-write-probe";
  // CREATE_NEW leaves an existing file of this name untouched, and closing the handle deletes the
  // probe.
  HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
  CloseHandle(file);
  return true;
#else
  // Creating an entry in a folder takes both write and search permission.
  return access(probeFolder.c_str(), W_OK | X_OK) == 0;
#endif
}

}  // namespace

bool inSystemFolder(std::string_view path) {
#if defined(_WIN32)
  auto under = [&](std::string folder) {
    if (folder.empty()) return false;
    // The closing separator keeps "C:\Program Files" from matching "C:\Program FilesX\a.dll".
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    // Also keeps path[i] in range in the loop below.
    if (path.size() <= folder.size()) return false;
    for (std::size_t i = 0; i < folder.size(); ++i) {
      const char a = path[i] == '/' ? '\\' : path[i];
      const char b = folder[i] == '/' ? '\\' : folder[i];
      if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return false;
    }
    return true;
  };
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"})
    if (const char* folder = std::getenv(variable); folder != nullptr && under(folder)) return true;
  return under("C:\\Program Files") || under("C:\\Program Files (x86)");
#else
  return path.rfind("/usr/", 0) == 0 || path.rfind("/opt/", 0) == 0;
#endif
}

std::string optionsPathForInstrument(std::string_view modulePath, std::string_view instrumentFileName) {
  if (modulePath.empty()) return {};
  return std::string(modulePath.substr(0, nameStart(modulePath))) + std::string(instrumentFileName) + ".dat";
}

std::string userOptionsFolder() {
#if defined(_WIN32)
  const char* appData = std::getenv("APPDATA");
  if (appData == nullptr || *appData == '\0') return {};
  return std::string(appData) + "\\KV30";
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored and HOME decides instead.
  if (config != nullptr && *config == '/') return std::string(config) + "/kv30";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return std::string(home) + "/.config/kv30";
#endif
}

std::string userOptionsSubfolder(std::string_view name) {
  const std::string folder = userOptionsFolder();
  return folder.empty() ? std::string() : folder + kPathSeparator + std::string(name);
}

OptionsFiles locateOptionsFiles(const std::string& besideModule) {
  if (besideModule.empty()) return {};
  const std::size_t start = nameStart(besideModule);
  // The system folder test comes first, so a process with the rights to write in /usr still uses
  // the user's folder.
  if (!inSystemFolder(besideModule) && folderWritable(besideModule.substr(0, start == 0 ? 0 : start - 1)))
    return {besideModule, {}};
  const std::string folder = userOptionsFolder();
  if (folder.empty()) return {besideModule, {}};  // nowhere else: read it, writes fail quietly
  return {folder + kPathSeparator + besideModule.substr(start), besideModule};
}

bool createFolderFor(const std::string& path) {
  const std::size_t start = nameStart(path);
  if (start == 0) return true;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path.substr(0, start - 1)), error);
  // create_directories returns false for a folder that already exists, so the error code decides.
  return !error;
}

}  // namespace kv30
