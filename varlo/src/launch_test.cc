/*
 * Runs the whole launch sequence against a fake platform and checks the exit status, the commands
 * it tried to start with their order, and the text of the log. A test puts a details file into the
 * fake's file map or leaves it out, calls runLauncher, then compares what the fake recorded. The
 * table tests build a new fake for each row, because starts and log text pile up in a fake for as
 * long as it lives.
 */
#include "launch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "fake_platform.h"

namespace varlo {
namespace {

using testing::FakePlatform;

constexpr const char* kDetailsPath = "/opt/suite/tool/tool-details.json";
// The stamp is the fake's preset clock, so whole log lines can be compared byte for byte.
constexpr const char* kReadError =
    "2024/03/07 09:05:02 Error reading tool details from JSON file.\n";
constexpr const char* kDetailsMissing =
    "2024/03/07 09:05:02 Details missing in tool-details.json. Kindly Update the required "
    "information and re-try.\n";

// Builds the details through the JSON library rather than by hand, so that the backslashes of a
// Windows entry point are escaped. The feature id is fixed at abc, which serviceCommand below
// relies on.
std::string detailsJson(const std::string& path, const std::string& version = "1.0") {
  return nlohmann::json{
      {"title", "Tool"}, {"featureId", "abc"}, {"version", version}, {"path", path}}
      .dump();
}

// Spells the service command out instead of calling serviceArguments, so a change to an argument
// or to their order there makes the tests fail.
Command serviceCommand() {
  return {"veld-launcher-service",
          {"-featureid", "abc", "-notification", "-kitbay.service", "checkUpdate abc"},
          ""};
}

class LaunchTest : public ::testing::Test {
 protected:
  FakePlatform platform;

  void setDetails(const std::string& json) { platform.files[kDetailsPath] = json; }
  // The operator[] adds an empty entry when nothing was logged, so a test that expects an
  // untouched log must look at `appended` itself and not call this first.
  std::string log() { return platform.appended["varlo.log"]; }
};

TEST_F(LaunchTest, StartsTheToolThenTheServiceAndLogsNothingWithoutArguments) {
  setDetails(detailsJson("/opt/suite/tool/bin/run"));
  EXPECT_EQ(runLauncher(platform, {}), 0);
  EXPECT_EQ(platform.started,
            (std::vector<Command>{{"/opt/suite/tool/bin/run", {}, "/opt/suite/tool/bin"},
                                  serviceCommand()}));
  EXPECT_TRUE(platform.appended.empty());
}

TEST_F(LaunchTest, ForwardsArgumentsAndLogsThem) {
  setDetails(detailsJson("/opt/run"));
  EXPECT_EQ(runLauncher(platform, {"a", "b c"}), 0);
  EXPECT_EQ(log(), "2024/03/07 09:05:02 Starting /opt/run with arguments: \"a\" \"b c\"\n");
  ASSERT_EQ(platform.started.size(), 2u);
  EXPECT_EQ(platform.started[0], (Command{"/opt/run", {"a", "b c"}, "/opt"}));
  EXPECT_EQ(platform.started[1], serviceCommand());
}

// The program is passed on as written and only its directory is cleaned: bin//../tools/run keeps
// its text, while its directory loses the empty element, lets .. cancel bin and ends as tools.
TEST_F(LaunchTest, StartsToolsInTheDirectoryPartOfTheEntryPoint) {
  const struct {
    PathStyle style;
    std::string entryPoint;
    std::string directory;
  } cases[] = {
      {PathStyle::kPosix, "run", "."},
      {PathStyle::kPosix, "bin//../tools/run", "tools"},
      {PathStyle::kWindows, R"(C:\Tools\App\app.exe)", R"(C:\Tools\App)"},
      {PathStyle::kWindows, R"(D:\app.exe)", R"(D:\)"},
      {PathStyle::kWindows, "app", "."},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.style = c.style;
    platform.executable = std::string(c.style == PathStyle::kPosix ? "/s/varlo" : R"(C:\s\v.exe)");
    platform.files[c.style == PathStyle::kPosix ? "/s/tool-details.json"
                                                : R"(C:\s\tool-details.json)"] =
        detailsJson(c.entryPoint);
    EXPECT_EQ(runLauncher(platform, {}), 0);
    ASSERT_EQ(platform.started.size(), 2u) << c.entryPoint;
    EXPECT_EQ(platform.started[0].program, c.entryPoint);
    EXPECT_EQ(platform.started[0].workingDirectory, c.directory) << c.entryPoint;
  }
}

TEST_F(LaunchTest, HandsHtmlPagesToTheBrowserAndDropsTheArguments) {
  const struct {
    std::string entryPoint;
    bool page;
  } cases[] = {
      {"/docs/index.html", true},   {".html", true},
      {"/docs/index.HTML", false},  {"/docs/index.htm", false},
      {"/docs/index.html ", false}, {"html", false},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.files[kDetailsPath] = detailsJson(c.entryPoint);
    EXPECT_EQ(runLauncher(platform, {"x", "y"}), 0);
    ASSERT_EQ(platform.started.size(), 2u) << c.entryPoint;
    if (c.page) {
      EXPECT_EQ(platform.started[0], (Command{"open-page", {"--browser", c.entryPoint}, ""}));
      // The announcement of arguments belongs to the branch for programs, so a page leaves the log
      // untouched although x and y were given.
      EXPECT_TRUE(platform.appended.empty()) << c.entryPoint;
    } else {
      EXPECT_EQ(platform.started[0].program, c.entryPoint);
      EXPECT_EQ(platform.started[0].arguments, (std::vector<std::string>{"x", "y"}));
    }
    EXPECT_EQ(platform.started[1], serviceCommand());
  }
}

// Each child that cannot be started gets one line, after the line that
// announces the tool's arguments; the sequence goes on and exits with 0.
TEST_F(LaunchTest, LogsEachFailedStartAndGoesOn) {
  const struct {
    const char* what;
    std::string entryPoint;
    std::vector<std::string> arguments;
    // Programs that the fake refuses, by the name in the command: for a page that is the hand-off
    // program open-page, not the page.
    std::set<std::string> unstartable;
    std::vector<std::string> log;
  } cases[] = {
      {"tool", "/opt/run", {}, {"/opt/run"}, {"Cannot start /opt/run: refused by the fake"}},
      {"tool with arguments",
       "/opt/run",
       {"a"},
       {"/opt/run"},
       {R"(Starting /opt/run with arguments: "a")", "Cannot start /opt/run: refused by the fake"}},
      {"browser hand-off",
       "/docs/index.html",
       {"a"},
       {"open-page"},
       {"Cannot start open-page: refused by the fake"}},
      {"service",
       "/opt/run",
       {},
       {"veld-launcher-service"},
       {"Cannot start veld-launcher-service: refused by the fake"}},
      {"tool and service",
       "/opt/run",
       {},
       {"/opt/run", "veld-launcher-service"},
       {"Cannot start /opt/run: refused by the fake",
        "Cannot start veld-launcher-service: refused by the fake"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.files[kDetailsPath] = detailsJson(c.entryPoint);
    platform.unstartable = c.unstartable;
    EXPECT_EQ(runLauncher(platform, c.arguments), 0);
    // The fake records a refused start as well, so two entries show that the service was still
    // tried after the tool failed.
    EXPECT_EQ(platform.started.size(), 2u);
    std::string expected;
    for (const std::string& message : c.log) expected += "2024/03/07 09:05:02 " + message + "\n";
    EXPECT_EQ(platform.appended["varlo.log"], expected);
  }
}

TEST_F(LaunchTest, UnreadableDetailsLogOneLineAndStartNothing) {
  for (const char* json : {"", "{", R"({"title":1})"}) {
    FakePlatform platform;
    // An empty text adds no file, so that round covers a missing details file.
    if (*json != 0) platform.files[kDetailsPath] = json;
    EXPECT_EQ(runLauncher(platform, {"a"}), 1);
    EXPECT_EQ(platform.appended["varlo.log"], kReadError);
    EXPECT_TRUE(platform.started.empty());
  }
}

TEST_F(LaunchTest, BlankFieldLogsTwoLinesAndStartsNothing) {
  // Two spaces count as blank: the details can be read, but the check rejects them, hence a second
  // line with the field's own message.
  setDetails(detailsJson("/opt/run", "  "));
  EXPECT_EQ(runLauncher(platform, {"a"}), 1);
  EXPECT_EQ(log(), std::string(kDetailsMissing) +
                       "2024/03/07 09:05:02 Version is not/incorrectly set in tool-details.json. "
                       "Unable to run the Tool \n");
  EXPECT_TRUE(platform.started.empty());
}

TEST_F(LaunchTest, ExitStatusDoesNotDependOnTheLog) {
  platform.appendFails = true;
  EXPECT_EQ(runLauncher(platform, {"a"}), 1);
  setDetails(detailsJson("/opt/run", ""));
  EXPECT_EQ(runLauncher(platform, {"a"}), 1);
  setDetails(detailsJson("/opt/run"));
  EXPECT_EQ(runLauncher(platform, {"a"}), 0);
  // Starts add up in the fixture's one fake over the three runs, so two in total means that the
  // failed runs started nothing.
  EXPECT_EQ(platform.started.size(), 2u);
}

}  // namespace
}  // namespace varlo
