// The recorder where memory runs out or a write is interrupted: faults
// injected at one exact point each (injected_faults.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "call_recording.h"
#include "injected_faults.h"
#include "recording_file.h"

namespace korrin {
namespace {

using injected_faults::FailingAllocation;
using injected_faults::ScriptedWrite;
using injected_faults::ScriptedWrites;

// A file that keeps what was appended.
class MemoryFile final : public AppendFile {
 public:
  explicit MemoryFile(std::string* contents) : contents_(contents) {}
  bool endsMidLine() override { return false; }
  bool append(std::string_view bytes, std::string*) override {
    contents_->append(bytes);
    return true;
  }

 private:
  std::string* contents_;
};

TEST(RecordingFaultTest, AHeaderThatCannotBeMadeEndsTheRecordingWithOneReport) {
  std::string contents;
  auto recording = std::make_unique<Recording>(std::make_unique<MemoryFile>(&contents),
                                               "calls.jsonl", "7-ab", std::string(40, 'h'));
  activeRecording();  // Its slot made before the failure.
  testing::internal::CaptureStderr();
  {
    // The header line's copy of the header.
    FailingAllocation failing;
    startRecording(std::move(recording));
    EXPECT_TRUE(failing.happened());
  }
  RecordedCall call("getNumDevices");
  call.ended(SXP_SUCCESS, "Failed to get devices: ");
  call.write();
  endRecording();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "korrin: cannot record to calls.jsonl: out of memory; the application goes on without "
            "recording\n");
  EXPECT_EQ(contents, "");
}

struct WriteCase {
  const char* name;
  std::vector<ScriptedWrite> script;
  // What ends up written, and how many writes it took.
  std::string written;
  int calls;
};

TEST(RecordingFileFaultTest, AnAppendGoesOnAfterAnInterruptedOrShortWriteAndStopsAtAFailedOne) {
  const std::string line = "{\"op\":\"getNumDevices\",\"status\":0}\n";
  const WriteCase cases[] = {
      {"interrupted", {{EINTR}}, line, 2},
      {"short", {{0, 5}}, line, 2},
      {"interrupted twice, then short", {{EINTR}, {EINTR}, {0, 1}}, line, 4},
      {"no space", {{ENOSPC}}, "", 1},
  };
  for (const WriteCase& c : cases) {
    std::string path = testing::TempDir() + "korrin-append-XXXXXX";
    int made = mkstemp(path.data());
    ASSERT_GE(made, 0);
    close(made);
    std::string reason;
    std::unique_ptr<AppendFile> file = AppendFile::open(path, &reason);
    ASSERT_NE(file, nullptr) << reason;
    {
      ScriptedWrites writes(-1, c.script);
      bool appended = file->append(line, &reason);
      EXPECT_EQ(appended, !c.written.empty()) << c.name;
      EXPECT_EQ(reason, appended ? "" : "No space left on device") << c.name;
      EXPECT_EQ(writes.calls(), c.calls) << c.name;
    }
    file.reset();
    std::string contents(200, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    contents.resize(static_cast<size_t>(read(fd, contents.data(), contents.size())));
    close(fd);
    unlink(path.c_str());
    EXPECT_EQ(contents, c.written) << c.name;
  }
}

TEST(RecordingFileFaultTest,
     StandardErrorGoesOnAfterAnInterruptedOrShortWriteAndStopsAtAFailedOne) {
  const std::string text = "korrin: cannot record to calls.jsonl: out of memory\n";
  const WriteCase cases[] = {
      {"interrupted", {{EINTR}}, text, 2},
      {"short", {{0, 5}}, text, 2},
      {"failed", {{EIO}}, "", 1},
      {"nothing written", {{0, 0}}, "", 1},
  };
  for (const WriteCase& c : cases) {
    testing::internal::CaptureStderr();
    int calls;
    {
      ScriptedWrites writes(STDERR_FILENO, c.script);
      writeToStandardError(text);
      calls = writes.calls();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace korrin
