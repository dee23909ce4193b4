// Feeds arbitrary bytes to the tool details decoder. Every input must give
// either an error that names the file or a record whose four fields are
// well-formed UTF-8 and no larger than the input can account for; a crash,
// a sanitizer report, a hang or runaway memory (libFuzzer's limits) is a find.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tool_details.h"

namespace {

// Tells whether `text` is well-formed UTF-8 by the Unicode Standard's table of
// byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF.
// Written apart from the launcher's own UTF-8 code, which it judges.
bool isWellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char boundLow = k == 1 ? low : 0x80;
      const unsigned char boundHigh = k == 1 ? high : 0xBF;
      if (byte(i + k) < boundLow || byte(i + k) > boundHigh) return false;
    }
    i += length;
  }
  return true;
}

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "tool details fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const varlo::Result<varlo::ToolDetails> decoded = varlo::decodeToolDetails(bytes);
  if (!decoded.ok()) {
    if (!decoded.error().starts_with("Failed to decode tool-details.json: ")) {
      fail("an error that does not name the file", decoded.error());
    }
    return 0;
  }
  const varlo::ToolDetails& details = decoded.value();
  std::size_t total = 0;
  for (const std::string* field :
       {&details.ToolName, &details.FeatureID, &details.Version, &details.EntryPoint}) {
    if (!isWellFormedUtf8(*field)) fail("a field that is not well-formed UTF-8", *field);
    total += field->size();
  }
  // Each input byte yields at most one three-byte U+FFFD; escapes only shrink.
  if (total > 3 * size) fail("fields larger than the input allows", bytes);
  return 0;
}
