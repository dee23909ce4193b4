/*
 * Checks the path functions against inputs and their expected results, with one table for each
 * style's directory rules and a list of joins. The functions work on text alone, so the paths need
 * not exist and the rules of both styles can be tested on either system.
 */
#include "paths.h"

#include <gtest/gtest.h>

namespace varlo {
namespace {

struct DirectoryCase {
  std::string path;
  std::string directory;
};

// In D:..\app.exe the root is the bare D:, so .. has nothing to cancel and stays, giving D:..,
// whereas C:\..\..\app.exe has a root that ends in a separator and drops both. In
// a\..\..\b\app.exe the first .. removes a, the second is kept and b follows, giving ..\b.
TEST(DirectoryOfTest, WindowsRules) {
  const DirectoryCase cases[] = {
      {"tool.exe", "."},
      {"", "."},
      {R"(C:\Tools\App\app.exe)", R"(C:\Tools\App)"},
      {"C:/Tools/App/app.exe", R"(C:\Tools\App)"},
      {R"(C:\Tools/App\app.exe)", R"(C:\Tools\App)"},
      {R"(D:\app.exe)", R"(D:\)"},
      {"D:/app.exe", R"(D:\)"},
      {R"(D:app.exe)", "D:"},
      {R"(D:sub\app.exe)", R"(D:sub)"},
      {R"(D:..\app.exe)", R"(D:..)"},
      {R"(\app.exe)", R"(\)"},
      {R"(\Tools\app.exe)", R"(\Tools)"},
      {R"(\\server\share\app.exe)", R"(\\server\share\)"},
      {R"(\\server\share\Tools\\App\app.exe)", R"(\\server\share\Tools\App)"},
      {"//server/share/Tools/app.exe", R"(\\server\share\Tools)"},
      {R"(\\server\share\..\app.exe)", R"(\\server\share\)"},
      {R"(C:\\Tools\\\App\\app.exe)", R"(C:\Tools\App)"},
      {R"(C:\Tools\.\App\.\app.exe)", R"(C:\Tools\App)"},
      {R"(C:\Tools\Old\..\App\app.exe)", R"(C:\Tools\App)"},
      {R"(C:\..\..\app.exe)", R"(C:\)"},
      {R"(Tools\App\app.exe)", R"(Tools\App)"},
      {R"(.\app.exe)", "."},
      {R"(..\app.exe)", ".."},
      {R"(a\..\..\b\app.exe)", R"(..\b)"},
      {R"(a\..\app.exe)", "."},
      {R"(C:\Tools\App\)", R"(C:\Tools\App)"},
      {"Tools/App/page.html", R"(Tools\App)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directoryOf(PathStyle::kWindows, c.path), c.directory) << "path: " << c.path;
  }
}

// In //opt///suite//tool the root takes one slash, and the other extra ones form empty elements
// that are dropped. The path bin/ ends in its separator, so its file name is empty and its
// directory is bin.
TEST(DirectoryOfTest, PosixRules) {
  const DirectoryCase cases[] = {
      {"tool", "."},
      {"", "."},
      {"/opt/suite/tool", "/opt/suite"},
      {"/tool", "/"},
      {"//opt///suite//tool", "/opt/suite"},
      {"/opt/./suite/./tool", "/opt/suite"},
      {"/opt/old/../suite/tool", "/opt/suite"},
      {"/../../tool", "/"},
      {"bin/tool", "bin"},
      {"./tool", "."},
      {"../tool", ".."},
      {"a/../../b/tool", "../b"},
      {"bin/", "bin"},
      {"C:\\Tools\\app.exe", "."},  // a backslash is part of a POSIX file name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directoryOf(PathStyle::kPosix, c.path), c.directory) << "path: " << c.path;
  }
}

TEST(JoinPathTest, AddsOneSeparatorWhereNeeded) {
  EXPECT_EQ(joinPath(PathStyle::kPosix, "/opt/suite", "f.json"), "/opt/suite/f.json");
  EXPECT_EQ(joinPath(PathStyle::kPosix, "/", "f.json"), "/f.json");
  EXPECT_EQ(joinPath(PathStyle::kPosix, ".", "f.json"), "./f.json");
  EXPECT_EQ(joinPath(PathStyle::kWindows, R"(C:\Suite)", "f.json"), R"(C:\Suite\f.json)");
  EXPECT_EQ(joinPath(PathStyle::kWindows, R"(C:\)", "f.json"), R"(C:\f.json)");
  // A separator here would turn a path relative to the drive's working directory into one at the
  // drive's root.
  EXPECT_EQ(joinPath(PathStyle::kWindows, "D:", "f.json"), "D:f.json");
  EXPECT_EQ(joinPath(PathStyle::kWindows, R"(\\host\share\)", "f.json"), R"(\\host\share\f.json)");
}

}  // namespace
}  // namespace varlo
