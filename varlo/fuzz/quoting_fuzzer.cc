// Quotes arbitrary argument lists into Windows command lines and splits them
// again with the documented parser of the tests: the list must come back
// unchanged. The input is the program and its arguments separated by NUL
// bytes, which no Windows argument can hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "command_line_parser.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "quoting fuzzer: %s; command line: [%.*s]\n", what,
               static_cast<int>(line.size()), line.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\0', start);
    list.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string program = list.front();
  const std::vector<std::string> arguments(list.begin() + 1, list.end());

  const varlo::Result<std::string> line = varlo::quoteCommandLine(program, arguments);
  if (program.find('"') != std::string::npos) {
    // A double quote cannot be expressed in a program name.
    if (line.ok()) fail("a program name with a double quote was accepted", line.value());
    return 0;
  }
  if (!line.ok()) fail("a quotable list was refused", line.error());
  if (varlo::testing::parseCommandLine(line.value()) != list) {
    fail("the parsed list differs from the quoted one", line.value());
  }
  return 0;
}
