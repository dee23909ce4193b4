#include "log.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace varlo {
namespace {

TEST(FormatLogLineTest, PadsEveryFieldAndEndsWithLineFeed) {
  const struct {
    LocalTime time;
    std::string message;
    std::string line;
  } cases[] = {
      {{2024, 1, 2, 3, 4, 5}, "msg", "2024/01/02 03:04:05 msg\n"},
      {{2024, 12, 31, 23, 59, 59}, "end of year", "2024/12/31 23:59:59 end of year\n"},
      {{999, 10, 10, 0, 0, 0}, "m", "0999/10/10 00:00:00 m\n"},
      {{2024, 6, 1, 12, 0, 60}, "leap", "2024/06/01 12:00:60 leap\n"},
      {{2024, 6, 1, 12, 0, 0}, "ends with a space ", "2024/06/01 12:00:00 ends with a space \n"},
      {{2024, 6, 1, 12, 0, 0}, "", "2024/06/01 12:00:00 \n"},
      // A message keeps to one line, whatever it holds.
      {{2024, 6, 1, 12, 0, 0},
       "forged\n2024/06/01 12:00:00 line\r\n",
       "2024/06/01 12:00:00 forged\\n2024/06/01 12:00:00 line\\r\\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLogLine(c.time, c.message), c.line);
}

TEST(EscapeControlCharactersTest, WritesEachControlCharacterVisiblyAndNothingElse) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"a\rb", R"(a\rb)"},
      {"a\nb", R"(a\nb)"},
      {"a\tb", R"(a\tb)"},
      {"\r\n", R"(\r\n)"},
      {"a\0b"s, R"(a\x00b)"},
      {"\x01\x0b\x0c\x1b\x1f", R"(\x01\x0b\x0c\x1b\x1f)"},
      {"\x7f", R"(\x7f)"},
      // The neighbours of the control ranges, a backslash, non-ASCII text
      // (U+0085, a control character of Unicode's C1 range, included) and
      // ill-formed UTF-8 stay as they are.
      {" ~\\x41\\n", R"( ~\x41\n)"},
      {"\xC3\xA9 \xC2\x85 \xE4\xB8\xAD \xFF\x80", "\xC3\xA9 \xC2\x85 \xE4\xB8\xAD \xFF\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControlCharacters(c.text), c.escaped) << c.escaped;
}

TEST(StartingMessageTest, QuotesEachArgumentWithoutEscapes) {
  EXPECT_EQ(startingMessage("/opt/tool", {"a"}), R"(Starting /opt/tool with arguments: "a")");
  EXPECT_EQ(startingMessage("/opt/tool", {"a", "b c"}),
            R"(Starting /opt/tool with arguments: "a" "b c")");
  EXPECT_EQ(startingMessage("C:\\T\\t.exe", {"", R"(say "hi")", "\\"}),
            R"(Starting C:\T\t.exe with arguments: "" "say "hi"" "\")");
}

// The line that reports a failed start, as it reaches the log: the program as
// named and the reason, each with its control characters escaped (a reason
// from FormatMessage may hold a line break of its own).
TEST(StartFailureMessageTest, NamesTheProgramAndTheReasonOnOneLine) {
  using namespace std::string_literals;
  const struct {
    std::string program;
    std::string reason;
    std::string line;
  } cases[] = {
      {"/opt/tool/run", "No such file or directory",
       "2024/06/01 12:00:00 Cannot start /opt/tool/run: No such file or directory\n"},
      {R"(C:\Suite\sample.exe)", "%1 is not a valid Win32 application",
       R"(2024/06/01 12:00:00 Cannot start C:\Suite\sample.exe: %1 is not a valid Win32 application)"
       "\n"},
      {"veld-launcher-service", "The system cannot find the file specified",
       "2024/06/01 12:00:00 Cannot start veld-launcher-service: The system cannot find the file "
       "specified\n"},
      {"tools\\run\nx\0.exe"s, "first line\r\nsecond line",
       R"(2024/06/01 12:00:00 Cannot start tools\run\nx\x00.exe: first line\r\nsecond line)"
       "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLogLine({2024, 6, 1, 12, 0, 0}, startFailureMessage(c.program, c.reason)),
              c.line);
  }
}

TEST(AddLogsTest, AppendsOneLinePerMessageToTheLogInTheWorkingDirectory) {
  testing::FakePlatform platform;
  platform.now = {2023, 11, 5, 8, 9, 10};
  addLogs(platform, "first");
  addLogs(platform, "second");
  // Every part of a message is escaped: the entry point and the arguments.
  addLogs(platform, startingMessage("C:\\Tools\x01\n.exe", {"a\nb", "\t", "\x7f"}));
  EXPECT_EQ(
      platform.appended,
      (std::map<std::string, std::string>{
          {"varlo.log",
           "2023/11/05 08:09:10 first\n2023/11/05 08:09:10 second\n"
           R"(2023/11/05 08:09:10 Starting C:\Tools\x01\n.exe with arguments: "a\nb" "\t" "\x7f")"
           "\n"}}));
}

}  // namespace
}  // namespace varlo
