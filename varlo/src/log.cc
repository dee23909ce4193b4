/*
 * Turns a message into one stamped, escaped line and appends it to the log. The two message
 * builders leave their text raw; formatLogLine escapes the finished message as a whole, so callers
 * of addLogs can pass paths, arguments and error texts as they come.
 */
#include "log.h"

#include <cstdio>

namespace varlo {

std::string escapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character in the comparison below; as unsigned it is 195 and is kept.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    }
  }
  return escaped;
}

std::string formatLogLine(const LocalTime& time, std::string_view message) {
  char stamp[64];
  const int length = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", time.year,
                                   time.month, time.day, time.hour, time.minute, time.second);
  std::string line(stamp, static_cast<std::size_t>(length));
  line.append(escapeControlCharacters(message));
  line += '\n';
  return line;
}

std::string startingMessage(std::string_view entryPoint,
                            const std::vector<std::string>& arguments) {
  std::string message = "Starting ";
  message.append(entryPoint);
  message.append(" with arguments: \"");
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Closes one argument's quotes and opens the next. An empty list would still give one empty
    // pair of quotes, as if for an empty argument, so runLauncher asks for this message only when
    // there are arguments.
    if (i > 0) message.append("\" \"");
    message.append(arguments[i]);
  }
  message += '"';
  return message;
}

std::string startFailureMessage(std::string_view program, std::string_view reason) {
  std::string message = "Cannot start ";
  message.append(program);
  message.append(": ");
  message.append(reason);
  return message;
}

void addLogs(Platform& platform, std::string_view message) {
  // The status is dropped on purpose: a lost log line is reported nowhere.
  (void)platform.appendToFile(std::string(kLogFileName),
                              formatLogLine(platform.localTime(), message));
}

}  // namespace varlo
