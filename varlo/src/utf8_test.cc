/*
 * Checks UTF-8 decoding by table and by single steps. The table rows are decoded and encoded again
 * by decodeAll, so they test decodeUtf8 and appendUtf8 together. The last test calls decodeUtf8
 * alone and follows the position it leaves behind.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include "rule_name.h"

namespace varlo {
namespace {

#define FFFD "\xEF\xBF\xBD"

// Decodes all of `bytes` and encodes the code points again.
std::string decodeAll(std::string_view bytes) {
  std::string out;
  // Moved on by decodeUtf8 itself, by at least one byte per call, so the loop ends on ill-formed
  // input too.
  std::size_t pos = 0;
  while (pos < bytes.size()) appendUtf8(out, decodeUtf8(bytes, pos));
  return out;
}

// One decoding rule: the bytes and what they become.
struct RepairCase {
  const char* rule;
  std::string input;
  std::string expected;
};

// In E0 80 AF the lead needs A0 or higher next, so it is replaced alone; 80 and AF then begin
// nothing and are replaced in turn. Rows with a NUL give the length, or the text would end there.
const RepairCase kRepairCases[] = {
    {"well-formed text is unchanged", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F",
     "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
    {"the highest code point is kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"a lone continuation byte is one replacement", "a\x80z", "a" FFFD "z"},
    {"a cut-short sequence is replaced byte by byte", "a\xE2\x82\x62", "a" FFFD FFFD "b"},
    {"a cut-short sequence at the end is replaced byte by byte", "a\xF0\x9F\x98",
     "a" FFFD FFFD FFFD},
    {"an overlong two-byte form is two replacements", "\xC0\xAF", FFFD FFFD},
    {"an overlong three-byte form stops at the lead", "\xE0\x80\xAF", FFFD FFFD FFFD},
    {"an encoded surrogate is three replacements", "\xED\xA0\x80", FFFD FFFD FFFD},
    {"beyond U+10FFFF is replaced byte by byte", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
    {"bytes that start nothing are replaced each", "\xF5\xFE\xFF", FFFD FFFD FFFD},
    {"a lead byte followed by a new lead", "\xC3\xC3\xA9", FFFD "\xC3\xA9"},
    {"a NUL byte is kept", std::string("a\0b", 3), std::string("a\0b", 3)},
};

// Shows the rule, not the bytes, when a row fails.
void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.rule; }

class RepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairTest, ReplacesEachByteThatBeginsNoSequence) {
  EXPECT_EQ(decodeAll(GetParam().input), GetParam().expected);
}

// Runs each row as a test of its own.
INSTANTIATE_TEST_SUITE_P(Rules, RepairTest, ::testing::ValuesIn(kRepairCases),
                         testing::ruleName<RepairCase>);

TEST(DecodeUtf8Test, DecodesEachLengthAndAdvances) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF";
  std::size_t pos = 0;
  EXPECT_EQ(decodeUtf8(text, pos), U'a');
  EXPECT_EQ(decodeUtf8(text, pos), U'\u00E9');
  EXPECT_EQ(decodeUtf8(text, pos), U'\u20AC');
  EXPECT_EQ(decodeUtf8(text, pos), U'\U0001F600');
  // The four characters take 1 + 2 + 3 + 4 bytes.
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(decodeUtf8(text, pos), U'\uFFFD');
  // The stray FF moved the position by one byte, to 11.
  EXPECT_EQ(pos, text.size());
}

}  // namespace
}  // namespace varlo
