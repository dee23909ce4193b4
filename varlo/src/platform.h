// What the launcher needs from the operating system, behind one interface so
// that the launch sequence runs the same on every system and under test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "paths.h"
#include "result.h"

namespace varlo {

// A broken-down local date and time, to the second.
struct LocalTime {
  int year;    // e.g. 2024
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 60 (leap second)
};

// A child process to start and leave alone.
struct Command {
  std::string program;                 // a path, or a bare name found through the search path
  std::vector<std::string> arguments;  // without the program itself
  // The child's working directory. Empty or "." (what directoryOf gives for a
  // bare file name) both mean the launcher's own working directory, which the
  // child then inherits unchanged.
  std::string workingDirectory;

  bool operator==(const Command&) const = default;
};

// The operating-system services of the launcher. All texts are UTF-8; a
// system with another native encoding converts at this boundary.
class Platform {
 public:
  virtual ~Platform() = default;

  // The path rules of the system.
  virtual PathStyle pathStyle() const = 0;

  // Returns the full path of the running executable, as the system reports it.
  virtual Result<std::string> executablePath() = 0;

  // Reads a whole file.
  virtual Result<std::string> readFile(const std::string& path) = 0;

  // Appends `data` to a file in one write, creating the file when missing
  // (readable and writable by everybody), and closes it again.
  virtual Status appendToFile(const std::string& path, std::string_view data) = 0;

  // Returns the current local time.
  virtual LocalTime localTime() = 0;

  // Starts a child process without waiting for it: the inherited environment,
  // standard input, output and error on the null device. A bare program name
  // is found through the system's search path. A failure's error text is the
  // reason alone, without the program's name, which the caller adds: the
  // system's own text for its error code (a program that is not found gets
  // the text of the system's "file not found"), or, for a start that the
  // launcher refuses before asking the system, its own words.
  virtual Status start(const Command& command) = 0;

  // Returns the command that opens `page` in the default browser.
  virtual Command browserHandOff(const std::string& page) const = 0;
};

}  // namespace varlo
