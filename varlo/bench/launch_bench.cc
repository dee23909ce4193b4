// Times varlo from start to exit against the floor of its job, and prints the
// figures as JSON lines for scripts/bench (the records that
// korrin/bench/stats.js describes). Every launch is checked: exit status 0,
// no varlo.log written, and exactly two children that were started as they
// should be. A broken launch fails the benchmark; a slow one never does.
//
//   varlo_launch_bench <varlo> <floor> <child> [--rounds N] [--launches N]
//
// Each round runs N launches of each program, alternating which goes first;
// a round's figure is the median of its launches, and the printed figures
// are the median, least and greatest over the rounds. The varlo ÷ floor
// ratio is taken within each round.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kFeature = "bench-feature";

// Ends the benchmark with a message: something is broken.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "varlo_launch_bench: %s\n", message.c_str());
  std::exit(1);
}

// The scratch tree: the launcher beside its tool-details.json, the tool in a
// folder of its own, the service in a folder put first on PATH, and an empty
// working directory where varlo.log would appear.
struct Scratch {
  fs::path root;
  fs::path launcher;
  fs::path tool;
  fs::path work;
  fs::path serviceDirectory;

  ~Scratch() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

// Copies `from` to `to` as an executable file.
void copyProgram(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) fail("cannot copy " + from.string() + ": " + error.message());
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, error);
  if (error) fail("cannot make " + to.string() + " executable: " + error.message());
}

// The launcher is copied, not linked: it looks for tool-details.json beside
// the file that /proc/self/exe names, which is the link's target.
void makeScratch(Scratch& scratch, const fs::path& launcher, const fs::path& child) {
  std::string pattern = (fs::temp_directory_path() / "varlo-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp: " + std::string(std::strerror(errno)));
  scratch.root = pattern;
  for (const char* folder : {"suite", "tool", "bin", "work"})
    fs::create_directory(scratch.root / folder);
  scratch.launcher = scratch.root / "suite" / "varlo";
  scratch.tool = scratch.root / "tool" / "sample-tool";
  scratch.work = scratch.root / "work";
  scratch.serviceDirectory = scratch.root / "bin";
  copyProgram(launcher, scratch.launcher);
  copyProgram(child, scratch.tool);
  copyProgram(child, scratch.serviceDirectory / "veld-launcher-service");
  std::ofstream details(scratch.root / "suite" / "tool-details.json");
  details << "{\"title\": \"Benchmark Tool\", \"featureId\": \"" << kFeature
          << "\", \"version\": \"1.0.0\", \"path\": \"" << scratch.tool.string() << "\"}\n";
  if (!details.flush()) fail("cannot write tool-details.json");
}

// Starts `argv` in `directory` with its streams on /dev/null, as the suite
// would start the launcher, and returns the nanoseconds until it has exited.
// Then reaps its two children (this process adopts them) and checks them.
long long timeLaunch(const std::vector<std::string>& argv, const fs::path& directory,
                     char** environment) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  pid_t pid;
  const auto start = std::chrono::steady_clock::now();
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment);
  int status = 0;
  if (error == 0 && waitpid(pid, &status, 0) != pid)
    fail("waitpid: " + std::string(std::strerror(errno)));
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) fail("cannot start " + argv[0] + ": " + std::strerror(error));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(argv[0] + " ended with status " + std::to_string(status));
  }

  int children = 0;
  for (;;) {
    int childStatus = 0;
    const pid_t reaped = waitpid(-1, &childStatus, 0);
    if (reaped < 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) break;
      fail("waitpid: " + std::string(std::strerror(errno)));
    }
    ++children;
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) {
      fail("a child of " + argv[0] + " was not started as expected (status " +
           std::to_string(childStatus) + ")");
    }
  }
  if (children != 2) fail(argv[0] + " started " + std::to_string(children) + " children, not 2");
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
}

struct Summary {
  double median;
  double min;
  double max;
  size_t count;
};

Summary summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  const double median =
      values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  return {median, values.front(), values.back(), values.size()};
}

std::string json(const Summary& s) {
  std::ostringstream out;
  out << "{\"median\":" << s.median << ",\"min\":" << s.min << ",\"max\":" << s.max
      << ",\"count\":" << s.count << "}";
  return out.str();
}

// Reads a positive whole number, or fails.
int positive(const char* text, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 1000000) {
    fail(std::string(what) + " needs a whole number from 1 to 1000000, not \"" + text + "\"");
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    fail("usage: varlo_launch_bench <varlo> <floor> <child> [--rounds N] [--launches N]");
  int rounds = 7;
  int launches = 200;
  for (int i = 4; i < argc; i += 2) {
    if (i + 1 >= argc) fail(std::string(argv[i]) + " needs a value");
    if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = positive(argv[i + 1], "--rounds");
    } else if (std::strcmp(argv[i], "--launches") == 0) {
      launches = positive(argv[i + 1], "--launches");
    } else {
      fail(std::string("unknown option ") + argv[i]);
    }
  }

  Scratch scratch;
  makeScratch(scratch, argv[1], argv[3]);
  const fs::path floor = fs::absolute(argv[2]);

  // The launcher's children outlive it; adopting them lets each launch be
  // checked and reaped before the next one starts.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail("prctl: " + std::string(std::strerror(errno)));

  const char* path = std::getenv("PATH");
  std::vector<std::string> environmentText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) environmentText.emplace_back(*entry);
  }
  environmentText.push_back("PATH=" + scratch.serviceDirectory.string() +
                            (path ? ":" + std::string(path) : ""));
  std::vector<char*> environment;
  for (std::string& entry : environmentText) environment.push_back(entry.data());
  environment.push_back(nullptr);

  const std::vector<std::string> varloArgv = {scratch.launcher.string()};
  const std::vector<std::string> floorArgv = {floor.string(), scratch.tool.string(), kFeature};
  const fs::path log = scratch.work / "varlo.log";

  // A few launches first, so that both programs are in the page cache.
  for (int i = 0; i < 20; ++i) {
    timeLaunch(varloArgv, scratch.work, environment.data());
    timeLaunch(floorArgv, scratch.work, environment.data());
  }

  std::vector<double> varloRounds, floorRounds, ratios;
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "bench: launcher, round %d of %d\n", round + 1, rounds);
    std::vector<double> varloTimes, floorTimes;
    for (int i = 0; i < launches; ++i) {
      const bool varloFirst = (i + round) % 2 == 0;
      if (varloFirst)
        varloTimes.push_back(timeLaunch(varloArgv, scratch.work, environment.data()) / 1e3);
      floorTimes.push_back(timeLaunch(floorArgv, scratch.work, environment.data()) / 1e3);
      if (!varloFirst)
        varloTimes.push_back(timeLaunch(varloArgv, scratch.work, environment.data()) / 1e3);
    }
    if (fs::exists(log)) fail("varlo wrote varlo.log: it found something wrong with its tool");
    varloRounds.push_back(summarize(varloTimes).median);
    floorRounds.push_back(summarize(floorTimes).median);
    ratios.push_back(varloRounds.back() / floorRounds.back());
  }

  const Summary ratio = summarize(ratios);
  std::printf(
      "{\"type\":\"section\",\"id\":\"5\",\"title\":\"varlo, start to exit with a valid "
      "tool-details.json and no arguments\",\"columns\":[\"varlo\",\"floor\"]}\n");
  std::printf(
      "{\"type\":\"row\",\"section\":\"5\",\"label\":\"start to exit\",\"unit\":\"µs\","
      "\"cells\":{\"varlo\":%s,\"floor\":%s}}\n",
      json(summarize(varloRounds)).c_str(), json(summarize(floorRounds)).c_str());
  std::printf(
      "{\"type\":\"ratio\",\"section\":\"5\",\"label\":\"varlo time ÷ floor time\",\"summary\":%s,"
      "\"target\":{\"text\":\"≤ 2\",\"held\":%s}}\n",
      json(ratio).c_str(), ratio.median <= 2 ? "true" : "false");
  std::printf(
      "{\"type\":\"note\",\"section\":\"5\",\"text\":\"Median launch of each of %d rounds of %d "
      "launches each; the floor starts the same two children the same way and does nothing "
      "else.\"}\n",
      rounds, launches);
  return 0;
}
