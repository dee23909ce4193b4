// Runs the built launcher against hostile tool-details.json files and hostile
// arguments (the fixture is launcher_fixture.h): it must end with the right
// status and log lines, never crash, and start nothing but what the details
// name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "hex.h"
#include "launcher_fixture.h"
#include "launcher_process.h"
#include "rule_name.h"
#include "text_files.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varlo::testing;
using namespace std::string_literals;

// Quotes `text` as a JSON string, keeping its bytes (and any invalid UTF-8) as they are.
std::string jsonString(const std::string& text) {
  // Only quotes and backslashes are escaped: a\b"c becomes "a\\b\"c". A raw control character
  // would pass through and make the JSON invalid, so `text` must hold none.
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The four keys with valid values, as the members of an object without its braces.
std::string validMembers(const std::string& path, const std::string& featureId = "abc") {
  // There is no comma at either end, so callers put further keys before or after these. The rows
  // use that to give a key twice, and expect the last one to count.
  return R"("title":"Sample Tool","featureId":)" + jsonString(featureId) +
         R"(,"version":"2.0.3","path":)" + jsonString(path);
}

// `text` as the log writes it: tabs and line breaks as \t, \r and \n.
std::string escapedControls(const std::string& text) {
  // Other control characters pass unchanged, so a new row that uses one needs a case here first.
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\n':
        escaped += "\\n";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The last element is one argument with a space in it, and both uses of "abc" are the feature
// identifier that validMembers gives by default. The rows below copy this list while they are
// initialized, so it must stay defined above them.
const std::vector<std::string> kServiceArguments = {
    "veld-launcher-service", "-featureid",      "abc",
    "-notification",         "-kitbay.service", "checkUpdate abc"};

// 50 * 1,048,576 = 52,428,800 bytes.
constexpr std::size_t k50MiB = 50u << 20;
// Far more levels than allowed.
constexpr int kDeep = 100000;
// Levels under the top-level object that make 10,000 in all, the most allowed.
constexpr int kDeepest = 9999;

// The launcher's tree with a decoy beside the tool: a program that no row's
// details name as the entry point, which must never run.
class HostileInputTest : public LauncherFixture {
 public:
  // Path of the decoy as text, valid once SetUp has run.
  std::string decoy;

  void SetUp() override {
    LauncherFixture::SetUp();
    copyProgram(VARLO_RECORDER, tools / "decoy");
    decoy = pathText(tools / "decoy");
  }
};

// A tool-details.json and what the launcher makes of it.
struct DetailsCase {
  const char* rule;
  // A function, because the paths are known only once the fixture is set up; it also means that
  // the 50 MiB texts exist only while their own row runs.
  std::function<std::string(const HostileInputTest&)> bytes;
  // 1 when the details cannot be used, and then no child starts; 0 otherwise, even if the tool or
  // the service fails to start.
  int status;
  std::vector<std::string> log;  // {tool}: the tool's path; {not found}: the system's text
  // Names of the programs that must leave a record; a program that fails to start is left out and
  // shows up in `log` instead.
  std::set<std::string> children;
  std::vector<std::string> serviceArguments = kServiceArguments;
};

const DetailsCase kDetailsCases[] = {
    {"empty", [](auto&) { return ""s; }, 1, {kReadError}, {}},
    {"50 MiB under an ignored key",
     [](auto& t) {
       // The padding comes first, so the decoder has to get past all of it before it reaches the
       // keys that count.
       return R"({"padding":")" + std::string(k50MiB, 'x') + "\"," + validMembers(t.tool) + "}";
     },
     0,
     {},
     {"tool", "veld-launcher-service"}},
    {"50 MiB that never close their string",
     [](auto& t) { return "{" + validMembers(t.tool) + R"(,"x":")" + std::string(k50MiB, 'x'); },
     1,
     {kReadError},
     {}},
    {"10,000 levels, the most allowed, of arrays under an ignored key",
     [](auto& t) {
       // 9,999 arrays inside the top-level object make 10,000 levels. One more would be over the
       // limit.
       return R"({"deep":)" + std::string(kDeepest, '[') + std::string(kDeepest, ']') + "," +
              validMembers(t.tool) + "}";
     },
     0,
     {},
     {"tool", "veld-launcher-service"}},
    {"100,000 levels of arrays under an ignored key",
     [](auto& t) {
       // Each array is closed and the text is valid JSON, so only the depth, 100,001 levels with
       // the object, can be the reason for the error.
       return R"({"deep":)" + std::string(kDeep, '[') + std::string(kDeep, ']') + "," +
              validMembers(t.tool) + "}";
     },
     1,
     {kReadError},
     {}},
    {"10,000 levels of objects holding decoy paths under an ignored key",
     [](auto& t) {
       // Each round opens one object and leaves its "x" waiting for a value, which is the next
       // object. The null fills the innermost one, then as many braces close them all.
       std::string deep;
       for (int i = 0; i < kDeepest; ++i) {
         deep += R"({"path":)" + jsonString(t.decoy) + R"(,"x":)";
       }
       deep += "null";
       deep += std::string(kDeepest, '}');
       // The nested object follows the real path, so a decoder that took "path" at any depth would
       // end up with the decoy.
       return "{" + validMembers(t.tool) + R"(,"deep":)" + deep + "}";
     },
     0,
     {},
     {"tool", "veld-launcher-service"}},
    {"100,000 levels left open",
     [](auto& t) { return "{" + validMembers(t.tool) + R"(,"deep":)" + std::string(kDeep, '['); },
     1,
     {kReadError},
     {}},
    {"a raw NUL byte inside a value",
     [](auto& t) { return "{" + validMembers(t.tool) + R"(,"title":"a)" + "\0b\"}"s; },
     1,
     {kReadError},
     {}},
    {"NUL bytes after the object",
     [](auto& t) { return "{" + validMembers(t.tool) + "}" + std::string(16, '\0'); },
     1,
     {kReadError},
     {}},
    {"an escaped NUL that would cut the path down to the tool",
     [](auto& t) {
       return "{" + validMembers("") + R"(,"path":")" + t.tool + R"(\u0000/../decoy"})";
     },
     0,
     {R"(Cannot start {tool}\x00/../decoy: a NUL byte cannot be passed)"},
     {"veld-launcher-service"}},
    {"an escaped NUL before .html",
     [](auto& t) { return "{" + validMembers("") + R"(,"path":")" + t.tool + R"(\u0000.html"})"; },
     0,
     {"Cannot start xdg-open: a NUL byte cannot be passed"},
     {"veld-launcher-service"}},
    {"an escaped NUL in the feature identifier",
     [](auto& t) { return "{" + validMembers(t.tool) + R"(,"featureId":"abc\u0000 -evil")" + "}"; },
     0,
     {"Cannot start veld-launcher-service: a NUL byte cannot be passed"},
     {"tool"}},
    {"invalid UTF-8 in every value",
     [](auto& t) {
       // Each invalid byte is expected to turn into one U+FFFD (EF BF BD): the three bytes of the
       // encoded surrogate ED A0 80 give three, and the FE after the tool's path gives one. The
       // path then names a file that does not exist, hence the failed start.
       return "{\"title\":\"\xFF\",\"version\":\"\xC3\",\"featureId\":\"\xED\xA0\x80\","
              "\"path\":" +
              jsonString(t.tool + "\xFE") + "}";
     },
     0,
     {"Cannot start {tool}\xEF\xBF\xBD: {not found}"},
     {"veld-launcher-service"},
     {"veld-launcher-service", "-featureid", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
      "-notification", "-kitbay.service", "checkUpdate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
    {"a lone surrogate escape in the feature identifier",
     [](auto& t) {
       // An escaped lone surrogate gives a single U+FFFD, unlike the three for the raw bytes in
       // the row on invalid values. The low half sits in another string, so the two cannot form a
       // pair.
       return R"({"title":"a","featureId":"\ud800","version":"v","path":)" + jsonString(t.tool) +
              R"(,"x":"\udc00"})";
     },
     0,
     {},
     {"tool", "veld-launcher-service"},
     {"veld-launcher-service", "-featureid", "\xEF\xBF\xBD", "-notification", "-kitbay.service",
      "checkUpdate \xEF\xBF\xBD"}},
    {"invalid UTF-8 in a key",
     [](auto& t) {
       // The text still decodes, but the damaged key no longer matches "title". The outcome is
       // therefore a missing field, not a read error.
       return "{\"ti\xFFtle\":\"x\",\"featureId\":\"abc\",\"version\":\"2.0.3\",\"path\":" +
              jsonString(t.tool) + "}";
     },
     1,
     {kDetailsMissing,
      "ToolName is not/incorrectly set in tool-details.json. Unable to run the Tool "},
     {}},
    {"invalid UTF-8 between the tokens",
     [](auto& t) { return "{" + validMembers(t.tool) + "\xFF}"; },
     1,
     {kReadError},
     {}},
    {"nothing but invalid UTF-8",
     [](auto&) { return std::string(4096, '\xFF') + "\xC0\x80\xF8\x88\x80\x80\x80"; },
     1,
     {kReadError},
     {}},
    {"keys of every case",
     [](auto& t) {
       return R"({"TITLE":"t","FeatureId":"abc","vErSiOn":"v","Path":)" + jsonString(t.tool) + "}";
     },
     0,
     {},
     {"tool", "veld-launcher-service"}},
    {"a decoy path in another case before the real one",
     [](auto& t) { return R"({"PATH":)" + jsonString(t.decoy) + "," + validMembers(t.tool) + "}"; },
     0,
     {},
     {"tool", "veld-launcher-service"}},
    {"a decoy path as an array",
     [](auto& t) { return "{" + validMembers("") + R"(,"path":[)" + jsonString(t.decoy) + "]}"; },
     1,
     {kReadError},
     {}},
    {"the keys inside a top-level array",
     [](auto& t) { return "[{" + validMembers(t.tool) + "}]"; },
     1,
     {kReadError},
     {}},
};

// gtest would otherwise print the row's raw bytes in failure messages.
void PrintTo(const DetailsCase& row, std::ostream* out) { *out << row.rule; }

class HostileDetailsTest : public HostileInputTest,
                           public ::testing::WithParamInterface<DetailsCase> {};

TEST_P(HostileDetailsTest, EndAsTheRowSays) {
  const DetailsCase& row = GetParam();
  writeText(app / "tool-details.json", row.bytes(*this));
  // Without arguments the launcher logs no "Starting" line, so rows in which both programs start
  // expect an empty log.
  const Outcome run = launch({}, work);
  EXPECT_EQ(run.status, row.status);
  // The placeholders can be filled in only now, since the tool's path differs from the static
  // table's point of view until the fixture exists.
  const std::vector<std::string> expected =
      fillIn(row.log, {{"{tool}", tool}, {"{not found}", systemReason(StartError::kNotFound)}});
  const LogLines log = readLog(work / "varlo.log");
  EXPECT_EQ(log.messages, expected);
  EXPECT_TRUE(log.whole);
  const auto found = waitForRecords(row.children.size());
  std::set<std::string> started;
  for (const auto& [name, record] : found) started.insert(name);
  EXPECT_EQ(started, row.children);
  // The check keeps at() from throwing when the tool has no record; whether it should have one was
  // settled by the comparison of names above.
  if (found.count("tool")) {
    EXPECT_EQ(found.at("tool")["argv"], json::array({tool}));
  }
  if (found.count("veld-launcher-service")) {
    EXPECT_EQ(found.at("veld-launcher-service")["argv"], json(row.serviceArguments));
  }
}

// The rule texts serve as test names, which gtest requires to be unique within a suite.
INSTANTIATE_TEST_SUITE_P(Rows, HostileDetailsTest, ::testing::ValuesIn(kDetailsCases),
                         ruleName<DetailsCase>);

std::vector<std::string> twoThousandArguments() {
  std::vector<std::string> many;
  // The numbers make each argument different, so a lost, doubled or swapped one shows in the
  // comparison.
  for (int i = 0; i < 2000; ++i) many.push_back("argument " + std::to_string(i));
  return many;
}

// An argument list for the tool.
struct ArgumentsCase {
  const char* rule;
  std::vector<std::string> arguments;
};

// The longest argument has 100,000 + 5 + 20,000 = 120,005 bytes, which stays below the 131,072
// that Linux usually allows for a single argument. Lengthening it much would make the start itself
// fail.
const ArgumentsCase kArgumentsCases[] = {
    {"a very long one", {std::string(100000, 'x') + " \" \\ " + std::string(20000, '\\')}},
    {"two thousand", twoThousandArguments()},
    {"quotes and backslashes",
     {R"(")", R"(\)", R"(\")", R"(a\\)", R"("")", R"(say "hi")", R"(C:\dir\)", R"(\\server\share\)",
      R"(\\\"\\)"}},
    {"shell syntax",
     {"$(touch pwned)", "`touch pwned`", "; touch pwned", "a | touch pwned", "*", "&&", "'",
      "%PATH%", "!x", ">pwned"}},
    {"empty and white space", {"", " ", "\t", "\n", "\r\n", "a b"}},
    {"non-ASCII",
     {"\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80",
      "\xE2\x80\xAE"
      "exe.txt"}},
    {"invalid UTF-8", {"\xFF\xFE", "a\xC3", "\xED\xA0\x80"}},
    {"the service's own options", {"-featureid", "evil", "-notification", "checkUpdate evil"}},
};

void PrintTo(const ArgumentsCase& row, std::ostream* out) { *out << row.rule; }

class HostileArgumentsTest : public HostileInputTest,
                             public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(HostileArgumentsTest, ReachTheToolUnchanged) {
  const ArgumentsCase& row = GetParam();
  writeDetails(tool);
  EXPECT_EQ(launch(row.arguments, work).status, 0);

  // One line with the arguments as they are, but for the control characters
  // (here tabs and line breaks), which are escaped.
  std::string joined;
  for (const std::string& argument : row.arguments) {
    // `joined` is empty only before the first argument, as even an empty one adds two quotes: the
    // list {"", "a b"} gives "" "a b". Quotes inside an argument stay unescaped, as in the log.
    joined += (joined.empty() ? "\"" : " \"") + escapedControls(argument) + "\"";
  }
  const std::string log = readText(work / "varlo.log");
  // A timestamp such as 2024/01/01 00:00:00 takes 19 characters, so index 19 is the space and the
  // message starts at 20. The assertion keeps both accesses in range.
  ASSERT_GT(log.size(), 20u);
  EXPECT_EQ(log[19], ' ');
  // Comparing through EXPECT_TRUE keeps a failure from printing the whole text, which can exceed
  // 100,000 characters. Matching up to the final line break also proves that nothing else was
  // logged.
  EXPECT_TRUE(log.substr(20) == "Starting " + tool + " with arguments: " + joined + "\n")
      << "log begins: " << log.substr(0, 300);

  const auto found = waitForRecords(2);
  std::set<std::string> started;
  for (const auto& [name, record] : found) started.insert(name);
  EXPECT_EQ(started, (std::set<std::string>{"tool", "veld-launcher-service"}));
  // Hex keeps invalid UTF-8 comparable, which a JSON string could not hold faithfully: the bytes
  // FF FE become "fffe".
  json argvHex = json::array({hex(tool)});
  for (const std::string& argument : row.arguments) argvHex.push_back(hex(argument));
  if (found.count("tool")) {
    EXPECT_EQ(found.at("tool")["argvHex"], argvHex);
  }
  if (found.count("veld-launcher-service")) {
    // The same list for every row: options such as "-featureid" "evil" go to the tool and must not
    // alter what the service gets.
    EXPECT_EQ(found.at("veld-launcher-service")["argv"], json(kServiceArguments));
  }
  // The shell syntax row would create this file if a shell ever interpreted an argument; a
  // relative name would land in the current folder of whichever process ran it.
  for (const fs::path& dir : {work, tools, app, root}) EXPECT_FALSE(fs::exists(dir / "pwned"));
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileArgumentsTest, ::testing::ValuesIn(kArgumentsCases),
                         ruleName<ArgumentsCase>);

}  // namespace
