// UTF-8 repair and decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varlo {

// Returns `bytes` with each ill-formed UTF-8 sequence replaced by U+FFFD
// (EF BF BD). Follows the "maximal subpart" practice of the Unicode Standard
// (as the WHATWG decoder does): a lead byte followed by a valid but cut-short
// continuation is one replacement; a byte that can start nothing is one
// replacement of its own. Well-formed input comes back unchanged.
std::string replaceInvalidUtf8(std::string_view bytes);

// Decodes the code point of well-formed UTF-8 at `text[pos]` and advances
// `pos` past it. On ill-formed input it yields U+FFFD and advances one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

}  // namespace varlo
