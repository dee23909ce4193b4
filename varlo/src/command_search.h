// The Windows command search: which file runs for a program name, through
// PATH and PATHEXT. Portable, so that its rules are tested on every system;
// the Windows platform layer supplies the file system test.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace varlo {

// The extensions tried when PATHEXT is unset or empty, as cmd.exe does.
inline constexpr std::string_view kDefaultExecutableExtensions = ".COM;.EXE;.BAT;.CMD";

// Tells whether a path names an existing file (not a folder).
using FileTest = std::function<bool(const std::string& path)>;

// Finds the file to start for `name`, by Windows rules (UTF-8 throughout):
// - A name with a folder part (a `\`, a `/` or a drive such as `D:`) is not
//   searched for. With an extension it comes back as it is; without one it is
//   completed with the first extension of `extensions` that gives a file.
// - A bare name is looked up in the folders of `searchPath` (a PATH value:
//   `;`-separated, an entry may stand in double quotes) in order, trying the
//   name itself when it has an extension, else the name with each extension
//   of `extensions` (a PATHEXT value; empty means the default list).
// - Only absolute folders (`C:\…`, `\\host\share\…`) are searched. Empty and
//   relative entries, which would mean the working directory or the current
//   drive, are skipped, and the working directory is never searched on its
//   own either: a launcher started in a folder of downloaded files never runs
//   one of them by accident.
// An extension is a `.` in the last element of the name.
Result<std::string> findWindowsProgram(std::string_view name, std::string_view searchPath,
                                       std::string_view extensions, const FileTest& isFile);

// Tells whether Windows would run `path` through cmd.exe (a .bat or .cmd
// file), whose command-line rules differ from the quoting convention.
bool isBatchFile(std::string_view path);

}  // namespace varlo
