#include "command_search.h"

#include <gtest/gtest.h>

#include <set>

namespace varlo {
namespace {

// Folds a path as Windows compares file names: letter case and the kind of
// separator do not matter.
std::string folded(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return path;
}

// A file system of a few programs, for the search rules.
class FindWindowsProgramTest : public ::testing::Test {
 protected:
  std::set<std::string> files{
      R"(c:\bin\tool.exe)",
      R"(c:\bin\tool.com)",
      R"(c:\bin\notes.txt)",
      R"(d:\other\tool.exe)",
      R"(d:\other\only.cmd)",
      R"(d:\other\data.v2)",
      R"(c:\work\tool.exe)",
      R"(c:\work\sub\run.exe)",
      R"(\\host\share\net.exe)",
      R"(sub\run.exe)",
      R"(c:\program files;x\spaced.exe)",
      R"(c:\bin\pick.cmd)",
      R"(d:\other\pick.exe)",
  };
  std::vector<std::string> tested;

  Result<std::string> find(std::string_view name, std::string_view path,
                           std::string_view extensions = ".COM;.EXE") {
    tested.clear();
    return findWindowsProgram(name, path, extensions, [&](const std::string& candidate) {
      tested.push_back(candidate);
      return files.count(folded(candidate)) > 0;
    });
  }
};

TEST_F(FindWindowsProgramTest, SearchesThePathWithTheExecutableExtensionsInOrder) {
  const struct {
    const char* name;
    const char* path;
    const char* extensions;
    const char* found;
  } cases[] = {
      {"tool", R"(C:\Bin)", ".COM;.EXE", R"(C:\Bin\tool.COM)"},
      {"tool", R"(C:\Bin)", ".EXE;.COM", R"(C:\Bin\tool.EXE)"},
      {"tool", R"(C:\Bin)", ";;.exe;", R"(C:\Bin\tool.exe)"},  // empty entries skipped
      {"tool", R"(C:\Nothing;D:\Other\;C:\Bin)", ".EXE", R"(D:\Other\tool.EXE)"},
      {"tool.exe", R"(D:\Other;C:\Bin)", ".COM", R"(D:\Other\tool.exe)"},
      {"data.v2", R"(D:\Other)", ".EXE", R"(D:\Other\data.v2)"},  // an extension is kept
      {"only", R"(D:\Other)", "", R"(D:\Other\only.CMD)"},        // the default list
      {"net", R"(\\host\share)", ".EXE", R"(\\host\share\net.EXE)"},
      {"spaced", R"("C:\Program Files;x";C:\Bin)", ".EXE", R"(C:\Program Files;x\spaced.EXE)"},
  };
  // The extension comes as PATHEXT spells it; Windows names files without
  // regard to case.
  for (const auto& c : cases) {
    const Result<std::string> found = find(c.name, c.path, c.extensions);
    ASSERT_TRUE(found.ok()) << c.name << " in " << c.path << ": " << found.error();
    EXPECT_EQ(found.value(), c.found) << c.name << " in " << c.path;
  }
}

TEST_F(FindWindowsProgramTest, TriesEveryExtensionInOneFolderBeforeTheNextFolder) {
  // Each folder holds the name with another extension: the first folder wins
  // with whichever extension it has, even one that PATHEXT lists later.
  const struct {
    const char* name;
    const char* path;
    const char* extensions;
    const char* found;
  } cases[] = {
      {"tool", R"(D:\Other;C:\Bin)", ".COM;.EXE", R"(D:\Other\tool.EXE)"},
      {"pick", R"(C:\Bin;D:\Other)", ".EXE;.CMD", R"(C:\Bin\pick.CMD)"},
      {"pick", R"(D:\Other;C:\Bin)", ".CMD;.EXE", R"(D:\Other\pick.EXE)"},
  };
  for (const auto& c : cases) {
    const Result<std::string> found = find(c.name, c.path, c.extensions);
    ASSERT_TRUE(found.ok()) << c.name << " in " << c.path << ": " << found.error();
    EXPECT_EQ(found.value(), c.found) << c.name << " in " << c.path << " with " << c.extensions;
  }
}

TEST_F(FindWindowsProgramTest, NeverSearchesTheWorkingDirectoryOrTheCurrentDrive) {
  // The working directory C:\Work holds tool.exe too; none of these may find it.
  for (const char* path : {"", ";", ".", R"(.\)", "Work", R"(\Work)", "C:Work", "C:"}) {
    EXPECT_FALSE(find("tool", path).ok()) << "PATH=" << path;
    EXPECT_TRUE(tested.empty()) << "PATH=" << path << " tested " << tested.front();
  }
  const Result<std::string> missing = find("missing", R"(C:\Bin)");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to find missing: no program of that name in PATH");
  EXPECT_FALSE(find("", R"(C:\Bin)").ok());
}

// Relative entries mixed in among absolute ones, before, between and after
// them: each is skipped without a look into it, and the search goes on with
// the next entry, in order. The working directory C:\Work holds tool.exe and
// sub\run.exe, so a relative entry that was searched would show.
TEST_F(FindWindowsProgramTest, SkipsRelativeEntriesAmongAbsoluteOnes) {
  const struct {
    const char* name;
    const char* path;
    const char* found;  // null: not found
    std::vector<std::string> tested;
  } cases[] = {
      {"tool",
       R"(.;D:\Other)",
       R"(D:\Other\tool.EXE)",
       {R"(D:\Other\tool.COM)", R"(D:\Other\tool.EXE)"}},
      {"run",
       R"(sub;C:\Nothing;Work\sub;\Work\sub;C:sub;C:\Work\sub)",
       R"(C:\Work\sub\run.EXE)",
       {R"(C:\Nothing\run.COM)", R"(C:\Nothing\run.EXE)", R"(C:\Work\sub\run.COM)",
        R"(C:\Work\sub\run.EXE)"}},
      {"tool.exe",
       R"(C:\Nothing;.\;"sub";D:\Other;.)",
       R"(D:\Other\tool.exe)",
       {R"(C:\Nothing\tool.exe)", R"(D:\Other\tool.exe)"}},
      {"run",
       R"(C:\Nothing;sub;.;C:sub)",
       nullptr,
       {R"(C:\Nothing\run.COM)", R"(C:\Nothing\run.EXE)"}},
      {"net",
       R"(host\share;\\host\share)",
       R"(\\host\share\net.EXE)",
       {R"(\\host\share\net.COM)", R"(\\host\share\net.EXE)"}},
  };
  for (const auto& c : cases) {
    const Result<std::string> found = find(c.name, c.path);
    if (c.found == nullptr) {
      EXPECT_FALSE(found.ok()) << c.name << " in " << c.path << " found " << found.value();
    } else {
      ASSERT_TRUE(found.ok()) << c.name << " in " << c.path << ": " << found.error();
      EXPECT_EQ(found.value(), c.found) << c.name << " in " << c.path;
    }
    EXPECT_EQ(tested, c.tested) << c.name << " in " << c.path;
  }
}

TEST_F(FindWindowsProgramTest, CompletesPathsWithoutAnExtensionAndTakesOthersAsTheyAre) {
  const struct {
    const char* name;
    const char* found;  // null: not found
  } cases[] = {
      {R"(C:\Work\sub\run)", R"(C:\Work\sub\run.EXE)"},
      {"C:/Work/sub/run", "C:/Work/sub/run.EXE"},
      {R"(sub\run)", R"(sub\run.EXE)"},
      {R"(C:\Work\sub\run.exe)", R"(C:\Work\sub\run.exe)"},
      {R"(C:\No\such.exe)", R"(C:\No\such.exe)"},  // left to the start to fail
      {R"(C:\Work\my.dir\run)", nullptr},          // the dot of a folder is no extension
      {R"(C:\Bin\notes)", nullptr},
  };
  for (const auto& c : cases) {
    const Result<std::string> found = find(c.name, R"(C:\Bin;D:\Other)");
    if (c.found == nullptr) {
      EXPECT_FALSE(found.ok()) << c.name;
    } else {
      ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
      EXPECT_EQ(found.value(), c.found);
    }
  }
}

TEST(IsBatchFileTest, RecognisesWhatCmdWouldRun) {
  for (const char* path : {"run.bat", "RUN.CMD", R"(C:\a b\x.Bat)", "run.bat.", "run.cmd .. "}) {
    EXPECT_TRUE(isBatchFile(path)) << path;
  }
  for (const char* path : {"run.exe", "bat", "run.batch", ".ba", ""}) {
    EXPECT_FALSE(isBatchFile(path)) << path;
  }
}

}  // namespace
}  // namespace varlo
