// The tool details file: decoding `tool-details.json` and checking its fields.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace varlo {

class Platform;

// The name of the tool details file, looked up beside the launcher's executable.
inline constexpr std::string_view kToolDetailsFileName = "tool-details.json";

// What the launcher knows about its tool. Each field is UTF-8 and empty when
// the file does not set it; values are kept exactly as decoded.
struct ToolDetails {
  std::string ToolName;    // "title"
  std::string FeatureID;   // "featureId"
  std::string Version;     // "version"
  std::string EntryPoint;  // "path": the program to start or an .html page to open

  bool operator==(const ToolDetails&) const = default;
};

// Decodes the bytes of a tool details file. The whole text must be one JSON
// text by the strict rules of `readJson` (no byte-order mark, comments,
// trailing commas or trailing data; numbers of any size; at most 10000
// levels of nesting) whose top level is an object or `null`; it is checked
// whole before anything is taken from it. Only the top-level keys "title",
// "featureId", "version" and "path" count, matched exactly or else by simple
// case folding; the last occurrence wins, `null` leaves a field alone and any
// other non-string value for them fails. Strings, keys included, are decoded
// as `readJson` does: lone surrogate escapes and each byte of ill-formed
// UTF-8 become U+FFFD.
Result<ToolDetails> decodeToolDetails(std::string_view bytes);

// Reads and decodes the tool details file beside the running executable (in
// the working directory when the executable's path cannot be had).
Result<ToolDetails> readToolDetails(Platform& platform);

// Checks that every field holds more than spaces, in the order EntryPoint,
// ToolName, FeatureID, Version; the error is the text of the first blank one.
Status validateToolDetails(const ToolDetails& details);

}  // namespace varlo
