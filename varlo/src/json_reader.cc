#include "json_reader.h"

#include <utility>

#include "utf8.h"

namespace varlo {
namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Reads the whole text in one pass, without recursion: `open_` holds the
// brackets of the arrays and objects around the current position, so the
// depth limit bounds memory, not the stack.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<JsonTopLevel> read() {
    JsonTopLevel top{JsonKind::kNull, {}};
    if (!readAll(top)) return Error{error_ + " at byte " + std::to_string(pos_)};
    return top;
  }

 private:
  bool readAll(JsonTopLevel& top) {
    std::string key;   // the key of the member whose value comes next
    std::string text;  // the last string value read
    bool valueNext = true;
    skipWhiteSpace();
    for (;;) {
      if (valueNext) {
        const std::size_t depth = open_.size();
        JsonKind kind;
        if (!readValue(kind, text)) return false;
        if (depth == 0) top.kind = kind;
        if (depth == 1 && open_.front() == '{') {
          top.members.push_back(
              {std::move(key), kind, kind == JsonKind::kString ? std::move(text) : std::string()});
        }
        valueNext = false;
        if (open_.size() > depth) {
          // A new array or object: empty, or its first element follows.
          skipWhiteSpace();
          if (peek() == closing(open_.back())) {
            ++pos_;
            open_.pop_back();
          } else {
            if (open_.back() == '{' && !readKey(key)) return false;
            valueNext = true;
            continue;
          }
        }
      }
      skipWhiteSpace();
      if (open_.empty()) break;
      if (peek() == ',') {
        ++pos_;
        skipWhiteSpace();
        if (open_.back() == '{' && !readKey(key)) return false;
        valueNext = true;
      } else if (peek() == closing(open_.back())) {
        ++pos_;
        open_.pop_back();
      } else {
        return fail(open_.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
    if (pos_ != text_.size()) return fail("expected the end of the text");
    return true;
  }

  static char closing(char opening) { return opening == '{' ? '}' : ']'; }

  // The byte at the position, or NUL at the end (a NUL byte is never valid
  // where this is asked, so the two need no telling apart).
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  bool fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  void skipWhiteSpace() {
    while (pos_ < text_.size() && isWhiteSpace(text_[pos_])) ++pos_;
  }

  // Reads a scalar value whole, or the opening bracket of an array or object.
  bool readValue(JsonKind& kind, std::string& text) {
    const char c = peek();
    if (c == '{' || c == '[') {
      if (open_.size() == kMaxJsonDepth) {
        return fail("arrays and objects nest deeper than " + std::to_string(kMaxJsonDepth) +
                    " levels");
      }
      open_.push_back(c);
      ++pos_;
      kind = c == '{' ? JsonKind::kObject : JsonKind::kArray;
      return true;
    }
    if (c == '"') {
      kind = JsonKind::kString;
      return readString(text);
    }
    if (c == '-' || isDigit(c)) {
      kind = JsonKind::kNumber;
      return readNumber();
    }
    if (c == 't' || c == 'f') {
      kind = JsonKind::kBoolean;
      return readLiteral(c == 't' ? "true" : "false");
    }
    kind = JsonKind::kNull;
    return readLiteral("null");
  }

  // Reads a member's key, the colon and the white space up to its value.
  bool readKey(std::string& key) {
    if (peek() != '"') return fail("expected a string as the key");
    if (!readString(key)) return false;
    skipWhiteSpace();
    if (peek() != ':') return fail("expected ':'");
    ++pos_;
    skipWhiteSpace();
    return true;
  }

  bool readLiteral(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("expected a value");
    pos_ += word.size();
    return true;
  }

  bool readNumber() {
    auto skipDigits = [&] {
      if (!isDigit(peek())) return false;
      while (isDigit(peek())) ++pos_;
      return true;
    };
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (!skipDigits()) {
      return fail("expected a digit");
    }
    if (peek() == '.') {
      ++pos_;
      if (!skipDigits()) return fail("expected a digit after the decimal point");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!skipDigits()) return fail("expected a digit in the exponent");
    }
    return true;
  }

  // Reads the string that starts at the position into `out`, decoded.
  bool readString(std::string& out) {
    out.clear();
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= text_.size()) return fail("a string is not closed");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("a control character stands unescaped in a string");
      if (c == '\\') {
        if (!readEscape(out)) return false;
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else {
        appendUtf8(out, decodeUtf8(text_, pos_));
      }
    }
  }

  bool readEscape(std::string& out) {
    ++pos_;  // the backslash
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        --pos_;
        return fail("an unknown escape in a string");
    }
    char32_t unit;
    if (!hexUnit(pos_, unit)) return fail("expected four hex digits after \\u");
    pos_ += 4;
    char32_t low;
    if (isHighSurrogate(unit) && text_.substr(pos_, 2) == "\\u" && hexUnit(pos_ + 2, low) &&
        isLowSurrogate(low)) {
      pos_ += 6;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      // Not half of a pair: no character of its own. What follows is read as usual.
      unit = U'\uFFFD';
    }
    appendUtf8(out, unit);
    return true;
  }

  // Reads the four hex digits at `at` without moving.
  bool hexUnit(std::size_t at, char32_t& unit) const {
    if (at + 4 > text_.size()) return false;
    unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text_[i];
      int digit;
      if (isDigit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      unit = (unit << 4) | static_cast<char32_t>(digit);
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<char> open_;  // '{' or '[' for each array and object around the position
  std::string error_;
};

}  // namespace

std::string_view describe(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBoolean:
      return "a boolean";
    case JsonKind::kNumber:
      return "a number";
    case JsonKind::kString:
      return "a string";
    case JsonKind::kArray:
      return "an array";
    case JsonKind::kObject:
      return "an object";
  }
  return "a value";
}

Result<JsonTopLevel> readJson(std::string_view text) { return Reader(text).read(); }

}  // namespace varlo
