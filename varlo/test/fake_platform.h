// A Platform that works on memory only, for testing the launch sequence and
// the reading of the tool details without touching the system.
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace varlo {

// Shows a Command in test failure messages.
inline void PrintTo(const Command& command, std::ostream* out) {
  *out << "{program: \"" << command.program << "\", arguments: [";
  for (const std::string& argument : command.arguments) *out << " \"" << argument << "\"";
  *out << " ], workingDirectory: \"" << command.workingDirectory << "\"}";
}

namespace testing {

class FakePlatform final : public Platform {
 public:
  // Inputs a test sets up.
  PathStyle style = PathStyle::kPosix;
  Result<std::string> executable = std::string("/opt/suite/tool/varlo");
  std::map<std::string, std::string> files;  // path → content, for readFile
  LocalTime now{2024, 3, 7, 9, 5, 2};
  bool appendFails = false;
  std::set<std::string> unstartable;  // programs whose start fails, with the reason below

  // What the code under test did.
  std::vector<std::string> readPaths;
  std::map<std::string, std::string> appended;  // path → everything appended
  std::vector<Command> started;                 // every start, also failed ones

  PathStyle pathStyle() const override { return style; }
  Result<std::string> executablePath() override { return executable; }
  Result<std::string> readFile(const std::string& path) override {
    readPaths.push_back(path);
    const auto file = files.find(path);
    if (file == files.end()) return Error{"Failed to open " + path + ": missing"};
    return file->second;
  }
  Status appendToFile(const std::string& path, std::string_view data) override {
    if (appendFails) return Error{"Failed to open " + path + ": refused"};
    appended[path].append(data);
    return success();
  }
  LocalTime localTime() override { return now; }
  Status start(const Command& command) override {
    started.push_back(command);
    if (unstartable.count(command.program)) return Error{"refused by the fake"};
    return success();
  }
  Command browserHandOff(const std::string& page) const override {
    return {"open-page", {"--browser", page}, std::string()};
  }
};

}  // namespace testing
}  // namespace varlo
