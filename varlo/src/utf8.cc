#include "utf8.h"

namespace varlo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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

// Measures the sequence at `text[pos]`: sets `length` to the bytes of its
// maximal well-formed prefix (at least 1) and returns whether it is complete.
bool measure(std::string_view text, std::size_t pos, std::size_t& length) {
  const LeadByte lead = leadByte(static_cast<unsigned char>(text[pos]));
  length = 1;
  if (lead.continuations < 0) return false;
  for (int i = 0; i < lead.continuations; ++i) {
    if (pos + length >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[pos + length]);
    const unsigned char low = i == 0 ? lead.low : 0x80;
    const unsigned char high = i == 0 ? lead.high : 0xBF;
    if (c < low || c > high) return false;
    ++length;
  }
  return true;
}

}  // namespace

std::string replaceInvalidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t length;
    if (measure(bytes, pos, length)) {
      out.append(bytes.substr(pos, length));
    } else {
      out.append(kReplacement);
    }
    pos += length;
  }
  return out;
}

char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
  std::size_t length;
  if (!measure(text, pos, length)) {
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

}  // namespace varlo
