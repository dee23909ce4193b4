#include "platform_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "c_string.h"

extern char** environ;

namespace varlo {
namespace {

std::string reason(int error) { return std::strerror(error); }

// Owns a file descriptor and closes it on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Owns the file actions of one posix_spawn call.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

bool isExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Returns the working directory, or an empty text when it cannot be had.
std::string currentDirectory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

Result<std::string> findProgram(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return Error{"Failed to find the program: its name is empty"};
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::size_t start = 0;
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    const std::string_view directory = searchPath.substr(start, end - start);
    if (!directory.empty() && directory.front() == '/') {
      std::string candidate(directory);
      if (candidate.back() != '/') candidate += '/';
      candidate.append(name);
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return Error{"Failed to find " + std::string(name) + ": no executable of that name in PATH"};
}

Result<std::string> PosixPlatform::executablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return Error{"Failed to read /proc/self/exe: " + reason(errno)};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> PosixPlatform::readFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Error{"Failed to open " + path + ": " + reason(errno)};
  std::string content;
  char chunk[16384];
  for (;;) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error{"Failed to read " + path + ": " + reason(errno)};
    }
    content.append(chunk, static_cast<std::size_t>(count));
  }
}

Status PosixPlatform::appendToFile(const std::string& path, std::string_view data) {
  // The process umask still narrows 0666, as for any file a program creates.
  FileDescriptor file(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (file.get() < 0) return Error{"Failed to open " + path + ": " + reason(errno)};
  // One write to an O_APPEND file: the line lands whole after any other
  // launcher's lines, and a partial write is not retried (that could split it).
  const ssize_t written = ::write(file.get(), data.data(), data.size());
  if (written < 0) return Error{"Failed to write " + path + ": " + reason(errno)};
  if (static_cast<std::size_t>(written) != data.size()) {
    return Error{"Failed to write " + path + ": the write was cut short"};
  }
  return success();
}

LocalTime PosixPlatform::localTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

Status PosixPlatform::start(const Command& command) {
  if (holdsNul(command.program, command.arguments) || holdsNul(command.workingDirectory)) {
    return Error{"a NUL byte cannot be passed"};
  }
  const char* searchPath = std::getenv("PATH");
  Result<std::string> found = findProgram(command.program, searchPath ? searchPath : "");
  // What the system says of a program it cannot find, as posix_spawnp would.
  if (!found.ok()) return Error{reason(ENOENT)};
  std::string program = std::move(found).value();

  const bool changesDirectory =
      !command.workingDirectory.empty() && command.workingDirectory != ".";
  if (changesDirectory && program.front() != '/') {
    // The child changes directory before exec; a relative program path is
    // meant from the launcher's working directory, so make it absolute first.
    const std::string here = currentDirectory();
    if (!here.empty()) program = here + "/" + program;
  }

  SpawnActions actions;
  const int standardFlags[] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    const int error =
        posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", standardFlags[fd], 0);
    if (error != 0) return Error{reason(error)};
  }
  // The launcher's own inherited descriptors are not the child's business.
  if (const int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); error != 0) {
    return Error{reason(error)};
  }
  if (changesDirectory) {
    const int error =
        posix_spawn_file_actions_addchdir_np(actions.get(), command.workingDirectory.c_str());
    if (error != 0) return Error{reason(error)};
  }

  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  pid_t child;
  // posix_spawn, not posix_spawnp: the search above is the only one, and no
  // shell ever runs a file that the kernel refuses to execute.
  // Its error may also come from the change into the working directory, or
  // from opening /dev/null.
  const int error =
      ::posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) return Error{reason(error)};
  return success();
}

Command PosixPlatform::browserHandOff(const std::string& page) const {
  return {"xdg-open", {page}, std::string()};
}

}  // namespace varlo
