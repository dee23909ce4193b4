// A Windows command-line splitter written from Microsoft's documented rules,
// the judge for the launcher's quoting in tests and fuzzing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varlo::testing {

// Splits a command line the way Microsoft documents for the C runtime
// ("Parsing C++ command-line arguments"):
// - argv[0] ends at the first space or tab outside double quotes; quotes
//   only group, and backslashes are literal.
// - Other arguments are delimited by spaces and tabs outside quotes.
// - 2n backslashes before a quote give n backslashes and the quote delimits;
//   2n+1 backslashes before a quote give n backslashes and a literal quote;
//   backslashes anywhere else are literal.
// - Inside quotes, a pair of quotes is one literal quote.
// - A line that ends inside quotes ends the last argument.
inline std::vector<std::string> parseCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  auto isBlank = [&](std::size_t at) { return line[at] == ' ' || line[at] == '\t'; };

  std::string program;
  bool quoted = false;
  for (; i < line.size() && (quoted || !isBlank(i)); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else {
      program += line[i];
    }
  }
  args.push_back(program);

  for (;;) {
    while (i < line.size() && isBlank(i)) ++i;
    if (i == line.size()) break;
    std::string arg;
    quoted = false;
    while (i < line.size() && (quoted || !isBlank(i))) {
      if (line[i] == '\\') {
        std::size_t count = 0;
        while (i < line.size() && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace varlo::testing
