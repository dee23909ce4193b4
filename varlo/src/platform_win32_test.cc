#include "platform_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "utf16.h"

namespace varlo {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A scratch folder whose name holds a space and non-ASCII letters.
class WindowsPlatformTest : public ::testing::Test {
 protected:
  fs::path root;
  WindowsPlatform platform;

  void SetUp() override {
    root = fs::temp_directory_path() /
           (u8"varlo-w\u00e4 " + fs::path(std::to_string(std::random_device()())).u8string());
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

TEST_F(WindowsPlatformTest, ReportsTheExecutablesFullPath) {
  const Result<std::string> path = platform.executablePath();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(path.value().ends_with("\\varlo_unit_test.exe")) << path.value();
  EXPECT_TRUE(fs::path(path.value()).is_absolute()) << path.value();
}

TEST_F(WindowsPlatformTest, AppendsWithoutTruncatingAndReadsBack) {
  const std::string log = utf8(root / u8"\u65e5\u672c.log");
  ASSERT_TRUE(platform.appendToFile(log, "first\n").ok());
  ASSERT_TRUE(platform.appendToFile(log, std::string("second\0\xC3\xA9\n", 10)).ok());
  const Result<std::string> content = platform.readFile(log);
  ASSERT_TRUE(content.ok()) << content.error();
  EXPECT_EQ(content.value(), std::string("first\nsecond\0\xC3\xA9\n", 16));
}

// wine's end-of-file writes race between writers; lines of different
// lengths show both a lost line and an overwritten tail.
TEST_F(WindowsPlatformTest, KeepsEveryLineWholeWithWritersAtTheSameTime) {
  const std::string log = utf8(root / "varlo.log");
  constexpr int kWriters = 4;
  constexpr int kLines = 1000;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      WindowsPlatform own;
      for (int i = 0; i < kLines; ++i) {
        const std::string line = "writer " + std::to_string(writer) + " line " + std::to_string(i) +
                                 (i % 2 ? "" : " and more") + "\n";
        EXPECT_TRUE(own.appendToFile(log, line).ok());
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  const Result<std::string> content = platform.readFile(log);
  ASSERT_TRUE(content.ok()) << content.error();
  std::set<std::string> expected;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kLines; ++i) {
      expected.insert("writer " + std::to_string(writer) + " line " + std::to_string(i) +
                      (i % 2 ? "" : " and more"));
    }
  }
  std::multiset<std::string> lines;
  std::istringstream in(content.value());
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(lines.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), lines.begin(), lines.end()));
}

TEST_F(WindowsPlatformTest, NamesTheFileAndTheReasonOnFailure) {
  const std::string folder = utf8(root);
  const Status append = platform.appendToFile(folder, "line\n");
  ASSERT_FALSE(append.ok());
  EXPECT_TRUE(append.error().starts_with("Failed to open " + folder + ": ")) << append.error();
  const Result<std::string> missing = platform.readFile(utf8(root / "missing.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Failed to open ")) << missing.error();
  EXPECT_GT(missing.error().size(), folder.size() + 30) << "no reason given";
  EXPECT_FALSE(platform.readFile(folder).ok());
}

// The system's text for an error code, as the launcher logs it: without the
// final period and line break.
std::string systemText(DWORD code) {
  wchar_t text[512];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, std::size(text), nullptr);
  while (length > 0 && std::wstring_view(L"\r\n .").find(text[length - 1]) != std::wstring::npos) {
    --length;
  }
  const std::u16string units(text, text + length);
  return toUtf8(units);
}

// A start that fails gives the reason alone, the system's text where the
// system refused; batch files start through cmd.exe (the integration tests
// watch them run), and an argument that cmd.exe cannot take keeps one from
// starting at all.
TEST_F(WindowsPlatformTest, GivesTheReasonWhenAStartFails) {
  const std::string batch = utf8(root / "run.bat");
  ASSERT_TRUE(platform.appendToFile(batch, "@echo off\r\n").ok());
  const std::string notAProgram = utf8(root / "text.exe");
  ASSERT_TRUE(platform.appendToFile(notAProgram, "no program\r\n").ok());
  const struct {
    const char* what;
    Command command;
    std::string reason;
  } cases[] = {
      {"a line break for cmd.exe",
       {batch, {"a", "line\nbreak"}, ""},
       "cmd.exe cannot be given an argument with a line break or NUL byte"},
      {"a missing program", {utf8(root / "missing.exe"), {}, ""}, systemText(ERROR_FILE_NOT_FOUND)},
      {"a bare name on no PATH folder",
       {"no-such-program-anywhere", {}, ""},
       systemText(ERROR_FILE_NOT_FOUND)},
      {"a file that is no program", {notAProgram, {}, ""}, systemText(ERROR_BAD_EXE_FORMAT)},
  };
  for (const auto& c : cases) {
    const Status started = platform.start(c.command);
    ASSERT_FALSE(started.ok()) << c.what;
    EXPECT_EQ(started.error(), c.reason) << c.what;
  }
}

}  // namespace
}  // namespace varlo
