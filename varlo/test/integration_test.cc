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

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A local time zone well away from UTC, so that a UTC time stamp shows.
constexpr const char* kTimeZone = "VRL-05:30";
constexpr const char* kReadError = "Error reading tool details from JSON file.";
constexpr const char* kDetailsMissing =
    "Details missing in tool-details.json. Kindly Update the required information and re-try.";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void copyExecutable(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

std::string stamp(std::time_t when) {
  std::tm parts{};
  ::localtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &parts);
  return text;
}

// How one launcher run went.
struct Outcome {
  int status = -1;
  std::time_t startedAt = 0;
  std::time_t endedAt = 0;
};

// A scratch tree per test: the launcher copy, PATH, the tool, the working
// directory and the recorders' notes, each in its own folder.
class LauncherTest : public ::testing::Test {
 public:
  fs::path root;     // everything of one test
  fs::path app;      // the launcher copy and its tool-details.json
  fs::path bin;      // PATH: veld-launcher-service and xdg-open
  fs::path tools;    // the tool
  fs::path work;     // the launcher's working directory
  fs::path records;  // what the recorder copies write down

  void SetUp() override {
    ::setenv("TZ", kTimeZone, 1);
    ::tzset();
    root = fs::temp_directory_path() /
           ("varlo-it-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    app = root / "app";
    bin = root / "bin";
    tools = root / "my tools";
    work = root / "work";
    records = root / "records";
    for (const fs::path& dir : {app, bin, tools, work, records}) fs::create_directories(dir);
    copyExecutable(VARLO_LAUNCHER, app / "varlo");
    copyExecutable(VARLO_RECORDER, bin / "veld-launcher-service");
    copyExecutable(VARLO_RECORDER, bin / "xdg-open");
    copyExecutable(VARLO_RECORDER, tools / "tool");
  }

  void TearDown() override {
    if (fs::exists(work)) fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }

  // Writes a complete tool-details.json beside the launcher copy.
  void writeDetails(const std::string& path, const std::string& version = "2.0.3") {
    writeText(
        app / "tool-details.json",
        json{{"title", "Sample Tool"}, {"featureId", "abc"}, {"version", version}, {"path", path}}
            .dump());
  }

  // Starts the launcher copy with `arguments` in `cwd` and waits for it.
  // `beforeExec` runs in the child, after the change of directory.
  Outcome launch(const std::vector<std::string>& arguments, const fs::path& cwd,
                 const std::function<void()>& beforeExec = {}) {
    const std::string launcher = (app / "varlo").string();
    std::vector<std::string> env = {"PATH=" + bin.string(), "VARLO_RECORD_DIR=" + records.string(),
                                    "VARLO_RECORD_MARK=inherited", std::string("TZ=") + kTimeZone};
    std::vector<char*> argv{const_cast<char*>(launcher.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    Outcome run;
    run.startedAt = std::time(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      // An inheritable descriptor that the launcher must not hand on to its children.
      if (::dup2(STDIN_FILENO, 9) != 9) ::_exit(125);
      if (beforeExec) beforeExec();
      ::execve(launcher.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    run.endedAt = std::time(nullptr);
    EXPECT_TRUE(WIFEXITED(status)) << "the launcher ended by a signal";
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Waits (bounded) until `count` children have written their records, then
  // returns them by the name of the program file that ran.
  std::map<std::string, json> waitForRecords(std::size_t count) {
    std::map<std::string, json> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      found.clear();
      for (const auto& entry : fs::directory_iterator(records)) {
        if (entry.path().extension() != ".json") continue;
        json record = json::parse(readText(entry.path()));
        found[fs::path(record["executable"].get<std::string>()).filename().string()] = record;
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
  }

  // Gives a child that was wrongly started time to show itself, then returns
  // every record.
  std::map<std::string, json> recordsAfterGrace(std::size_t expected) {
    (void)waitForRecords(expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return waitForRecords(expected);
  }

  // Checks the log holds exactly `messages`, each on one LF-ended line with a
  // local time stamp from the run.
  void expectLog(const fs::path& log, const Outcome& run,
                 const std::vector<std::string>& messages) {
    ASSERT_TRUE(fs::exists(log)) << log;
    std::istringstream lines(readText(log));
    std::string line;
    std::size_t index = 0;
    const std::string content = readText(log);
    ASSERT_TRUE(content.ends_with('\n'));
    EXPECT_EQ(content.find('\r'), std::string::npos);
    while (std::getline(lines, line)) {
      ASSERT_LT(index, messages.size()) << "extra line: " << line;
      bool matched = false;
      for (std::time_t t = run.startedAt; t <= run.endedAt; ++t) {
        matched = matched || line == stamp(t) + messages[index];
      }
      EXPECT_TRUE(matched) << "line " << index << ": [" << line << "] expected time stamp "
                           << stamp(run.startedAt) << "and message [" << messages[index] << "]";
      ++index;
    }
    EXPECT_EQ(index, messages.size());
  }
};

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
