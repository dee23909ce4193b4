// The recording of library calls into a file, one JSON line per call, made on
// the worker thread right after each call returns: the lines are in the
// order in which the library ran the calls, whichever thread asked for them.
//
// A recording starts and ends as a job in the worker queue, so everything
// here but the line formatting belongs to the worker thread alone and needs
// no lock. Nothing here throws: a line that cannot be made or written costs
// the call nothing (the recording reports it once on stderr and writes no
// more), and no library call is made for the recording's sake.
#pragma once

#include <siusbxp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "recording_file.h"
#include "status_messages.h"

namespace korrin {

// The most bytes that one field of a line holds (in hex, twice as many
// characters); a larger transfer is recorded by its size alone.
inline constexpr size_t kLargestRecordedBytes = size_t{16} << 20;

// One recording into one file.
class Recording {
 public:
  // `file` open for appending; `name` names it in failures; `id` is put in
  // every line; `header` is the first line, without its line break;
  // `largestBytes` the most bytes that one field holds.
  Recording(std::unique_ptr<AppendFile> file, std::string name, std::string id, std::string header,
            size_t largestBytes = kLargestRecordedBytes) noexcept;

  // Writes the header, on a line of its own even when the file ends in the
  // middle of a line that an earlier writer left incomplete.
  void begin() noexcept;
  // Appends one whole line (with its line break) in one write.
  void writeLine(std::string& line) noexcept;
  // Reports a line that could not be made or written, once, and writes no
  // more.
  void fail(std::string_view reason) noexcept;

  const std::string& id() const { return id_; }
  size_t largestBytes() const { return largestBytes_; }
  std::chrono::steady_clock::time_point started() const { return started_; }

  // The number of the connection that a device opened during this recording
  // has; 0 for any other device.
  uint32_t connectionOf(DeviceHandle handle) const noexcept;
  // Numbers a device just opened (from 1, in order); 0 when there is no
  // memory for it.
  uint32_t numberOpened(DeviceHandle handle) noexcept;

 private:
  std::unique_ptr<AppendFile> file_;
  std::string name_;
  std::string id_;
  std::string header_;
  size_t largestBytes_;
  std::chrono::steady_clock::time_point started_;
  bool failed_ = false;
  uint32_t lastConnection_ = 0;
  std::unordered_map<DeviceHandle, uint32_t> connections_;
};

// Tells on stderr that the recording into `name` cannot go on, and why.
void reportRecordingFailure(std::string_view name, std::string_view reason) noexcept;

// The recording that is on, or null. Worker thread only.
Recording* activeRecording() noexcept;
// Makes `recording` the one that is on, ending any other. Worker thread only.
void startRecording(std::unique_ptr<Recording> recording) noexcept;
// Ends the recording that is on, if any, closing its file. Worker thread only.
void endRecording() noexcept;

// The line of one library call, made around the call on the worker thread.
// Without a recording, or for a method whose device was opened before the
// recording began, it is inactive and each step does nothing.
//
//   RecordedCall call("read", handle);   // just before the library call
//   DeviceStatus status = sxp_read(...);
//   call.ended(status, prefix);          // just after it
//   call.arg("size", wanted);            // arguments and results, any order
//   call.bytes("data", buffer, kept);    // results count on success only
//   call.write();
class RecordedCall {
 public:
  // A module function's call.
  explicit RecordedCall(std::string_view op) noexcept;
  // A method's call on the device `handle`.
  RecordedCall(std::string_view op, DeviceHandle handle) noexcept;

  // An argument as the library received it: a number, or bytes.
  void arg(std::string_view name, uint32_t value) noexcept;
  void argBytes(std::string_view name, const uint8_t* data, size_t size) noexcept;
  // The call's status, with the time it ended; a failure holds the message
  // of the call's Error.
  void ended(DeviceStatus status, std::string_view failurePrefix) noexcept;
  // What a successful call gave: a number, bytes, text (as script gets it
  // from the UTF-8 bytes), or the device it opened.
  void result(std::string_view name, uint32_t value) noexcept;
  void resultBytes(std::string_view name, const uint8_t* data, size_t size) noexcept;
  void resultText(std::string_view name, const char* text, size_t size) noexcept;
  void opened(DeviceHandle handle) noexcept;
  // Writes the line.
  void write() noexcept;

 private:
  void begin(std::string_view op, uint32_t connection) noexcept;
  void field(std::string& to, std::string_view name, const uint8_t* data, size_t size) noexcept;
  bool succeeded() const { return recording_ != nullptr && status_ == SXP_SUCCESS; }

  Recording* recording_ = nullptr;
  std::string_view op_;
  uint32_t connection_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point end_;
  DeviceStatus status_ = SXP_SUCCESS;
  std::string message_;
  // The members of "args", of the results, and of "tooLarge", each joined
  // by commas.
  std::string args_;
  std::string results_;
  std::string tooLarge_;
  bool outOfMemory_ = false;
};

// The pieces of a line, exposed for their tests.
namespace recording_text {

// Appends `bytes` as lower-case hex.
void appendHex(std::string& to, const uint8_t* bytes, size_t size);
// Appends a JSON string of the text that script gets from `size` bytes of
// UTF-8: each ill-formed sequence becomes U+FFFD as the Encoding Standard's
// decoder replaces it (as Node.js does); quote, backslash and control
// characters are escaped.
void appendJsonText(std::string& to, const char* text, size_t size);
// Appends milliseconds with at most three decimals, as JSON: 12.5, 0.042, 3.
void appendMilliseconds(std::string& to, std::chrono::nanoseconds duration);

}  // namespace recording_text

}  // namespace korrin
