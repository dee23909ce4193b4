#include "batch_command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>

#include "command_line_parser.h"

namespace varlo {
namespace {

using namespace std::string_literals;

constexpr std::string_view kScript = R"(C:\Tools\run.bat)";
constexpr std::string_view kPrefix = R"(cmd.exe /D /V:OFF /E:ON /C ""C:\Tools\run.bat")";

TEST(BatchCommandLineTest, QuotesEveryArgumentForCmd) {
  const struct {
    std::vector<std::string> arguments;
    std::string tail;  // what follows the script on the line
  } cases[] = {
      {{}, R"(")"},
      {{""}, R"( """)"},
      {{"plain"}, R"( "plain"")"},
      {{"a b", "c"}, R"( "a b" "c"")"},
      {{"&", "|", ">", "<", "^", "(x)", "@"}, R"--( "&" "|" ">" "<" "^" "(x)" "@"")--"},
      {{"!PATH!"}, R"( "!PATH!"")"},
      {{"%PATH%"}, R"( ""%"PATH"%""")"},
      {{"100%"}, R"( "100"%""")"},
      {{R"(a\%b\)"}, R"( "a\\"%"b\\"")"},
      {{R"(say "hi" & exit)"}, R"( "say ""hi"" & exit"")"},
      {{R"(")"}, R"( """"")"},
      {{R"(a\"b)"}, R"( "a\\""b"")"},
      {{R"(a\b)"}, R"( "a\b"")"},
      {{R"(C:\dir\)"}, R"( "C:\dir\\"")"},
      {{R"(C:\dir\\)"}, R"( "C:\dir\\\\"")"},
      {{"\xC3\xA9t\xC3\xA9"}, " \"\xC3\xA9t\xC3\xA9\"\""},
  };
  for (const auto& c : cases) {
    const Result<std::string> line = batchCommandLine(kScript, c.arguments);
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line.value(), std::string(kPrefix) + c.tail);
  }
}

TEST(BatchCommandLineTest, EscapesPercentSignsInTheScriptPath) {
  EXPECT_EQ(batchCommandLine(R"(C:\100% & more\run.cmd)", {}).value(),
            R"(cmd.exe /D /V:OFF /E:ON /C ""C:\100"%" & more\run.cmd"")");
}

TEST(BatchCommandLineTest, RefusesWhatCmdCannotBeGiven) {
  for (const std::string& argument : {"a\nb"s, "a\rb"s, "a\0b"s, "\n"s}) {
    const Result<std::string> line = batchCommandLine(kScript, {"fine", argument});
    ASSERT_FALSE(line.ok()) << line.value();
    EXPECT_EQ(line.error(), "cmd.exe cannot be given an argument with a line break or NUL byte");
  }
  for (const std::string& script : {R"(C:\a"b.bat)"s, R"(C:\dir\)"s, "C:\\a\nb.bat"s, ""s}) {
    EXPECT_FALSE(batchCommandLine(script, {}).ok()) << script;
  }
}

// A reading of a command line by cmd.exe's documented rules, written apart
// from the code it judges. Returns the batch file's parameters as cmd.exe
// hands them over (%1, %2, ...; quotes kept), or nothing when cmd.exe would
// see an operator or expand a variable.
std::optional<std::vector<std::string>> readAsCmd(std::string_view line) {
  constexpr std::string_view kStart = "cmd.exe /D /V:OFF /E:ON /C ";
  if (!line.starts_with(kStart)) return std::nullopt;
  std::string command(line.substr(kStart.size()));
  // /C: with more than two quotes, the first and the last quote go.
  if (command.empty() || command.front() != '"') return std::nullopt;
  command.erase(0, 1);
  const std::size_t last = command.rfind('"');
  if (last == std::string::npos) return std::nullopt;
  command.erase(last, 1);

  // Variables first (command-line mode): %name% (also %name:~1,2% and
  // %name:a=b%) is replaced when name is set; an unset name leaves the % as
  // it is and the scan goes on after it. PATH and the dynamic CD are set.
  std::string expanded;
  for (std::size_t i = 0; i < command.size();) {
    const std::size_t end = command[i] == '%' ? command.find('%', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      expanded += command[i++];
      continue;
    }
    std::string name = command.substr(i + 1, end - i - 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string variable = name.substr(0, name.find(':'));
    if (variable == "PATH" || variable == "CD") {
      return std::nullopt;  // a variable reached cmd.exe
    } else {
      expanded += command[i++];
    }
  }

  // Then operators: every one must stand between quotes.
  bool quoted = false;
  for (const char c : expanded) {
    if (c == '"') quoted = !quoted;
    if (!quoted && std::string_view("&|<>()^\r\n").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
  }

  // The parameters: split at delimiters outside quotes; the first is the script.
  std::vector<std::string> parameters;
  std::string current;
  bool inParameter = false;
  quoted = false;
  for (const char c : expanded) {
    if (c == '"') quoted = !quoted;
    if (!quoted && std::string_view(" \t,;=").find(c) != std::string_view::npos) {
      if (inParameter) parameters.push_back(current);
      current.clear();
      inParameter = false;
    } else {
      current += c;
      inParameter = true;
    }
  }
  if (inParameter) parameters.push_back(current);
  if (parameters.empty()) return std::nullopt;
  parameters.erase(parameters.begin());
  return parameters;
}

// Generated lists of cmd.exe's special characters: each parameter that the
// batch file receives, handed to a program, gives back one argument of the
// list; nothing reaches cmd.exe as an operator or a variable.
TEST(BatchCommandLineTest, ParametersGiveBackEveryGeneratedListThroughCmdsRules) {
  const std::string pieces[] = {
      " ",    "\t",        "\"", "\\",       "\\\\",   "a",          "&",  "|",    "<", ">",
      "^",    "(",         ")",  "@",        "%",      "!",          ",",  ";",    "=", "%PATH%",
      "%cd%", "%CD:~0,1%", "%%", "\xC3\xA9", "!PATH!", "%PATH:a=b%", "^&", "\"&\""};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> listLength(0, 5);
  std::uniform_int_distribution<int> argumentLength(0, 6);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> arguments(listLength(random));
    for (std::string& argument : arguments) {
      for (int n = argumentLength(random); n > 0; --n) argument += pieces[piece(random)];
    }
    const Result<std::string> line = batchCommandLine(kScript, arguments);
    ASSERT_TRUE(line.ok()) << line.error();
    const auto parameters = readAsCmd(line.value());
    ASSERT_TRUE(parameters.has_value()) << "cmd.exe would act on: " << line.value();
    ASSERT_EQ(parameters->size(), arguments.size()) << line.value();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      EXPECT_EQ(testing::parseCommandLine("program " + (*parameters)[i]),
                (std::vector<std::string>{"program", arguments[i]}))
          << "parameter " << i << " of " << line.value();
    }
  }
}

}  // namespace
}  // namespace varlo
