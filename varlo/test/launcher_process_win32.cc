#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <iterator>

#include "command_line.h"
#include "launcher_process.h"
#include "utf16.h"

namespace varlo::testing {
namespace {

// Converts UTF-8 to UTF-16.
std::wstring wide(std::string_view text) {
  const std::u16string units = varlo::fromUtf8(text);
  return std::wstring(units.begin(), units.end());
}

// Converts UTF-16 to UTF-8.
std::string narrow(std::wstring_view text) {
  return varlo::toUtf8(std::u16string(text.begin(), text.end()));
}

// Returns the text in capitals, to compare variable names as Windows does.
std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// Makes an environment block: the test's own variables with `overrides` set
// on top (names compare without regard to case, as Windows does), sorted.
std::wstring environmentBlock(const std::map<std::string, std::string>& overrides) {
  std::map<std::wstring, std::wstring> entries;  // upper-case name → NAME=value
  wchar_t* own = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = own; entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    // Entries such as "=C:=C:\dir" keep the drives' directories; their name starts after the "=".
    const std::size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    entries[upper(text.substr(0, equals))] = text;
  }
  ::FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : overrides) {
    entries[upper(wide(name))] = wide(name) + L"=" + wide(value);
  }
  std::wstring block;
  for (const auto& [name, entry] : entries) block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Owns a kernel handle.
struct Handle {
  HANDLE handle;
  explicit Handle(HANDLE h) : handle(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

}  // namespace

std::string programFile(std::string_view name) { return std::string(name) + ".exe"; }

std::string pathText(const fs::path& path) { return narrow(path.wstring()); }

std::string hostPath(const fs::path& path) {
  // Wine's own export; it is missing on Windows, where there is no other side.
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName == nullptr) return pathText(path);
  char* name = unixFileName(path.wstring().c_str());
  if (name == nullptr) return pathText(path);
  std::string result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

void copyProgram(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string searchPath(const fs::path& folder, bool withSystemFolders) {
  std::string path = pathText(folder);
  if (withSystemFolders) {
    wchar_t system[MAX_PATH];
    wchar_t windows[MAX_PATH];
    const UINT systemLength = ::GetSystemDirectoryW(system, MAX_PATH);
    const UINT windowsLength = ::GetWindowsDirectoryW(windows, MAX_PATH);
    path += ";" + narrow(std::wstring_view(system, systemLength)) + ";" +
            narrow(std::wstring_view(windows, windowsLength));
  }
  return path;
}

std::string systemReason(StartError error) {
  const DWORD code = error == StartError::kNotFound         ? ERROR_FILE_NOT_FOUND
                     : error == StartError::kFolderNotFound ? ERROR_PATH_NOT_FOUND
                                                            : ERROR_BAD_EXE_FORMAT;
  wchar_t text[512];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, std::size(text), nullptr);
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                        text[length - 1] == L' ' || text[length - 1] == L'.')) {
    --length;
  }
  return narrow(std::wstring_view(text, length));
}

int runAndWait(const ProgramRun& run) {
  const Result<std::string> line = quoteCommandLine(pathText(run.program), run.arguments);
  if (!line.ok()) {
    ADD_FAILURE() << line.error();
    return -1;
  }
  std::wstring commandLine = wide(line.value());
  std::wstring environment = environmentBlock(run.environment);

  // The launcher gets a disk file as its standard handles: a child that
  // inherited them, instead of getting the null device, would show it.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const fs::path streams = run.program.parent_path() / "launcher-streams.txt";
  Handle file(::CreateFileW(streams.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.handle == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "could not open " << pathText(streams);
    return -1;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = file.handle;

  // The program runs in a job, which every process it starts joins: the job
  // shows when the last of them has ended.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.handle == nullptr) {
    ADD_FAILURE() << "could not make a job object: error " << ::GetLastError();
    return -1;
  }
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(run.program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(),
                        run.workingDirectory.wstring().c_str(), &startup, &child)) {
    ADD_FAILURE() << "could not start " << pathText(run.program) << ": error " << ::GetLastError();
    return -1;
  }
  Handle process(child.hProcess);
  Handle thread(child.hThread);
  if (!::AssignProcessToJobObject(job.handle, child.hProcess)) {
    ADD_FAILURE() << "could not put " << pathText(run.program) << " in a job: error "
                  << ::GetLastError();
    ::TerminateProcess(child.hProcess, 99);
    return -1;
  }
  ::ResumeThread(child.hThread);
  if (::WaitForSingleObject(child.hProcess, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << pathText(run.program) << " did not end within a minute";
    ::TerminateProcess(child.hProcess, 99);
    return -1;
  }
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);

  // Then every process of the job, until none is left.
  const ULONGLONG deadline = ::GetTickCount64() + 20000;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job.handle, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr)) {
      ADD_FAILURE() << "could not query the job: error " << ::GetLastError();
      break;
    }
    if (accounting.ActiveProcesses == 0) break;
    if (::GetTickCount64() > deadline) {
      ADD_FAILURE() << "the processes that " << pathText(run.program)
                    << " started did not end within 20 s";
      break;
    }
    ::Sleep(2);
  }
  return static_cast<int>(status);
}

}  // namespace varlo::testing
