// Texts that reach the system as C strings, which end at the first NUL byte.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace varlo {

// Tells whether `text` holds a NUL byte: as a C string it would end early, so
// a command holding one would start another program or pass other arguments.
inline bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Tells whether a program or any of its arguments holds a NUL byte.
inline bool holdsNul(std::string_view program, const std::vector<std::string>& arguments) {
  return holdsNul(program) || std::any_of(arguments.begin(), arguments.end(),
                                          [](const std::string& text) { return holdsNul(text); });
}

}  // namespace varlo
