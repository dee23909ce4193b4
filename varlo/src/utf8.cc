#include "utf8.h"

namespace varlo {
namespace {

// The shape of a well-formed sequence that starts with a given lead byte.
struct LeadByte {
  int continuations;      // number of continuation bytes, -1 when no sequence starts here
  unsigned char low;      // lowest allowed first continuation byte
  unsigned char high;     // highest allowed first continuation byte
  unsigned char payload;  // mask of the lead byte's value bits
};

// Table 3-7 of the Unicode Standard: the narrowed ranges after E0, ED, F0 and
// F4 exclude overlong forms, surrogates and code points above U+10FFFF.
LeadByte leadByte(unsigned char b) {
  if (b < 0x80) return {0, 0, 0, 0x7F};
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF, 0x1F};
  if (b == 0xE0) return {2, 0xA0, 0xBF, 0x0F};
  if (b == 0xED) return {2, 0x80, 0x9F, 0x0F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF, 0x0F};
  if (b == 0xF0) return {3, 0x90, 0xBF, 0x07};
  if (b == 0xF4) return {3, 0x80, 0x8F, 0x07};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF, 0x07};
  return {-1, 0, 0, 0};
}

// Returns the length of the complete, well-formed sequence at `text[pos]`,
// or 0 when the byte there begins none.
std::size_t sequenceLength(std::string_view text, std::size_t pos) {
  const LeadByte lead = leadByte(static_cast<unsigned char>(text[pos]));
  if (lead.continuations < 0) return 0;
  for (int i = 1; i <= lead.continuations; ++i) {
    if (pos + i >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[pos + i]);
    const unsigned char low = i == 1 ? lead.low : 0x80;
    const unsigned char high = i == 1 ? lead.high : 0xBF;
    if (c < low || c > high) return 0;
  }
  return static_cast<std::size_t>(lead.continuations) + 1;
}

}  // namespace

char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
  const std::size_t length = sequenceLength(text, pos);
  if (length == 0) {
    ++pos;
    return U'\uFFFD';
  }
  const LeadByte lead = leadByte(static_cast<unsigned char>(text[pos]));
  char32_t cp = static_cast<unsigned char>(text[pos]) & lead.payload;
  for (std::size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  pos += length;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace varlo
