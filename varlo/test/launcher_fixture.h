// The fixture of the tests that run the built launcher as a process: a copy
// of it beside a tool-details.json, started from another working directory,
// with copies of a recorder program on PATH standing in for the tool,
// veld-launcher-service and xdg-open. VARLO_LAUNCHER and VARLO_RECORDER name
// the built programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varlo::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A local time zone well away from UTC, so that a UTC time stamp shows.
inline constexpr const char* kTimeZone = "VRL-05:30";
inline constexpr const char* kReadError = "Error reading tool details from JSON file.";
inline constexpr const char* kDetailsMissing =
    "Details missing in tool-details.json. Kindly Update the required information and re-try.";

inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void copyExecutable(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

inline std::string stamp(std::time_t when) {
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

}  // namespace varlo::testing
