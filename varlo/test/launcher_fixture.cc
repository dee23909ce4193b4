/*
 * Builds a scratch directory tree for one test, runs the launcher copy in it, and turns what the
 * run leaves behind (its log and the recorders' JSON records) into values a test can compare.
 * SetUp must come first, because the launch and record helpers use the paths it fills in. launch
 * brackets a run with two time stamps, and expectLog later holds the log's stamps against them.
 * TearDown removes the tree.
 */
#include "launcher_fixture.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "text_files.h"

namespace varlo::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string stampNow() {
  using namespace std::chrono;
  // Adding the offset before splitting into day and time lets the date roll over: 20:00:00 UTC on
  // 31 December becomes 01:30:00 on 1 January. The fields are zero-padded to a fixed width, so
  // comparing two stamps as strings orders them by time.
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

bool samePath(const std::string& a, const std::string& b) {
  if (!kWindows) return a == b;
  auto fold = [](std::string text) {
    // tolower is undefined for negative values other than EOF, hence the cast; bytes of non-ASCII
    // letters would be negative where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  return fold(a) == fold(b);
}

LogLines readLog(const fs::path& path) {
  const std::string content = readText(path);
  LogLines log;
  // Taken from the raw text, since getline returns a last line the same way with or without its
  // line feed.
  log.whole = content.empty() || content.ends_with('\n');
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    // The length test comes first and keeps the indexing in bounds. In "2024/01/02 03:04:05 Hi"
    // the separators sit at 4, 13 and 19 and the message starts at 20; a line of exactly 20
    // characters gives an empty message.
    if (line.size() < 20 || line[4] != '/' || line[13] != ':' || line[19] != ' ') {
      log.whole = false;
      // An empty stamp keeps both vectors at the same length, so that one index means the same
      // line in each.
      log.stamps.emplace_back();
      log.messages.push_back(line);
    } else {
      log.stamps.push_back(line.substr(0, 19));
      log.messages.push_back(line.substr(20));
    }
  }
  return log;
}

std::vector<std::string> fillIn(std::vector<std::string> lines,
                                const std::map<std::string, std::string>& names) {
  for (std::string& line : lines) {
    for (const auto& [name, text] : names) {
      for (std::size_t at = line.find(name); at != std::string::npos;
           at = line.find(name, at + text.size())) {
        line.replace(at, name.size(), text);
      }
    }
  }
  return lines;
}

void LauncherFixture::SetUp() {
#ifdef _WIN32
  // wine gives every process the local zone of the TZ with which wine was
  // started; the launcher's environment block does not change it.
  const char* zone = std::getenv("TZ");
  ASSERT_STREQ(zone ? zone : "", kTimeZone) << "run the test with TZ=" << kTimeZone;
#endif
  // A fresh tree for every test, also for every row of a table: under
  // Windows a child that is still ending keeps its files from being removed,
  // so a tree is never reused.
  static const std::string run = std::to_string(std::random_device()());
  // The random number separates runs of the test program, the counter separates tests within one
  // run.
  static int count = 0;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name();
  for (char& c : name) {
    if (c == '/') c = '-';  // the rows of parameterised tests
  }
  root =
      fs::temp_directory_path() / ("varlo-it-" + run + "-" + std::to_string(++count) + "-" + name);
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
  // The tools folder is left off PATH, so the tool is reached through its full path.
  pathValue = searchPath(bin, true);
  tool = pathText(tools / programFile("tool"));
}

void LauncherFixture::TearDown() {
  std::error_code ignored;
  // Emptying a directory needs write permission on it, so the owner's rights are restored before
  // the removal.
  if (fs::exists(work)) fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Windows may hold a file of a child that has just ended for a moment longer.
  for (int attempt = 0;
       attempt < 20 && fs::remove_all(root, ignored) == static_cast<std::uintmax_t>(-1);
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void LauncherFixture::writeDetails(const std::string& path, const std::string& version) {
  writeText(
      app / "tool-details.json",
      json{{"title", "Sample Tool"}, {"featureId", "abc"}, {"version", version}, {"path", path}}
          .dump());
}

Outcome LauncherFixture::launch(const std::vector<std::string>& arguments, const fs::path& cwd,
                                const std::function<void()>& beforeStart, fs::path recordFolder) {
  // A default argument cannot name a non-static member, so an empty path stands for it.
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

std::map<std::string, json> LauncherFixture::waitForRecords(std::size_t count,
                                                            const fs::path& folder) {
  std::map<std::string, json> found;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each round starts afresh. Records are keyed by program name, so two runs of one program in
    // the same folder count once, and a count that expects both waits out the deadline. On a
    // timeout the incomplete map is returned without a test failure.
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
      // "tool.exe" becomes "tool". The size check keeps the subtraction from wrapping around and
      // leaves a bare ".exe" as it is.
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

std::set<std::string> LauncherFixture::startedPrograms(std::size_t expected,
                                                       const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& [name, record] : waitForRecords(expected, folder.empty() ? records : folder)) {
    names.insert(name);
  }
  return names;
}

void LauncherFixture::expectLog(const fs::path& log, const Outcome& run,
                                const std::vector<std::string>& messages) {
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(fs::exists(log)) << pathText(log);
  const std::string content = readText(log);
  ASSERT_TRUE(content.ends_with('\n'));
  EXPECT_EQ(content.find('\r'), std::string::npos);
  const LogLines lines = readLog(log);
  EXPECT_TRUE(lines.whole) << content;
  EXPECT_EQ(lines.messages, messages);
  for (std::size_t i = 0; i < lines.stamps.size(); ++i) {
    // Both bounds are inclusive because stamps are cut to whole seconds: a short run can start,
    // log and end within the same one. An empty stamp sorts before startedAt and fails here too.
    EXPECT_TRUE(lines.stamps[i] >= run.startedAt && lines.stamps[i] <= run.endedAt)
        << "line " << i << ": [" << lines.stamps[i] << "] expected a time stamp from "
        << run.startedAt << " to " << run.endedAt;
  }
}

}  // namespace varlo::testing
