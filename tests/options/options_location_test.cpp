// Where each instrument's options file lives: named after the instrument beside a module that
// holds several, beside the module when its folder can be written, else in the user's
// configuration folder (read first) with the file beside the module as the fallback.
#include "options/options_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/temp_folder.h"

namespace kv30 {
namespace {

// Sets an environment variable for one scope and restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (hadOld_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

TEST(OptionsLocation, InstrumentFileSitsBesideTheModule) {
  struct Row {
    const char* module;
    const char* instrument;
    const char* expected;
  };
  const Row rows[] = {{"/usr/lib/lv2/KV30.lv2/KV30.so", "KV30 Refined", "/usr/lib/lv2/KV30.lv2/KV30 Refined.dat"},
                      {"/home/a/.clap/KV30.clap", "KV30", "/home/a/.clap/KV30.dat"},
                      {"KV30.clap", "KV30", "KV30.dat"},
                      {"", "KV30", ""}};
  for (const Row& row : rows)
    EXPECT_EQ(optionsPathForInstrument(row.module, row.instrument), row.expected) << row.module;
}

TEST(OptionsLocation, UserFolderFollowsXdgConfigHomeThenHome) {
  {
    ScopedEnvironment config("XDG_CONFIG_HOME", "/tmp/config");
    EXPECT_EQ(userOptionsFolder(), "/tmp/config/kv30");
  }
  {
    ScopedEnvironment config("XDG_CONFIG_HOME", "relative/not/allowed");
    ScopedEnvironment home("HOME", "/home/pianist");
    EXPECT_EQ(userOptionsFolder(), "/home/pianist/.config/kv30");
  }
  ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
  ScopedEnvironment home("HOME", nullptr);
  EXPECT_EQ(userOptionsFolder(), "");
}

TEST(OptionsLocation, WritableFolderKeepsTheFileBesideTheModule) {
  test::TempFolder folder;
  const std::string beside = folder.path().string() + "/KV30.dat";
  const OptionsFiles files = locateOptionsFiles(beside);
  EXPECT_EQ(files.primary, beside);
  EXPECT_EQ(files.fallback, "");
  EXPECT_EQ(locateOptionsFiles("").primary, "");
}

// A system-wide install: the user's file first, the installed one as the fallback. Root may
// write anywhere, so there the case cannot be made.
TEST(OptionsLocation, ReadOnlyFolderMovesTheFileToTheUsersFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes every folder";
  test::TempFolder folder;
  const std::string installed = folder.path().string() + "/system";
  ASSERT_EQ(mkdir(installed.c_str(), 0555), 0);
  ScopedEnvironment config("XDG_CONFIG_HOME", (folder.path().string() + "/config").c_str());
  const OptionsFiles files = locateOptionsFiles(installed + "/KV30 Refined.dat");
  EXPECT_EQ(files.primary, folder.path().string() + "/config/kv30/KV30 Refined.dat");
  EXPECT_EQ(files.fallback, installed + "/KV30 Refined.dat");
  EXPECT_TRUE(createFolderFor(files.primary));
  struct stat info {};
  EXPECT_EQ(stat((folder.path().string() + "/config/kv30").c_str(), &info), 0);
  chmod(installed.c_str(), 0755);
}

// A module a package put in a system folder keeps its options in the user's folder even where
// the folder can be written (root, an administrator), so that removing the package leaves no
// file behind; the installed file is still read as the defaults.
TEST(OptionsLocation, SystemFoldersKeepTheFileInTheUsersFolder) {
  ScopedEnvironment config("XDG_CONFIG_HOME", "/home/pianist/.config");
  struct Case {
    const char* beside;
    bool system;
  };
  const Case cases[] = {
      {"/usr/lib/vst/KV30.dat", true},        {"/usr/local/lib/lv2/KV30.lv2/KV30.dat", true},
      {"/opt/kv30/lib/clap/KV30.dat", true},  {"/usrlocal/KV30.dat", false},
      {"/home/pianist/.vst/KV30.dat", false}, {"/optional/KV30.dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beside);
    EXPECT_EQ(inSystemFolder(c.beside), c.system);
    if (!c.system) continue;
    const std::string name = std::string(c.beside).substr(std::string(c.beside).find_last_of('/') + 1);
    const OptionsFiles files = locateOptionsFiles(c.beside);
    EXPECT_EQ(files.primary, "/home/pianist/.config/kv30/" + name);
    EXPECT_EQ(files.fallback, c.beside);
  }
}

}  // namespace
}  // namespace kv30
