// Stands in for the tool and for veld-launcher-service in the launcher's
// benchmark. It exits at once, with 0 only when it was started as varlo
// starts it: standard streams on /dev/null, and either as the tool (no
// arguments, in its own directory) or as the service (the five arguments of
// an update request). The driver counts any other status as a failure.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Whether descriptor `fd` is the null device.
bool isNullDevice(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
}

// The directory that holds this executable.
std::string ownDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string text(path, static_cast<size_t>(length));
  return text.substr(0, text.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  for (int fd = 0; fd < 3; ++fd) {
    if (!isNullDevice(fd)) return 5;
  }
  const char* slash = std::strrchr(argv[0], '/');
  const std::string name = slash != nullptr ? slash + 1 : argv[0];
  if (name == "veld-launcher-service") {
    if (argc != 6) return 3;
    const std::string feature = argv[2];
    const bool expected =
        std::strcmp(argv[1], "-featureid") == 0 && std::strcmp(argv[3], "-notification") == 0 &&
        std::strcmp(argv[4], "-kitbay.service") == 0 && argv[5] == "checkUpdate " + feature;
    return expected ? 0 : 3;
  }
  if (argc != 1) return 3;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr || ownDirectory() != here) return 4;
  return 0;
}
