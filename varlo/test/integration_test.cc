// Runs the built launcher as a process: a copy of it beside a
// tool-details.json, started from another working directory, with copies of a
// recorder program on PATH standing in for the tool and veld-launcher-service,
// and a stand-in for the browser hand-off (xdg-open on Linux; on Windows the
// real rundll32 url.dll,FileProtocolHandler, which wine hands to the browser
// program that scripts/windows/set-browser named: page-recorder). The system
// calls live in launcher_process_*.cc.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line_parser.h"
#include "hex.h"
#include "launcher_process.h"
#include "text_files.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varlo::testing;

// The launcher's time zone, 5:30 ahead of UTC, so that a UTC time stamp shows.
constexpr const char* kTimeZone = "VRL-05:30";
constexpr auto kZoneOffset = std::chrono::hours(5) + std::chrono::minutes(30);

constexpr const char* kReadError = "Error reading tool details from JSON file.";
constexpr const char* kDetailsMissing =
    "Details missing in tool-details.json. Kindly Update the required information and re-try.";

#ifdef _WIN32
constexpr bool kWindows = true;
// How the recorder describes the null device: a character device that is no
// console (GetFileType and GetConsoleMode).
constexpr const char* kNullDevice = "character device";
constexpr const char* kBrowser = "browser";
#else
constexpr bool kWindows = false;
constexpr const char* kNullDevice = "/dev/null";
constexpr const char* kBrowser = "xdg-open";
#endif

// Returns the time in the launcher's zone as the log writes it.
std::string stampNow() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now()) + kZoneOffset;
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02u/%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Tells whether two paths name the same file; Windows ignores letter case.
bool samePath(const std::string& a, const std::string& b) {
  if (!kWindows) return a == b;
  auto fold = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  return fold(a) == fold(b);
}

// Decodes the %XX escapes of a URL.
std::string percentDecoded(const std::string& url) {
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

// How one launcher run went.
struct Outcome {
  int status = -1;
  std::string startedAt;  // time stamps in the launcher's zone
  std::string endedAt;
};

// A scratch tree per test: the launcher copy, PATH, the tool, the working
// directory and the recorders' notes, each in its own folder. The names hold
// spaces and non-ASCII letters, which must survive every conversion.
class LauncherTest : public ::testing::Test {
 public:
  fs::path root;          // everything of one test
  fs::path app;           // the launcher copy and its tool-details.json
  fs::path bin;           // PATH: veld-launcher-service (and xdg-open on Linux)
  fs::path tools;         // the tool
  fs::path work;          // the launcher's working directory
  fs::path records;       // what the recorder copies write down
  std::string pathValue;  // PATH of the launcher
  std::string tool;       // EntryPoint of the recorder copy in `tools`

  void SetUp() override {
#ifdef _WIN32
    // wine gives every process the local zone of the TZ with which wine was
    // started; the launcher's environment block does not change it.
    const char* zone = std::getenv("TZ");
    ASSERT_STREQ(zone ? zone : "", kTimeZone) << "run the test with TZ=" << kTimeZone;
#endif
    // The same for every SetUp of a test, which tables of cases repeat.
    // A fresh tree for every SetUp, also those that a table of cases repeats:
    // under Windows a child that is still ending keeps its files from being
    // removed, so a tree is never reused.
    static const std::string run = std::to_string(std::random_device()());
    static int count = 0;
    root = fs::temp_directory_path() /
           ("varlo-it-" + run + "-" + std::to_string(++count) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    app = root / u8"app \u00fc";
    bin = root / "bin";
    tools = root / u8"my t\u00f6\u00f6ls";
    work = root / "work";
    records = root / "records";
    for (const fs::path& dir : {app, bin, tools, work, records}) fs::create_directories(dir);
    copyProgram(VARLO_LAUNCHER, app / programFile("varlo"));
    copyProgram(VARLO_RECORDER, bin / programFile("veld-launcher-service"));
    if (!kWindows) copyProgram(VARLO_RECORDER, bin / "xdg-open");
    copyProgram(VARLO_RECORDER, tools / programFile("tool"));
    pathValue = searchPath(bin, true);
    tool = pathText(tools / programFile("tool"));
  }

  void TearDown() override {
    std::error_code ignored;
    if (fs::exists(work))
      fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Children that are still ending hold their files open for a moment.
    for (int attempt = 0;
         attempt < 20 && fs::remove_all(root, ignored) == static_cast<std::uintmax_t>(-1);
         ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Writes a complete tool-details.json beside the launcher copy.
  void writeDetails(const std::string& path, const std::string& version = "2.0.3") {
    writeText(
        app / "tool-details.json",
        json{{"title", "Sample Tool"}, {"featureId", "abc"}, {"version", version}, {"path", path}}
            .dump());
  }

  // Starts the launcher copy with `arguments` in `cwd` and waits for it; its
  // children write their records into `recordFolder` (default: `records`).
  Outcome launch(const std::vector<std::string>& arguments, const fs::path& cwd,
                 const std::function<void()>& beforeStart = {}, fs::path recordFolder = {}) {
    if (recordFolder.empty()) recordFolder = records;
    ProgramRun run{app / programFile("varlo"),
                   arguments,
                   cwd,
                   {{"PATH", pathValue},
                    {"VARLO_RECORD_DIR", pathText(recordFolder)},
                    {"VARLO_RECORD_MARK", "inherited"},
                    {"TZ", kTimeZone}},
                   beforeStart};
    Outcome outcome;
    outcome.startedAt = stampNow();
    outcome.status = runAndWait(run);
    outcome.endedAt = stampNow();
    return outcome;
  }

  // Waits (bounded) until `count` children have written their records into
  // `folder`, then returns them by the name of the program that ran, without
  // its extension.
  std::map<std::string, json> waitForRecords(std::size_t count, const fs::path& folder) {
    std::map<std::string, json> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      found.clear();
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") continue;
        // Right after its rename a record may still be open in the recorder,
        // and Windows lets no one else open it until then: it is read in a
        // later round. (A record is never empty.)
        const std::string text = readText(entry.path());
        if (text.empty()) continue;
        json record = json::parse(text);
        const std::string executable = record["executable"].get<std::string>();
        const std::size_t slash = executable.find_last_of(kWindows ? "\\/" : "/");
        std::string name = executable.substr(slash == std::string::npos ? 0 : slash + 1);
        if (kWindows && name.size() > 4 && samePath(name.substr(name.size() - 4), ".exe")) {
          name.resize(name.size() - 4);
        }
        found[name] = record;
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
  }
  std::map<std::string, json> waitForRecords(std::size_t count) {
    return waitForRecords(count, records);
  }

  // Gives a child that was wrongly started time to show itself, then returns
  // every record.
  std::map<std::string, json> recordsAfterGrace(std::size_t expected) {
    (void)waitForRecords(expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(kWindows ? 700 : 300));
    return waitForRecords(expected);
  }

  // Checks the log holds exactly `messages`, each on one LF-ended line with a
  // time stamp from the run, in the launcher's zone.
  void expectLog(const fs::path& log, const Outcome& run,
                 const std::vector<std::string>& messages) {
    ASSERT_TRUE(fs::exists(log)) << pathText(log);
    const std::string content = readText(log);
    ASSERT_TRUE(content.ends_with('\n'));
    EXPECT_EQ(content.find('\r'), std::string::npos);
    std::istringstream lines(content);
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
      ASSERT_LT(index, messages.size()) << "extra line: " << line;
      ASSERT_GT(line.size(), 20u) << line;
      const std::string stamp = line.substr(0, 19);
      EXPECT_TRUE(stamp >= run.startedAt && stamp <= run.endedAt)
          << "line " << index << ": [" << line << "] expected a time stamp from " << run.startedAt
          << " to " << run.endedAt;
      EXPECT_EQ(line[19], ' ');
      EXPECT_EQ(line.substr(20), messages[index]) << "line " << index;
      ++index;
    }
    EXPECT_EQ(index, messages.size());
  }
};

TEST_F(LauncherTest, StartsToolAndServiceWithoutLoggingWhenGivenNoArguments) {
  writeDetails(tool);
  writeText(work / "tool-details.json", "not the one that counts");
  const Outcome run = launch({}, work);
  EXPECT_EQ(run.status, 0);
  auto found = waitForRecords(2);
  ASSERT_EQ(found.size(), 2u);

  const json& started = found["tool"];
  EXPECT_EQ(started["argv"], json::array({tool}));
  EXPECT_EQ(started["cwd"], pathText(tools));

  const json& service = found["veld-launcher-service"];
  EXPECT_EQ(service["argv"], json::array({"veld-launcher-service", "-featureid", "abc",
                                          "-notification", "-kitbay.service", "checkUpdate abc"}));
  EXPECT_EQ(service["cwd"], pathText(work));
  if (kWindows) {
    // The command lines themselves: the program as named, the update request quoted.
    EXPECT_EQ(started["commandLine"], "\"" + tool + "\"");
    EXPECT_EQ(
        service["commandLine"],
        R"(veld-launcher-service -featureid abc -notification -kitbay.service "checkUpdate abc")");
  }

  for (const json& child : {started, service}) {
    EXPECT_EQ(child["stdin"], kNullDevice);
    EXPECT_EQ(child["stdout"], kNullDevice);
    EXPECT_EQ(child["stderr"], kNullDevice);
    if (!kWindows) {
      EXPECT_EQ(child["otherDescriptors"], 0);
    }
    EXPECT_EQ(child["mark"], "inherited");
  }
  EXPECT_FALSE(fs::exists(work / "varlo.log"));
  EXPECT_FALSE(fs::exists(app / "varlo.log"));
}

TEST_F(LauncherTest, ForwardsArgumentsAndLogsThemInTheWorkingDirectory) {
  writeDetails(tool);
  const std::string nonAscii = "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD";
  const Outcome run = launch({"a", "b c", R"(say "hi")", "", nonAscii}, work);
  EXPECT_EQ(run.status, 0);
  auto found = waitForRecords(2);
  EXPECT_EQ(found["tool"]["argv"], json::array({tool, "a", "b c", R"(say "hi")", "", nonAscii}));
  expectLog(
      work / "varlo.log", run,
      {"Starting " + tool + R"( with arguments: "a" "b c" "say "hi"" "" ")" + nonAscii + "\""});
  EXPECT_FALSE(fs::exists(app / "varlo.log"));
}

// The quoting round trip: on Windows the launcher splits its own command line
// and joins the arguments again for the tool, whose CommandLineToArgvW must
// give back the very list that the test started the launcher with.
TEST_F(LauncherTest, ForwardsGeneratedArgumentListsUnchanged) {
  writeDetails(tool);
  // The pieces that matter to the quoting rules, cmd.exe's special characters,
  // non-ASCII text and an unpaired surrogate (its three-byte form).
  const std::string pieces[] = {
      " ",           "\t", "\"", "\\", "\\\\", "a", "xy", "&|", "%", "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\xED\xA0\x80"};
  constexpr int kLists = kWindows ? 24 : 40;
  constexpr int kAtOnce = 4;
  std::mt19937 random(20240307);
  std::uniform_int_distribution<int> listLength(1, 6);
  std::uniform_int_distribution<int> argumentLength(0, 6);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::vector<std::vector<std::string>> lists(kLists);
  for (std::vector<std::string>& list : lists) {
    list.resize(listLength(random));
    for (std::string& argument : list) {
      for (int n = argumentLength(random); n > 0; --n) argument += pieces[piece(random)];
    }
  }

  std::vector<int> statuses(kLists, -1);
  for (int first = 0; first < kLists; first += kAtOnce) {
    std::vector<std::thread> threads;
    for (int i = first; i < std::min(first + kAtOnce, kLists); ++i) {
      fs::create_directories(records / std::to_string(i));
      threads.emplace_back(
          [&, i] { statuses[i] = launch(lists[i], work, {}, records / std::to_string(i)).status; });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (int i = 0; i < kLists; ++i) {
    EXPECT_EQ(statuses[i], 0);
    auto found = waitForRecords(2, records / std::to_string(i));
    json expected = json::array({hex(tool)});
    for (const std::string& argument : lists[i]) expected.push_back(hex(argument));
    EXPECT_EQ(found["tool"]["argvHex"], expected)
        << "list " << i << ", command line: " << found["tool"].value("commandLine", "");
  }
}

TEST_F(LauncherTest, FindsBareNamesOnPathOnlyAndResolvesRelativePathsFromTheWorkingDirectory) {
  // A bare name, found through PATH (and PATHEXT), never in the working directory.
  copyProgram(VARLO_RECORDER, work / programFile("tool"));
  copyProgram(VARLO_RECORDER, bin / programFile("tool"));
  writeDetails("tool");
  EXPECT_EQ(launch({}, work).status, 0);
  auto found = waitForRecords(2);
  ASSERT_TRUE(found.count("tool"));
  EXPECT_TRUE(samePath(found["tool"]["executable"], pathText(bin / programFile("tool"))))
      << found["tool"]["executable"];
  EXPECT_EQ(found["tool"]["cwd"], pathText(work));

  // A bare name that only the working directory holds is not started. (Each
  // step has a records folder of its own: the earlier children may still be
  // ending, and Windows keeps their files from being removed.)
  copyProgram(VARLO_RECORDER, work / programFile("worktool"));
  writeDetails("worktool");
  fs::create_directories(records / "2");
  EXPECT_EQ(launch({}, work, {}, records / "2").status, 0);
  (void)waitForRecords(1, records / "2");
  std::this_thread::sleep_for(std::chrono::milliseconds(kWindows ? 700 : 300));
  found = waitForRecords(1, records / "2");
  EXPECT_EQ(found.count("worktool"), 0u) << "started from the working directory";
  EXPECT_EQ(found.count("veld-launcher-service"), 1u);

  // A relative path with a folder part: from the launcher's working directory,
  // completed with an executable extension on Windows.
  fs::create_directories(work / "sub");
  copyProgram(VARLO_RECORDER, work / "sub" / programFile("subtool"));
  writeDetails("sub/./subtool");
  fs::create_directories(records / "3");
  EXPECT_EQ(launch({}, work, {}, records / "3").status, 0);
  found = waitForRecords(2, records / "3");
  ASSERT_TRUE(found.count("subtool"));
  EXPECT_TRUE(
      samePath(found["subtool"]["executable"], pathText(work / "sub" / programFile("subtool"))))
      << found["subtool"]["executable"];
  EXPECT_EQ(found["subtool"]["cwd"], pathText(work / "sub"));
}

TEST_F(LauncherTest, HandsHtmlPagesToTheBrowserWithoutTheArguments) {
  // In the records' folder, where wine's page recorder writes its record.
  const fs::path page = records / "the page.html";
  writeText(page, "<html></html>\n");
  writeDetails(pathText(page));
  const Outcome run = launch({"dropped"}, work);
  EXPECT_EQ(run.status, 0);
  auto found = recordsAfterGrace(2);
  ASSERT_EQ(found.size(), 2u);
  ASSERT_TRUE(found.count(kBrowser));
  const json& argv = found[kBrowser]["argv"];
  ASSERT_EQ(argv.size(), 2u) << argv;
  if (kWindows) {
    // wine's browser program receives the page as a file URL of its Unix path.
    EXPECT_EQ(percentDecoded(argv[1]), "file://" + hostPath(page));
  } else {
    EXPECT_EQ(argv[1], pathText(page));
    EXPECT_EQ(found[kBrowser]["cwd"], pathText(work));
  }
  if (!kWindows) {
    EXPECT_EQ(found[kBrowser]["mark"], "inherited");
  }
  EXPECT_TRUE(found.count("veld-launcher-service"));
  EXPECT_FALSE(fs::exists(work / "varlo.log"));
}

// The rows of the failure-handling table.
TEST_F(LauncherTest, FailureHandling) {
  const struct {
    const char* situation;
    std::function<void(LauncherTest&)> prepare;
    int status;
    std::vector<std::string> log;
    std::set<std::string> children;
  } rows[] = {
      {"details missing", [](LauncherTest&) {}, 1, {kReadError}, {}},
      {"details unreadable",
       [](LauncherTest& t) { fs::create_directories(t.app / "tool-details.json"); },
       1,
       {kReadError},
       {}},
      {"details not decodable",
       [](LauncherTest& t) { writeText(t.app / "tool-details.json", R"({"title":"x",})"); },
       1,
       {kReadError},
       {}},
      {"a field blank",
       [](LauncherTest& t) { t.writeDetails(t.tool, " "); },
       1,
       {kDetailsMissing,
        "Version is not/incorrectly set in tool-details.json. Unable to run the Tool "},
       {}},
      {"tool cannot be started",
       [](LauncherTest& t) { t.writeDetails(pathText(t.tools / programFile("missing"))); },
       0,
       {R"(Starting {missing} with arguments: "x")"},
       {"veld-launcher-service"}},
      {"browser hand-off cannot be started",
       [](LauncherTest& t) {
         // rundll32 lives in the system folders; xdg-open in bin.
         t.pathValue = searchPath(t.bin, false);
         if (!kWindows) fs::remove(t.bin / "xdg-open");
         t.writeDetails("page.html");
       },
       0,
       {},
       {"veld-launcher-service"}},
      {"service cannot be started",
       [](LauncherTest& t) {
         fs::remove(t.bin / programFile("veld-launcher-service"));
         t.writeDetails(t.tool);
       },
       0,
       {R"(Starting {tool} with arguments: "x")"},
       {"tool"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.situation);
    TearDown();
    SetUp();
    row.prepare(*this);
    const Outcome run = launch({"x"}, work);
    EXPECT_EQ(run.status, row.status);
    // The tool's folder, which the log names, is new with every SetUp.
    const std::pair<std::string, std::string> names[] = {
        {"{missing}", pathText(tools / programFile("missing"))}, {"{tool}", tool}};
    std::vector<std::string> log = row.log;
    for (std::string& line : log) {
      for (const auto& [name, path] : names) {
        if (const std::size_t at = line.find(name); at != std::string::npos) {
          line.replace(at, name.size(), path);
        }
      }
    }
    if (log.empty()) {
      EXPECT_FALSE(fs::exists(work / "varlo.log"));
    } else {
      expectLog(work / "varlo.log", run, log);
    }
    std::set<std::string> children;
    for (const auto& [name, record] : recordsAfterGrace(row.children.size())) children.insert(name);
    EXPECT_EQ(children, row.children);
  }
}

#ifdef _WIN32
// Batch files run through cmd.exe. The tool here is a batch file that hands
// its parameters (%*) on to the recorder beside it, which writes down the
// command line it got: the parameters exactly as the batch file received
// them. Split by the C runtime's documented rules, they must give back the
// forwarded arguments, none acted on by cmd.exe. (Wine's CommandLineToArgvW
// reads a doubled quote inside quotes by the runtime's rules before 2008, so
// the recorder's own argv is not the judge here.)
// Wine's cmd.exe is not Windows' in every corner. It agrees on every case
// here but `%`: where Windows leaves `%"name"%` alone (no variable has that
// name), wine replaces it by nothing, as in a batch file. So under wine the
// `%` case is checked for safety only (no variable's value arrives, nothing
// else runs), and its exact text rests on the table of cmd.exe's rules in
// batch_command_line_test.cc, as do the /E:OFF and AutoRun settings of a
// Windows registry, which no cmd.exe here can show.
TEST_F(LauncherTest, StartsBatchFilesThroughCmdWithTheirArgumentsInert) {
  writeText(tools / "run.bat", "@\"%~dp0tool.exe\" %*\r\n");
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    bool exact = true;  // false: wine's cmd.exe gives another text than Windows'
  } cases[] = {
      {"no arguments", {}},
      {"operators and redirections",
       {"&", "|", ">", "<", "^", "a&b", "x|y z", ">out.txt", "2>&1", "(", ")", "@", "^&"}},
      {"a command after an operator", {"& tool.exe injected &", "\" & tool.exe injected & \""}},
      {"quotes and backslashes",
       {"\"", "say \"hi\" & bye", "trail\\", "trail\\\\", "C:\\dir\\", "a\\\"b", "a b", ""}},
      {"delayed expansion", {"!PATH!", "!", "!VARLO_RECORD_MARK!"}},
      {"variables",
       {"%PATH%", "100%", "%cd%", "%VARLO_RECORD_MARK%", "%%", "a\\%b\\", "%PATH:a=b%"},
       false},
      {"delimiters of batch parameters and non-ASCII text",
       {",", ";", "=", "a,b;c=d", "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = records / c.what;
    fs::create_directories(folder);
    writeDetails(pathText(tools / "run.bat"));
    EXPECT_EQ(launch(c.arguments, work, {}, folder).status, 0);
    (void)waitForRecords(2, folder);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // A command that cmd.exe ran on its own would leave a record of its own.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      files += entry.path().extension() == ".json";
    }
    EXPECT_EQ(files, 2u) << "cmd.exe ran more than the batch file";
    auto found = waitForRecords(2, folder);
    ASSERT_TRUE(found.count("tool")) << "the batch file did not run";
    const json& record = found["tool"];
    EXPECT_EQ(record["cwd"], pathText(tools));
    const std::string commandLine = record["commandLine"];
    if (c.exact) {
      std::vector<std::string> received = parseCommandLine(commandLine);
      received.erase(received.begin());
      EXPECT_EQ(received, c.arguments) << "command line: " << commandLine;
    }
    // No variable reached the batch file expanded.
    EXPECT_EQ(commandLine.find("inherited"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find(pathText(bin)), std::string::npos) << commandLine;
  }
}

TEST_F(LauncherTest, CompletesBatchFilesByPathextAndRefusesArgumentsThatCmdCannotTake) {
  writeText(tools / "run.bat", "@\"%~dp0tool.exe\" %*\r\n");
  // "run" has no extension: PATHEXT completes it to run.bat.
  writeDetails(pathText(tools / "run"));
  EXPECT_EQ(launch({"a b"}, work).status, 0);
  auto found = waitForRecords(2);
  ASSERT_TRUE(found.count("tool"));
  EXPECT_EQ(found["tool"]["argv"], json::array({found["tool"]["argv"][0], "a b"}));

  // A line break would end cmd.exe's command: the tool is not started, and
  // the launcher goes on as after any failed start.
  fs::create_directories(records / "refused");
  const Outcome run = launch({"line\nbreak"}, work, {}, records / "refused");
  EXPECT_EQ(run.status, 0);
  std::set<std::string> children;
  (void)waitForRecords(1, records / "refused");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  for (const auto& [name, record] : waitForRecords(1, records / "refused")) children.insert(name);
  EXPECT_EQ(children, std::set<std::string>{"veld-launcher-service"});
  const std::string log = readText(work / "varlo.log");
  EXPECT_NE(log.find("Starting " + pathText(tools / "run") + " with arguments: \"line\nbreak\""),
            std::string::npos)
      << log;
}
#endif

TEST_F(LauncherTest, LogAppendsAndIsCreatedForEverybody) {
  writeDetails(pathText(tools / "missing"), "");
  writeText(work / "varlo.log", "earlier line\n");
  const Outcome first = launch({}, work);
  EXPECT_EQ(first.status, 1);
  const std::string content = readText(work / "varlo.log");
  EXPECT_TRUE(content.starts_with("earlier line\n" + first.startedAt.substr(0, 11))) << content;
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 3);

#ifndef _WIN32
  fs::remove(work / "varlo.log");
  launch({}, work, [] { ::umask(0); });
  struct stat info;
  ASSERT_EQ(::stat((work / "varlo.log").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0666u);
#endif
}

TEST_F(LauncherTest, LogThatCannotBeOpenedLeavesTheExitStatusAlone) {
  const struct {
    const char* details;  // null: no tool-details.json
    int status;
  } outcomes[] = {{nullptr, 1}, {"", 1}, {"ok", 0}};
  const struct {
    const char* how;
    std::function<void(LauncherTest&)> prepare;
    bool removeWorkingDirectory;
  } unwritable[] = {
      {"varlo.log is a folder",
       [](LauncherTest& t) { fs::create_directories(t.work / "varlo.log"); }, false},
#ifndef _WIN32
      // Windows keeps a process's working directory from being removed, and
      // a read-only attribute on a folder does not stop files being made in it.
      {"the working directory is gone", [](LauncherTest&) {}, true},
      {"the working directory is read-only",
       [](LauncherTest& t) {
         fs::permissions(t.work, fs::perms::owner_read | fs::perms::owner_exec);
       },
       false},
#endif
  };
  for (const auto& how : unwritable) {
#ifndef _WIN32
    if (std::string(how.how).ends_with("read-only") && ::geteuid() == 0)
      continue;  // root writes anyway
#endif
    for (const auto& outcome : outcomes) {
      SCOPED_TRACE(std::string(how.how) +
                   ", details: " + (outcome.details ? outcome.details : "none"));
      TearDown();
      SetUp();
      if (outcome.details) writeDetails(std::string(outcome.details) == "ok" ? tool : "", "1");
      how.prepare(*this);
      const std::string gone = pathText(work);
      std::function<void()> beforeStart;
#ifndef _WIN32
      if (how.removeWorkingDirectory) beforeStart = [&gone] { ::rmdir(gone.c_str()); };
#endif
      EXPECT_EQ(launch({"x"}, work, beforeStart).status, outcome.status);
      EXPECT_FALSE(fs::is_regular_file(work / "varlo.log"));
      // The children of a successful run still start; let them finish first.
      EXPECT_EQ(waitForRecords(outcome.status == 0 ? 2 : 0).size(), outcome.status == 0 ? 2u : 0u);
    }
  }
}

TEST_F(LauncherTest, ManyLaunchersAtOnceEachLeaveOneWholeLine) {
  const std::string missing = pathText(tools / programFile("missing"));
  writeDetails(missing);
  fs::remove(bin / programFile("veld-launcher-service"));
  // Each wine process takes a while to start; fewer still show the interleaving.
  constexpr int kLaunchers = kWindows ? 16 : 50;
  std::vector<std::thread> threads;
  std::vector<Outcome> runs(kLaunchers);
  for (int i = 0; i < kLaunchers; ++i) {
    threads.emplace_back([&, i] { runs[i] = launch({"launcher " + std::to_string(i)}, work); });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> messages;
  std::istringstream lines(readText(work / "varlo.log"));
  std::string line;
  const std::string prefix = "Starting " + missing + " with arguments: ";
  while (std::getline(lines, line)) {
    ASSERT_GT(line.size(), 20u);
    EXPECT_EQ(line.substr(20, prefix.size()), prefix) << line;
    messages.insert(line.substr(20 + prefix.size()));
  }
  std::set<std::string> expected;
  for (int i = 0; i < kLaunchers; ++i) {
    EXPECT_EQ(runs[i].status, 0);
    expected.insert("\"launcher " + std::to_string(i) + "\"");
  }
  EXPECT_EQ(messages, expected);
  const std::string log = readText(work / "varlo.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kLaunchers);
}

}  // namespace
