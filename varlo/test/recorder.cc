// Stands in for a program that the launcher starts (the tool,
// veld-launcher-service, xdg-open): writes down what it was started with as
// one JSON file in the folder named by VARLO_RECORD_DIR, then exits.
// "argvHex" holds each argument exactly (the hex of its bytes), since JSON
// text cannot hold bytes that are not UTF-8.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "hex.h"

namespace {

std::string linkTarget(const char* link) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(link, error);
  return error ? std::string() : target.string();
}

// Counts the open descriptors other than 0, 1 and 2.
int otherDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(dir)) ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = std::getenv("VARLO_RECORD_DIR");
  if (folder == nullptr) return 2;
  const std::string executable = linkTarget("/proc/self/exe");
  const char* mark = std::getenv("VARLO_RECORD_MARK");

  nlohmann::json record;
  record["executable"] = executable;
  record["argv"] = std::vector<std::string>(argv, argv + argc);
  record["argvHex"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) record["argvHex"].push_back(hex(argv[i]));
  std::error_code noDirectory;  // the working directory may be gone
  record["cwd"] = std::filesystem::current_path(noDirectory).string();
  record["stdin"] = linkTarget("/proc/self/fd/0");
  record["stdout"] = linkTarget("/proc/self/fd/1");
  record["stderr"] = linkTarget("/proc/self/fd/2");
  record["otherDescriptors"] = otherDescriptors();
  record["mark"] = mark ? mark : "";

  // Written under a temporary name and renamed, so that a reader never sees half a record.
  const std::string name =
      std::filesystem::path(executable).filename().string() + "." + std::to_string(::getpid());
  const std::string temporary = std::string(folder) + "/" + name + ".tmp";
  std::ofstream(temporary) << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::rename(temporary.c_str(), (std::string(folder) + "/" + name + ".json").c_str()) == 0
             ? 0
             : 3;
}
