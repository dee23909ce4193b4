#include "case_fold.h"

#include <gtest/gtest.h>

namespace varlo {
namespace {

// Code points from the edges and the middles of the table's runs, the two
// strides, and code points that must stay as they are.
TEST(SimpleCaseFoldTest, FoldsLikeCaseFoldingTxt) {
  const struct {
    char32_t from;
    char32_t to;
  } cases[] = {
      {U'A', U'a'},         {U'Z', U'z'}, {U'a', U'a'},
      {U'@', U'@'},         {U'[', U'['}, {0x00B5, 0x03BC},  // micro sign
      {0x00C0, 0x00E0},                                      // first of Latin-1 capitals
      {0x00D7, 0x00D7},                                      // multiplication sign between them
      {0x00DE, 0x00FE},                                      // last of Latin-1 capitals
      {0x0100, 0x0101},                                      // alternating pairs, first
      {0x0101, 0x0101},                                      // ... its lower case
      {0x012E, 0x012F},                                      // ... last of the run
      {0x0130, 0x0130},    // capital I with dot: only a Turkic (T) or full (F) folding
      {0x0131, 0x0131},    // dotless i
      {0x017F, U's'},      // long s
      {0x01C4, 0x01C6},    // DŽ
      {0x01C5, 0x01C6},    // Dž (title case)
      {0x0345, 0x03B9},    // combining ypogegrammeni
      {0x03A3, 0x03C3},    // capital sigma
      {0x03C2, 0x03C3},    // final sigma
      {0x1E9E, 0x00DF},    // capital sharp s: the simple (S) folding, not "ss"
      {0x1F88, 0x1F80},    // Greek with prosgegrammeni: the simple folding
      {0x212A, U'k'},      // Kelvin sign
      {0x212B, 0x00E5},    // Angstrom sign
      {0x2C2F, 0x2C5F},    // Glagolitic, new in Unicode 14
      {0xFF21, 0xFF41},    // fullwidth A
      {0x10400, 0x10428},  // Deseret, beyond the BMP
      {0x1E921, 0x1E943},  // Adlam, the last run
      {0x1E922, 0x1E922},  // past the last run
      {0x10FFFF, 0x10FFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simpleCaseFold(c.from), c.to) << std::hex << "U+" << static_cast<uint32_t>(c.from);
  }
}

TEST(EqualsIgnoringCaseTest, ComparesFoldedCodePoints) {
  EXPECT_TRUE(equalsIgnoringCase("FeatureID", "featureId"));
  EXPECT_TRUE(equalsIgnoringCase("ver\xC5\xBFion", "VERSION"));  // long s
  EXPECT_TRUE(
      equalsIgnoringCase("\xE2\x84\xAA"
                         "ey",
                         "key"));                                           // Kelvin sign
  EXPECT_TRUE(equalsIgnoringCase("\xCE\xA3\xCF\x82", "\xCF\x83\xCF\x83"));  // Σς, σσ
  EXPECT_TRUE(equalsIgnoringCase("", ""));
  EXPECT_FALSE(equalsIgnoringCase("path", "pat"));
  EXPECT_FALSE(equalsIgnoringCase("pat", "path"));
  EXPECT_FALSE(equalsIgnoringCase("t\xC4\xB0tle", "title"));  // capital I with dot
  EXPECT_FALSE(
      equalsIgnoringCase("stra\xC3\x9F"
                         "e",
                         "strasse"));  // ß has no simple folding to ss
}

}  // namespace
}  // namespace varlo
