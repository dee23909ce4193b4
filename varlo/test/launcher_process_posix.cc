#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "launcher_process.h"

namespace varlo::testing {

std::string programFile(std::string_view name) { return std::string(name); }

std::string pathText(const fs::path& path) { return path.string(); }

std::string hostPath(const fs::path& path) { return path.string(); }

void copyProgram(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
}

std::string searchPath(const fs::path& folder, bool) { return folder.string(); }

std::string systemReason(StartError error) {
  return std::strerror(error == StartError::kNotAProgram ? ENOEXEC : ENOENT);
}

int runAndWait(const ProgramRun& run) {
  const std::string program = run.program.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : run.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> entries;
  for (const auto& [name, value] : run.environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The launcher's children, orphaned when it ends, come to this process,
  // which can then wait for them.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    ADD_FAILURE() << "could not become a child subreaper";
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Its own process group, which every process it starts joins.
    if (::setpgid(0, 0) != 0) ::_exit(124);
    if (::chdir(run.workingDirectory.c_str()) != 0) ::_exit(126);
    // An inheritable descriptor that the launcher must not hand on to its children.
    if (::dup2(STDIN_FILENO, 9) != 9) ::_exit(125);
    if (run.beforeStart) run.beforeStart();
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (child < 0) {
    ADD_FAILURE() << "could not start " << program;
    return -1;
  }
  // Set here as well, so that the group exists whichever of the two runs first.
  ::setpgid(child, child);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "could not wait for " << program;
    return -1;
  }
  // Then every process of the group, until none is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    int ignored = 0;
    const pid_t ended = ::waitpid(-child, &ignored, WNOHANG);
    if (ended < 0 && errno == ECHILD) break;
    if (ended > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the processes that " << program << " started did not end within 20 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(WIFEXITED(status)) << program << " ended by a signal";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace varlo::testing
