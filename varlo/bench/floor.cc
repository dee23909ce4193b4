// The floor of the launcher's job: starts the same two children that varlo
// starts, the same way (posix_spawn, standard streams on /dev/null, the tool
// in its own directory, the service found through PATH), and does nothing
// else: no tool-details.json, no checks, no log.
//
//   varlo_bench_floor <tool path> <feature id>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

// Starts `program` with `argv`, streams on /dev/null, in `directory` unless it
// is null; `search` looks the program up in PATH. Returns false on failure.
bool start(const char* program, char* const argv[], const char* directory, bool search) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (directory != nullptr) posix_spawn_file_actions_addchdir_np(&actions, directory);
  pid_t child;
  const int error = search ? posix_spawnp(&child, program, &actions, nullptr, argv, environ)
                           : posix_spawn(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string tool = argv[1];
  std::string feature = argv[2];
  // The tool runs in the directory part of its path, as varlo starts it.
  const size_t slash = tool.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string(".")
                                : slash == 0               ? std::string("/")
                                                           : tool.substr(0, slash);

  char* toolArgv[] = {tool.data(), nullptr};
  std::string service = "veld-launcher-service";
  std::string featureFlag = "-featureid";
  std::string notification = "-notification";
  std::string kitbay = "-kitbay.service";
  std::string request = "checkUpdate " + feature;
  char* serviceArgv[] = {service.data(), featureFlag.data(), feature.data(), notification.data(),
                         kitbay.data(),  request.data(),     nullptr};
  const bool toolStarted = start(tool.c_str(), toolArgv, directory.c_str(), false);
  const bool serviceStarted = start(service.c_str(), serviceArgv, nullptr, true);
  return toolStarted && serviceStarted ? 0 : 1;
}
