// A strict reader of JSON text (RFC 8259) that hands over the top-level
// value's kind and, for an object, its members: what the tool details file
// needs, and nothing that could rewrite the text before it is checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace varlo {

// The kinds of JSON values.
enum class JsonKind { kNull, kBoolean, kNumber, kString, kArray, kObject };

// Names a kind in an error text: "a number", "an array", ...
std::string_view describe(JsonKind kind);

// One member of the top-level object.
struct JsonMember {
  std::string key;    // decoded as strings are
  JsonKind kind;      // the kind of its value
  std::string value;  // the decoded text when `kind` is kString, else empty
};

// What a whole JSON text holds at its top level.
struct JsonTopLevel {
  JsonKind kind;
  std::vector<JsonMember> members;  // in text order; empty unless `kind` is kObject
};

// The deepest nesting of arrays and objects that `readJson` accepts; the
// top-level array or object is level 1.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// Checks that `text` is exactly one JSON text by the grammar of RFC 8259 and
// returns its top level. Nothing is changed or skipped before the check:
// - White space is space, tab, LF and CR only, before and after the value; no
//   byte-order mark, comment or other trailing text.
// - Literals are `true`, `false` and `null`, in lower case.
// - A number is -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; its size and
//   precision are not limited, since its value is never converted.
// - Arrays and objects may nest `kMaxJsonDepth` levels deep, no deeper.
// - A string holds no raw control character (below U+0020). The escapes are
//   \" \\ \/ \b \f \n \r \t and \uXXXX; a \u escape of a high surrogate
//   followed by a \u escape of a low surrogate is one character, and any
//   other surrogate escape (a high one not followed by a low one, a low one
//   alone) becomes U+FFFD, decoding going on with what follows.
// - Other bytes of a string are UTF-8: each byte that does not begin a
//   complete, well-formed, shortest-form sequence becomes one U+FFFD, and
//   decoding resumes at the next byte. Keys are decoded the same way.
// The error names what is wrong and the byte offset where it was found.
Result<JsonTopLevel> readJson(std::string_view text);

}  // namespace varlo
