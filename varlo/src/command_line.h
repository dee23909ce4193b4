// Windows command lines from a program and its argument list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace varlo {

// Quotes one argument so that the Microsoft C runtime's argument parsing (and
// CommandLineToArgvW) gives it back unchanged:
// - An argument that is empty or holds a space or a tab is enclosed in double
//   quotes; any other argument is written as it is, apart from the next rules.
// - An embedded double quote is escaped with a backslash.
// - Backslashes are literal except right before a double quote, so a run of
//   backslashes that stands before an embedded double quote, or before the
//   closing quote, is doubled.
// - Every other character, including non-ASCII text, passes unchanged.
std::string quoteArgument(std::string_view argument);

// Forms a child's command line: the program, then each argument quoted by
// `quoteArgument`, separated by single spaces. The program is parsed by other
// rules (quotes group, backslashes are always literal), so it is enclosed in
// double quotes when it is empty or holds a space or a tab, and is otherwise
// written as it is; a program name with a double quote, or a NUL byte
// anywhere, cannot be expressed and is an error. The error is the reason
// alone: the caller, which knows what it was starting, names it.
Result<std::string> quoteCommandLine(std::string_view program,
                                     const std::vector<std::string>& arguments);

}  // namespace varlo
