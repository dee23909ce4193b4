/*
 * Checks how a tool details record is decoded, validated and read, using two tables of rules and a
 * few direct tests. A decoding row goes through decodeToolDetails and must give an exact record or
 * an error with the common prefix. A validation row goes through validateToolDetails and must give
 * success or one exact text. The direct tests pin the wording and byte offsets of decode errors,
 * then run readToolDetails on a fake platform to see which path it asks for and which errors it
 * passes on.
 */
#include "tool_details.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_platform.h"
#include "json_reader.h"
#include "rule_name.h"

namespace varlo {
namespace {

using namespace std::string_literals;

// One decoding rule: the bytes of a file and the record it gives, or no
// record when the read must fail.
struct DecodeCase {
  // Shown by PrintTo when the row fails. It is a bare pointer, so it must point at text that
  // outlives the table, as a literal does.
  const char* rule;
  // A std::string rather than a C string, so that a row can hold NUL bytes. Such rows need the s
  // suffix, since converting a bare literal would stop at the first NUL.
  std::string bytes;
  // An empty ToolDetails{} here means a success that set no field, which is a different
  // expectation from std::nullopt.
  std::optional<ToolDetails> expected;
};

// Filled by position: ToolName, FeatureID, Version, EntryPoint. All four are strings, so
// reordering the members of ToolDetails would still compile but put these values in the wrong
// fields.
const ToolDetails kComplete{"Tool", "feat-1", "1.2.3", "/opt/tool/run"};
// Left without its closing brace so that a row can append more members before closing the object,
// or just the brace. It must stay above kDecodeCases, whose rows are built from it at start-up in
// order of definition.
const std::string kCompleteJson =
    R"({"title":"Tool","featureId":"feat-1","version":"1.2.3","path":"/opt/tool/run")";

// The expected record when the title alone is set. The other three fields stay empty, so the
// comparison also fails if decoding fills one of them by mistake.
ToolDetails withTitle(std::string title) {
  ToolDetails details;
  details.ToolName = std::move(title);
  return details;
}

// The same for the path. Taking a std::string lets a row pass a value with a NUL inside, as the
// row for the NUL escape does.
ToolDetails withPath(std::string path) {
  ToolDetails details;
  details.EntryPoint = std::move(path);
  return details;
}

// Builds arrays inside one another, so nested(2) is [[]]. The text has depth levels by itself and
// one more when a row places it inside an object. A depth of 0 gives an empty text, which is not
// valid JSON.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The UTF-8 bytes of U+FFFD as a literal that joins its neighbours. Keeping it a separate literal
// matters: a letter such as b written straight after the last escape would be read as another hex
// digit of it.
#define FFFD "\xEF\xBF\xBD"

// Rows with std::nullopt must fail; the others must match in all four fields. In the depth rows
// the outer object is level 1, so nested(kMaxJsonDepth - 1) inside it reaches exactly 10000 and is
// accepted, while nested(kMaxJsonDepth) reaches 10001 and fails. The row that ends in an empty
// object counts 1 + 9999 + 1 = 10001 as well. Syntax rows often include good fields or use an
// ignored key, which shows that bad text anywhere rejects the whole file.
const DecodeCase kDecodeCases[] = {
    // Keys
    {"the four keys set the four fields", kCompleteJson + "}", kComplete},
    {"other keys are ignored whatever their value",
     kCompleteJson + R"(,"extra":[1,{"title":"no"}],"Name":true})", kComplete},
    {"keys that differ only in letter case match",
     R"({"TITLE":"Tool","FeatureID":"feat-1","Version":"1.2.3","pATH":"/opt/tool/run"})",
     kComplete},
    {"case folding is Unicode's: long s folds like s", R"({"ver\u017fion":"v"})",
     ToolDetails{"", "", "v", ""}},
    {"dotted capital I has no simple folding to i", "{\"t\xC4\xB0tle\":\"x\"}", ToolDetails{}},
    {"dotless i is not i", "{\"t\xC4\xB1tle\":\"x\"}", ToolDetails{}},
    {"keys of nested objects are ignored", R"({"x":{"title":"a","path":"b"}})", ToolDetails{}},
    {"a key with invalid UTF-8 matches nothing", "{\"pa\xFFth\":\"x\"}", ToolDetails{}},
    // Occurrences and null
    {"the last occurrence wins", R"({"title":"a","title":"b"})", withTitle("b")},
    {"the last occurrence wins across letter cases", R"({"title":"a","TITLE":"b"})",
     withTitle("b")},
    {"null leaves a field empty", R"({"title":null})", ToolDetails{}},
    {"null keeps an earlier value", R"({"title":"a","Title":null})", withTitle("a")},
    // Value types
    {"a number for a field fails", R"({"title":1,"featureId":"f","version":"v","path":"p"})",
     std::nullopt},
    {"a boolean for a field fails", R"({"path":true})", std::nullopt},
    {"an array for a field fails", R"({"version":[]})", std::nullopt},
    {"an object for a field fails", R"({"featureId":{}})", std::nullopt},
    {"a wrong type fails even when a later string follows", R"({"title":1,"title":"a"})",
     std::nullopt},
    // String contents
    {"escapes and surrogate pairs decode", R"({"path":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
     withPath("\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80")},
    {"values keep their spaces", R"({"path":" a b "})", withPath(" a b ")},
    {"number-like text inside strings is untouched", R"({"path":"1e400 -5 \"07"})",
     withPath("1e400 -5 \"07")},
    {"invalid UTF-8 in a string becomes U+FFFD", "{\"path\":\"a\xC3(\xE2\x82z\xFF\"}",
     withPath("a" FFFD "(" FFFD FFFD "z" FFFD)},
    {"each byte of a cut-short sequence becomes U+FFFD", "{\"path\":\"a\xE2\x82\x62\"}",
     withPath("a" FFFD FFFD "b")},
    {"a cut-short sequence at the end of a string is one U+FFFD per byte",
     "{\"path\":\"\xF0\x9F\x98\"}", withPath(FFFD FFFD FFFD)},
    {"overlong forms and encoded surrogates become U+FFFD per byte",
     "{\"path\":\"\xC0\xAF\xED\xA0\x80\"}", withPath(FFFD FFFD FFFD FFFD FFFD)},
    {"a key is repaired before it is matched", "{\"pa\xFFth\":\"x\",\"ti\xE2\x82tle\":\"y\"}",
     ToolDetails{}},
    {"a key with a well-formed non-ASCII letter matches by folding",
     "{\"p\xC3\x81th\":\"x\",\"P\xC3\xA1TH\":\"y\"}", ToolDetails{}},
    // Surrogate escapes
    {"a lone high surrogate escape becomes U+FFFD",
     R"({"title":"a","featureId":"\ud800","version":"v","path":"P"})",
     ToolDetails{"a", FFFD, "v", "P"}},
    {"a lone low surrogate under an ignored key is no error",
     R"({"x":"\udc00","title":"a","featureId":"f","version":"v","path":"P"})",
     ToolDetails{"a", "f", "v", "P"}},
    {"a pair is one character and a high one left over becomes U+FFFD",
     R"({"path":"\ud83d\ude00\ud83d"})", withPath("\xF0\x9F\x98\x80" FFFD)},
    {"a high surrogate before another escape becomes U+FFFD",
     R"({"path":"\uD800\u0041\uDBFF\uDBFF\uDFFF"})", withPath(FFFD "A" FFFD "\xF4\x8F\xBF\xBF")},
    {"a low surrogate before a high one is two U+FFFD", R"({"path":"\udc00\ud800x"})",
     withPath(FFFD FFFD "x")},
    {"a surrogate escape in a key becomes U+FFFD",
     R"({"\ud800path":"x","\u0070ath":"y","t\udc00itle":"z"})", withPath("y")},
    {"a NUL escape is kept", R"({"path":"a\u0000b"})", withPath("a\0b"s)},
    {"a \\u escape with fewer than four hex digits fails", R"({"path":"\u12"})", std::nullopt},
    {"a high surrogate followed by a broken escape fails", R"({"path":"\ud800\u12"})",
     std::nullopt},
    {"an unknown escape fails", R"({"path":"\x41"})", std::nullopt},
    {"a control character in a string fails", "{\"path\":\"a\tb\"}", std::nullopt},
    {"a NUL byte in a string fails", "{\"path\":\"a\0b\"}"s, std::nullopt},
    // Top level
    {"top-level null gives four empty fields", "null", ToolDetails{}},
    {"an empty object gives four empty fields", " { } \r\n", ToolDetails{}},
    {"a top-level array fails", "[]", std::nullopt},
    {"a top-level string fails", R"("path")", std::nullopt},
    {"a top-level number fails", "5", std::nullopt},
    {"a top-level boolean fails", "true", std::nullopt},
    // Strict syntax
    {"an empty file fails", "", std::nullopt},
    {"white space alone fails", " \n", std::nullopt},
    {"a byte-order mark fails", "\xEF\xBB\xBF{}", std::nullopt},
    // The usual mistakes of a hand-written file, which the launcher's manual
    // lists: a Windows path with single backslashes, and a file saved as UTF-16.
    {"single backslashes in a Windows path fail", R"({"path":"C:\Suite\sample.exe"})",
     std::nullopt},
    {"single backslashes that happen to be escapes give other characters",
     R"({"path":"C:\tools\new.exe"})",
     withPath("C:\tools\new.exe")},  // here too: a tab and a line feed
    {"UTF-16 with its byte-order mark fails", "\xFF\xFE{\0}\0"s, std::nullopt},
    {"UTF-16 without a byte-order mark fails", "{\0\"\0p\0\"\0:\0\"\0x\0\"\0}\0"s, std::nullopt},
    {"big-endian UTF-16 fails", "\0{\0}"s, std::nullopt},
    {"a comment fails", "{} // note", std::nullopt},
    {"a block comment fails", "{/* note */}", std::nullopt},
    {"a trailing comma fails", R"({"title":"a",})", std::nullopt},
    {"single quotes fail", "{'title':'a'}", std::nullopt},
    {"trailing data fails", "{}{}", std::nullopt},
    {"a NUL byte after the object fails", "{\"path\":\"p\"}\0"s, std::nullopt},
    {"invalid bytes outside strings fail", "{}\xFF", std::nullopt},
    {"a literal in upper case fails", R"({"n":True})", std::nullopt},
    {"a literal run into a word fails", R"({"n":nulls})", std::nullopt},
    {"a missing colon fails", R"({"path" "p"})", std::nullopt},
    {"a key that is no string fails", R"({path:"p"})", std::nullopt},
    {"a form feed is no white space", "{\f}", std::nullopt},
    {"an unclosed object fails", R"({"title":"a")", std::nullopt},
    // Ignored values must still be accepted as the valid JSON they are.
    {"a number too large for a double is valid", R"({"n":1e400,"m":-1E+400,"path":"p"})",
     withPath("p")},
    {"other valid numbers are accepted",
     R"({"n":[-0,0.5e-3,123456789012345678901234567890,1E2,0.000000000000000000000000000001]})",
     ToolDetails{}},
    {"a number under one of the four keys fails whatever its size", R"({"path":1e400})",
     std::nullopt},
    {"two decimal points fail", kCompleteJson + R"(,"x":1.2.3})", std::nullopt},
    {"two exponents fail", kCompleteJson + R"(,"x":1e2e3})", std::nullopt},
    {"a decimal point after a fraction fails", kCompleteJson + R"(,"x":0.5.5})", std::nullopt},
    {"an exponent without a mantissa fails", kCompleteJson + R"(,"x":E-99.99})", std::nullopt},
    {"a fraction after an exponent fails", kCompleteJson + R"(,"x":[1e5.5]})", std::nullopt},
    {"10000 levels of nesting are accepted",
     "{\"deep\":" + nested(kMaxJsonDepth - 1) + ",\"path\":\"p\"}", withPath("p")},
    {"10001 levels of nesting fail", "{\"deep\":" + nested(kMaxJsonDepth) + ",\"path\":\"p\"}",
     std::nullopt},
    {"objects count as levels too",
     "{\"deep\":" + std::string(kMaxJsonDepth - 1, '[') + "{}" +
         std::string(kMaxJsonDepth - 1, ']') + "}",
     std::nullopt},
    {"unbalanced deep nesting fails", "{\"deep\":" + std::string(100000, '[') + "}", std::nullopt},
    {"a leading zero fails", R"({"n":01})", std::nullopt},
    {"a bare minus fails", R"({"n":-})", std::nullopt},
    {"a fraction without digits fails", R"({"n":1.})", std::nullopt},
    {"an exponent without digits fails", R"({"n":1e})", std::nullopt},
    {"a leading dot fails", R"({"n":.5})", std::nullopt},
    {"a leading plus fails", R"({"n":+1})", std::nullopt},
    {"a number run into a word fails", R"({"n":1e400x})", std::nullopt},
};

// Shows the rule, not the bytes, when a row fails.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.rule; }

// Needs no set-up of its own, because decoding depends on nothing but the bytes of the row.
class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, FollowsTheRule) {
  const DecodeCase& c = GetParam();
  const Result<ToolDetails> result = decodeToolDetails(c.bytes);
  if (c.expected) {
    // The assertion leaves the test on failure, so value() below is not reached without a value.
    // The error text is streamed only on failure; asking a successful result for it would throw.
    ASSERT_TRUE(result.ok()) << result.error();
    // Uses the defaulted comparison of ToolDetails, so a difference in any one of the four fields
    // fails the row.
    EXPECT_EQ(result.value(), *c.expected);
  } else {
    // Must be an assertion that stops the test, since error() throws when the result holds a
    // value.
    ASSERT_FALSE(result.ok());
    // Checks just the prefix that decodeToolDetails puts before its errors, so the table does not
    // depend on the reader's wording. DecodeErrorTest covers full texts.
    EXPECT_TRUE(result.error().starts_with("Failed to decode tool-details.json: "))
        << result.error();
  }
}

// Makes one test of each row. The last argument supplies the test names, which googletest requires
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         testing::ruleName<DecodeCase>);

// Pins complete messages, including byte offsets, which count from 0.
TEST(DecodeErrorTest, NamesWhatIsWrong) {
  // The quoted name comes from the field table and not from the file, so a key spelled "TITLE"
  // would be reported as "title" too.
  EXPECT_EQ(decodeToolDetails(R"({"title":1})").error(),
            "Failed to decode tool-details.json: the value of \"title\" is a number, not a string");
  EXPECT_EQ(decodeToolDetails("[]").error(),
            "Failed to decode tool-details.json: the top-level value is an array, not an object");
  // The byte-order mark is not skipped, so the reader already stops at its first byte.
  EXPECT_EQ(decodeToolDetails("\xEF\xBB\xBF{}").error(),
            "Failed to decode tool-details.json: expected a value at byte 0");
  // A syntax error is reported before a wrong type that comes earlier.
  EXPECT_EQ(decodeToolDetails(R"({"title":1,)").error(),
            "Failed to decode tool-details.json: expected a string as the key at byte 11");
  // The number 1.2 ends at byte 7, so the second point at byte 8 stands where a comma or closing
  // brace has to be.
  EXPECT_EQ(decodeToolDetails(R"({"n":1.2.3})").error(),
            "Failed to decode tool-details.json: expected ',' or '}' at byte 8");
  // The depth limit, told apart from the top-level kind that a valid text has.
  EXPECT_EQ(decodeToolDetails(nested(kMaxJsonDepth)).error(),
            "Failed to decode tool-details.json: the top-level value is an array, not an object");
  // One level more than the case above, so the reader itself refuses the text. The bracket that
  // opens level 10001 is at byte 10000. With exactly 10000 levels the text is valid and fails
  // later, for being an array.
  EXPECT_EQ(decodeToolDetails(nested(kMaxJsonDepth + 1)).error(),
            "Failed to decode tool-details.json: arrays and objects nest deeper than 10000 levels "
            "at byte 10000");
}

// One validation rule: the record and the error of its first blank field.
struct ValidateCase {
  // Shown by PrintTo when the row fails, as in DecodeCase.
  const char* rule;
  // Written in member order, so EntryPoint comes last here although it is the first field checked.
  ToolDetails details;
  const char* error;  // null when the record passes
};

// These four texts repeat those inside validateToolDetails, so a change of wording must be made in
// both places. The space at the end is part of the comparison.
constexpr const char* kEntryPointError =
    "EntryPoint is not/incorrectly set in tool-details.json. Unable to run the Tool ";
constexpr const char* kToolNameError =
    "ToolName is not/incorrectly set in tool-details.json. Unable to run the Tool ";
constexpr const char* kFeatureIdError =
    "FeatureID is not/incorrectly set in tool-details.json. Unable to run the Tool ";
constexpr const char* kVersionError =
    "Version is not/incorrectly set in tool-details.json. Unable to run the Tool ";

// Several rows leave more than one field blank to prove the order of the checks: with FeatureID a
// space and Version empty, the error must name FeatureID. The rows with a tab, line breaks or a
// no-break space pass because U+0020 alone counts as blank.
const ValidateCase kValidateCases[] = {
    {"all four set", {"T", "F", "V", "P"}, nullptr},
    {"all blank reports EntryPoint first", {}, kEntryPointError},
    {"EntryPoint of spaces is blank", {"T", "F", "V", "   "}, kEntryPointError},
    {"ToolName comes after EntryPoint", {"", "", "", "P"}, kToolNameError},
    {"FeatureID comes after ToolName", {"T", " ", "", "P"}, kFeatureIdError},
    {"Version comes last", {"T", "F", "  ", "P"}, kVersionError},
    {"a tab is not blank", {"T", "F", "V", "\t"}, nullptr},
    {"a line break is not blank", {"\n", "\r\n", "V", "P"}, nullptr},
    {"a no-break space is not blank", {"T", "F", "\xC2\xA0", "P"}, nullptr},
    {"spaces around a value are fine", {"T", "F", "V", " P "}, nullptr},
};

// Shows the rule, not the bytes, when a row fails.
void PrintTo(const ValidateCase& c, std::ostream* out) { *out << c.rule; }

// Separate from DecodeTest because a parameterized class is tied to one row type.
class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, ReportsTheFirstBlankField) {
  const ValidateCase& c = GetParam();
  const Status status = validateToolDetails(c.details);
  // A null error marks a row that must pass, so it has to be tested before the pointer is compared
  // as text.
  if (c.error == nullptr) {
    EXPECT_TRUE(status.ok()) << status.error();
  } else {
    // Stops here on an unexpected success, because error() would then throw.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
  }
}

// The names of these tests must be unique among the validation rows, but may repeat those of
// DecodeTest.
INSTANTIATE_TEST_SUITE_P(Rules, ValidateTest, ::testing::ValuesIn(kValidateCases),
                         testing::ruleName<ValidateCase>);

// Covers the whole path from the executable's location to the record: the last part of the path is
// replaced by the file name, and the bytes found there are decoded.
TEST(ReadToolDetailsTest, ReadsTheFileBesideTheExecutable) {
  testing::FakePlatform platform;
  platform.executable = std::string("/opt/suite/tool/varlo");
  platform.files["/opt/suite/tool/tool-details.json"] = kCompleteJson + "}";
  const Result<ToolDetails> details = readToolDetails(platform);
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details.value(), kComplete);
}

// Backslashes separate directories under this style, so the file must be looked for in
// C:\Suite\Tool.
TEST(ReadToolDetailsTest, UsesWindowsPathRulesOnWindows) {
  testing::FakePlatform platform;
  platform.style = PathStyle::kWindows;
  platform.executable = std::string("C:\\Suite\\Tool\\varlo.exe");
  (void)readToolDetails(platform);
  // The test provides no file, so the result is of no interest and the cast to void drops it,
  // which the nodiscard Result would otherwise warn about. Comparing the whole list also shows
  // that no second path was tried.
  EXPECT_EQ(platform.readPaths, std::vector<std::string>{"C:\\Suite\\Tool\\tool-details.json"});
}

// An unknown executable path is not an error of its own: readToolDetails drops its text and uses
// "." as the directory.
TEST(ReadToolDetailsTest, FallsBackToTheWorkingDirectory) {
  testing::FakePlatform platform;
  platform.executable = Error{"no path"};
  (void)readToolDetails(platform);
  EXPECT_EQ(platform.readPaths, std::vector<std::string>{"./tool-details.json"});
}

// Uses one platform twice, first without the file and then with a broken one, so the order of the
// two halves matters.
TEST(ReadToolDetailsTest, ReturnsTheReadOrDecodeError) {
  testing::FakePlatform platform;
  const Result<ToolDetails> missing = readToolDetails(platform);
  ASSERT_FALSE(missing.ok());
  // The read error comes through unchanged, without the prefix that decoding errors get.
  EXPECT_EQ(missing.error(), "Failed to open /opt/suite/tool/tool-details.json: missing");

  // Now the read succeeds and the unclosed object makes decoding fail.
  platform.files["/opt/suite/tool/tool-details.json"] = "{";
  EXPECT_FALSE(readToolDetails(platform).ok());
}

}  // namespace
}  // namespace varlo
