/*
 * Builds one command-line string, returning an error for input that cannot be expressed before any
 * of it is written. Arguments go through a single scan that copies each character and tracks the
 * backslashes just copied, while the program is only wrapped in quotes, never escaped.
 */
#include "command_line.h"

#include "c_string.h"

namespace varlo {
namespace {

bool needsQuotes(std::string_view text) {
  return text.empty() || text.find_first_of(" \t") != std::string_view::npos;
}

}  // namespace

std::string quoteArgument(std::string_view argument) {
  const bool quoted = needsQuotes(argument);
  std::string out;
  out.reserve(argument.size() + 2);
  if (quoted) out += '"';
  // Length of the backslash run already copied to `out`, so escaping adds only the extra ones: in
  // `a\"b` one is copied, two more follow, then the quote, giving `a\\\"b`.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') {
        // The pending backslashes and the quote itself each need escaping.
        out.append(backslashes + 1, '\\');
      }
      backslashes = 0;
    }
    out += c;
  }
  if (quoted) {
    // Trailing backslashes would otherwise escape the closing quote.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

Result<std::string> quoteCommandLine(std::string_view program,
                                     const std::vector<std::string>& arguments) {
  if (program.find('"') != std::string_view::npos) {
    return Error{"the program name holds a double quote"};
  }
  if (holdsNul(program, arguments)) {
    return Error{"a NUL byte cannot be passed"};
  }
  std::string line;
  if (needsQuotes(program)) {
    line.append("\"").append(program).append("\"");
  } else {
    line.append(program);
  }
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quoteArgument(argument);
  }
  return line;
}

}  // namespace varlo
