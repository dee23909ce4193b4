// Names the rows of a parameterized test after their `rule` text.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace varlo::testing {

// Turns "a tab is not blank" into "ATabIsNotBlank", a valid test name.
template <typename Case>
std::string ruleName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  bool upper = true;
  for (const char c : std::string(info.param.rule)) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

}  // namespace varlo::testing
