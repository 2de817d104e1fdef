// A folder of its own for one test, removed with everything in it when the test ends, and
// small file helpers for tests that check what was written.
#pragma once

#include <filesystem>
#include <string>

namespace kv30::test {

class TempFolder {
 public:
  // Named after the running test (and the process), so parallel test processes never meet.
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  int entryCount() const;  // files and folders directly inside

 private:
  std::filesystem::path path_;
};

std::string readWholeFile(const std::filesystem::path& path);
void writeWholeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace kv30::test
