#include "platform_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace varlo {
namespace {

namespace fs = std::filesystem;

// A scratch folder with programs in `first/`, `second/` and the folder itself.
class FindProgramTest : public ::testing::Test {
 protected:
  fs::path root;
  fs::path previousDirectory;

  void SetUp() override {
    root = fs::temp_directory_path() /
           ("varlo-find-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "first");
    fs::create_directories(root / "second");
    previousDirectory = fs::current_path();
    fs::current_path(root);
  }
  void TearDown() override {
    fs::current_path(previousDirectory);
    fs::remove_all(root);
  }

  void makeFile(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  }
  std::string dir(const char* name) { return (root / name).string(); }
};

TEST_F(FindProgramTest, TakesTheFirstExecutableRegularFileOnThePath) {
  makeFile(root / "first" / "tool", 0644);  // not executable
  makeFile(root / "second" / "tool", 0755);
  fs::create_directories(root / "first" / "dir-tool");
  makeFile(root / "second" / "dir-tool", 0755);
  const std::string path = dir("first") + ":" + dir("second");
  EXPECT_EQ(findProgram("tool", path).value(), dir("second") + "/tool");
  EXPECT_EQ(findProgram("dir-tool", path).value(), dir("second") + "/dir-tool");
  EXPECT_EQ(findProgram("tool", dir("second") + "/").value(), dir("second") + "/tool");
}

TEST_F(FindProgramTest, NeverSearchesTheWorkingDirectory) {
  makeFile(root / "tool", 0755);
  makeFile(root / "second" / "tool", 0755);
  for (const char* path : {"", ":", ".", "second", "./second"}) {
    EXPECT_FALSE(findProgram("tool", path).ok()) << "PATH=" << path;
  }
  EXPECT_EQ(findProgram("tool", "::" + dir("second")).value(), dir("second") + "/tool");
}

TEST_F(FindProgramTest, TakesPathsAsTheyAre) {
  EXPECT_EQ(findProgram("./tool", dir("second")).value(), "./tool");
  EXPECT_EQ(findProgram("/no/such/tool", "").value(), "/no/such/tool");
  EXPECT_FALSE(findProgram("", dir("second")).ok());
  const Result<std::string> missing = findProgram("no-such-tool", dir("second"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to find no-such-tool: no executable of that name in PATH");
}

// A start that fails says which call failed, and for which program and folder.
TEST_F(FindProgramTest, StartNamesTheCallThatFailed) {
  makeFile(root / "tool", 0755);
  PosixPlatform platform;
  const std::string missing = dir("no-such-tool");
  const Status noProgram = platform.start({missing, {}, ""});
  ASSERT_FALSE(noProgram.ok());
  EXPECT_EQ(noProgram.error(), "Failed to start " + missing + ": posix_spawn of " + missing +
                                   ": No such file or directory");

  const std::string tool = dir("tool");
  const Status noFolder = platform.start({tool, {}, dir("no-such-folder")});
  ASSERT_FALSE(noFolder.ok());
  EXPECT_EQ(noFolder.error(), "Failed to start " + tool + ": posix_spawn of " + tool + " in " +
                                  dir("no-such-folder") + ": No such file or directory");
}

}  // namespace
}  // namespace varlo
