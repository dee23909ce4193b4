#include "paths.h"

#include <vector>

namespace varlo {
namespace {

// Splits off the root of a Windows path and returns its length in `path`;
// `root` receives its cleaned form.
std::size_t windowsRoot(std::string_view path, std::string& root) {
  if (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1])) {
    // UNC: \\host\share\ — the host and share are part of the root.
    std::size_t pos = 2;
    root = "\\\\";
    for (int part = 0; part < 2 && pos < path.size(); ++part) {
      std::size_t end = pos;
      while (end < path.size() && !isWindowsSeparator(path[end])) ++end;
      root.append(path.substr(pos, end - pos));
      root += '\\';
      pos = end;
      while (pos < path.size() && isWindowsSeparator(path[pos])) ++pos;
    }
    return pos;
  }
  std::size_t pos = 0;
  if (path.size() >= 2 && path[1] == ':') {
    root.assign(path.substr(0, 2));
    pos = 2;
  }
  if (pos < path.size() && isWindowsSeparator(path[pos])) {
    root += '\\';
    ++pos;
  }
  return pos;
}

}  // namespace

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

bool isSeparator(PathStyle style, char c) {
  return style == PathStyle::kWindows ? isWindowsSeparator(c) : c == '/';
}

std::string directoryOf(PathStyle style, std::string_view path) {
  std::size_t last = path.size();
  while (last > 0 && !isSeparator(style, path[last - 1])) --last;

  std::string root;
  std::size_t pos = 0;
  if (style == PathStyle::kWindows) {
    pos = windowsRoot(path, root);
  } else if (!path.empty() && path[0] == '/') {
    root = "/";
    pos = 1;
  }
  // A name right after the root (`D:tool.exe`, `/tool`): the directory is the root.
  if (last < pos) last = pos;
  // With no separator after the root, the whole remainder is the file name.
  const std::string_view directory = path.substr(pos, last - pos);

  // Only a root that ends in a separator is a fixed point for `..`; a bare drive
  // (`D:`) stands for that drive's working directory, whose parent is real.
  const bool rooted = !root.empty() && (root.back() == '\\' || root.back() == '/');
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= directory.size()) {
    std::size_t end = start;
    while (end < directory.size() && !isSeparator(style, directory[end])) ++end;
    const std::string_view element = directory.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      // `..` at a root stays at the root.
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }

  const char separator = style == PathStyle::kWindows ? '\\' : '/';
  std::string result = root;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) result += separator;
    result.append(elements[i]);
  }
  if (result.empty()) result = ".";
  return result;
}

std::string joinPath(PathStyle style, std::string_view directory, std::string_view name) {
  std::string result(directory);
  const bool needsSeparator =
      !result.empty() && !isSeparator(style, result.back()) &&
      !(style == PathStyle::kWindows && result.size() == 2 && result[1] == ':');
  if (needsSeparator) result += style == PathStyle::kWindows ? '\\' : '/';
  result.append(name);
  return result;
}

}  // namespace varlo
