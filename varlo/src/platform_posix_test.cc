#include "platform_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// Relative entries mixed in among absolute ones, before, between and after
// them: each relative one is skipped as if it were not there, and the search
// goes on with the next entry. The working directory and its `second` folder
// hold the program too, so a relative entry that was searched would win.
TEST_F(FindProgramTest, SkipsRelativeEntriesAmongAbsoluteOnes) {
  makeFile(root / "tool", 0755);
  makeFile(root / "second" / "tool", 0755);
  fs::create_directories(root / "third");
  makeFile(root / "third" / "tool", 0755);
  const std::string third = dir("third") + "/tool";
  const struct {
    std::string path;
    const char* found;  // null: not found
  } cases[] = {
      {"second:" + dir("third"), third.c_str()},
      {".:" + dir("third"), third.c_str()},
      {"./second:second/:" + dir("third"), third.c_str()},
      {dir("first") + ":second::.:" + dir("third") + ":second", third.c_str()},
      {dir("first") + ":second:" + dir("first"), nullptr},
      {"../" + root.filename().string() + "/second:" + dir("third"), third.c_str()},
      {dir("first") + ":second", nullptr},
  };
  for (const auto& c : cases) {
    const Result<std::string> found = findProgram("tool", c.path);
    if (c.found == nullptr) {
      EXPECT_FALSE(found.ok()) << "PATH=" << c.path << " found " << found.value();
    } else {
      ASSERT_TRUE(found.ok()) << "PATH=" << c.path;
      EXPECT_EQ(found.value(), c.found) << "PATH=" << c.path;
    }
  }
}

// A start that fails gives the system's reason alone; the launch sequence
// names the program.
TEST_F(FindProgramTest, StartGivesTheSystemsReason) {
  using namespace std::string_literals;
  makeFile(root / "tool", 0755);
  makeFile(root / "not-executable", 0644);
  std::ofstream(root / "not-a-program") << "neither ELF nor #!\n";
  ::chmod((root / "not-a-program").c_str(), 0755);
  // The search path of this process, for the bare name; put back at the end.
  const char* const previous = std::getenv("PATH");
  const std::string previousPath = previous ? previous : "";
  ::setenv("PATH", dir("second").c_str(), 1);
  const struct {
    const char* what;
    Command command;
    std::string reason;
  } cases[] = {
      {"a missing program", {dir("no-such-tool"), {}, ""}, "No such file or directory"},
      {"a bare name on no PATH folder", {"tool", {}, ""}, "No such file or directory"},
      {"a missing working directory",
       {dir("tool"), {}, dir("no-such-folder")},
       "No such file or directory"},
      {"a file without execute permission", {dir("not-executable"), {}, ""}, "Permission denied"},
      {"a file that is no program", {dir("not-a-program"), {}, ""}, "Exec format error"},
      {"a NUL byte in an argument", {dir("tool"), {"a\0b"s}, ""}, "a NUL byte cannot be passed"},
  };
  PosixPlatform platform;
  for (const auto& c : cases) {
    const Status started = platform.start(c.command);
    if (started.ok()) {
      ADD_FAILURE() << c.what << " started";
      continue;
    }
    EXPECT_EQ(started.error(), c.reason) << c.what;
  }
  if (previous) {
    ::setenv("PATH", previousPath.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

}  // namespace
}  // namespace varlo
