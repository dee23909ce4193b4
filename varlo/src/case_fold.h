// Unicode simple case folding, for matching keys without regard to case.
#pragma once

#include <string_view>

namespace varlo {

// Returns the simple case folding of `cp` (CaseFolding.txt, status C and S),
// or `cp` itself when it has none.
char32_t simpleCaseFold(char32_t cp);

// Tells whether two UTF-8 texts are equal after simple case folding of each
// code point.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace varlo
