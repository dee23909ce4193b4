#include "tool_details.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_platform.h"
#include "rule_name.h"

namespace varlo {
namespace {

using namespace std::string_literals;

// One decoding rule: the bytes of a file and the record it gives, or no
// record when the read must fail.
struct DecodeCase {
  const char* rule;
  std::string bytes;
  std::optional<ToolDetails> expected;
};

const ToolDetails kComplete{"Tool", "feat-1", "1.2.3", "/opt/tool/run"};
const std::string kCompleteJson =
    R"({"title":"Tool","featureId":"feat-1","version":"1.2.3","path":"/opt/tool/run")";

ToolDetails withTitle(std::string title) {
  ToolDetails details;
  details.ToolName = std::move(title);
  return details;
}

ToolDetails withPath(std::string path) {
  ToolDetails details;
  details.EntryPoint = std::move(path);
  return details;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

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
     withPath("a\xEF\xBF\xBD(\xEF\xBF\xBDz\xEF\xBF\xBD")},
    {"a lone surrogate escape fails", R"({"path":"\ud800"})", std::nullopt},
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
    {"a comment fails", "{} // note", std::nullopt},
    {"a block comment fails", "{/* note */}", std::nullopt},
    {"a trailing comma fails", R"({"title":"a",})", std::nullopt},
    {"single quotes fail", "{'title':'a'}", std::nullopt},
    {"trailing data fails", "{}{}", std::nullopt},
    {"a NUL byte after the object fails", "{\"path\":\"p\"}\0"s, std::nullopt},
    {"invalid bytes outside strings fail", "{}\xFF", std::nullopt},
    {"an unclosed object fails", R"({"title":"a")", std::nullopt},
    // Ignored values must still be accepted as the valid JSON they are.
    {"a number too large for a double is valid", R"({"n":1e400,"m":-1E+400,"path":"p"})",
     withPath("p")},
    {"other valid numbers are accepted", R"({"n":[-0,0.5e-3,12345678901234567890123,1E2]})",
     ToolDetails{}},
    {"deep nesting is accepted", "{\"deep\":" + nested(100000) + ",\"path\":\"p\"}", withPath("p")},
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

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, FollowsTheRule) {
  const DecodeCase& c = GetParam();
  const Result<ToolDetails> result = decodeToolDetails(c.bytes);
  if (c.expected) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), *c.expected);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Failed to decode tool-details.json: "))
        << result.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         testing::ruleName<DecodeCase>);

TEST(DecodeErrorTest, NamesWhatIsWrong) {
  EXPECT_EQ(decodeToolDetails(R"({"title":1})").error(),
            "Failed to decode tool-details.json: the value of \"title\" is a number, not a string");
  EXPECT_EQ(decodeToolDetails("[]").error(),
            "Failed to decode tool-details.json: the top-level value is an array, not an object");
  EXPECT_EQ(decodeToolDetails("\xEF\xBB\xBF{}").error(),
            "Failed to decode tool-details.json: the text begins with a byte-order mark");
  // A syntax error is reported before a wrong type that comes earlier.
  EXPECT_NE(decodeToolDetails(R"({"title":1,)").error().find("syntax error"), std::string::npos);
}

// One validation rule: the record and the error of its first blank field.
struct ValidateCase {
  const char* rule;
  ToolDetails details;
  const char* error;  // null when the record passes
};

constexpr const char* kEntryPointError =
    "EntryPoint is not/incorrectly set in tool-details.json. Unable to run the Tool ";
constexpr const char* kToolNameError =
    "ToolName is not/incorrectly set in tool-details.json. Unable to run the Tool ";
constexpr const char* kFeatureIdError =
    "FeatureID is not/incorrectly set in tool-details.json. Unable to run the Tool ";
constexpr const char* kVersionError =
    "Version is not/incorrectly set in tool-details.json. Unable to run the Tool ";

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

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, ReportsTheFirstBlankField) {
  const ValidateCase& c = GetParam();
  const Status status = validateToolDetails(c.details);
  if (c.error == nullptr) {
    EXPECT_TRUE(status.ok()) << status.error();
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, ValidateTest, ::testing::ValuesIn(kValidateCases),
                         testing::ruleName<ValidateCase>);

TEST(ReadToolDetailsTest, ReadsTheFileBesideTheExecutable) {
  testing::FakePlatform platform;
  platform.executable = std::string("/opt/suite/tool/varlo");
  platform.files["/opt/suite/tool/tool-details.json"] = kCompleteJson + "}";
  const Result<ToolDetails> details = readToolDetails(platform);
  ASSERT_TRUE(details.ok()) << details.error();
  EXPECT_EQ(details.value(), kComplete);
}

TEST(ReadToolDetailsTest, UsesWindowsPathRulesOnWindows) {
  testing::FakePlatform platform;
  platform.style = PathStyle::kWindows;
  platform.executable = std::string("C:\\Suite\\Tool\\varlo.exe");
  (void)readToolDetails(platform);
  EXPECT_EQ(platform.readPaths, std::vector<std::string>{"C:\\Suite\\Tool\\tool-details.json"});
}

TEST(ReadToolDetailsTest, FallsBackToTheWorkingDirectory) {
  testing::FakePlatform platform;
  platform.executable = Error{"no path"};
  (void)readToolDetails(platform);
  EXPECT_EQ(platform.readPaths, std::vector<std::string>{"./tool-details.json"});
}

TEST(ReadToolDetailsTest, ReturnsTheReadOrDecodeError) {
  testing::FakePlatform platform;
  const Result<ToolDetails> missing = readToolDetails(platform);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open /opt/suite/tool/tool-details.json: missing");

  platform.files["/opt/suite/tool/tool-details.json"] = "{";
  EXPECT_FALSE(readToolDetails(platform).ok());
}

}  // namespace
}  // namespace varlo
