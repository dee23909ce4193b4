// UTF-8 decoding and encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varlo {

// Decodes the code point of well-formed UTF-8 at `text[pos]` and advances
// `pos` past it. A byte that does not begin a complete, shortest-form
// sequence of a Unicode scalar value (Table 3-7 of the Unicode Standard: no
// overlong forms, no surrogates, nothing above U+10FFFF) yields U+FFFD and
// advances one byte only, so decoding resumes at the very next byte.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a code point; a lone surrogate gets the
// three-byte form that UTF-8 would give its value.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace varlo
