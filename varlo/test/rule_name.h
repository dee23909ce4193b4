// Names the rows of a parameterized test after their `rule` text.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace varlo::testing {

// Turns "a tab is not blank" into "ATabIsNotBlank", a valid test name.
inline std::string testName(std::string_view text) {
  std::string name;
  bool upper = true;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

// Names a row after its rule.
template <typename Case>
std::string ruleName(const ::testing::TestParamInfo<Case>& info) {
  return testName(info.param.rule);
}

}  // namespace varlo::testing
