// The launcher's entry point on Linux: forwards its arguments to the sequence.
#include <new>
#include <string>
#include <vector>

#include "launch.h"
#include "platform_posix.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> forwarded;
    for (int i = 1; i < argc; ++i) forwarded.emplace_back(argv[i]);
    varlo::PosixPlatform platform;
    return varlo::runLauncher(platform, forwarded);
  } catch (const std::bad_alloc&) {
    // Out of memory is the only exception anything here can raise.
    return 1;
  }
}
