// The directory part of a path, by Windows or by POSIX rules.
#pragma once

#include <string>
#include <string_view>

namespace varlo {

// Which system's path rules apply.
enum class PathStyle {
  kPosix,    // `/` separates; `/` is the only root
  kWindows,  // `\` and `/` separate; drive (`D:`, `D:\`), rooted (`\`) and UNC (`\\host\share\`)
             // roots
};

// Tells whether `c` separates the elements of a Windows path: `\` or `/`.
bool isWindowsSeparator(char c);

// Tells whether `c` separates the elements of a path by the rules of `style`.
bool isSeparator(PathStyle style, char c);

// Returns the directory part of `path`: everything before its last separator,
// lexically cleaned (repeated separators and `.` dropped, `..` resolved
// against the element before it and dropped at a root). A path at a root
// gives that root (`/`, `D:\`, `\\host\share\`), a bare file name gives `.`.
// Windows results use `\` throughout.
std::string directoryOf(PathStyle style, std::string_view path);

// Joins a file name to a directory with the style's separator.
std::string joinPath(PathStyle style, std::string_view directory, std::string_view name);

}  // namespace varlo
