// Bytes written as hex pairs: how the recorders write down each argument, so
// that any byte, invalid UTF-8 included, survives the trip through a file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline std::string hex(std::string_view bytes) {
  std::string out;
  char pair[3];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    out += pair;
  }
  return out;
}
