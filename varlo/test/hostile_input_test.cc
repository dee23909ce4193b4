// Runs the built launcher against hostile tool-details.json files and hostile
// arguments, and many launchers at once against one log: it must end with the
// right status and log lines, never crash, and start nothing but what the
// details name.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "launcher_fixture.h"

namespace {

using namespace varlo::testing;
using namespace std::string_literals;

// Quotes `text` as a JSON string, keeping its bytes (and any invalid UTF-8) as they are.
std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The four keys with valid values, as the members of an object without its braces.
std::string validMembers(const std::string& path, const std::string& featureId = "abc") {
  return R"("title":"Sample Tool","featureId":)" + jsonString(featureId) +
         R"(,"version":"2.0.3","path":)" + jsonString(path);
}

// What the recorder can write down of `arguments`: its JSON turns invalid
// UTF-8 into U+FFFD, so the expected list goes through the same conversion.
json asRecorded(const std::vector<std::string>& arguments) {
  return json::parse(json(arguments).dump(-1, ' ', false, json::error_handler_t::replace));
}

const std::vector<std::string> kServiceArguments = {
    "veld-launcher-service", "-featureid",      "abc",
    "-notification",         "-kitbay.service", "checkUpdate abc"};

constexpr std::size_t k50MiB = 50u << 20;
constexpr int kDeep = 100000;

class HostileInputTest : public LauncherTest {
 public:
  std::string tool() const { return (tools / "tool").string(); }
  // A program that no row's details name as the entry point: it must never run.
  std::string decoy() const { return (tools / "decoy").string(); }

  void SetUp() override {
    LauncherTest::SetUp();
    copyExecutable(VARLO_RECORDER, tools / "decoy");
  }
};

TEST_F(HostileInputTest, DetailsFiles) {
  const struct {
    const char* what;
    std::function<std::string(const HostileInputTest&)> bytes;
    int status;
    std::vector<std::string> log;
    std::set<std::string> children;
    std::vector<std::string> serviceArguments = kServiceArguments;
  } rows[] = {
      {"empty", [](auto&) { return ""s; }, 1, {kReadError}, {}},
      {"50 MiB under an ignored key",
       [](auto& t) {
         return R"({"padding":")" + std::string(k50MiB, 'x') + "\"," + validMembers(t.tool()) + "}";
       },
       0,
       {},
       {"tool", "veld-launcher-service"}},
      {"50 MiB that never close their string",
       [](auto& t) {
         return "{" + validMembers(t.tool()) + R"(,"x":")" + std::string(k50MiB, 'x');
       },
       1,
       {kReadError},
       {}},
      {"100,000 levels of arrays under an ignored key",
       [](auto& t) {
         return R"({"deep":)" + std::string(kDeep, '[') + std::string(kDeep, ']') + "," +
                validMembers(t.tool()) + "}";
       },
       0,
       {},
       {"tool", "veld-launcher-service"}},
      {"100,000 levels of objects holding decoy paths under an ignored key",
       [](auto& t) {
         std::string deep;
         for (int i = 0; i < kDeep; ++i) deep += R"({"path":)" + jsonString(t.decoy()) + R"(,"x":)";
         deep += "null";
         deep += std::string(kDeep, '}');
         return "{" + validMembers(t.tool()) + R"(,"deep":)" + deep + "}";
       },
       0,
       {},
       {"tool", "veld-launcher-service"}},
      {"100,000 levels left open",
       [](auto& t) {
         return "{" + validMembers(t.tool()) + R"(,"deep":)" + std::string(kDeep, '[');
       },
       1,
       {kReadError},
       {}},
      {"a raw NUL byte inside a value",
       [](auto& t) { return "{" + validMembers(t.tool()) + R"(,"title":"a)" + "\0b\"}"s; },
       1,
       {kReadError},
       {}},
      {"NUL bytes after the object",
       [](auto& t) { return "{" + validMembers(t.tool()) + "}" + std::string(16, '\0'); },
       1,
       {kReadError},
       {}},
      {"an escaped NUL that would cut the path down to the tool",
       [](auto& t) {
         return "{" + validMembers("") + R"(,"path":")" + t.tool() + R"(\u0000/../decoy"})";
       },
       0,
       {},
       {"veld-launcher-service"}},
      {"an escaped NUL before .html",
       [](auto& t) {
         return "{" + validMembers("") + R"(,"path":")" + t.tool() + R"(\u0000.html"})";
       },
       0,
       {},
       {"veld-launcher-service"}},
      {"an escaped NUL in the feature identifier",
       [](auto& t) {
         return "{" + validMembers(t.tool()) + R"(,"featureId":"abc\u0000 -evil")" + "}";
       },
       0,
       {},
       {"tool"}},
      {"invalid UTF-8 in every value",
       [](auto& t) {
         return "{\"title\":\"\xFF\",\"version\":\"\xC3\",\"featureId\":\"\xED\xA0\x80\","
                "\"path\":" +
                jsonString(t.tool() + "\xFE") + "}";
       },
       0,
       {},
       {"veld-launcher-service"},
       {"veld-launcher-service", "-featureid", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
        "-notification", "-kitbay.service", "checkUpdate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"invalid UTF-8 in a key",
       [](auto& t) {
         return "{\"ti\xFFtle\":\"x\",\"featureId\":\"abc\",\"version\":\"2.0.3\",\"path\":" +
                jsonString(t.tool()) + "}";
       },
       1,
       {kDetailsMissing,
        "ToolName is not/incorrectly set in tool-details.json. Unable to run the Tool "},
       {}},
      {"invalid UTF-8 between the tokens",
       [](auto& t) { return "{" + validMembers(t.tool()) + "\xFF}"; },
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
         return R"({"TITLE":"t","FeatureId":"abc","vErSiOn":"v","Path":)" + jsonString(t.tool()) +
                "}";
       },
       0,
       {},
       {"tool", "veld-launcher-service"}},
      {"a decoy path in another case before the real one",
       [](auto& t) {
         return R"({"PATH":)" + jsonString(t.decoy()) + "," + validMembers(t.tool()) + "}";
       },
       0,
       {},
       {"tool", "veld-launcher-service"}},
      {"a decoy path as an array",
       [](auto& t) {
         return "{" + validMembers("") + R"(,"path":[)" + jsonString(t.decoy()) + "]}";
       },
       1,
       {kReadError},
       {}},
      {"the keys inside a top-level array",
       [](auto& t) { return "[{" + validMembers(t.tool()) + "}]"; },
       1,
       {kReadError},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    writeText(app / "tool-details.json", row.bytes(*this));
    const Outcome run = launch({}, work);
    EXPECT_EQ(run.status, row.status);
    if (row.log.empty()) {
      EXPECT_FALSE(fs::exists(work / "varlo.log"));
    } else {
      expectLog(work / "varlo.log", run, row.log);
    }
    const auto found = recordsAfterGrace(row.children.size());
    std::set<std::string> children;
    for (const auto& [name, record] : found) children.insert(name);
    EXPECT_EQ(children, row.children);
    if (found.count("tool")) {
      EXPECT_EQ(found.at("tool")["argv"], json::array({tool()}));
    }
    if (found.count("veld-launcher-service")) {
      EXPECT_EQ(found.at("veld-launcher-service")["argv"], json(row.serviceArguments));
    }
  }
}

TEST_F(HostileInputTest, Arguments) {
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("argument " + std::to_string(i));
  const struct {
    const char* what;
    std::vector<std::string> arguments;
  } rows[] = {
      {"a very long one", {std::string(100000, 'x') + " \" \\ " + std::string(20000, '\\')}},
      {"two thousand", many},
      {"quotes and backslashes",
       {R"(")", R"(\)", R"(\")", R"(a\\)", R"("")", R"(say "hi")", R"(C:\dir\)",
        R"(\\server\share\)", R"(\\\"\\)"}},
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
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    writeDetails(tool());
    const Outcome run = launch(row.arguments, work);
    EXPECT_EQ(run.status, 0);

    std::string joined;
    for (const std::string& argument : row.arguments) {
      joined += (joined.empty() ? "\"" : " \"") + argument + "\"";
    }
    // The whole log is the one line with the arguments as they are, even line breaks.
    const std::string message = "Starting " + tool() + " with arguments: " + joined;
    const std::string log = readText(work / "varlo.log");
    bool matched = false;
    for (std::time_t t = run.startedAt; t <= run.endedAt; ++t) {
      matched = matched || log == stamp(t) + message + "\n";
    }
    EXPECT_TRUE(matched) << "log begins: " << log.substr(0, 300);

    const auto found = recordsAfterGrace(2);
    std::set<std::string> children;
    for (const auto& [name, record] : found) children.insert(name);
    EXPECT_EQ(children, (std::set<std::string>{"tool", "veld-launcher-service"}));
    std::vector<std::string> argv{tool()};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    if (found.count("tool")) {
      EXPECT_EQ(found.at("tool")["argv"], asRecorded(argv));
    }
    if (found.count("veld-launcher-service")) {
      EXPECT_EQ(found.at("veld-launcher-service")["argv"], json(kServiceArguments));
    }
    for (const fs::path& dir : {work, tools, app, root}) EXPECT_FALSE(fs::exists(dir / "pwned"));
  }
}

// Two hundred launchers append to one log at once, each a line of a few
// kilobytes: every line arrives whole and none is lost.
TEST_F(HostileInputTest, TwoHundredLaunchersAtOnceLoseNoLine) {
  writeDetails((tools / "missing").string());
  fs::remove(bin / "veld-launcher-service");
  constexpr int kLaunchers = 200;
  const std::string padding(4000, 'p');
  std::vector<std::thread> threads;
  std::vector<Outcome> runs(kLaunchers);
  for (int i = 0; i < kLaunchers; ++i) {
    threads.emplace_back([&, i] {
      runs[i] = launch({"launcher " + std::to_string(i), padding}, work);
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string prefix = "Starting " + (tools / "missing").string() + " with arguments: ";
  std::set<std::string> expected;
  for (int i = 0; i < kLaunchers; ++i) {
    EXPECT_EQ(runs[i].status, 0);
    expected.insert(prefix + "\"launcher " + std::to_string(i) + "\" \"" + padding + "\"");
  }
  const std::string log = readText(work / "varlo.log");
  ASSERT_TRUE(log.ends_with('\n'));
  std::multiset<std::string> messages;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_GT(line.size(), 20u);
    messages.insert(line.substr(20));  // after "YYYY/MM/DD HH:MM:SS "
  }
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(kLaunchers));
  EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()), expected);
}

}  // namespace
