// Stands in for a program that the launcher starts on Windows (the tool,
// veld-launcher-service): writes down what it was started with as one JSON
// file in the folder named by VARLO_RECORD_DIR, then exits. The texts are
// UTF-8; "argvHex" holds each argument exactly (the hex of its UTF-8 form,
// unpaired surrogates included), since JSON text cannot.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hex.h"
#include "utf16.h"

namespace {

// Converts UTF-16 to UTF-8, unpaired surrogates kept.
std::string narrow(std::wstring_view text) {
  return varlo::toUtf8(std::u16string(text.begin(), text.end()));
}

// Returns a variable of the environment, empty when it is unset.
std::wstring environmentVariable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, value, std::size(value));
  return length > 0 && length < std::size(value) ? std::wstring(value, length) : std::wstring();
}

// Describes a standard handle by its kind: the null device is a character
// device that is not a console.
std::string describe(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  std::string kind;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      kind = "character device";
      break;
    case FILE_TYPE_DISK:
      kind = "disk file";
      break;
    case FILE_TYPE_PIPE:
      kind = "pipe";
      break;
    default:
      kind = "unknown";
  }
  DWORD mode;
  if (::GetConsoleMode(handle, &mode)) kind += ", console";
  return kind;
}

}  // namespace

int wmain() {
  const std::wstring folder = environmentVariable(L"VARLO_RECORD_DIR");
  if (folder.empty()) return 2;

  wchar_t executable[32768];
  const DWORD executableLength = ::GetModuleFileNameW(nullptr, executable, std::size(executable));
  wchar_t directory[32768];
  const DWORD directoryLength = ::GetCurrentDirectoryW(std::size(directory), directory);

  nlohmann::json record;
  record["executable"] = narrow(std::wstring_view(executable, executableLength));
  record["commandLine"] = narrow(::GetCommandLineW());
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  record["argv"] = nlohmann::json::array();
  record["argvHex"] = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    const std::string argument = narrow(arguments[i]);
    record["argv"].push_back(argument);
    record["argvHex"].push_back(hex(argument));
  }
  ::LocalFree(arguments);
  record["cwd"] = narrow(std::wstring_view(directory, directoryLength));
  record["stdin"] = describe(STD_INPUT_HANDLE);
  record["stdout"] = describe(STD_OUTPUT_HANDLE);
  record["stderr"] = describe(STD_ERROR_HANDLE);
  record["mark"] = narrow(environmentVariable(L"VARLO_RECORD_MARK"));

  // Written under a temporary name and renamed, so that a reader never sees half a record.
  const std::wstring name =
      std::wstring(executable, executableLength)
          .substr(std::wstring_view(executable, executableLength).rfind(L'\\') + 1) +
      L"." + std::to_wstring(::GetCurrentProcessId());
  const std::wstring temporary = folder + L"\\" + name + L".tmp";
  {
    std::ofstream out(std::filesystem::path(temporary), std::ios::binary);
    out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!out) return 3;
  }
  return ::MoveFileExW(temporary.c_str(), (folder + L"\\" + name + L".json").c_str(), 0) ? 0 : 3;
}
