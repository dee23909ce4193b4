// The scratch tree, runs, records and log reading that the launcher's process
// tests share: a copy of the built launcher beside its tool-details.json,
// started from another working directory, with copies of a recorder program
// on PATH standing in for the tool and veld-launcher-service (and xdg-open on
// Linux).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "launcher_process.h"

namespace varlo::testing {

// The launcher's time zone, 5:30 ahead of UTC, so that a UTC time stamp shows.
inline constexpr const char* kTimeZone = "VRL-05:30";
inline constexpr auto kZoneOffset = std::chrono::hours(5) + std::chrono::minutes(30);

// The log's fixed messages.
inline constexpr const char* kReadError = "Error reading tool details from JSON file.";
inline constexpr const char* kDetailsMissing =
    "Details missing in tool-details.json. Kindly Update the required information and re-try.";

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Returns the time in the launcher's zone as the log writes it.
std::string stampNow();

// Tells whether two paths name the same file; Windows ignores letter case.
bool samePath(const std::string& a, const std::string& b);

// How one launcher run went.
struct Outcome {
  int status = -1;
  std::string startedAt;  // time stamps in the launcher's zone
  std::string endedAt;
};

// The lines of a log, each split into its stamp and its message.
struct LogLines {
  std::vector<std::string> stamps;    // "YYYY/MM/DD HH:MM:SS"
  std::vector<std::string> messages;  // what follows the stamp and its space
  bool whole = true;                  // false when a line lacks its stamp or the last its line feed
};

// Reads the log at `path`; no file gives no lines.
LogLines readLog(const std::filesystem::path& path);

// Returns `lines` with each placeholder of `names` (such as "{tool}") replaced
// by its text.
std::vector<std::string> fillIn(std::vector<std::string> lines,
                                const std::map<std::string, std::string>& names);

// A scratch tree per test: the launcher copy, PATH, the tool, the working
// directory and the recorders' notes, each in its own folder. The names hold
// spaces and non-ASCII letters, which must survive every conversion.
class LauncherFixture : public ::testing::Test {
 public:
  std::filesystem::path root;     // everything of one test
  std::filesystem::path app;      // the launcher copy and its tool-details.json
  std::filesystem::path bin;      // PATH: veld-launcher-service (and xdg-open on Linux)
  std::filesystem::path tools;    // the tool
  std::filesystem::path work;     // the launcher's working directory
  std::filesystem::path records;  // what the recorder copies write down
  std::string pathValue;          // PATH of the launcher
  std::string tool;               // EntryPoint of the recorder copy in `tools`

  void SetUp() override;
  void TearDown() override;

  // Writes a complete tool-details.json beside the launcher copy.
  void writeDetails(const std::string& path, const std::string& version = "2.0.3");

  // Starts the launcher copy with `arguments` in `cwd` and waits for it and
  // every process it started; its children write their records into
  // `recordFolder` (default: `records`).
  Outcome launch(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                 const std::function<void()>& beforeStart = {},
                 std::filesystem::path recordFolder = {});

  // Waits (bounded) until `count` children have written their records into
  // `folder`, then returns them by the name of the program that ran, without
  // its extension.
  std::map<std::string, nlohmann::json> waitForRecords(std::size_t count,
                                                       const std::filesystem::path& folder);
  std::map<std::string, nlohmann::json> waitForRecords(std::size_t count) {
    return waitForRecords(count, records);
  }

  // The names of the programs that left a record in `folder` (default:
  // `records`), once the `expected` ones have. A launch returns only when
  // every process it started has ended, so a child that was wrongly started
  // has left its record by then too.
  std::set<std::string> startedPrograms(std::size_t expected,
                                        const std::filesystem::path& folder = {});

  // Checks the log holds exactly `messages`, each on one LF-ended line with a
  // time stamp from the run, in the launcher's zone.
  void expectLog(const std::filesystem::path& log, const Outcome& run,
                 const std::vector<std::string>& messages);
};

}  // namespace varlo::testing
