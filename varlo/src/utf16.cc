/*
 * Converts between UTF-16 and UTF-8 so that unpaired surrogates survive the round trip. One
 * direction joins surrogate pairs before encoding with appendUtf8. The other looks for encoded
 * surrogates before it turns to decodeUtf8, and splits large code points into pairs.
 */
#include "utf16.h"

#include "utf8.h"

namespace varlo {
namespace {

// Tell the two halves of a surrogate pair apart.
bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Reads the three-byte form of a surrogate (ED A0..BF 80..BF) at `text[pos]`,
// which well-formed UTF-8 never holds.
bool readSurrogate(std::string_view text, std::size_t pos, char16_t& unit) {
  if (pos + 2 >= text.size()) return false;
  const auto b0 = static_cast<unsigned char>(text[pos]);
  const auto b1 = static_cast<unsigned char>(text[pos + 1]);
  const auto b2 = static_cast<unsigned char>(text[pos + 2]);
  if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || b2 < 0x80 || b2 > 0xBF) return false;
  // For ED A0 80 this gives 0xD000 | 0x800 | 0, which is 0xD800.
  unit = static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
  return true;
}

}  // namespace

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (isHighSurrogate(cp) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::u16string fromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char16_t surrogate;
    // Must come before decodeUtf8, which would turn these three bytes into three U+FFFD.
    if (readSurrogate(text, pos, surrogate)) {
      out += surrogate;
      pos += 3;
      continue;
    }
    const char32_t cp = decodeUtf8(text, pos);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace varlo
