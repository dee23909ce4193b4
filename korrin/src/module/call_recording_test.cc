#include "call_recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korrin {
namespace {

using namespace std::chrono_literals;

TEST(RecordingTextTest, DecodesUtf8AsScriptDoesAndEscapesForJson) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"USB Device 2", R"("USB Device 2")"},
      {"quote \" and \\", R"("quote \" and \\")"},
      {std::string("\x00\x01\b\t\n\v\f\r\x1f\x7f", 10), R"("\u0000\u0001\b\t\n\u000b\f\r\u001f)"
                                                        "\x7f\""},
      // Well-formed sequences of two, three and four bytes stay as they are.
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // A lone continuation byte, and bytes that never start a sequence.
      {"a\x80z", "\"a\xef\xbf\xbdz\""},
      {"\xc0\xc1\xf5\xff", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      // A sequence cut short is one replacement, and the byte that cut it
      // is read afresh.
      {"\xe2\x82z", "\"\xef\xbf\xbdz\""},
      {"\xe2\x82\xc3\xa9", "\"\xef\xbf\xbd\xc3\xa9\""},
      {"\xf0\x9f\x98", "\"\xef\xbf\xbd\""},
      // Overlong forms and encoded surrogates are refused at their second
      // byte: one replacement for the lead, one for each byte after it.
      {"\xe0\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf0\x8f\xbf\xbf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      // The edges that are allowed.
      {"\xed\x9f\xbf\xf4\x8f\xbf\xbf", "\"\xed\x9f\xbf\xf4\x8f\xbf\xbf\""},
      {"\xe0\xa0\x80\xf0\x90\x80\x80", "\"\xe0\xa0\x80\xf0\x90\x80\x80\""},
      // After a refused sequence, the next one is held to the usual bounds.
      {"\xe0\x80\xc3\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xc3\x80\""},
  };
  for (const Case& c : cases) {
    std::string json;
    recording_text::appendJsonText(json, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(json, c.json) << "for the bytes of case \"" << c.json << "\"";
  }
}

TEST(RecordingTextTest, WritesMillisecondsAndHex) {
  const std::pair<std::chrono::nanoseconds, const char*> times[] = {
      {0ns, "0"},        {499ns, "0"}, {500ns, "0.001"},           {42us, "0.042"},
      {12500us, "12.5"}, {3ms, "3"},   {1234567891ns, "1234.568"}, {-5us, "0"},
  };
  for (const auto& [duration, text] : times) {
    std::string out;
    recording_text::appendMilliseconds(out, duration);
    EXPECT_EQ(out, text) << duration.count() << " ns";
  }
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  std::string hex = "x";
  recording_text::appendHex(hex, bytes, sizeof bytes);
  EXPECT_EQ(hex, "x000fa5ff");
}

// A file that keeps what was appended, and can be told to fail.
class MemoryFile final : public AppendFile {
 public:
  MemoryFile(std::string* contents, bool* failing) : contents_(contents), failing_(failing) {}
  bool endsMidLine() override { return !contents_->empty() && contents_->back() != '\n'; }
  bool append(std::string_view bytes, std::string* reason) override {
    if (*failing_) {
      *reason = "No space left on device";
      return false;
    }
    contents_->append(bytes);
    return true;
  }

 private:
  std::string* contents_;
  bool* failing_;
};

class RecordedCallTest : public testing::Test {
 protected:
  void start(std::string existing = "", size_t largestBytes = kLargestRecordedBytes) {
    contents_ = std::move(existing);
    startRecording(std::make_unique<Recording>(std::make_unique<MemoryFile>(&contents_, &failing_),
                                               "calls.jsonl", "7-ab", R"({"format":"x"})",
                                               largestBytes));
  }
  void TearDown() override { endRecording(); }

  // The lines written so far, with "t" and "ms" taken out.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t end; (end = contents_.find('\n', from)) != std::string::npos; from = end + 1) {
      std::string line = contents_.substr(from, end - from);
      size_t t = line.find(",\"t\":");
      if (t != std::string::npos) line.erase(t, line.find(",\"op\"") - t);
      out.push_back(line);
    }
    return out;
  }

  std::string contents_;
  bool failing_ = false;
};

TEST_F(RecordedCallTest, RecordsNothingWithoutARecording) {
  RecordedCall call("getNumDevices");
  call.ended(SXP_SUCCESS, "Failed to get devices: ");
  call.result("count", 2);
  call.write();
  EXPECT_EQ(contents_, "");
}

TEST_F(RecordedCallTest, NumbersTheConnectionsOpenedWhileRecordingAndRecordsOnlyTheirCalls) {
  int devices[3];
  start();
  for (int i : {0, 1}) {
    RecordedCall open("open");
    open.ended(SXP_SUCCESS, "Failed to open: ");
    open.arg("index", i);
    open.opened(&devices[i]);
    open.write();
  }
  const std::pair<int*, DeviceStatus> reads[] = {
      {&devices[1], SXP_READ_TIMED_OUT}, {&devices[2], SXP_SUCCESS}, {&devices[0], SXP_SUCCESS}};
  for (auto [device, status] : reads) {
    const uint8_t data[] = {'h', 'i'};
    RecordedCall read("read", device);
    read.ended(status, "Failed to read buffer: ");
    read.arg("size", 64);
    read.resultBytes("data", data, sizeof data);
    read.write();
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"({"format":"x"})",
                         R"({"rec":"7-ab","op":"open","args":{"index":0},"status":0,"opened":1})",
                         R"({"rec":"7-ab","op":"open","args":{"index":1},"status":0,"opened":2})",
                         R"({"rec":"7-ab","op":"read","conn":2,"args":{"size":64},"status":13,)"
                         R"("message":"Failed to read buffer: read timed out"})",
                         R"({"rec":"7-ab","op":"read","conn":1,"args":{"size":64},"status":0,)"
                         R"("data":"6869"})",
                     }));

  // A later recording numbers from 1 again and knows none of the earlier
  // connections.
  endRecording();
  start(contents_);
  RecordedCall close("close", &devices[0]);
  close.ended(SXP_SUCCESS, "Failed to close: ");
  close.write();
  EXPECT_EQ(lines().size(), 6u);
  EXPECT_EQ(lines().back(), R"({"format":"x"})");
}

TEST_F(RecordedCallTest, NumbersOnlyGoodOpensAndAHandleGivenAgainAsANewConnection) {
  int device;
  start();
  auto open = [&](DeviceStatus status) {
    RecordedCall call("open");
    call.ended(status, "Failed to open: ");
    call.arg("index", 0);
    call.opened(&device);
    call.write();
  };
  auto close = [&] {
    RecordedCall call("close", &device);
    call.ended(SXP_SUCCESS, "Failed to close: ");
    call.write();
  };
  open(SXP_DEVICE_NOT_FOUND);
  open(SXP_SUCCESS);
  close();
  // The library hands out the same handle again.
  open(SXP_SUCCESS);
  close();
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"({"format":"x"})",
                         R"({"rec":"7-ab","op":"open","args":{"index":0},"status":255,)"
                         R"("message":"Failed to open: device not found"})",
                         R"({"rec":"7-ab","op":"open","args":{"index":0},"status":0,"opened":1})",
                         R"({"rec":"7-ab","op":"close","conn":1,"args":{},"status":0})",
                         R"({"rec":"7-ab","op":"open","args":{"index":0},"status":0,"opened":2})",
                         R"({"rec":"7-ab","op":"close","conn":2,"args":{},"status":0})",
                     }));
}

TEST_F(RecordedCallTest, AFailedCallHoldsItsStatusAndMessageAndNoResult) {
  int device;
  start();
  RecordedCall open("open");
  open.ended(SXP_SUCCESS, "Failed to open: ");
  open.opened(&device);
  open.write();
  const uint8_t data[] = {1, 2};
  {
    RecordedCall write("write", &device);
    write.ended(SXP_WRITE_TIMED_OUT, "Failed to write buffer: ");
    write.argBytes("data", data, sizeof data);
    write.result("written", 1);
    write.write();
  }
  {
    RecordedCall part("getPartNumber", &device);
    part.ended(SXP_INVALID_HANDLE, "Failed to get part number: ");
    part.result("part", 4);
    part.write();
  }
  {
    RecordedCall text("getProductString");
    text.ended(SXP_DEVICE_NOT_FOUND, "Failed to get product string: ");
    text.resultText("text", "x", 1);
    text.write();
  }
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2], R"({"rec":"7-ab","op":"write","conn":1,"args":{"data":"0102"},"status":14,)"
                    R"("message":"Failed to write buffer: write timed out"})");
  EXPECT_EQ(got[3], R"({"rec":"7-ab","op":"getPartNumber","conn":1,"args":{},"status":1,)"
                    R"("message":"Failed to get part number: invalid handle"})");
  EXPECT_EQ(got[4], R"({"rec":"7-ab","op":"getProductString","args":{},"status":255,)"
                    R"("message":"Failed to get product string: device not found"})");
}

TEST_F(RecordedCallTest, NotesTransfersTooLargeToRecordBySize) {
  start("", 4);
  const uint8_t bytes[] = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
  int device;
  RecordedCall open("open");
  open.ended(SXP_SUCCESS, "Failed to open: ");
  open.opened(&device);
  open.write();
  for (size_t size : {5, 4}) {
    RecordedCall write("write", &device);
    write.ended(SXP_SUCCESS, "Failed to write buffer: ");
    write.argBytes("data", bytes, size);
    write.result("written", 7);
    write.write();
  }
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], R"({"rec":"7-ab","op":"write","conn":1,"args":{},"status":0,"written":7,)"
                    R"("tooLarge":{"data":5}})");
  EXPECT_EQ(got[3], R"({"rec":"7-ab","op":"write","conn":1,"args":{"data":"5a5a5a5a"},)"
                    R"("status":0,"written":7})");
}

TEST_F(RecordedCallTest, StartsOnANewLineAfterAnIncompleteOne) {
  start(R"({"rec":"1-x","op":"rea)");
  EXPECT_EQ(contents_, "{\"rec\":\"1-x\",\"op\":\"rea\n{\"format\":\"x\"}\n");
}

TEST_F(RecordedCallTest, StopsWritingAfterAFailedWrite) {
  start();
  failing_ = true;
  for (int i = 0; i < 2; ++i) {
    RecordedCall call("getNumDevices");
    call.ended(SXP_SUCCESS, "Failed to get devices: ");
    call.write();
  }
  failing_ = false;
  RecordedCall call("getNumDevices");
  call.ended(SXP_SUCCESS, "Failed to get devices: ");
  call.write();
  EXPECT_EQ(lines(), std::vector<std::string>{R"({"format":"x"})"});
}

}  // namespace
}  // namespace korrin
