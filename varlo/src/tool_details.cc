#include "tool_details.h"

#include "case_fold.h"
#include "json_reader.h"
#include "paths.h"
#include "platform.h"

namespace varlo {
namespace {

// A field of the record and the key that sets it.
struct Field {
  std::string_view key;
  std::string ToolDetails::*member;
};

constexpr Field kFields[] = {
    {"title", &ToolDetails::ToolName},
    {"featureId", &ToolDetails::FeatureID},
    {"version", &ToolDetails::Version},
    {"path", &ToolDetails::EntryPoint},
};

// Finds the field that a top-level key sets: an exact match first, else a
// match by simple case folding; null for any other key.
// Unicode's folding rather than ASCII's, since a key matches "without regard
// to letter case" and letter case is not only ASCII's: "verſion" (U+017F, long
// s, whose folding is s) sets Version as "VERSION" does. The simple folding
// maps one code point to one, so "ß" stays apart from "ss", and the folding
// of no locale (Turkish dotted I) applies.
const Field* fieldFor(std::string_view key) {
  for (const Field& field : kFields) {
    if (key == field.key) return &field;
  }
  for (const Field& field : kFields) {
    if (equalsIgnoringCase(key, field.key)) return &field;
  }
  return nullptr;
}

}  // namespace

Result<ToolDetails> decodeToolDetails(std::string_view bytes) {
  const std::string prefix = "Failed to decode " + std::string(kToolDetailsFileName) + ": ";
  // The whole text is checked before any of it is used.
  Result<JsonTopLevel> json = readJson(bytes);
  if (!json.ok()) return Error{prefix + json.error()};
  const JsonTopLevel& top = json.value();
  if (top.kind != JsonKind::kObject && top.kind != JsonKind::kNull) {
    return Error{prefix + "the top-level value is " + std::string(describe(top.kind)) +
                 ", not an object"};
  }
  ToolDetails details;
  for (const JsonMember& member : top.members) {
    const Field* field = fieldFor(member.key);
    if (field == nullptr || member.kind == JsonKind::kNull) continue;
    if (member.kind != JsonKind::kString) {
      return Error{prefix + "the value of \"" + std::string(field->key) + "\" is " +
                   std::string(describe(member.kind)) + ", not a string"};
    }
    details.*(field->member) = member.value;
  }
  return details;
}

Result<ToolDetails> readToolDetails(Platform& platform) {
  const PathStyle style = platform.pathStyle();
  const Result<std::string> executable = platform.executablePath();
  const std::string directory = executable.ok() ? directoryOf(style, executable.value()) : ".";
  const std::string path = joinPath(style, directory, kToolDetailsFileName);
  Result<std::string> bytes = platform.readFile(path);
  if (!bytes.ok()) return Error{bytes.error()};
  return decodeToolDetails(bytes.value());
}

Status validateToolDetails(const ToolDetails& details) {
  struct Check {
    const std::string& value;
    const char* error;
  };
  const Check checks[] = {
      {details.EntryPoint,
       "EntryPoint is not/incorrectly set in tool-details.json. Unable to run the Tool "},
      {details.ToolName,
       "ToolName is not/incorrectly set in tool-details.json. Unable to run the Tool "},
      {details.FeatureID,
       "FeatureID is not/incorrectly set in tool-details.json. Unable to run the Tool "},
      {details.Version,
       "Version is not/incorrectly set in tool-details.json. Unable to run the Tool "},
  };
  for (const Check& check : checks) {
    // Only U+0020 counts as blank: tabs and line breaks make a value set.
    if (check.value.find_first_not_of(' ') == std::string::npos) return Error{check.error};
  }
  return success();
}

}  // namespace varlo
