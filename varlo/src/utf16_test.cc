#include "utf16.h"

#include <gtest/gtest.h>

#include <random>

namespace varlo {
namespace {

TEST(Utf16Test, ConvertsBothWays) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"plain ASCII", "plain ASCII"},
      {u"\u00e9\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair is one code point
      {u"\uFFFF\U0010FFFF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      // Unpaired surrogates keep their own three-byte form.
      {std::u16string{0xD800}, "\xED\xA0\x80"},
      {std::u16string{u'a', 0xDFFF, u'b'},
       "a\xED\xBF\xBF"
       "b"},
      {std::u16string{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},  // in the wrong order
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUtf8(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(fromUtf8(c.utf8), c.utf16) << c.utf8;
  }
}

TEST(Utf16Test, ReplacesIllFormedUtf8) {
  EXPECT_EQ(fromUtf8("a\xFFz"), u"a\uFFFDz");
  EXPECT_EQ(fromUtf8("\xC3"), u"\uFFFD");
  EXPECT_EQ(fromUtf8("\xED\xA0"), u"\uFFFD\uFFFD");  // a cut-short surrogate form
  EXPECT_EQ(fromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");
}

TEST(Utf16Test, EveryUnitSequenceSurvivesTheRoundTrip) {
  // Surrogates, their neighbours and ordinary units, in random order.
  const char16_t units[] = {u'a',   u' ',   0x7F,   0x80,   0x7FF,  0x800,  0xD7FF, 0xD800,
                            0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF, 0};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> unit(0, std::size(units) - 1);
  for (int round = 0; round < 5000; ++round) {
    std::u16string text;
    for (std::size_t n = length(random); n > 0; --n) text += units[unit(random)];
    ASSERT_EQ(fromUtf8(toUtf8(text)), text) << "round " << round;
  }
}

}  // namespace
}  // namespace varlo
