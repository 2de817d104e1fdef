#if defined(_WIN32)
#define _CRT_RAND_S  // declares rand_s, the system's random source (temporary names); before any C header
#else
// 64-bit inode numbers and times on 32-bit systems too: readdir and stat would otherwise fail
// with EOVERFLOW on large file systems, and stale temporaries would never be found.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#endif

#include "options/options_file.h"

#include "options/locked_temporary.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#if defined(_WIN32)
#include <process.h>
#include <stdlib.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#endif

namespace kv30 {

namespace {

// A real options file is a few hundred bytes; reading stops here whatever the file holds.
constexpr std::size_t kMaxOptionsFileBytes = 64 * 1024;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr std::string_view kScaleKey = "Scale=";
constexpr std::string_view kKeyboardMapKey = "KeyboardMap=";

// Splits off the next line (without its end) from `text`; false when nothing is left.
bool nextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  std::size_t end = text.find_first_of("\r\n");
  if (end == std::string_view::npos) {
    line = text;
    text = {};
    return true;
  }
  line = text.substr(0, end);
  std::size_t next = end + 1;
  if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
  text.remove_prefix(next);
  return true;
}

// Reads the value of a line if it begins with `key`; the character after the key is the
// separator and is skipped unexamined.
void readKeyedLine(std::string_view line, std::string_view key, int& value) {
  if (line.size() <= key.size() || line.substr(0, key.size()) != key) return;
  value = parseLeadingInteger(line.substr(key.size() + 1));
}

// Temporaries are named "<options file>.tmp-" plus a random suffix and created exclusively,
// never through an existing name or a symbolic link, so nothing planted in the folder can
// redirect the write. A writer keeps its temporary locked until it is renamed or removed;
// a temporary that nobody holds is what a crashed writer left, and the next write removes it.
constexpr const char* kTemporaryInfix = ".tmp-";

#if defined(_WIN32)

// A handle opened without sharing (no FILE_SHARE_DELETE): while its writer lives, the
// temporary can be neither opened nor deleted by anyone else.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    for (int attempt = 0; attempt < 16 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      path_ = target + kTemporaryInfix + randomSuffix();
      handle_ = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
          GetLastError() != ERROR_ALREADY_EXISTS)
        break;  // an unwritable folder: further names fail the same way
    }
  }
  ~TemporaryFile() { discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Writes, flushes to disk and closes; false when any step fails.
  bool writeAndClose(const std::string& text) {
    DWORD written = 0;
    bool good = WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                written == text.size();
    good = FlushFileBuffers(handle_) != 0 && good;
    good = CloseHandle(handle_) != 0 && good;
    handle_ = INVALID_HANDLE_VALUE;
    return good;
  }

  bool renameTo(const std::string& target) {
    if (MoveFileExA(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
      return false;
    path_.clear();
    return true;
  }

  void discard() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!path_.empty()) DeleteFileA(path_.c_str());
    path_.clear();
  }

 private:
  static std::string randomSuffix() {
    unsigned int words[2] = {};
    for (unsigned int& word : words) {
      if (rand_s(&word) != 0) {  // no system random source: time, process and a counter
        static std::atomic<unsigned> counter{0};
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        word = static_cast<unsigned>(now.QuadPart) ^ (static_cast<unsigned>(_getpid()) << 16) ^
               (counter.fetch_add(1) * 2654435761u);
      }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", words[0], words[1]);
    return text;
  }

  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Deletes the temporaries of `target` that no writer holds open. Each is opened for deletion
// without sharing, which fails on a live writer's file, and deleted through that handle only
// when the handle's final path is the entry itself: a link (a reparse point, or under Wine a
// Unix symbolic link, which Windows calls cannot tell from a file) leads elsewhere and is left
// alone, and so is what it points to.
void removeStaleTemporaries(const std::string& target) {
  const std::size_t slash = target.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((target + kTemporaryInfix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    const std::string path = folder + found.cFileName;
    char expected[MAX_PATH * 2];
    const DWORD expectedLength = GetFullPathNameA(path.c_str(), sizeof expected, expected, nullptr);
    if (expectedLength == 0 || expectedLength >= sizeof expected) continue;
    HANDLE file = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;  // a live writer holds it (or it is gone)
    char opened[MAX_PATH * 2];
    const DWORD openedLength = GetFinalPathNameByHandleA(file, opened, sizeof opened, FILE_NAME_NORMALIZED);
    const char* openedPath = opened;
    if (openedLength > 4 && std::strncmp(opened, "\\\\?\\", 4) == 0) openedPath += 4;  // "\\?\" prefix
    if (openedLength > 0 && openedLength < sizeof opened && lstrcmpiA(openedPath, expected) == 0) {
      FILE_DISPOSITION_INFO disposition{};
      disposition.DeleteFile = TRUE;
      SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(file);
  } while (FindNextFileA(search, &found) != 0);
  FindClose(search);
}

#else

// A temporary made by mkostemp (O_CREAT | O_EXCL: never an existing name, never through a
// link) and locked with flock for as long as this writer owns it.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    std::string pattern = target + kTemporaryInfix + "XXXXXX";
    descriptor_ = createLockedTemporary(pattern, 0);
    if (descriptor_ < 0) return;
    path_ = pattern;
    // mkostemp creates the file for its owner only; the options file keeps the old file's
    // permissions, or the usual ones for a new file.
    // The target is never a link here (see regularTargetOf).
    struct stat old {};
    const mode_t mode = lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 0777) : 0644;
    fchmod(descriptor_, mode);
  }
  ~TemporaryFile() { discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }

  // Writes and flushes to disk; the descriptor (and its lock) stays until the rename.
  bool writeAndClose(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t wrote = ::write(descriptor_, text.data() + done, text.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += static_cast<std::size_t>(wrote);
    }
    return fsync(descriptor_) == 0;
  }

  bool renameTo(const std::string& target) {
    if (std::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    close(descriptor_);
    descriptor_ = -1;
    return true;
  }

  void discard() {
    if (!path_.empty()) unlink(path_.c_str());  // while still locked: no one else removes it
    path_.clear();
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
  }

 private:
  std::string path_;
  int descriptor_ = -1;
};

// The file a write to `path` replaces: `path` itself when it is a regular file or missing;
// when it is a symbolic link, the regular file it finally leads to (so the link stays a link).
// False for a link that leads to anything else, or nowhere, and for a path that is neither.
bool regularTargetOf(const std::string& path, std::string& target) {
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0) {
    target = path;
    return errno == ENOENT;
  }
  if (!S_ISLNK(named.st_mode)) {
    target = path;
    return S_ISREG(named.st_mode) || S_ISDIR(named.st_mode);  // a folder: the rename fails, as before
  }
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  target = resolved;
  std::free(resolved);
  struct stat linked {};
  return lstat(target.c_str(), &linked) == 0 && S_ISREG(linked.st_mode);
}

// A temporary must be this old before it counts as abandoned: covers the moment between its
// creation and its writer's lock.
constexpr int kStaleTemporarySeconds = 30;

// Removes the temporaries of `target` that a crashed writer left (see removeAbandonedTemporaries):
// a live writer holds its lock from creation to rename, so its file is never touched.
void removeStaleTemporaries(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + kTemporaryInfix;
  removeAbandonedTemporaries(
      folder,
      [&prefix](std::string_view name) {
        return name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix;
      },
      kStaleTemporarySeconds);
}

#endif
}  // namespace

std::string optionsPathForModule(std::string_view modulePath, ModuleNaming naming) {
  if (modulePath.empty()) return {};
  const std::size_t slash = modulePath.find_last_of(naming == ModuleNaming::Windows ? "\\/" : "/");
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = modulePath.substr(nameStart);
  std::size_t keep = modulePath.size();
  if (naming == ModuleNaming::Windows) {
    if (name.size() >= 4) keep -= 4;
  } else {
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) keep = nameStart + dot;  // ".hidden" stays
  }
  return std::string(modulePath.substr(0, keep)) + ".dat";
}

int parseLeadingInteger(std::string_view text) { return readLeadingInteger(text).value_or(0); }

std::optional<int> readLeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude in 64 bits and stop growing once past the 32-bit range.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t magnitude = 0;
  const std::size_t firstDigit = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (i == firstDigit) return std::nullopt;
  if (negative) return static_cast<int>(-magnitude);  // -2^31 fits exactly
  return magnitude >= kLimit ? std::numeric_limits<int>::max() : static_cast<int>(magnitude);
}

void applyOptionsText(std::string_view text, const ControllerKeys& keys, StoredOptions& stored) {
  std::string_view line;
  for (int i = 0; i < kControllerLineCount; ++i) {
    if (!nextLine(text, line)) return;
    readKeyedLine(line, keys[static_cast<std::size_t>(i)], stored.controllers[static_cast<std::size_t>(i)]);
  }
  for (const OptionInfo& option : kOptions) {
    if (!nextLine(text, line)) return;
    readKeyedLine(line, option.key, stored.options[option.id]);
  }
  std::string scale, keyboardMap;
  while (nextLine(text, line)) {
    for (const LaterLine& later : kLaterLines)
      if (line.size() > std::strlen(later.key) && line[std::strlen(later.key)] == '=')
        readKeyedLine(line, later.key, stored.*later.value);
    for (auto [key, lines] :
         {std::pair<std::string_view, std::string*>{kScaleKey, &scale}, {kKeyboardMapKey, &keyboardMap}})
      if (line.substr(0, key.size()) == key) {
        lines->append(line.substr(key.size()));
        *lines += '\n';
      }
  }
  if (!scale.empty()) {
    stored.scale = std::move(scale);
    stored.keyboardMap = std::move(keyboardMap);
  }
}

std::string formatOptionsText(const ControllerKeys& keys, const StoredOptions& stored, std::string_view lineEnd) {
  std::string text;
  auto addLine = [&](std::string_view key, int value) {
    text += key;
    text += '=';
    text += std::to_string(value);
    text += lineEnd;
  };
  for (int i = 0; i < kControllerLineCount; ++i)
    addLine(keys[static_cast<std::size_t>(i)], stored.controllers[static_cast<std::size_t>(i)]);
  for (const OptionInfo& option : kOptions) addLine(option.key, stored.options[option.id]);
  for (const LaterLine& later : kLaterLines)
    if (stored.*later.value != later.defaultValue) addLine(later.key, stored.*later.value);
  for (auto [key, lines] : {std::pair<std::string_view, std::string_view>{kScaleKey, stored.scale},
                            {kKeyboardMapKey, stored.keyboardMap}}) {
    while (!lines.empty()) {
      std::string_view line;
      nextLine(lines, line);
      text += key;
      text += line;
      text += lineEnd;
    }
  }
  return text;
}

std::string_view nativeLineEnd() {
#if defined(_WIN32)
  return "\r\n";
#else
  return "\n";
#endif
}

bool readSmallTextFile(const std::string& path, std::size_t maxBytes, std::string& text) {
  if (path.empty()) return false;
  text.assign(maxBytes, '\0');
#if defined(_WIN32)
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
#else
  // Opened without blocking (a FIFO or a device in its place would otherwise stop every
  // instance creation until someone writes to it) and read only when it is a regular file.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return false;
  }
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t read = ::read(descriptor, text.data() + got, text.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  close(descriptor);
#endif
  text.resize(got);
  return true;
}

bool readOptionsFile(const std::string& path, const ControllerKeys& keys, StoredOptions& stored) {
  std::string text;
  if (!readSmallTextFile(path, kMaxOptionsFileBytes, text)) return false;
  applyOptionsText(text, keys, stored);
  return true;
}

bool replaceFileText(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  std::string target = path;
#if !defined(_WIN32)
  // A link is kept and its target written, when that is a regular file; a link to anything
  // else (a device, a FIFO, nothing) is refused rather than replaced or written through.
  if (!regularTargetOf(path, target)) return false;
#endif
  removeStaleTemporaries(target);
  TemporaryFile temporary(target);
  if (!temporary.isOpen()) return false;
  if (!temporary.writeAndClose(text) || !temporary.renameTo(target)) {
    temporary.discard();
    return false;
  }
  return true;
}

bool writeOptionsFile(const std::string& path, const ControllerKeys& keys, const StoredOptions& stored) {
  return replaceFileText(path, formatOptionsText(keys, stored, nativeLineEnd()));
}

}  // namespace kv30
