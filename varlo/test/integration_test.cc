// Runs the built launcher as a process: a copy of it beside a
// tool-details.json, started from another working directory, with copies of
// a recorder program on PATH standing in for the tool, veld-launcher-service
// and xdg-open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_fixture.h"

namespace {

using namespace varlo::testing;

TEST_F(LauncherTest, StartsToolAndServiceWithoutLoggingWhenGivenNoArguments) {
  writeDetails((tools / "tool").string());
  writeText(work / "tool-details.json", "not the one that counts");
  const Outcome run = launch({}, work);
  EXPECT_EQ(run.status, 0);
  auto found = waitForRecords(2);
  ASSERT_EQ(found.size(), 2u);

  const json& tool = found["tool"];
  EXPECT_EQ(tool["argv"], json::array({(tools / "tool").string()}));
  EXPECT_EQ(tool["cwd"], tools.string());

  const json& service = found["veld-launcher-service"];
  EXPECT_EQ(service["argv"], json::array({"veld-launcher-service", "-featureid", "abc",
                                          "-notification", "-kitbay.service", "checkUpdate abc"}));
  EXPECT_EQ(service["cwd"], work.string());

  for (const json& child : {tool, service}) {
    EXPECT_EQ(child["stdin"], "/dev/null");
    EXPECT_EQ(child["stdout"], "/dev/null");
    EXPECT_EQ(child["stderr"], "/dev/null");
    EXPECT_EQ(child["otherDescriptors"], 0);
    EXPECT_EQ(child["mark"], "inherited");
  }
  EXPECT_FALSE(fs::exists(work / "varlo.log"));
  EXPECT_FALSE(fs::exists(app / "varlo.log"));
}

TEST_F(LauncherTest, ForwardsArgumentsAndLogsThemInTheWorkingDirectory) {
  writeDetails((tools / "tool").string());
  const Outcome run = launch({"a", "b c", R"(say "hi")", ""}, work);
  EXPECT_EQ(run.status, 0);
  auto found = waitForRecords(2);
  EXPECT_EQ(found["tool"]["argv"],
            json::array({(tools / "tool").string(), "a", "b c", R"(say "hi")", ""}));
  expectLog(
      work / "varlo.log", run,
      {"Starting " + (tools / "tool").string() + R"( with arguments: "a" "b c" "say "hi"" "")"});
  EXPECT_FALSE(fs::exists(app / "varlo.log"));
}

TEST_F(LauncherTest, FindsBareNamesOnPathOnlyAndResolvesRelativePathsFromTheWorkingDirectory) {
  copyExecutable(VARLO_RECORDER, work / "tool");  // must not be the one that runs
  copyExecutable(VARLO_RECORDER, bin / "tool");
  writeDetails("tool");
  EXPECT_EQ(launch({}, work).status, 0);
  auto found = waitForRecords(2);
  EXPECT_EQ(found["tool"]["executable"], (bin / "tool").string());
  EXPECT_EQ(found["tool"]["cwd"], work.string());

  fs::remove_all(records);
  fs::create_directories(records);
  fs::create_directories(work / "sub");
  copyExecutable(VARLO_RECORDER, work / "sub" / "subtool");
  writeDetails("sub/./subtool");
  EXPECT_EQ(launch({}, work).status, 0);
  found = waitForRecords(2);
  EXPECT_EQ(found["subtool"]["executable"], (work / "sub" / "subtool").string());
  EXPECT_EQ(found["subtool"]["cwd"], (work / "sub").string());
}

TEST_F(LauncherTest, HandsHtmlPagesToXdgOpenWithoutTheArguments) {
  const std::string page = (root / "docs" / "index.html").string();
  writeDetails(page);
  const Outcome run = launch({"dropped"}, work);
  EXPECT_EQ(run.status, 0);
  auto found = recordsAfterGrace(2);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found["xdg-open"]["argv"], json::array({"xdg-open", page}));
  EXPECT_EQ(found["xdg-open"]["cwd"], work.string());
  EXPECT_TRUE(found.count("veld-launcher-service"));
  EXPECT_FALSE(fs::exists(work / "varlo.log"));
}

// The rows of the failure-handling table.
TEST_F(LauncherTest, FailureHandling) {
  const struct {
    const char* situation;
    std::function<void(LauncherTest&)> prepare;
    int status;
    std::vector<std::string> log;
    std::set<std::string> children;
  } rows[] = {
      {"details missing", [](LauncherTest&) {}, 1, {kReadError}, {}},
      {"details unreadable",
       [](LauncherTest& t) { fs::create_directories(t.app / "tool-details.json"); },
       1,
       {kReadError},
       {}},
      {"details not decodable",
       [](LauncherTest& t) { writeText(t.app / "tool-details.json", R"({"title":"x",})"); },
       1,
       {kReadError},
       {}},
      {"a field blank",
       [](LauncherTest& t) { t.writeDetails((t.tools / "tool").string(), " "); },
       1,
       {kDetailsMissing,
        "Version is not/incorrectly set in tool-details.json. Unable to run the Tool "},
       {}},
      {"tool cannot be started",
       [](LauncherTest& t) { t.writeDetails((t.tools / "missing").string()); },
       0,
       {"Starting " + (tools / "missing").string() + R"( with arguments: "x")"},
       {"veld-launcher-service"}},
      {"browser hand-off cannot be started",
       [](LauncherTest& t) {
         fs::remove(t.bin / "xdg-open");
         t.writeDetails("page.html");
       },
       0,
       {},
       {"veld-launcher-service"}},
      {"service cannot be started",
       [](LauncherTest& t) {
         fs::remove(t.bin / "veld-launcher-service");
         t.writeDetails((t.tools / "tool").string());
       },
       0,
       {"Starting " + (tools / "tool").string() + R"( with arguments: "x")"},
       {"tool"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.situation);
    TearDown();
    SetUp();
    row.prepare(*this);
    const Outcome run = launch({"x"}, work);
    EXPECT_EQ(run.status, row.status);
    if (row.log.empty()) {
      EXPECT_FALSE(fs::exists(work / "varlo.log"));
    } else {
      expectLog(work / "varlo.log", run, row.log);
    }
    std::set<std::string> children;
    for (const auto& [name, record] : recordsAfterGrace(row.children.size())) children.insert(name);
    EXPECT_EQ(children, row.children);
  }
}

TEST_F(LauncherTest, LogAppendsAndIsCreatedForEverybody) {
  writeDetails((tools / "missing").string(), "");
  writeText(work / "varlo.log", "earlier line\n");
  const Outcome first = launch({}, work);
  EXPECT_EQ(first.status, 1);
  const std::string content = readText(work / "varlo.log");
  EXPECT_TRUE(content.starts_with("earlier line\n" + stamp(first.startedAt).substr(0, 11)));
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 3);

  fs::remove(work / "varlo.log");
  launch({}, work, [] { ::umask(0); });
  struct stat info;
  ASSERT_EQ(::stat((work / "varlo.log").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(LauncherTest, LogThatCannotBeOpenedLeavesTheExitStatusAlone) {
  const struct {
    const char* details;  // null: no tool-details.json
    int status;
  } outcomes[] = {{nullptr, 1}, {"", 1}, {"ok", 0}};
  const struct {
    const char* how;
    std::function<void(LauncherTest&)> prepare;
    bool removeWorkingDirectory;
  } unwritable[] = {
      {"varlo.log is a folder",
       [](LauncherTest& t) { fs::create_directories(t.work / "varlo.log"); }, false},
      {"the working directory is gone", [](LauncherTest&) {}, true},
      {"the working directory is read-only",
       [](LauncherTest& t) {
         fs::permissions(t.work, fs::perms::owner_read | fs::perms::owner_exec);
       },
       false},
  };
  for (const auto& how : unwritable) {
    if (std::string(how.how).ends_with("read-only") && ::geteuid() == 0)
      continue;  // root writes anyway
    for (const auto& outcome : outcomes) {
      SCOPED_TRACE(std::string(how.how) +
                   ", details: " + (outcome.details ? outcome.details : "none"));
      TearDown();
      SetUp();
      if (outcome.details) {
        writeDetails(std::string(outcome.details) == "ok" ? (tools / "tool").string() : "", "1");
      }
      how.prepare(*this);
      const std::string gone = work.string();
      std::function<void()> beforeExec;
      if (how.removeWorkingDirectory) beforeExec = [&gone] { ::rmdir(gone.c_str()); };
      EXPECT_EQ(launch({"x"}, work, beforeExec).status, outcome.status);
      EXPECT_FALSE(fs::is_regular_file(work / "varlo.log"));
      // The children of a successful run still start; let them finish first.
      EXPECT_EQ(waitForRecords(outcome.status == 0 ? 2 : 0).size(), outcome.status == 0 ? 2u : 0u);
    }
  }
}

TEST_F(LauncherTest, ManyLaunchersAtOnceEachLeaveOneWholeLine) {
  writeDetails((tools / "missing").string());
  fs::remove(bin / "veld-launcher-service");
  constexpr int kLaunchers = 50;
  std::vector<std::thread> threads;
  std::vector<Outcome> runs(kLaunchers);
  for (int i = 0; i < kLaunchers; ++i) {
    threads.emplace_back([&, i] { runs[i] = launch({"launcher " + std::to_string(i)}, work); });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> messages;
  std::istringstream lines(readText(work / "varlo.log"));
  std::string line;
  const std::string prefix = "Starting " + (tools / "missing").string() + " with arguments: ";
  while (std::getline(lines, line)) {
    ASSERT_GT(line.size(), 20u);
    EXPECT_EQ(line.substr(20, prefix.size()), prefix) << line;
    messages.insert(line.substr(20 + prefix.size()));
  }
  std::set<std::string> expected;
  for (int i = 0; i < kLaunchers; ++i) {
    EXPECT_EQ(runs[i].status, 0);
    expected.insert("\"launcher " + std::to_string(i) + "\"");
  }
  EXPECT_EQ(messages, expected);
  const std::string log = readText(work / "varlo.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kLaunchers);
}

}  // namespace
