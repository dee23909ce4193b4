// What the launcher's integration tests need from the system they run on:
// copying and starting programs, and paths as UTF-8 text. One implementation
// per system (launcher_process_posix.cc, launcher_process_win32.cc).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::testing {

namespace fs = std::filesystem;

// The file name of a program built for this system: "tool" or "tool.exe".
std::string programFile(std::string_view name);

// Returns a path as UTF-8 text.
std::string pathText(const fs::path& path);

// Returns the path under which programs of the host system see `path`: under
// wine, the Unix path of a Windows one; elsewhere the path itself.
std::string hostPath(const fs::path& path);

// Copies a program so that it runs from its new place.
void copyProgram(const fs::path& from, const fs::path& to);

// Returns the value of PATH that holds `folder` and, where the system needs
// them for its own programs (rundll32 on Windows), the system's folders.
std::string searchPath(const fs::path& folder, bool withSystemFolders);

// The system's errors for a program that is not there, for one whose folder
// is not there either, and for a file that is no program.
enum class StartError { kNotFound, kFolderNotFound, kNotAProgram };

// Returns the system's text for a start error, as the launcher logs it:
// strerror's text, or FormatMessage's without its final period and line break.
std::string systemReason(StartError error);

// One run of a program.
struct ProgramRun {
  fs::path program;
  std::vector<std::string> arguments;  // without the program, UTF-8
  fs::path workingDirectory;
  // Variables set for the run. On POSIX they are the whole environment, so
  // nothing of the test's own leaks in; on Windows they are set on top of the
  // test's environment, which Windows programs (and wine) need.
  std::map<std::string, std::string> environment;
  // POSIX only: runs in the child, after the change of directory.
  std::function<void()> beforeStart;
};

// Starts a program and waits for it, then (bounded) for every process that it
// started in turn, so that whatever they do is done on return: on POSIX the
// program leads a process group of its own and the test process adopts its
// orphans (a child subreaper); on Windows the program runs in a job object.
// Returns the program's exit status, or -1 (with a test failure) when it could
// not be started or did not end normally.
int runAndWait(const ProgramRun& run);

}  // namespace varlo::testing
