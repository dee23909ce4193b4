#include "batch_command_line.h"

#include <algorithm>

namespace varlo {
namespace {

// Tells whether a text holds a character that cmd.exe cannot be given.
bool holdsLineEnd(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Appends `text` in double quotes by the rules of `batchCommandLine`.
void appendQuoted(std::string& line, std::string_view text) {
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      line += c;
      continue;
    }
    if (c == '"') {
      line.append(backslashes, '\\');
      line += "\"\"";
    } else if (c == '%') {
      // Out of the quotes and back in, so that the % stands between two quotes.
      line.append(backslashes, '\\');
      line += "\"%\"";
    } else {
      line += c;
    }
    backslashes = 0;
  }
  line.append(backslashes, '\\');
  line += '"';
}

}  // namespace

Result<std::string> batchCommandLine(std::string_view script,
                                     const std::vector<std::string>& arguments) {
  if (script.empty() || script.find('"') != std::string_view::npos || script.back() == '\\' ||
      holdsLineEnd(script)) {
    return Error{"the path cannot name a batch file"};
  }
  if (std::any_of(arguments.begin(), arguments.end(),
                  [](const std::string& argument) { return holdsLineEnd(argument); })) {
    return Error{"cmd.exe cannot be given an argument with a line break or NUL byte"};
  }
  std::string line = "cmd.exe /D /V:OFF /E:ON /C \"";
  appendQuoted(line, script);
  for (const std::string& argument : arguments) {
    line += ' ';
    appendQuoted(line, argument);
  }
  line += '"';
  return line;
}

}  // namespace varlo
