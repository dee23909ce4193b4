// Runs the built launcher as a process (the fixture is launcher_fixture.h):
// copies of a recorder program stand in for the tool, veld-launcher-service
// and, on Linux, xdg-open; on Windows the browser hand-off is the real
// rundll32 url.dll,FileProtocolHandler, which wine hands to the browser
// program that varlo/test/set-browser named: page-recorder. The system
// calls live in launcher_process_*.cc.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "command_line_parser.h"
#include "hex.h"
#include "launcher_fixture.h"
#include "launcher_process.h"
#include "rule_name.h"
#include "text_files.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varlo::testing;

#ifdef _WIN32
// How the recorder describes the null device: a character device that is no
// console (GetFileType and GetConsoleMode).
constexpr const char* kNullDevice = "character device";
constexpr const char* kBrowser = "browser";
#else
constexpr const char* kNullDevice = "/dev/null";
constexpr const char* kBrowser = "xdg-open";
#endif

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

class LauncherTest : public LauncherFixture {};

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

// A line break in an argument is written as \n in the log, so the argument
// can neither split the line nor forge a line of its own; the tool still
// gets the argument as it is.
TEST_F(LauncherTest, LogsAnArgumentWithALineBreakOnOneLine) {
  writeDetails(tool);
  const std::string forged = "a\n2024/01/01 00:00:00 Error reading tool details from JSON file.";
  const Outcome run = launch({forged, "b\r\n"}, work);
  EXPECT_EQ(run.status, 0);
  auto found = waitForRecords(2);
  EXPECT_EQ(found["tool"]["argvHex"], json::array({hex(tool), hex(forged), hex("b\r\n")}));
  const std::string log = readText(work / "varlo.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  expectLog(
      work / "varlo.log", run,
      {"Starting " + tool +
       R"( with arguments: "a\n2024/01/01 00:00:00 Error reading tool details from JSON file." "b\r\n")"});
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

  // PATH with relative entries before, among and after the absolute ones,
  // each naming a folder (from the working directory) that holds the tool:
  // they are skipped, and the search goes on to the absolute folders. (Each
  // step has a records folder of its own.)
  const std::string separator = kWindows ? ";" : ":";
  fs::create_directories(work / "rel");
  copyProgram(VARLO_RECORDER, work / "rel" / programFile("tool"));
  pathValue = "." + separator + "rel" + separator + separator + "." + (kWindows ? "\\" : "/") +
              "rel" + separator + searchPath(bin, true) + separator + "rel";
  fs::create_directories(records / "mixed");
  EXPECT_EQ(launch({}, work, {}, records / "mixed").status, 0);
  found = waitForRecords(2, records / "mixed");
  ASSERT_TRUE(found.count("tool"));
  EXPECT_TRUE(samePath(found["tool"]["executable"], pathText(bin / programFile("tool"))))
      << found["tool"]["executable"];

  // A bare name that only the working directory and the folders of relative
  // entries hold is not started; its failed start is logged.
  copyProgram(VARLO_RECORDER, work / programFile("worktool"));
  copyProgram(VARLO_RECORDER, work / "rel" / programFile("worktool"));
  writeDetails("worktool");
  fs::create_directories(records / "2");
  const Outcome notFound = launch({}, work, {}, records / "2");
  EXPECT_EQ(notFound.status, 0);
  const std::set<std::string> started = startedPrograms(1, records / "2");
  EXPECT_EQ(started.count("worktool"), 0u) << "started from a relative folder";
  EXPECT_EQ(started.count("veld-launcher-service"), 1u);
  expectLog(work / "varlo.log", notFound,
            {"Cannot start worktool: " + systemReason(StartError::kNotFound)});
  pathValue = searchPath(bin, true);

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
  auto found = waitForRecords(2);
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

// A row of the failure-handling table: what goes wrong, and the exit status,
// log and children that follow.
struct FailureCase {
  const char* rule;
  std::function<void(LauncherFixture&)> prepare;
  int status;
  // {tool}, {missing}, {no folder} and {browser} stand for programs, {not
  // found}, {folder not found} and {not a program} for the system's texts of
  // those errors.
  std::vector<std::string> log;
  std::set<std::string> children;
  std::vector<std::string> arguments = {"x"};  // the launcher's own
};

const FailureCase kFailureCases[] = {
    {"details missing", [](LauncherFixture&) {}, 1, {kReadError}, {}},
    {"details unreadable",
     [](LauncherFixture& t) { fs::create_directories(t.app / "tool-details.json"); },
     1,
     {kReadError},
     {}},
    {"details not decodable",
     [](LauncherFixture& t) { writeText(t.app / "tool-details.json", R"({"title":"x",})"); },
     1,
     {kReadError},
     {}},
    {"a field blank",
     [](LauncherFixture& t) { t.writeDetails(t.tool, " "); },
     1,
     {kDetailsMissing,
      "Version is not/incorrectly set in tool-details.json. Unable to run the Tool "},
     {}},
    {"tool cannot be started",
     [](LauncherFixture& t) { t.writeDetails(pathText(t.tools / programFile("missing"))); },
     0,
     {"Cannot start {missing}: {not found}"},
     {"veld-launcher-service"},
     {}},
    {"tool cannot be started, with arguments",
     [](LauncherFixture& t) { t.writeDetails(pathText(t.tools / programFile("missing"))); },
     0,
     {R"(Starting {missing} with arguments: "x")", "Cannot start {missing}: {not found}"},
     {"veld-launcher-service"}},
    {"tool's folder is missing",
     [](LauncherFixture& t) {
       t.writeDetails(pathText(t.tools / "no folder" / programFile("missing")));
     },
     0,
     {"Cannot start {no folder}: {folder not found}"},
     {"veld-launcher-service"},
     {}},
    {"tool is no program",
     [](LauncherFixture& t) {
       const fs::path text = t.tools / programFile("missing");
       writeText(text, "neither a Windows nor a Linux program\n");
       fs::permissions(text, fs::perms::owner_all);
       t.writeDetails(pathText(text));
     },
     0,
     {"Cannot start {missing}: {not a program}"},
     {"veld-launcher-service"},
     {}},
    {"browser hand-off cannot be started",
     [](LauncherFixture& t) {
       // rundll32 lives in the system folders; xdg-open in bin.
       t.pathValue = searchPath(t.bin, false);
       if (!kWindows) fs::remove(t.bin / "xdg-open");
       t.writeDetails("page.html");
     },
     0,
     {"Cannot start {browser}: {not found}"},
     {"veld-launcher-service"}},
    {"service cannot be started",
     [](LauncherFixture& t) {
       fs::remove(t.bin / programFile("veld-launcher-service"));
       t.writeDetails(t.tool);
     },
     0,
     {"Cannot start veld-launcher-service: {not found}"},
     {"tool"},
     {}},
    {"tool and service cannot be started",
     [](LauncherFixture& t) {
       fs::remove(t.bin / programFile("veld-launcher-service"));
       t.writeDetails(pathText(t.tools / programFile("missing")));
     },
     0,
     {R"(Starting {missing} with arguments: "x")", "Cannot start {missing}: {not found}",
      "Cannot start veld-launcher-service: {not found}"},
     {}},
};

// Shows a failing row by its rule.
void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.rule; }

class FailureHandlingTest : public LauncherFixture,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureHandlingTest, LogsExitsAndStartsAsTheTableSays) {
  const FailureCase& row = GetParam();
  row.prepare(*this);
  const Outcome run = launch(row.arguments, work);
  EXPECT_EQ(run.status, row.status);
  const std::vector<std::string> log =
      fillIn(row.log, {{"{missing}", pathText(tools / programFile("missing"))},
                       {"{tool}", tool},
                       {"{browser}", kWindows ? "rundll32" : "xdg-open"},
                       {"{no folder}", pathText(tools / "no folder" / programFile("missing"))},
                       {"{not found}", systemReason(StartError::kNotFound)},
                       {"{folder not found}", systemReason(StartError::kFolderNotFound)},
                       {"{not a program}", systemReason(StartError::kNotAProgram)}});
  if (log.empty()) {
    EXPECT_FALSE(fs::exists(work / "varlo.log"));
  } else {
    expectLog(work / "varlo.log", run, log);
  }
  EXPECT_EQ(startedPrograms(row.children.size()), row.children);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureHandlingTest, ::testing::ValuesIn(kFailureCases),
                         ruleName<FailureCase>);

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
    // A command that cmd.exe ran on its own would have left a record of its own.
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
  fs::remove(work / "varlo.log");  // the line of the run above
  const Outcome run = launch({"line\nbreak"}, work, {}, records / "refused");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(startedPrograms(1, records / "refused"),
            std::set<std::string>{"veld-launcher-service"});
  expectLog(work / "varlo.log", run,
            {"Starting " + pathText(tools / "run") + R"( with arguments: "line\nbreak")",
             "Cannot start " + pathText(tools / "run") +
                 ": cmd.exe cannot be given an argument with a line break or NUL byte"});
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

// A way to make the log impossible to write, and the tool details the
// launcher finds then, with the exit status that follows.
struct UnwritableLog {
  const char* rule;
  std::function<void(LauncherFixture&)> prepare;
  bool removeWorkingDirectory = false;
  bool asUnprivilegedUser = false;     // root writes into any folder: the launcher runs as nobody
  const char* notOnWindows = nullptr;  // why Windows cannot have it
};
struct DetailsOutcome {
  const char* rule;
  const char* details;  // null: no tool-details.json; "ok": the tool
  int status;
};

const UnwritableLog kUnwritableLogs[] = {
    {"varlo.log is a folder",
     [](LauncherFixture& t) { fs::create_directories(t.work / "varlo.log"); }},
    {"the working directory is gone", [](LauncherFixture&) {}, true, false,
     "Windows keeps a process's working directory from being removed"},
    {"the working directory is read-only",
     [](LauncherFixture& t) {
       constexpr fs::perms readAndEnter = fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec;
       fs::permissions(t.work, readAndEnter);
       // The unprivileged launcher and its children reach the rest of the
       // tree, and the children leave their records.
       for (const fs::path& dir : {t.root, t.app, t.bin, t.tools}) {
         fs::permissions(dir, readAndEnter, fs::perm_options::add);
       }
       fs::permissions(t.records, fs::perms::all);
     },
     false, true,
     "a read-only folder still takes new files on Windows, and wine, which runs the tests "
     "as the Unix user that started it, enforces no access control list"},
};
const DetailsOutcome kDetailsOutcomes[] = {
    {"no details", nullptr, 1}, {"a blank path", "", 1}, {"complete details", "ok", 0}};

void PrintTo(const UnwritableLog& row, std::ostream* out) { *out << row.rule; }
void PrintTo(const DetailsOutcome& row, std::ostream* out) { *out << row.rule; }

class UnwritableLogTest
    : public LauncherFixture,
      public ::testing::WithParamInterface<std::tuple<UnwritableLog, DetailsOutcome>> {};

TEST_P(UnwritableLogTest, LeavesTheExitStatusAlone) {
  const auto& [how, outcome] = GetParam();
  if (kWindows && how.notOnWindows != nullptr) GTEST_SKIP() << how.notOnWindows;
  if (outcome.details) writeDetails(std::string(outcome.details) == "ok" ? tool : "", "1");
  how.prepare(*this);
  std::function<void()> beforeStart;
#ifndef _WIN32
  const std::string gone = pathText(work);
  if (how.removeWorkingDirectory) beforeStart = [gone] { ::rmdir(gone.c_str()); };
  if (how.asUnprivilegedUser && ::geteuid() == 0) {
    // In the child only: the test itself stays root.
    beforeStart = [] {
      constexpr id_t kNobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(123);
      }
    };
  }
#endif
  const Outcome run = launch({"x"}, work, beforeStart);
  EXPECT_NE(run.status, 123) << "could not drop to the user nobody";
  EXPECT_EQ(run.status, outcome.status);
  EXPECT_FALSE(fs::is_regular_file(work / "varlo.log"));
  // The children of a successful run still start.
  EXPECT_EQ(waitForRecords(outcome.status == 0 ? 2 : 0).size(), outcome.status == 0 ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnwritableLogTest,
                         ::testing::Combine(::testing::ValuesIn(kUnwritableLogs),
                                            ::testing::ValuesIn(kDetailsOutcomes)),
                         [](const auto& info) {
                           return testName(std::get<0>(info.param).rule) + "_" +
                                  testName(std::get<1>(info.param).rule);
                         });

// Many launchers append to one log at once, each a line of a few kilobytes:
// every line arrives whole and none is lost.
TEST_F(LauncherTest, ManyLaunchersAtOnceEachLeaveOneWholeLine) {
  const std::string missing = pathText(tools / programFile("missing"));
  writeDetails(missing);
  fs::remove(bin / programFile("veld-launcher-service"));
  // Each wine process takes a while to start; fewer still show the interleaving.
  constexpr int kLaunchers = kWindows ? 16 : 200;
  const std::string padding(4000, 'p');
  std::vector<std::thread> threads;
  std::vector<Outcome> runs(kLaunchers);
  for (int i = 0; i < kLaunchers; ++i) {
    threads.emplace_back([&, i] {
      runs[i] = launch({"launcher " + std::to_string(i), padding}, work);
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Each launcher writes three lines: its arguments, and the two failed starts.
  const std::string prefix = "Starting " + missing + " with arguments: ";
  std::multiset<std::string> expected;
  for (int i = 0; i < kLaunchers; ++i) {
    EXPECT_EQ(runs[i].status, 0);
    expected.insert(prefix + "\"launcher " + std::to_string(i) + "\" \"" + padding + "\"");
    expected.insert("Cannot start " + missing + ": " + systemReason(StartError::kNotFound));
    expected.insert("Cannot start veld-launcher-service: " + systemReason(StartError::kNotFound));
  }
  const LogLines log = readLog(work / "varlo.log");
  EXPECT_TRUE(log.whole);
  EXPECT_EQ(log.messages.size(), 3u * kLaunchers);
  EXPECT_TRUE(std::multiset<std::string>(log.messages.begin(), log.messages.end()) == expected);
}

}  // namespace
