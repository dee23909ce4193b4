#include "command_search.h"

#include <algorithm>
#include <vector>

#include "paths.h"

namespace varlo {
namespace {

// Tells whether a path starts with a drive letter and a colon.
bool hasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Tells whether a name is a path rather than a bare name.
bool hasFolderPart(std::string_view name) {
  return hasDrive(name) || std::any_of(name.begin(), name.end(), isWindowsSeparator);
}

// Tells whether a folder is absolute: a drive with a root, or a UNC path.
bool isAbsolute(std::string_view folder) {
  if (folder.size() >= 3 && hasDrive(folder) && isWindowsSeparator(folder[2])) return true;
  return folder.size() >= 3 && isWindowsSeparator(folder[0]) && isWindowsSeparator(folder[1]) &&
         !isWindowsSeparator(folder[2]);
}

// Tells whether the last element of a name holds a dot.
bool hasExtension(std::string_view name) {
  const std::size_t start = name.find_last_of("\\/:");
  const std::string_view last = start == std::string_view::npos ? name : name.substr(start + 1);
  return last.find('.') != std::string_view::npos;
}

// Splits a `;`-separated list; a double-quoted stretch may hold a `;`, and the
// quotes themselves are dropped.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

// The names to try for `name`: itself when it has an extension, else the name
// with each executable extension.
std::vector<std::string> candidates(std::string_view name, std::string_view extensions) {
  if (hasExtension(name)) return {std::string(name)};
  if (extensions.empty()) extensions = kDefaultExecutableExtensions;
  std::vector<std::string> names;
  for (const std::string& extension : splitList(extensions)) {
    if (!extension.empty()) names.push_back(std::string(name) + extension);
  }
  return names;
}

}  // namespace

Result<std::string> findWindowsProgram(std::string_view name, std::string_view searchPath,
                                       std::string_view extensions, const FileTest& isFile) {
  if (name.empty()) return Error{"Failed to find the program: its name is empty"};
  if (hasFolderPart(name)) {
    if (hasExtension(name)) return std::string(name);
    for (const std::string& candidate : candidates(name, extensions)) {
      if (isFile(candidate)) return candidate;
    }
    return Error{"Failed to find " + std::string(name) +
                 ": no file of that name with an executable extension"};
  }
  const std::vector<std::string> names = candidates(name, extensions);
  for (const std::string& folder : splitList(searchPath)) {
    if (!isAbsolute(folder)) continue;
    for (const std::string& candidate : names) {
      std::string path = joinPath(PathStyle::kWindows, folder, candidate);
      if (isFile(path)) return path;
    }
  }
  return Error{"Failed to find " + std::string(name) + ": no program of that name in PATH"};
}

bool isBatchFile(std::string_view path) {
  // Windows drops trailing dots and spaces from a file name: "run.bat. " is run.bat.
  while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.remove_suffix(1);
  if (path.size() < 4) return false;
  std::string extension(path.substr(path.size() - 4));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".bat" || extension == ".cmd";
}

}  // namespace varlo
