// Runs the built launcher against hostile tool-details.json files and hostile
// arguments, and many launchers at once against one log: it must end with the
// right status and log lines, never crash, and start nothing but what the
// details name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "launcher_process.h"
#include "text_files.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varlo::testing;
using namespace std::string_literals;

constexpr const char* kReadError = "Error reading tool details from JSON file.";
constexpr const char* kDetailsMissing =
    "Details missing in tool-details.json. Kindly Update the required information and re-try.";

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

const std::vector<std::string> kServiceArguments = {
    "veld-launcher-service", "-featureid",      "abc",
    "-notification",         "-kitbay.service", "checkUpdate abc"};

constexpr std::size_t k50MiB = 50u << 20;
// Far more levels than allowed.
constexpr int kDeep = 100000;
// Levels under the top-level object that make 10,000 in all, the most allowed.
constexpr int kDeepest = 9999;

// A scratch tree per SetUp: the launcher copy beside its tool-details.json,
// PATH with recorder copies as veld-launcher-service and xdg-open, the tool
// and a decoy that no row names, and the working directory with the log.
class HostileInputTest : public ::testing::Test {
 public:
  fs::path root, app, bin, tools, work, records;

  std::string tool() const { return pathText(tools / "tool"); }
  // A program that no row's details name as the entry point: it must never run.
  std::string decoy() const { return pathText(tools / "decoy"); }

  void SetUp() override {
    static int count = 0;
    root = fs::temp_directory_path() /
           ("varlo-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    fs::remove_all(root);
    app = root / "app";
    bin = root / "bin";
    tools = root / "my tools";
    work = root / "work";
    records = root / "records";
    for (const fs::path& dir : {app, bin, tools, work, records}) fs::create_directories(dir);
    copyProgram(VARLO_LAUNCHER, app / "varlo");
    copyProgram(VARLO_RECORDER, bin / "veld-launcher-service");
    copyProgram(VARLO_RECORDER, bin / "xdg-open");
    copyProgram(VARLO_RECORDER, tools / "tool");
    copyProgram(VARLO_RECORDER, tools / "decoy");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void writeDetails(const std::string& path) {
    writeText(app / "tool-details.json", "{" + validMembers(path) + "}");
  }

  // Runs the launcher copy with `arguments` in `work`; returns its exit status.
  int launch(const std::vector<std::string>& arguments) {
    return runAndWait({app / "varlo",
                       arguments,
                       work,
                       {{"PATH", searchPath(bin, true)}, {"VARLO_RECORD_DIR", pathText(records)}},
                       {}});
  }

  // Waits (bounded) for `count` records of started children, then a little
  // longer for any child that was wrongly started; returns the records by the
  // name of the program that ran.
  std::map<std::string, json> children(std::size_t count) {
    std::map<std::string, json> found;
    const auto collect = [&] {
      found.clear();
      for (const auto& entry : fs::directory_iterator(records)) {
        if (entry.path().extension() != ".json") continue;
        json record = json::parse(readText(entry.path()));
        found[fs::path(record["executable"].get<std::string>()).filename().string()] = record;
      }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (collect(); found.size() < count && std::chrono::steady_clock::now() < deadline;
         collect()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    collect();
    return found;
  }

  // The messages of the log's lines, each after its "YYYY/MM/DD HH:MM:SS "
  // stamp; `whole` is false when a line lacks its stamp or its line feed.
  std::vector<std::string> logMessages(bool& whole) {
    const std::string content = readText(work / "varlo.log");
    std::vector<std::string> messages;
    whole = content.empty() || content.ends_with('\n');
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.size() < 20 || line[4] != '/' || line[13] != ':' || line[19] != ' ') whole = false;
      messages.push_back(line.size() < 20 ? line : line.substr(20));
    }
    return messages;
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
      {"10,000 levels, the most allowed, of arrays under an ignored key",
       [](auto& t) {
         return R"({"deep":)" + std::string(kDeepest, '[') + std::string(kDeepest, ']') + "," +
                validMembers(t.tool()) + "}";
       },
       0,
       {},
       {"tool", "veld-launcher-service"}},
      {"100,000 levels of arrays under an ignored key",
       [](auto& t) {
         return R"({"deep":)" + std::string(kDeep, '[') + std::string(kDeep, ']') + "," +
                validMembers(t.tool()) + "}";
       },
       1,
       {kReadError},
       {}},
      {"10,000 levels of objects holding decoy paths under an ignored key",
       [](auto& t) {
         std::string deep;
         for (int i = 0; i < kDeepest; ++i) {
           deep += R"({"path":)" + jsonString(t.decoy()) + R"(,"x":)";
         }
         deep += "null";
         deep += std::string(kDeepest, '}');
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
      {"a lone surrogate escape in the feature identifier",
       [](auto& t) {
         return R"({"title":"a","featureId":"\ud800","version":"v","path":)" +
                jsonString(t.tool()) + R"(,"x":"\udc00"})";
       },
       0,
       {},
       {"tool", "veld-launcher-service"},
       {"veld-launcher-service", "-featureid", "\xEF\xBF\xBD", "-notification", "-kitbay.service",
        "checkUpdate \xEF\xBF\xBD"}},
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
    EXPECT_EQ(launch({}), row.status);
    bool whole = false;
    EXPECT_EQ(logMessages(whole), row.log);
    EXPECT_TRUE(whole);
    const auto found = children(row.children.size());
    std::set<std::string> started;
    for (const auto& [name, record] : found) started.insert(name);
    EXPECT_EQ(started, row.children);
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
    EXPECT_EQ(launch(row.arguments), 0);

    // One line with the arguments as they are, even line breaks.
    std::string joined;
    for (const std::string& argument : row.arguments) {
      joined += (joined.empty() ? "\"" : " \"") + argument + "\"";
    }
    const std::string log = readText(work / "varlo.log");
    ASSERT_GT(log.size(), 20u);
    EXPECT_EQ(log[19], ' ');
    EXPECT_TRUE(log.substr(20) == "Starting " + tool() + " with arguments: " + joined + "\n")
        << "log begins: " << log.substr(0, 300);

    const auto found = children(2);
    std::set<std::string> started;
    for (const auto& [name, record] : found) started.insert(name);
    EXPECT_EQ(started, (std::set<std::string>{"tool", "veld-launcher-service"}));
    json argvHex = json::array({hex(tool())});
    for (const std::string& argument : row.arguments) argvHex.push_back(hex(argument));
    if (found.count("tool")) {
      EXPECT_EQ(found.at("tool")["argvHex"], argvHex);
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
  writeDetails(pathText(tools / "missing"));
  fs::remove(bin / "veld-launcher-service");
  constexpr int kLaunchers = 200;
  const std::string padding(4000, 'p');
  std::vector<std::thread> threads;
  std::vector<int> statuses(kLaunchers, -1);
  for (int i = 0; i < kLaunchers; ++i) {
    threads.emplace_back([&, i] {
      statuses[i] = launch({"launcher " + std::to_string(i), padding});
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string prefix = "Starting " + pathText(tools / "missing") + " with arguments: ";
  std::set<std::string> expected;
  for (int i = 0; i < kLaunchers; ++i) {
    EXPECT_EQ(statuses[i], 0);
    expected.insert(prefix + "\"launcher " + std::to_string(i) + "\" \"" + padding + "\"");
  }
  bool whole = false;
  const std::vector<std::string> lines = logMessages(whole);
  EXPECT_TRUE(whole);
  const std::multiset<std::string> messages(lines.begin(), lines.end());
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(kLaunchers));
  EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()), expected);
}

}  // namespace
