// The launcher's entry point on Windows: a program of the graphical subsystem,
// so no console opens; its own command line is split by CommandLineToArgvW and
// forwarded to the sequence without the program name.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <new>
#include <string>
#include <vector>

#include "launch.h"
#include "platform_win32.h"
#include "utf16.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // Splitting fails only for want of memory; starting the tool without its
    // arguments would be wrong, so the launcher ends as on any other lack of it.
    if (arguments == nullptr) return 1;
    std::vector<std::string> forwarded;
    for (int i = 1; i < count; ++i) {
      const std::wstring_view argument(arguments[i]);
      forwarded.push_back(varlo::toUtf8(std::u16string(argument.begin(), argument.end())));
    }
    ::LocalFree(arguments);
    varlo::WindowsPlatform platform;
    return varlo::runLauncher(platform, forwarded);
  } catch (const std::bad_alloc&) {
    // Out of memory is the only exception anything here can raise.
    return 1;
  }
}
