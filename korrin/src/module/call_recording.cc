#include "call_recording.h"

#include <cstdio>
#include <new>
#include <utility>

namespace korrin {

namespace {

// The recording that is on. Only the worker thread touches it: recordings
// start and end as jobs in its queue. Never destroyed: the worker thread may
// still be recording a call while the process exits.
std::unique_ptr<Recording>& current() noexcept {
  static auto* recording = new std::unique_ptr<Recording>();
  return *recording;
}

using Clock = std::chrono::steady_clock;

}  // namespace

Recording::Recording(std::unique_ptr<AppendFile> file, std::string name, std::string id,
                     std::string header, size_t largestBytes) noexcept
    : file_(std::move(file)),
      name_(std::move(name)),
      id_(std::move(id)),
      header_(std::move(header)),
      largestBytes_(largestBytes),
      started_(Clock::now()) {}

void Recording::begin() noexcept {
  try {
    std::string line;
    if (file_->endsMidLine()) line += '\n';
    line += header_;
    writeLine(line);
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  }
}

void Recording::writeLine(std::string& line) noexcept {
  if (failed_) return;
  try {
    line += '\n';
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  std::string reason;
  if (!file_->append(line, &reason)) fail(reason);
}

void Recording::fail(std::string_view reason) noexcept {
  if (failed_) return;
  failed_ = true;
  reportRecordingFailure(name_, reason);
}

void reportRecordingFailure(std::string_view name, std::string_view reason) noexcept {
  try {
    std::string text = "korrin: cannot record to ";
    text += name;
    text += ": ";
    text += reason;
    text += "; the application goes on without recording\n";
    writeToStandardError(text);
  } catch (const std::bad_alloc&) {
    writeToStandardError("korrin: cannot record: out of memory\n");
  }
}

uint32_t Recording::connectionOf(DeviceHandle handle) const noexcept {
  auto found = connections_.find(handle);
  return found == connections_.end() ? 0 : found->second;
}

uint32_t Recording::numberOpened(DeviceHandle handle) noexcept {
  try {
    // A handle that the library gives again (after a close) is a new
    // connection of the recording.
    connections_[handle] = lastConnection_ + 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return ++lastConnection_;
}

Recording* activeRecording() noexcept { return current().get(); }

void startRecording(std::unique_ptr<Recording> recording) noexcept {
  current() = std::move(recording);
  if (current() != nullptr) current()->begin();
}

void endRecording() noexcept { current().reset(); }

RecordedCall::RecordedCall(std::string_view op) noexcept {
  if (activeRecording() != nullptr) begin(op, 0);
}

RecordedCall::RecordedCall(std::string_view op, DeviceHandle handle) noexcept {
  Recording* recording = activeRecording();
  if (recording == nullptr) return;
  uint32_t connection = recording->connectionOf(handle);
  if (connection != 0) begin(op, connection);
}

void RecordedCall::begin(std::string_view op, uint32_t connection) noexcept {
  recording_ = activeRecording();
  op_ = op;
  connection_ = connection;
  start_ = Clock::now();
  end_ = start_;
}

void RecordedCall::arg(std::string_view name, uint32_t value) noexcept {
  if (recording_ == nullptr) return;
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
  try {
    if (!args_.empty()) args_ += ',';
    (((args_ += '"') += name) += "\":") += text;
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

void RecordedCall::argBytes(std::string_view name, const uint8_t* data, size_t size) noexcept {
  if (recording_ != nullptr) field(args_, name, data, size);
}

void RecordedCall::ended(DeviceStatus status, std::string_view failurePrefix) noexcept {
  if (recording_ == nullptr) return;
  end_ = Clock::now();
  status_ = status;
  if (status == SXP_SUCCESS) return;
  try {
    message_ = failureText(failurePrefix, status);
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

void RecordedCall::result(std::string_view name, uint32_t value) noexcept {
  if (!succeeded()) return;
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
  try {
    (((results_ += ",\"") += name) += "\":") += text;
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

void RecordedCall::resultBytes(std::string_view name, const uint8_t* data, size_t size) noexcept {
  if (!succeeded()) return;
  std::string member;
  field(member, name, data, size);
  try {
    if (!member.empty()) (results_ += ',') += member;
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

void RecordedCall::resultText(std::string_view name, const char* text, size_t size) noexcept {
  if (!succeeded()) return;
  try {
    ((results_ += ",\"") += name) += "\":";
    recording_text::appendJsonText(results_, text, size);
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

void RecordedCall::opened(DeviceHandle handle) noexcept {
  if (!succeeded()) return;
  uint32_t number = recording_->numberOpened(handle);
  if (number == 0) {
    outOfMemory_ = true;
    return;
  }
  result("opened", number);
}

// Adds `"name":"<hex>"` to `to`, or, for more bytes than the recording
// takes, notes the size under "tooLarge" instead.
void RecordedCall::field(std::string& to, std::string_view name, const uint8_t* data,
                         size_t size) noexcept {
  try {
    if (size > recording_->largestBytes()) {
      if (!tooLarge_.empty()) tooLarge_ += ',';
      (((tooLarge_ += '"') += name) += "\":") += std::to_string(size);
      return;
    }
    if (!to.empty()) to += ',';
    ((to += '"') += name) += "\":\"";
    recording_text::appendHex(to, data, size);
    to += '"';
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

void RecordedCall::write() noexcept {
  if (recording_ == nullptr) return;
  if (outOfMemory_) return recording_->fail("out of memory");
  try {
    std::string line;
    line.reserve(96 + args_.size() + results_.size() + message_.size());
    ((line += "{\"rec\":\"") += recording_->id()) += "\",\"t\":";
    recording_text::appendMilliseconds(line, start_ - recording_->started());
    line += ",\"ms\":";
    recording_text::appendMilliseconds(line, end_ - start_);
    ((line += ",\"op\":\"") += op_) += '"';
    if (connection_ != 0) (line += ",\"conn\":") += std::to_string(connection_);
    ((line += ",\"args\":{") += args_) += '}';
    (line += ",\"status\":") += std::to_string(status_);
    if (status_ != SXP_SUCCESS) {
      line += ",\"message\":";
      recording_text::appendJsonText(line, message_.data(), message_.size());
    }
    line += results_;
    if (!tooLarge_.empty()) ((line += ",\"tooLarge\":{") += tooLarge_) += '}';
    line += '}';
    recording_->writeLine(line);
  } catch (const std::bad_alloc&) {
    recording_->fail("out of memory");
  }
}

namespace recording_text {

void appendHex(std::string& to, const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  size_t at = to.size();
  to.resize(at + 2 * size);
  for (size_t i = 0; i < size; ++i) {
    to[at++] = kDigits[bytes[i] >> 4];
    to[at++] = kDigits[bytes[i] & 0xf];
  }
}

namespace {

void appendCodePoint(std::string& to, uint32_t code) {
  if (code < 0x20) {
    static constexpr char kShort[] = "btn\0fr";
    if (code >= 8 && code <= 13 && code != 11) {
      (to += '\\') += kShort[code - 8];
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(code));
      to += text;
    }
  } else if (code == '"' || code == '\\') {
    (to += '\\') += static_cast<char>(code);
  } else if (code < 0x80) {
    to += static_cast<char>(code);
  } else if (code < 0x800) {
    to += static_cast<char>(0xc0 | (code >> 6));
    to += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    to += static_cast<char>(0xe0 | (code >> 12));
    to += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    to += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    to += static_cast<char>(0xf0 | (code >> 18));
    to += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    to += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    to += static_cast<char>(0x80 | (code & 0x3f));
  }
}

}  // namespace

void appendJsonText(std::string& to, const char* text, size_t size) {
  constexpr uint32_t kReplacement = 0xfffd;
  to += '"';
  // The Encoding Standard's UTF-8 decoder: a byte that cannot continue the
  // sequence under way ends it with one replacement and is read again.
  uint32_t code = 0;
  int needed = 0;
  int seen = 0;
  uint8_t lower = 0x80;
  uint8_t upper = 0xbf;
  for (size_t i = 0; i < size;) {
    auto byte = static_cast<uint8_t>(text[i]);
    if (needed == 0) {
      ++i;
      if (byte < 0x80) {
        appendCodePoint(to, byte);
      } else if (byte >= 0xc2 && byte <= 0xdf) {
        needed = 1;
        code = byte & 0x1f;
      } else if (byte >= 0xe0 && byte <= 0xef) {
        if (byte == 0xe0) lower = 0xa0;
        if (byte == 0xed) upper = 0x9f;
        needed = 2;
        code = byte & 0xf;
      } else if (byte >= 0xf0 && byte <= 0xf4) {
        if (byte == 0xf0) lower = 0x90;
        if (byte == 0xf4) upper = 0x8f;
        needed = 3;
        code = byte & 0x7;
      } else {
        appendCodePoint(to, kReplacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence ends here; this byte starts afresh.
      code = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xbf;
      appendCodePoint(to, kReplacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xbf;
    code = (code << 6) | (byte & 0x3f);
    if (++seen == needed) {
      appendCodePoint(to, code);
      code = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) appendCodePoint(to, kReplacement);
  to += '"';
}

void appendMilliseconds(std::string& to, std::chrono::nanoseconds duration) {
  // Whole microseconds, rounded, then written as milliseconds.
  long long micros = (duration.count() + 500) / 1000;
  if (micros < 0) micros = 0;
  char text[32];
  int length = std::snprintf(text, sizeof text, "%lld.%03lld", micros / 1000, micros % 1000);
  while (text[length - 1] == '0') --length;
  if (text[length - 1] == '.') --length;
  to.append(text, static_cast<size_t>(length));
}

}  // namespace recording_text

}  // namespace korrin
