/*
 * Checks the quoting in two ways. Fixed tables compare exact output for single arguments and whole
 * lines, including the inputs that must be refused. Round trips then quote a program with its
 * arguments, parse the line again and expect the same list back, first for chosen hard cases and
 * then for generated ones.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <random>

#include "command_line_parser.h"

namespace varlo {
namespace {

using testing::parseCommandLine;

TEST(QuoteArgumentTest, FollowsTheWindowsConvention) {
  // Trailing backslashes double only when a closing quote follows: `a\\` stays as it is, but `a
  // b\\` ends in four. A line feed alone does not cause quoting.
  const struct {
    std::string argument;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(")", R"(\")"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\)", R"(a\)"},
      {R"(a\\)", R"(a\\)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(a "b" c)", R"("a \"b\" c")"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {"checkUpdate abc", R"("checkUpdate abc")"},
      {"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD", "\"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\""},
      {"line\nbreak", "line\nbreak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteArgument(c.argument), c.quoted) << "argument: " << c.argument;
  }
}

TEST(QuoteCommandLineTest, QuotesTheProgramByItsOwnRules) {
  EXPECT_EQ(quoteCommandLine("tool.exe", {}).value(), "tool.exe");
  EXPECT_EQ(quoteCommandLine(R"(C:\Program Files\Tool\tool.exe)", {"a", "b c"}).value(),
            R"("C:\Program Files\Tool\tool.exe" a "b c")");
  // The program's backslashes are literal even before its closing quote.
  EXPECT_EQ(quoteCommandLine(R"(C:\My Tools\)", {}).value(), R"("C:\My Tools\")");
  EXPECT_EQ(quoteCommandLine("", {""}).value(), R"("" "")");
  EXPECT_EQ(
      quoteCommandLine("veld-launcher-service",
                       {"-featureid", "abc", "-notification", "-kitbay.service", "checkUpdate abc"})
          .value(),
      R"(veld-launcher-service -featureid abc -notification -kitbay.service "checkUpdate abc")");
  EXPECT_FALSE(quoteCommandLine(R"(a"b.exe)", {}).ok());
  // The explicit length keeps the NUL and what follows it; built from the literal alone, the
  // string would end at `a`.
  EXPECT_FALSE(quoteCommandLine(std::string("a\0b.exe", 7), {}).ok());
  EXPECT_FALSE(quoteCommandLine("tool.exe", {"x", std::string("a\0b", 3)}).ok());
}

// A failed ASSERT returns from this helper only, so the calling test runs on unless it checks for
// failure itself.
void expectRoundTrip(const std::string& program, const std::vector<std::string>& arguments) {
  const Result<std::string> line = quoteCommandLine(program, arguments);
  ASSERT_TRUE(line.ok()) << line.error();
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(parseCommandLine(line.value()), expected) << "command line: " << line.value();
}

TEST(QuoteCommandLineTest, RoundTripsThroughTheDocumentedParser) {
  expectRoundTrip("tool", {});
  expectRoundTrip(R"(C:\a b\tool.exe)", {"", "", "x"});
  // The second argument has no space, so it gets no enclosing quotes, yet its runs of one and two
  // backslashes before a quote grow to three and five.
  expectRoundTrip("tool", {R"(\\server\share\)", R"(\"\\")", R"("")", " \t ", "\\"});
  expectRoundTrip("tool",
                  {R"(a\\\"b c)", R"(say "hi")", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"});
}

TEST(QuoteCommandLineTest, RoundTripsGeneratedLists) {
  // The pieces that matter to the quoting rules, and plain and non-ASCII text.
  const std::string pieces[] = {" ", "\t",  "\"",       "\\",          "\\\\",
                                "a", "xyz", "\xC3\xA9", "\xE4\xB8\xAD"};
  // The fixed seed repeats the same lists on every run of a build, so a failure can be reproduced.
  std::mt19937 random(20240307);
  std::uniform_int_distribution<int> listLength(0, 6);
  // Counts pieces, not bytes; zero yields an empty argument.
  std::uniform_int_distribution<int> argumentLength(0, 8);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> arguments(listLength(random));
    for (std::string& argument : arguments) {
      for (int n = argumentLength(random); n > 0; --n) argument += pieces[piece(random)];
    }
    // Alternates a bare program with one whose space forces quotes.
    expectRoundTrip(round % 2 ? "tool" : "C:\\Program Files\\tool.exe", arguments);
    // Stops at the first failing list instead of reporting up to 5000.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace varlo
