// The launcher's log: `varlo.log` in the working directory, one line per message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace varlo {

// The log file's name, relative to the working directory.
inline constexpr std::string_view kLogFileName = "varlo.log";

// Writes every control character of `text` (U+0000 to U+001F and U+007F) in
// a visible form: \r, \n and \t for those three, \x and two lower-case hex
// digits for the rest. Every other byte stays as it is (a backslash too), so
// a line break in a path or an argument can neither end a log line nor forge
// another.
std::string escapeControlCharacters(std::string_view text);

// Forms one log line: "YYYY/MM/DD HH:MM:SS message" and a line feed, the
// message's control characters escaped, so the line is always one line.
std::string formatLogLine(const LocalTime& time, std::string_view message);

// Forms the message that announces a tool start with arguments: each argument
// in double quotes (inner quotes as they are), one space apart.
std::string startingMessage(std::string_view entryPoint, const std::vector<std::string>& arguments);

// Forms the message that reports a child that could not be started:
// "Cannot start <program>: <reason>", with the program as the launcher named
// it (the entry point as written, or a bare name) and the reason that the
// platform gave.
std::string startFailureMessage(std::string_view program, std::string_view reason);

// Appends one line with the local time and `message` to the log. A log that
// cannot be opened or written loses the line, silently.
void addLogs(Platform& platform, std::string_view message);

}  // namespace varlo
