#include "platform_win32.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "batch_command_line.h"
#include "command_line.h"
#include "command_search.h"
#include "utf16.h"

namespace varlo {
namespace {

// Converts UTF-8 to the UTF-16 of the Win32 calls.
std::wstring wide(std::string_view text) {
  const std::u16string units = fromUtf8(text);
  return std::wstring(units.begin(), units.end());
}

// Converts the UTF-16 of the Win32 calls to UTF-8.
std::string narrow(std::wstring_view text) {
  return toUtf8(std::u16string(text.begin(), text.end()));
}

// Returns the system's text for an error code, without its line break.
std::string reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(error);
  return narrow(message);
}

// Owns a kernel handle and closes it on every path out.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Owns a process-thread attribute list that names the handles a child may
// inherit.
class InheritedHandles {
 public:
  explicit InheritedHandles(HANDLE handle) : handle_(handle) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      error_ = ::GetLastError();
      list_ = nullptr;
      return;
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_,
                                     sizeof handle_, nullptr, nullptr)) {
      error_ = ::GetLastError();
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  // The system's error code when the list could not be made, else 0.
  DWORD error() const { return error_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  HANDLE handle_;  // the list points at this member
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

// Returns the value of an environment variable, empty when it is unset.
std::wstring environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), value.size());
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size needed, with the terminating zero
  }
}

// Tells whether a path names an existing file, not a folder.
bool isFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes a path absolute from the working directory, as the system does. The
// error is the system's reason alone.
Result<std::wstring> fullPath(const std::string& path) {
  const std::wstring relative = wide(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(relative.c_str(), full.size(), full.data(), nullptr);
    if (length == 0) {
      return Error{reason(::GetLastError())};
    }
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// Returns the system folder (System32), where cmd.exe lives. The error is the
// system's reason alone.
Result<std::wstring> systemFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = ::GetSystemDirectoryW(folder.data(), folder.size());
    if (length == 0) {
      return Error{reason(::GetLastError())};
    }
    if (length < folder.size()) {
      folder.resize(length);
      return folder;
    }
    folder.resize(length);
  }
}

}  // namespace

Result<std::string> WindowsPlatform::executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), path.size());
    if (length == 0) {
      return Error{"Failed to get the executable's path: " + reason(::GetLastError())};
    }
    // A path that fills the buffer may have been cut short.
    if (length < path.size()) {
      path.resize(length);
      return narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

Result<std::string> WindowsPlatform::readFile(const std::string& path) {
  Handle file(::CreateFileW(wide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Error{"Failed to open " + path + ": " + reason(::GetLastError())};
  std::string content;
  char chunk[16384];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &count, nullptr)) {
      return Error{"Failed to read " + path + ": " + reason(::GetLastError())};
    }
    if (count == 0) return content;
    content.append(chunk, count);
  }
}

Status WindowsPlatform::appendToFile(const std::string& path, std::string_view data) {
  // Reading and appending only: without FILE_WRITE_DATA every write goes to
  // the end of the file. Everybody may read, write and delete the log while it
  // is open, so launchers never stand in each other's way.
  Handle file(::CreateFileW(wide(path).c_str(), FILE_READ_DATA | FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Error{"Failed to open " + path + ": " + reason(::GetLastError())};
  // Windows appends each write whole, but wine's end-of-file writes race
  // between processes (lines of other launchers were overwritten). So the
  // launchers also take turns: each holds an exclusive lock on one byte far
  // beyond any real log while it writes. The byte is never data, so readers
  // are not hindered. Where locks are not to be had, the write goes ahead.
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFF;
  turn.OffsetHigh = 0x7FFFFFFF;
  const bool locked = ::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
  // One write, never retried in part: a retry could split the line.
  DWORD written = 0;
  const bool wrote =
      ::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  const DWORD error = ::GetLastError();
  if (locked) ::UnlockFileEx(file.get(), 0, 1, 0, &turn);
  if (!wrote) return Error{"Failed to write " + path + ": " + reason(error)};
  if (written != data.size()) return Error{"Failed to write " + path + ": the write was cut short"};
  return success();
}

LocalTime WindowsPlatform::localTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

Status WindowsPlatform::start(const Command& command) {
  const Result<std::string> found =
      findWindowsProgram(command.program, narrow(environmentVariable(L"PATH")),
                         narrow(environmentVariable(L"PATHEXT")), isFile);
  // What the system says of a program it cannot find, as CreateProcessW would.
  if (!found.ok()) return Error{reason(ERROR_FILE_NOT_FOUND)};
  // A program whose folder is missing is also the child's working directory:
  // CreateProcessW would then blame the directory (ERROR_DIRECTORY). The
  // program's own absence is the reason a person needs.
  if (::GetFileAttributesW(wide(found.value()).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Error{reason(::GetLastError())};
  }
  // An absolute program path: CreateProcessW then searches nothing itself.
  const Result<std::wstring> path = fullPath(found.value());
  if (!path.ok()) return Error{path.error()};

  std::wstring program;
  Result<std::string> line = Error{""};
  if (isBatchFile(found.value())) {
    // Windows runs a batch file through cmd.exe, which reads the command line
    // by its own rules: the line is made for them, and cmd.exe is named
    // from the system folder rather than found through COMSPEC or PATH.
    const Result<std::wstring> system = systemFolder();
    if (!system.ok()) return Error{system.error()};
    program = system.value() + L"\\cmd.exe";
    line = batchCommandLine(narrow(path.value()), command.arguments);
  } else {
    program = path.value();
    line = quoteCommandLine(command.program, command.arguments);
  }
  if (!line.ok()) return Error{line.error()};
  std::wstring commandLine = wide(line.value());  // CreateProcessW may write into it

  std::wstring directory;
  if (!command.workingDirectory.empty() && command.workingDirectory != ".") {
    const Result<std::wstring> absolute = fullPath(command.workingDirectory);
    if (!absolute.ok()) return Error{absolute.error()};
    directory = absolute.value();
  }

  // One inheritable handle on the null device serves as standard input,
  // output and error; the attribute list keeps every other inheritable handle
  // of the launcher out of the child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null.valid()) {
    return Error{reason(::GetLastError())};
  }
  InheritedHandles inherited(null.get());
  if (inherited.error() != 0) return Error{reason(inherited.error())};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null.get();
  startup.StartupInfo.hStdOutput = null.get();
  startup.StartupInfo.hStdError = null.get();
  startup.lpAttributeList = inherited.get();

  PROCESS_INFORMATION child{};
  // No environment block: the child inherits the launcher's.
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                        &child)) {
    return Error{reason(::GetLastError())};
  }
  // The child is left alone: its handles are closed, never waited on.
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return success();
}

Command WindowsPlatform::browserHandOff(const std::string& page) const {
  return {"rundll32", {"url.dll,FileProtocolHandler", page}, std::string()};
}

}  // namespace varlo
