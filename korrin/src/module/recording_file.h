// The file that a recording appends its lines to, and the process's standard
// error: the platform's part of recording.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korrin {

// A file open for appending only: every write lands whole at the end of the
// file, whatever other handles or processes append to it (O_APPEND; on
// Windows, append-only access). Closed when destroyed.
class AppendFile {
 public:
  virtual ~AppendFile() = default;

  // Opens `path` (UTF-8) for appending, making it when missing and, with
  // `afresh`, emptying it first. Null, with the system's reason in `reason`,
  // when it cannot be opened.
  static std::unique_ptr<AppendFile> open(const std::string& path, std::string* reason,
                                          bool afresh = false);

  // Whether the file holds bytes and the last of them is not a line break:
  // an earlier writer stopped in the middle of a line.
  virtual bool endsMidLine() = 0;
  // Appends `bytes` in one write. False, with the system's reason, when not
  // all of them were written.
  virtual bool append(std::string_view bytes, std::string* reason) = 0;
};

// Writes `text` to the process's standard error, if it has one.
void writeToStandardError(std::string_view text) noexcept;

}  // namespace korrin
