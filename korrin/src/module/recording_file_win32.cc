#include <windows.h>

#include <string>

#include "recording_file.h"
#include "system_message_win32.h"

namespace korrin {

namespace {

// The system's text for `error`, without its trailing line break.
std::string reasonOf(DWORD error) {
  char text[KORRIN_SYSTEM_MESSAGE_SIZE];
  return std::string(text, korrinSystemMessage(error, text, sizeof text));
}

std::wstring widen(const std::string& text) {
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

class WindowsAppendFile final : public AppendFile {
 public:
  explicit WindowsAppendFile(HANDLE file) : file_(file) {}
  ~WindowsAppendFile() override { CloseHandle(file_); }

  bool endsMidLine() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size) || size.QuadPart == 0) return false;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD got = 0;
    return ReadFile(file_, &last, 1, &got, &at) && got == 1 && last != '\n';
  }

  bool append(std::string_view bytes, std::string* reason) override {
    while (!bytes.empty()) {
      DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!WriteFile(file_, bytes.data(), chunk, &written, nullptr) || written == 0) {
        *reason = reasonOf(GetLastError());
        return false;
      }
      bytes.remove_prefix(written);
    }
    return true;
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, std::string* reason,
                                             bool afresh) {
  if (afresh) {
    // Emptied through a handle of its own: the append-only one cannot.
    HANDLE emptied = CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (emptied == INVALID_HANDLE_VALUE) {
      *reason = reasonOf(GetLastError());
      return nullptr;
    }
    CloseHandle(emptied);
  }
  // Append-only access (no FILE_WRITE_DATA): the system puts every write at
  // the end of the file. Read access serves endsMidLine.
  HANDLE file = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *reason = reasonOf(GetLastError());
    return nullptr;
  }
  return std::make_unique<WindowsAppendFile>(file);
}

void writeToStandardError(std::string_view text) noexcept {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace korrin
