#if !defined(_WIN32)
// 64-bit inode numbers and times on 32-bit systems too: readdir and stat would otherwise fail
// with EOVERFLOW on large file systems, and abandoned temporaries would never be found.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#endif

#include "options/locked_temporary.h"

#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace kv30 {

int createLockedTemporary(std::string& pattern, int suffixLength) {
  const int descriptor = mkostemps(pattern.data(), suffixLength, O_CLOEXEC);
  if (descriptor >= 0) flock(descriptor, LOCK_EX);  // fresh and unknown to others: never waits
  return descriptor;
}

int removeAbandonedTemporaries(const std::string& folder, const std::function<bool(std::string_view)>& isTemporary,
                               int minimumAgeSeconds) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return 0;
  const int folderDescriptor = dirfd(directory);
  const time_t now = time(nullptr);
  int removed = 0;
  while (const dirent* entry = readdir(directory)) {
    if (!isTemporary(entry->d_name)) continue;
    const int descriptor = openat(folderDescriptor, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) continue;
    struct stat opened {};
    struct stat named {};
    if (fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) && now - opened.st_mtime >= minimumAgeSeconds &&
        flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folderDescriptor, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino && unlinkat(folderDescriptor, entry->d_name, 0) == 0)
      ++removed;
    close(descriptor);
  }
  closedir(directory);
  return removed;
}

}  // namespace kv30

#endif
