// Tests of the simulated device library through its C interface.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "siusbxp.h"
#include "siusbxp_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A read timeout that a woken read must not wait out, and the time within
// which it is woken: far below the timeout, far above any scheduling delay
// (also under wine or a sanitizer).
constexpr uint32_t kLongReadTimeoutMs = 10000;
constexpr auto kWokenWithin = 2s;

// Sets (or with null, removes) an environment variable of this process.
void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

// Every test starts from the defaults with two devices.
class SimulatorTest : public testing::Test {
 protected:
  void SetUp() override {
    setEnvironment("SIUSBXP_SIM_DEVICES", nullptr);
    sxp_sim_reset();
  }

  // Opens device `index`, failing the test if that fails.
  static void* open(uint32_t index) {
    void* handle = nullptr;
    EXPECT_EQ(sxp_open(index, &handle), 0);
    return handle;
  }

  static int32_t write(void* handle, const std::string& text) {
    uint32_t written = 0;
    int32_t status = sxp_write(handle, const_cast<char*>(text.data()),
                               static_cast<uint32_t>(text.size()), &written, nullptr);
    EXPECT_EQ(written, status == 0 ? text.size() : 0u);
    return status;
  }

  // Reads up to `wanted` bytes; the text read, or "<status N>" on failure.
  static std::string read(void* handle, uint32_t wanted) {
    std::vector<char> buffer(wanted);
    uint32_t got = 0;
    int32_t status = sxp_read(handle, buffer.data(), wanted, &got, nullptr);
    if (status != 0) return "<status " + std::to_string(status) + ">";
    return std::string(buffer.data(), got);
  }

  // Copies the journal into a vector, with each write's bytes as a string.
  struct Recorded {
    sxp_sim_call call;
    std::string data;
  };
  static std::vector<Recorded> journal() {
    sxp_sim_journal* snapshot = sxp_sim_journal_take();
    std::vector<Recorded> calls;
    for (size_t i = 0; i < sxp_sim_journal_size(snapshot); ++i) {
      Recorded recorded{};
      EXPECT_EQ(sxp_sim_journal_entry(snapshot, i, &recorded.call), 0);
      if (recorded.call.data != nullptr) {
        recorded.data.assign(reinterpret_cast<const char*>(recorded.call.data),
                             recorded.call.data_length);
      }
      calls.push_back(recorded);
    }
    sxp_sim_journal_free(snapshot);
    return calls;
  }
};

TEST_F(SimulatorTest, LoopbackEchoesWrittenBytesPerDevice) {
  void* first = open(0);
  void* second = open(0);
  void* other = open(1);
  EXPECT_NE(first, second);

  // Both handles of device 0 share its loopback; reads take what is queued.
  ASSERT_EQ(write(first, "hello"), 0);
  ASSERT_EQ(write(second, "abc"), 0);
  EXPECT_EQ(read(second, 3), "hel");
  EXPECT_EQ(read(first, 64), "loabc");

  // Device 1 has its own, empty loopback.
  ASSERT_EQ(sxp_set_timeouts(0, 0), 0);
  ASSERT_EQ(write(first, "x"), 0);
  EXPECT_EQ(read(other, 8), "<status 13>");
  EXPECT_EQ(read(first, 8), "x");
}

TEST_F(SimulatorTest, LoopbackKeepsItsOrderAcrossPartialReadsAndLaterWrites) {
  void* handle = open(0);
  ASSERT_EQ(sxp_set_timeouts(0, 0), 0);
  // Each step writes, then reads up to `wanted` bytes: the bytes already
  // taken are dropped along the way, and those not taken stay in order.
  struct Step {
    const char* written;
    uint32_t wanted;
    const char* read;
  };
  const Step steps[] = {
      {"abcd", 2, "ab"}, {"ef", 1, "c"}, {"gh", 3, "def"}, {"", 1, "g"}, {"ij", 8, "hij"},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(write(handle, step.written), 0);
    EXPECT_EQ(read(handle, step.wanted), step.read) << "after writing \"" << step.written << '"';
  }
  EXPECT_EQ(read(handle, 8), "<status 13>");
}

TEST_F(SimulatorTest, ReadTouchesOnlyTheBytesItReports) {
  void* handle = open(0);
  ASSERT_EQ(write(handle, "ab"), 0);
  std::array<uint8_t, 8> buffer;
  buffer.fill(0xEE);
  uint32_t got = 0;
  ASSERT_EQ(sxp_read(handle, buffer.data(), buffer.size(), &got, nullptr), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2), "ab");
  for (size_t i = 2; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
}

TEST_F(SimulatorTest, ZeroLengthTransfersAcceptNullBuffers) {
  void* handle = open(0);
  uint32_t count = 99;
  EXPECT_EQ(sxp_write(handle, nullptr, 0, &count, nullptr), 0);
  EXPECT_EQ(count, 0u);
  // Returns at once, although nothing is queued.
  count = 99;
  EXPECT_EQ(sxp_read(handle, nullptr, 0, &count, nullptr), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(SimulatorTest, ReadWaitsForDataUpToTheReadTimeout) {
  void* handle = open(0);
  ASSERT_EQ(sxp_set_timeouts(50, 1000), 0);
  auto start = Clock::now();
  EXPECT_EQ(read(handle, 4), "<status 13>");
  EXPECT_GE(Clock::now() - start, 50ms);

  // Data written by another thread while a read waits ends the wait, long
  // before the read timeout would (which would return the data as well).
  ASSERT_EQ(sxp_set_timeouts(kLongReadTimeoutMs, 1000), 0);
  std::thread writer([handle] {
    std::this_thread::sleep_for(20ms);
    write(handle, "late");
  });
  start = Clock::now();
  EXPECT_EQ(read(handle, 4), "late");
  EXPECT_LT(Clock::now() - start, kWokenWithin) << "the write did not wake the read";
  writer.join();
}

TEST_F(SimulatorTest, CloseEndsAWaitingRead) {
  void* handle = open(0);
  ASSERT_EQ(sxp_set_timeouts(kLongReadTimeoutMs, 1000), 0);
  std::thread closer([handle] {
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sxp_close(handle), 0);
  });
  auto start = Clock::now();
  EXPECT_EQ(read(handle, 4), "<status 1>");
  EXPECT_LT(Clock::now() - start, kWokenWithin) << "the close did not wake the read";
  closer.join();
}

TEST_F(SimulatorTest, FlushFirstFlagDropsPendingInput) {
  void* handle = open(0);
  ASSERT_EQ(sxp_set_timeouts(0, 0), 0);
  ASSERT_EQ(write(handle, "kept"), 0);
  EXPECT_EQ(sxp_flush_buffers(handle, 0, 1), 0);
  EXPECT_EQ(read(handle, 2), "ke");
  EXPECT_EQ(sxp_flush_buffers(handle, 1, 0), 0);
  EXPECT_EQ(read(handle, 8), "<status 13>");
}

TEST_F(SimulatorTest, FailuresReturnTheirStatus) {
  void* closed = open(1);
  ASSERT_EQ(sxp_close(closed), 0);
  void* live = open(0);
  char text[SXP_PRODUCT_STRING_SIZE];
  uint8_t byte[1];
  uint32_t number;
  void* handle;
  struct Case {
    const char* call;
    std::function<int32_t()> run;
    int32_t status;
  };
  const Case cases[] = {
      {"open unknown index", [&] { return sxp_open(2, &handle); }, SXP_DEVICE_NOT_FOUND},
      {"product string of unknown index", [&] { return sxp_get_product_string(7, text, 0); },
       SXP_DEVICE_NOT_FOUND},
      {"product string unknown selector", [&] { return sxp_get_product_string(0, text, 5); },
       SXP_INVALID_PARAMETER},
      {"close closed handle", [&] { return sxp_close(closed); }, SXP_INVALID_HANDLE},
      {"read closed handle", [&] { return sxp_read(closed, byte, 1, &number, nullptr); },
       SXP_INVALID_HANDLE},
      {"write closed handle", [&] { return sxp_write(closed, byte, 1, &number, nullptr); },
       SXP_INVALID_HANDLE},
      {"flush closed handle", [&] { return sxp_flush_buffers(closed, 1, 1); }, SXP_INVALID_HANDLE},
      {"part number of closed handle", [&] { return sxp_get_part_number(closed, byte); },
       SXP_INVALID_HANDLE},
      {"part number of a never-opened handle",
       [&] { return sxp_get_part_number(reinterpret_cast<void*>(0x7), byte); }, SXP_INVALID_HANDLE},
      {"count into null", [&] { return sxp_count_devices(nullptr); }, SXP_INVALID_PARAMETER},
      {"product string into null", [&] { return sxp_get_product_string(0, nullptr, 0); },
       SXP_INVALID_PARAMETER},
      {"open into null", [&] { return sxp_open(0, nullptr); }, SXP_INVALID_PARAMETER},
      {"read with null count", [&] { return sxp_read(live, byte, 1, nullptr, nullptr); },
       SXP_INVALID_PARAMETER},
      {"read into null buffer", [&] { return sxp_read(live, nullptr, 1, &number, nullptr); },
       SXP_INVALID_PARAMETER},
      {"write from null buffer", [&] { return sxp_write(live, nullptr, 1, &number, nullptr); },
       SXP_INVALID_PARAMETER},
      {"write with null count", [&] { return sxp_write(live, byte, 1, nullptr, nullptr); },
       SXP_INVALID_PARAMETER},
      {"part number into null", [&] { return sxp_get_part_number(live, nullptr); },
       SXP_INVALID_PARAMETER},
      {"version into null", [&] { return sxp_get_library_version(&number, nullptr); },
       SXP_INVALID_PARAMETER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.status) << c.call;
}

TEST_F(SimulatorTest, DevicesDescribeThemselves) {
  struct Case {
    uint32_t index;
    uint32_t selector;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "KS0000"},
      {1, 0, "KS0001"},
      {1, 1, "Korrin Simulated Device 1"},
      {0, 2, "\\\\?\\usb#vid_1209&pid_0002#KS0000"},
      {0, 3, "1209"},
      {0, 4, "0002"},
  };
  for (const Case& c : cases) {
    char text[SXP_PRODUCT_STRING_SIZE];
    std::memset(text, 'Z', sizeof text);
    ASSERT_EQ(sxp_get_product_string(c.index, text, c.selector), 0);
    EXPECT_STREQ(text, c.text) << "device " << c.index << " selector " << c.selector;
  }
  uint8_t parts[2];
  ASSERT_EQ(sxp_get_part_number(open(0), &parts[0]), 0);
  ASSERT_EQ(sxp_get_part_number(open(1), &parts[1]), 0);
  EXPECT_NE(parts[0], parts[1]);
  uint32_t high = 0, low = 0;
  ASSERT_EQ(sxp_get_library_version(&high, &low), 0);
  EXPECT_NE(high, low);
}

TEST_F(SimulatorTest, ScriptedOutcomesApplyOnceInOrder) {
  sxp_sim_outcome failure{};
  failure.set = SXP_SIM_SET_STATUS;
  failure.status = 8;
  sxp_sim_outcome count{};
  count.set = SXP_SIM_SET_COUNT;
  count.count = 7;
  ASSERT_EQ(sxp_sim_script_next(SXP_SIM_COUNT_DEVICES, &failure), 0);
  ASSERT_EQ(sxp_sim_script_next(SXP_SIM_COUNT_DEVICES, &count), 0);

  uint32_t devices = 1234;
  EXPECT_EQ(sxp_count_devices(&devices), 8);
  EXPECT_EQ(devices, 1234u) << "a scripted failure writes no out-value";
  EXPECT_EQ(sxp_count_devices(&devices), 0);
  EXPECT_EQ(devices, 7u);
  EXPECT_EQ(sxp_count_devices(&devices), 0);
  EXPECT_EQ(devices, 2u);

  EXPECT_EQ(sxp_sim_script_next(SXP_SIM_FN_COUNT, &count), -1);
  EXPECT_EQ(sxp_sim_script_next(SXP_SIM_OPEN, nullptr), -1);
}

TEST_F(SimulatorTest, AScriptedFailureEndsEachFunctionBeforeItTakesEffect) {
  void* handle = open(0);
  ASSERT_EQ(sxp_set_timeouts(0, 0), 0);
  char text[SXP_PRODUCT_STRING_SIZE];
  uint8_t bytes[] = {'l', 'o', 's', 't'};
  uint32_t number = 0;
  uint32_t other = 0;
  void* opened = nullptr;
  struct Case {
    sxp_sim_fn fn;
    std::function<int32_t()> run;
  };
  const Case cases[] = {
      {SXP_SIM_COUNT_DEVICES, [&] { return sxp_count_devices(&number); }},
      {SXP_SIM_GET_PRODUCT_STRING, [&] { return sxp_get_product_string(0, text, 0); }},
      {SXP_SIM_OPEN, [&] { return sxp_open(0, &opened); }},
      {SXP_SIM_CLOSE, [&] { return sxp_close(handle); }},
      {SXP_SIM_READ, [&] { return sxp_read(handle, bytes, 4, &number, nullptr); }},
      {SXP_SIM_WRITE, [&] { return sxp_write(handle, bytes, 4, &number, nullptr); }},
      {SXP_SIM_FLUSH_BUFFERS, [&] { return sxp_flush_buffers(handle, 1, 1); }},
      {SXP_SIM_SET_TIMEOUTS, [&] { return sxp_set_timeouts(kLongReadTimeoutMs, 0); }},
      {SXP_SIM_GET_PART_NUMBER, [&] { return sxp_get_part_number(handle, bytes); }},
      {SXP_SIM_GET_LIBRARY_VERSION, [&] { return sxp_get_library_version(&number, &other); }},
  };
  for (const Case& c : cases) {
    sxp_sim_outcome failure{};
    failure.set = SXP_SIM_SET_STATUS;
    failure.status = 100 + c.fn;
    ASSERT_EQ(sxp_sim_script_next(c.fn, &failure), 0);
    EXPECT_EQ(c.run(), 100 + c.fn) << "function " << c.fn;
  }
  // None took effect: no handle was made, the handle is still open, the
  // write queued nothing, and a read still does not wait.
  EXPECT_EQ(opened, nullptr);
  const auto started = Clock::now();
  EXPECT_EQ(read(handle, 8), "<status 13>");
  EXPECT_LT(Clock::now() - started, kWokenWithin);
}

TEST_F(SimulatorTest, ScriptedReadReplacesTheTransferButStaysWithinWanted) {
  void* handle = open(0);
  ASSERT_EQ(write(handle, "queued"), 0);
  const uint8_t bytes[] = {'x', 'y', 'z'};
  sxp_sim_outcome outcome{};
  outcome.set = SXP_SIM_SET_DATA | SXP_SIM_SET_GOT;
  outcome.data = bytes;
  outcome.data_length = sizeof bytes;
  outcome.got = 100;
  ASSERT_EQ(sxp_sim_script_next(SXP_SIM_READ, &outcome), 0);

  std::array<uint8_t, 4> buffer;
  buffer.fill(0xEE);
  uint32_t got = 0;
  ASSERT_EQ(sxp_read(handle, buffer.data(), 2, &got, nullptr), 0);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(buffer[1], 'y');
  EXPECT_EQ(buffer[2], 0xEE);
  EXPECT_EQ(read(handle, 16), "queued") << "the loopback is left alone";
}

TEST_F(SimulatorTest, ScriptedHandleWorksUntilClosed) {
  sxp_sim_outcome outcome{};
  outcome.set = SXP_SIM_SET_HANDLE;
  outcome.handle = 0x1234;
  ASSERT_EQ(sxp_sim_script_next(SXP_SIM_OPEN, &outcome), 0);
  void* handle = open(1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(handle), 0x1234u);
  ASSERT_EQ(write(handle, "ok"), 0);
  EXPECT_EQ(read(handle, 2), "ok");
  EXPECT_EQ(sxp_close(handle), 0);
  EXPECT_EQ(sxp_close(handle), SXP_INVALID_HANDLE);
}

TEST_F(SimulatorTest, ScriptedTextIsCopiedWithoutTerminator) {
  std::vector<uint8_t> full(SXP_SIM_TEXT_CAPACITY, 'A');
  sxp_sim_outcome outcome{};
  outcome.set = SXP_SIM_SET_TEXT;
  outcome.text = full.data();
  outcome.text_length = static_cast<uint32_t>(full.size());
  ASSERT_EQ(sxp_sim_script_next(SXP_SIM_GET_PRODUCT_STRING, &outcome), 0);
  std::array<char, SXP_SIM_TEXT_CAPACITY + 1> buffer{};
  buffer.back() = '!';
  ASSERT_EQ(sxp_get_product_string(0, buffer.data(), 0), 0);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(260, 'A') + "!");

  outcome.text_length = SXP_SIM_TEXT_CAPACITY + 1;
  EXPECT_EQ(sxp_sim_script_next(SXP_SIM_GET_PRODUCT_STRING, &outcome), -1);
}

TEST_F(SimulatorTest, JournalRecordsEachCallWithArgumentsAndThread) {
  void* handle = open(1);
  ASSERT_EQ(write(handle, "ab"), 0);
  uint32_t written;
  ASSERT_EQ(sxp_write(handle, nullptr, 0, &written, nullptr), 0);
  EXPECT_EQ(read(handle, 5), "ab");
  ASSERT_EQ(sxp_flush_buffers(handle, 1, 2), 0);
  std::thread([] { sxp_set_timeouts(30, 40); }).join();

  std::vector<Recorded> calls = journal();
  ASSERT_EQ(calls.size(), 6u);
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  EXPECT_EQ(calls[0].call.fn, SXP_SIM_OPEN);
  EXPECT_EQ(calls[0].call.index, 1u);
  EXPECT_EQ(calls[1].call.fn, SXP_SIM_WRITE);
  EXPECT_EQ(calls[1].call.handle, value);
  EXPECT_EQ(calls[1].call.count, 2u);
  EXPECT_EQ(calls[1].data, "ab");
  EXPECT_TRUE(calls[1].call.overlapped_is_null);
  EXPECT_EQ(calls[2].call.fn, SXP_SIM_WRITE);
  EXPECT_EQ(calls[2].call.data, nullptr);
  EXPECT_EQ(calls[3].call.fn, SXP_SIM_READ);
  EXPECT_EQ(calls[3].call.wanted, 5u);
  EXPECT_FALSE(calls[3].call.buffer_is_null);
  EXPECT_EQ(calls[4].call.fn, SXP_SIM_FLUSH_BUFFERS);
  EXPECT_EQ(calls[4].call.first, 1u);
  EXPECT_EQ(calls[4].call.second, 2u);
  EXPECT_EQ(calls[5].call.fn, SXP_SIM_SET_TIMEOUTS);
  EXPECT_EQ(calls[5].call.first, 30u);
  EXPECT_EQ(calls[5].call.second, 40u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(calls[i].call.thread, sxp_sim_current_thread());
  EXPECT_NE(calls[5].call.thread, sxp_sim_current_thread());
  sxp_sim_journal* snapshot = sxp_sim_journal_take();
  sxp_sim_call beyond{};
  EXPECT_EQ(sxp_sim_journal_entry(snapshot, calls.size(), &beyond), -1);
  sxp_sim_journal_free(snapshot);

  sxp_sim_set_journal(0);
  uint32_t count;
  sxp_count_devices(&count);
  EXPECT_EQ(journal().size(), 6u);
  sxp_sim_clear_journal();
  EXPECT_TRUE(journal().empty());
}

TEST_F(SimulatorTest, HeldReadContinuesOnlyWhenReleased) {
  ASSERT_EQ(sxp_set_timeouts(kLongReadTimeoutMs, 1000), 0);
  void* handle = open(0);
  ASSERT_EQ(write(handle, "hi"), 0);
  sxp_sim_hold_reads(1);
  EXPECT_EQ(sxp_sim_wait_for_blocked_read(0), 0);

  std::atomic<bool> done{false};
  std::string result;
  std::thread reader([&] {
    result = read(handle, 8);
    done = true;
  });
  ASSERT_EQ(sxp_sim_wait_for_blocked_read(5000), 1);
  std::vector<Recorded> calls = journal();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().call.fn, SXP_SIM_READ) << "a held read is journaled while it waits";
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done);

  sxp_sim_release_read();
  EXPECT_EQ(sxp_sim_wait_for_blocked_read(0), 0) << "a released read no longer counts";
  reader.join();
  EXPECT_EQ(result, "hi");

  // A release given before the read arrives lets exactly that read through.
  ASSERT_EQ(write(handle, "next"), 0);
  sxp_sim_release_read();
  EXPECT_EQ(read(handle, 8), "next");
}

TEST_F(SimulatorTest, HeldReadThatIsNotReleasedTimesOutAtTheReadTimeout) {
  constexpr uint32_t kReadTimeoutMs = 200;
  ASSERT_EQ(sxp_set_timeouts(kReadTimeoutMs, 1000), 0);
  void* handle = open(0);
  ASSERT_EQ(write(handle, "queued"), 0);
  sxp_sim_hold_reads(1);
  sxp_sim_outcome data{};
  data.set = SXP_SIM_SET_DATA;
  data.data = reinterpret_cast<const uint8_t*>("scripted");
  data.data_length = 8;
  ASSERT_EQ(sxp_sim_script_next(SXP_SIM_READ, &data), 0);

  Clock::time_point started = Clock::now();
  std::string result;
  std::thread reader([&] { result = read(handle, 8); });
  ASSERT_EQ(sxp_sim_wait_for_blocked_read(5000), 1);
  reader.join();
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(kReadTimeoutMs));
  EXPECT_EQ(result, "<status 13>") << "held past the read timeout, with bytes queued";
  EXPECT_EQ(sxp_sim_wait_for_blocked_read(0), 0) << "a read that timed out no longer counts";

  // The hold stays on; the scripted outcome waits for the read it is released to.
  sxp_sim_release_read();
  EXPECT_EQ(read(handle, 8), "scripted");
  sxp_sim_hold_reads(0);
  EXPECT_EQ(read(handle, 8), "queued");

  // With a read timeout of 0 a held read does not wait at all.
  ASSERT_EQ(sxp_set_timeouts(0, 0), 0);
  sxp_sim_hold_reads(1);
  EXPECT_EQ(read(handle, 8), "<status 13>");
}

TEST_F(SimulatorTest, ResetLetsAHeldReadGo) {
  ASSERT_EQ(sxp_set_timeouts(kLongReadTimeoutMs, 1000), 0);
  void* handle = open(0);
  sxp_sim_hold_reads(1);
  std::string result;
  std::thread reader([&] { result = read(handle, 8); });
  ASSERT_EQ(sxp_sim_wait_for_blocked_read(5000), 1);
  sxp_sim_reset();
  reader.join();
  EXPECT_EQ(result, "<status 1>") << "reset closes every handle";
}

TEST_F(SimulatorTest, AReleaseGivenBeforeAResetLetsNoLaterHeldReadThrough) {
  sxp_sim_hold_reads(1);
  sxp_sim_release_read();
  sxp_sim_reset();
  ASSERT_EQ(sxp_set_timeouts(50, 0), 0);
  void* handle = open(0);
  ASSERT_EQ(write(handle, "queued"), 0);
  sxp_sim_hold_reads(1);
  EXPECT_EQ(read(handle, 8), "<status 13>");
  sxp_sim_hold_reads(0);
  EXPECT_EQ(read(handle, 8), "queued");
}

TEST_F(SimulatorTest, LiftingTheHoldLetsAWaitingReadGoEvenIfHeldAgainAtOnce) {
  ASSERT_EQ(sxp_set_timeouts(kLongReadTimeoutMs, 1000), 0);
  void* handle = open(0);
  ASSERT_EQ(write(handle, "go"), 0);
  sxp_sim_hold_reads(1);
  std::string result;
  std::thread reader([&] { result = read(handle, 8); });
  ASSERT_EQ(sxp_sim_wait_for_blocked_read(5000), 1);
  sxp_sim_hold_reads(0);
  sxp_sim_hold_reads(1);
  reader.join();
  EXPECT_EQ(result, "go");
}

TEST_F(SimulatorTest, DeviceCountComesFromTheEnvironmentOrTheControl) {
  struct Case {
    const char* value;
    uint32_t count;
  };
  const Case cases[] = {{"3", 3},    {"0", 0},  {"1024", 1024}, {"", 2},
                        {"1025", 2}, {"-1", 2}, {"two", 2},     {"4 ", 2}};
  for (const Case& c : cases) {
    setEnvironment("SIUSBXP_SIM_DEVICES", c.value);
    sxp_sim_reset();
    uint32_t count = 0;
    ASSERT_EQ(sxp_count_devices(&count), 0);
    EXPECT_EQ(count, c.count) << "SIUSBXP_SIM_DEVICES=\"" << c.value << "\"";
  }
  setEnvironment("SIUSBXP_SIM_DEVICES", nullptr);
  sxp_sim_reset();

  // Shrinking removes devices together with their open handles.
  void* kept = open(0);
  void* removed = open(1);
  ASSERT_EQ(sxp_sim_set_device_count(1), 0);
  uint8_t part;
  EXPECT_EQ(sxp_get_part_number(kept, &part), 0);
  EXPECT_EQ(sxp_get_part_number(removed, &part), SXP_INVALID_HANDLE);
  EXPECT_EQ(sxp_open(1, &removed), SXP_DEVICE_NOT_FOUND);
  EXPECT_EQ(sxp_sim_set_device_count(SXP_SIM_MAX_DEVICES + 1), -1);
}

// The product text of device `index` for `selector`, or "<status N>".
std::string productText(uint32_t index, uint32_t selector) {
  char text[SXP_PRODUCT_STRING_SIZE] = {};
  int32_t status = sxp_get_product_string(index, text, selector);
  return status == 0 ? text : "<status " + std::to_string(status) + ">";
}

// A device of sxp_sim_set_devices with only a serial number.
sxp_sim_device serialOnly(const char* serial) {
  return {serial, nullptr, nullptr, nullptr, nullptr};
}

TEST_F(SimulatorTest, SetDevicesGivesEachDeviceItsStringsWithDefaultsForTheMissing) {
  const sxp_sim_device devices[] = {
      {"A1", "first", "link-a", "ABCD", "0102"},
      serialOnly("B2"),
  };
  ASSERT_EQ(sxp_sim_set_devices(devices, 2), 0);
  struct Case {
    uint32_t index;
    uint32_t selector;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, "A1"},
      {0, 1, "first"},
      {0, 2, "link-a"},
      {0, 3, "ABCD"},
      {0, 4, "0102"},
      {1, 0, "B2"},
      {1, 1, "Korrin Simulated Device B2"},
      {1, 2, "\\\\?\\usb#vid_1209&pid_0002#B2"},
      {1, 3, "1209"},
      {1, 4, "0002"},
      {2, 0, "<status 255>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(productText(c.index, c.selector), c.text)
        << "device " << c.index << " selector " << c.selector;
  }
  uint32_t count = 0;
  ASSERT_EQ(sxp_count_devices(&count), 0);
  EXPECT_EQ(count, 2u);
}

TEST_F(SimulatorTest, DevicesThatStayKeepTheirHandlesAndBytesWhereverTheyMove) {
  const sxp_sim_device three[] = {serialOnly("A"), serialOnly("B"), serialOnly("C")};
  ASSERT_EQ(sxp_sim_set_devices(three, 3), 0);
  void* a = open(0);
  void* b = open(1);
  void* c = open(2);
  uint8_t partOfC = 0;
  ASSERT_EQ(sxp_get_part_number(c, &partOfC), 0);
  ASSERT_EQ(write(c, "queued"), 0);

  // B is pulled from the middle, D comes, C moves from index 2 to 0.
  const sxp_sim_device next[] = {serialOnly("C"), serialOnly("D"), serialOnly("A")};
  ASSERT_EQ(sxp_sim_set_devices(next, 3), 0);
  EXPECT_EQ(read(c, 64), "queued");
  uint8_t part = 0;
  EXPECT_EQ(sxp_get_part_number(c, &part), 0);
  EXPECT_EQ(part, partOfC);
  EXPECT_EQ(sxp_get_part_number(b, &part), SXP_INVALID_HANDLE);
  EXPECT_EQ(write(b, "x"), SXP_INVALID_HANDLE);

  // Each handle that stayed still reaches its own device: bytes written to A
  // come back through A's handle only, and the handle opened on D's index is D's.
  ASSERT_EQ(write(a, "to A"), 0);
  void* d = open(1);
  ASSERT_EQ(write(d, "to D"), 0);
  EXPECT_EQ(read(a, 64), "to A");
  EXPECT_EQ(read(open(1), 64), "to D");
}

TEST_F(SimulatorTest, SetDevicesRefusesWhatItCannotTellApartOrHold) {
  const std::string tooLong(SXP_SIM_TEXT_CAPACITY, 'x');
  const std::string longSerial(SXP_SIM_TEXT_CAPACITY - 10, 'x');
  const sxp_sim_device twins[] = {serialOnly("A"), serialOnly("A")};
  const sxp_sim_device unnamedTwins[] = {{"", nullptr, "same", nullptr, nullptr},
                                         {"", nullptr, "same", nullptr, nullptr}};
  const sxp_sim_device overlong[] = {{"A", tooLong.c_str(), nullptr, nullptr, nullptr}};
  // Fits by itself, but not inside the default link name.
  const sxp_sim_device longLink[] = {serialOnly(longSerial.c_str())};
  const sxp_sim_device noSerial[] = {{nullptr, "described", "link", nullptr, nullptr}};
  const sxp_sim_device unnamed[] = {{"", nullptr, "one", nullptr, nullptr},
                                    {"", nullptr, "two", nullptr, nullptr}};
  EXPECT_EQ(sxp_sim_set_devices(twins, 2), -1);
  EXPECT_EQ(sxp_sim_set_devices(unnamedTwins, 2), -1);
  EXPECT_EQ(sxp_sim_set_devices(overlong, 1), -1);
  EXPECT_EQ(sxp_sim_set_devices(longLink, 1), -1);
  EXPECT_EQ(sxp_sim_set_devices(noSerial, 1), -1);
  EXPECT_EQ(sxp_sim_set_devices(nullptr, SXP_SIM_MAX_DEVICES + 1), -1);
  EXPECT_EQ(productText(1, 0), "KS0001") << "a refused list changes nothing";
  EXPECT_EQ(sxp_sim_set_devices(unnamed, 2), 0);
  EXPECT_EQ(sxp_sim_set_devices(nullptr, 0), 0);
  uint32_t count = 1;
  ASSERT_EQ(sxp_count_devices(&count), 0);
  EXPECT_EQ(count, 0u);
}

// Collects what a programmed device is sent.
struct Program {
  std::vector<std::string> requests;
  uint64_t generation = 0;

  static void hook(void* context, uint64_t generation, const uint8_t* bytes, uint32_t length) {
    auto* program = static_cast<Program*>(context);
    program->requests.emplace_back(reinterpret_cast<const char*>(bytes), length);
    program->generation = generation;
  }
};

TEST_F(SimulatorTest, AProgrammedDeviceAnswersInPlaceOfTheLoopback) {
  Program program;
  ASSERT_EQ(sxp_sim_respond("KS0001", Program::hook, &program), 0);
  void* programmed = open(1);
  void* plain = open(0);
  ASSERT_EQ(write(programmed, "ping"), 0);
  ASSERT_EQ(write(plain, "echo"), 0);
  EXPECT_EQ(program.requests, std::vector<std::string>{"ping"});
  EXPECT_EQ(read(plain, 64), "echo");

  // No answer yet: the read waits, and the answer wakes it.
  ASSERT_EQ(sxp_set_timeouts(kLongReadTimeoutMs, 0), 0);
  const auto started = Clock::now();
  std::thread answering([&] {
    std::this_thread::sleep_for(50ms);
    const std::string answer = "pong";
    EXPECT_EQ(sxp_sim_answer("KS0001", program.generation,
                             reinterpret_cast<const uint8_t*>(answer.data()), 4),
              0);
  });
  EXPECT_EQ(read(programmed, 64), "pong");
  EXPECT_LT(Clock::now() - started, kWokenWithin);
  answering.join();

  // An empty answer is taken, and gives nothing to read.
  EXPECT_EQ(sxp_sim_answer("KS0001", program.generation, nullptr, 0), 0);
  ASSERT_EQ(sxp_set_timeouts(0, 0), 0);
  EXPECT_EQ(read(programmed, 64), "<status 13>");

  // Unknown devices, answers from before a reset and ended programs.
  const uint8_t byte = 'x';
  EXPECT_EQ(sxp_sim_answer("KS0009", program.generation, &byte, 1), -1);
  EXPECT_EQ(sxp_sim_respond("", Program::hook, &program), -1);
  sxp_sim_reset();
  EXPECT_EQ(sxp_sim_answer("KS0001", program.generation, &byte, 1), -1);
  ASSERT_EQ(sxp_set_timeouts(0, 0), 0);
  void* again = open(1);
  ASSERT_EQ(write(again, "loop"), 0);
  EXPECT_EQ(read(again, 64), "loop") << "a reset ends every program";
  EXPECT_EQ(program.requests.size(), 1u);
}

TEST_F(SimulatorTest, AProgrammedDeviceThatNeverAnswersTimesOutItsRead) {
  Program program;
  ASSERT_EQ(sxp_sim_respond("KS0000", Program::hook, &program), 0);
  ASSERT_EQ(sxp_set_timeouts(100, 0), 0);
  void* handle = open(0);
  ASSERT_EQ(write(handle, "ping"), 0);
  EXPECT_EQ(read(handle, 64), "<status 13>");
  // Ending the program gives the device its loopback back.
  ASSERT_EQ(sxp_sim_respond("KS0000", nullptr, nullptr), 0);
  ASSERT_EQ(write(handle, "loop"), 0);
  EXPECT_EQ(read(handle, 64), "loop");
}

// Exiting while another thread is blocked inside sxp_read must neither crash
// nor hang in static destruction.
TEST(SimulatorExitTest, ExitWithAReadBlockedIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sxp_sim_reset();
        sxp_set_timeouts(kLongReadTimeoutMs, 1000);
        void* handle = nullptr;
        sxp_open(0, &handle);
        sxp_sim_hold_reads(1);
        std::thread([handle] {
          char byte;
          uint32_t got;
          sxp_read(handle, &byte, 1, &got, nullptr);
        }).detach();
        if (sxp_sim_wait_for_blocked_read(5000) != 1) std::exit(2);
        // Turns a hang in exit into a failure instead of a stuck test.
        std::thread([] {
          std::this_thread::sleep_for(10s);
          std::_Exit(3);
        }).detach();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
