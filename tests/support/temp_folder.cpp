/*
 * Gives a test an empty folder under the system's temporary path, and reads and writes whole files
 * in binary mode so that bytes are not translated.
 */
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace kv30::test {

TempFolder::TempFolder() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "kv30-test-" + std::to_string(getpid());
  // Outside a running test there is no test info, and the process id alone names the folder.
  if (test != nullptr) name += std::string("-") + test->test_suite_name() + "-" + test->name();
  path_ = std::filesystem::temp_directory_path() / name;
  // An earlier process with the same id may have left files behind.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload reports failure without throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int TempFolder::entryCount() const {
  return static_cast<int>(
      std::distance(std::filesystem::directory_iterator(path_), std::filesystem::directory_iterator()));
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeWholeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace kv30::test
