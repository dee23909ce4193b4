// The command line that runs a batch file through cmd.exe with a list of
// arguments, none of which cmd.exe may act on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace varlo {

// Forms the command line for cmd.exe that runs the batch file `script` (an
// absolute path) so that its %1, %2, ... are `arguments`, each enclosed in
// double quotes, and cmd.exe reads nothing in them as an operator, a
// redirection or a variable. It follows cmd.exe's documented rules:
// - The line is `cmd.exe /D /V:OFF /E:ON /C ""script" "arg1" ... "argN""`.
//   /D skips the AutoRun commands of the registry; /V:OFF keeps delayed
//   expansion off, so `!` is an ordinary character; /E:ON keeps the command
//   extensions on whatever the registry says. After /C, a line with more
//   than two double quotes loses its first and its last quote, and the rest
//   runs as one command: the script with its arguments.
// - Between double quotes, cmd.exe treats & | < > ( ) ^ @ and white space as
//   ordinary characters, and every double quote toggles that state. So each
//   argument is enclosed in quotes, always (an empty one gives ""), and an
//   embedded quote is written as two, which leave the state as it was. A
//   program that is handed the argument (through %1 or %*) reads the pair
//   inside quotes as one literal quote by the C runtime's rules; for that
//   reason backslashes right before an embedded quote, and before the
//   closing quote, are doubled, as in `quoteArgument`.
// - Variables are expanded before quotes are looked at: `%name%` is replaced
//   wherever a variable `name` is set. So every `%` is written as `"%"`: the
//   quotes around the argument are closed before it and opened again after
//   it (with the backslashes before it doubled, as before a closing quote).
//   Between any two `%` of an argument the text then begins and ends with a
//   double quote, and no variable's name does (cmd.exe's own and dynamic
//   variables have none; only a caller that sets the environment itself
//   could make one). A `%` outside quotes is no operator, and the C
//   runtime's rules join the pieces into one argument again: `%PATH%` reaches
//   a program as `%PATH%`. (The empty-substring form `%%cd:~,%` that some
//   libraries write depends on command extensions and was expanded by wine's
//   cmd.exe, so it is not used.)
// - A line break ends the command and a NUL byte the command line: an
//   argument or script that holds either cannot be passed, and is an error,
//   as is a script with a double quote (no file name holds one) or that
//   ends with a backslash. The error is the reason alone: the caller, which
//   knows what it was starting, names it.
// Text is UTF-8 throughout; the caller converts the line for the system.
Result<std::string> batchCommandLine(std::string_view script,
                                     const std::vector<std::string>& arguments);

}  // namespace varlo
