#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "recording_file.h"

namespace korrin {

namespace {

std::string reasonOf(int error) { return std::generic_category().message(error); }

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }

  bool endsMidLine() override {
    // lseek rather than fstat, which glibc exports only from 2.33 on: the
    // module's floor stays 2.32. Writes go to the end whatever the offset.
    off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size <= 0) return false;
    char last = '\n';
    return ::pread(fd_, &last, 1, size - 1) == 1 && last != '\n';
  }

  bool append(std::string_view bytes, std::string* reason) override {
    // A regular file takes the whole write at once; a short count means the
    // disk or a size limit stopped it, and the next write tells why.
    while (!bytes.empty()) {
      ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        *reason = reasonOf(errno);
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path, std::string* reason,
                                             bool afresh) {
  // Read access too, for endsMidLine; a file that allows only writing is
  // opened for that alone.
  int flags = O_APPEND | O_CREAT | O_CLOEXEC | (afresh ? O_TRUNC : 0);
  int fd = ::open(path.c_str(), O_RDWR | flags, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | flags, 0666);
  if (fd < 0) {
    *reason = reasonOf(errno);
    return nullptr;
  }
  return std::make_unique<PosixAppendFile>(fd);
}

void writeToStandardError(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace korrin
