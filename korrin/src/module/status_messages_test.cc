#include "status_messages.h"

#include <gtest/gtest.h>

#include <climits>

namespace korrin {
namespace {

struct StatusCase {
  DeviceStatus status;
  const char* message;
};

TEST(StatusMessagesTest, GivesEachKnownStatusItsMessageAndEveryOtherUnknownError) {
  const StatusCase cases[] = {
      {0, "success"},
      {1, "invalid handle"},
      {2, "read error"},
      {3, "rx queue not ready"},
      {4, "write error"},
      {5, "reset error"},
      {6, "invalid parameter"},
      {7, "invalid request length"},
      {8, "device IO failed"},
      {9, "invalid baudrate"},
      {10, "function not supported"},
      {11, "global data error"},
      {12, "system error code"},
      {13, "read timed out"},
      {14, "write timed out"},
      {15, "IO pending"},
      {255, "device not found"},
      {1000,
       "refused by the simulator's replay of a recording (its verify() names the difference)"},
      // No range rule: only the exact keys match.
      {16, "unknown error"},
      {254, "unknown error"},
      {256, "unknown error"},
      {999, "unknown error"},
      {1001, "unknown error"},
      {-1, "unknown error"},
      {-255, "unknown error"},
      {INT32_MIN, "unknown error"},
      {INT32_MAX, "unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusMessage(c.status), c.message) << c.status;
}

TEST(StatusMessagesTest, FailureTextIsThePrefixFollowedByTheMessageAlone) {
  EXPECT_EQ(failureText("Failed to write buffer: ", 14), "Failed to write buffer: write timed out");
  EXPECT_EQ(failureText("Failed to open: ", 255), "Failed to open: device not found");
  EXPECT_EQ(failureText("Failed to get devices: ", 32), "Failed to get devices: unknown error");
}

}  // namespace
}  // namespace korrin
