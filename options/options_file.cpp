#include "options/options_file.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kv30 {

namespace {

// A real options file is a few hundred bytes; reading stops here whatever the file holds.
constexpr std::size_t kMaxOptionsFileBytes = 64 * 1024;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

std::string temporaryPathBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
  const long processId = _getpid();
#else
  const long processId = static_cast<long>(getpid());
#endif
  return path + ".tmp" + std::to_string(processId) + "-" + std::to_string(counter.fetch_add(1));
}

bool flushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
#if defined(_WIN32)
  return true;  // MoveFileExA with MOVEFILE_WRITE_THROUGH below finishes the job
#else
  return fsync(fileno(file)) == 0;
#endif
}

bool replaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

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

int parseLeadingInteger(std::string_view text) {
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
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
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
}

std::string formatOptionsText(const ControllerKeys& keys, const StoredOptions& stored,
                              std::string_view lineEnd) {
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
  return text;
}

std::string_view nativeLineEnd() {
#if defined(_WIN32)
  return "\r\n";
#else
  return "\n";
#endif
}

bool readOptionsFile(const std::string& path, const ControllerKeys& keys, StoredOptions& stored) {
  if (path.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string text(kMaxOptionsFileBytes, '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  text.resize(got);
  applyOptionsText(text, keys, stored);
  return true;
}

bool writeOptionsFile(const std::string& path, const ControllerKeys& keys,
                      const StoredOptions& stored) {
  if (path.empty()) return false;
  const std::string text = formatOptionsText(keys, stored, nativeLineEnd());
  const std::string temporary = temporaryPathBeside(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = flushToDisk(file) && written;
  written = std::fclose(file) == 0 && written;
  if (!written || !replaceFile(temporary, path)) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace kv30
