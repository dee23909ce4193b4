// The launcher's services on Linux and other POSIX systems.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"

namespace varlo {

// Finds the program to run for `name`. A name with a `/` is a path and comes
// back as it is. A bare name is looked up in the absolute directories of
// `searchPath` (a PATH value) only: empty and relative entries, which would
// mean the working directory, are skipped, so a launcher started in a folder
// of untrusted files never runs one of them by accident. The first regular
// file there that may be executed wins.
Result<std::string> findProgram(std::string_view name, std::string_view searchPath);

// Platform services through POSIX calls: /proc/self/exe, posix_spawn, and a
// log file opened with O_APPEND so that concurrent launchers never interleave.
class PosixPlatform final : public Platform {
 public:
  PathStyle pathStyle() const override { return PathStyle::kPosix; }
  Result<std::string> executablePath() override;
  Result<std::string> readFile(const std::string& path) override;
  Status appendToFile(const std::string& path, std::string_view data) override;
  LocalTime localTime() override;
  Status start(const Command& command) override;
  // There is no rundll32 here: xdg-open hands the page to the desktop's browser.
  Command browserHandOff(const std::string& page) const override;
};

}  // namespace varlo
