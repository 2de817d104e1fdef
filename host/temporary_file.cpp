/*
 * Makes two kinds of temporary file and clears away old ones. Scratch files lose their name at
 * once and live only through their descriptor, while a file beside a target keeps its name, which
 * goes back to the caller through `path`. The name built for the second kind and the test used in
 * the cleanup share the same suffix and random length, so they must change together.
 */
#include "host/temporary_file.h"

#include "options/locked_temporary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kv30::host {

namespace {

constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomLength = 6;  // mkostemps' XXXXXX

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // The slash is kept so that "/out.wav" gives "/" and not an empty folder name.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// ".NAME.XXXXXX.part" with a non-empty NAME.
bool isTemporaryName(std::string_view name) {
  // The fixed parts are two dots, six random characters and the five of ".part", 13 in all, so the
  // shortest match is 14 long, such as ".a.XXXXXX.part".
  const std::size_t fixed = 1 + 1 + kRandomLength + kSuffix.size();
  return name.size() > fixed && name.front() == '.' && name.substr(name.size() - kSuffix.size()) == kSuffix &&
         name[name.size() - kSuffix.size() - kRandomLength - 1] == '.';
}

}  // namespace

int makeScratchFile(const char* what, std::string& error) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern =
      std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/kv30-" + what + "-XXXXXX";
  const int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) {
    error = "cannot make a " + std::string(what) + " file in '" + pattern.substr(0, pattern.rfind('/')) +
            "': " + std::strerror(errno);
    return -1;
  }
  // mkostemp has written the real name into the pattern. The open descriptor keeps the file alive
  // until it is closed.
  unlink(pattern.c_str());
  return descriptor;
}

int makeTemporaryBeside(const std::string& target, std::string& path, std::string& error) {
  const std::size_t slash = target.find_last_of('/');
  std::string pattern = target;
  pattern.insert(slash == std::string::npos ? 0 : slash + 1, 1, '.');
  pattern += '.';
  pattern.append(kRandomLength, 'X');
  pattern += kSuffix;
  const int descriptor = createLockedTemporary(pattern, static_cast<int>(kSuffix.size()));
  if (descriptor < 0) {
    error = "cannot write into the folder of '" + target + "': " + std::strerror(errno);
    return -1;
  }
  path = pattern;
  return descriptor;
}

int removeStaleTemporaries(const std::string& target) {
  return removeAbandonedTemporaries(folderOf(target), isTemporaryName, kStaleTemporarySeconds);
}

}  // namespace kv30::host
