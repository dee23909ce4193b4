#include "tool_details.h"

#include <nlohmann/json.hpp>

#include "case_fold.h"
#include "paths.h"
#include "platform.h"
#include "utf8.h"

namespace varlo {
namespace {

using json = nlohmann::json;

// Replaces every well-formed JSON number outside strings by `0`. The decoder
// ignores the values of numbers (they are either under ignored keys or fail
// the read as the wrong type), but nlohmann's parser stops with an error on a
// number whose value overflows a double, such as 1e400, which is valid JSON.
// Only complete number tokens are replaced, and always by another number, so
// the text stays valid or invalid exactly as it was.
std::string neutralizeNumbers(std::string_view text) {
  auto isDigit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  auto skipDigits = [&](std::size_t i) {
    while (isDigit(i)) ++i;
    return i;
  };
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      ++i;
      continue;
    }
    if (c == '"') inString = true;
    if (c != '-' && !isDigit(i)) {
      out += c;
      ++i;
      continue;
    }
    // The longest prefix that matches -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::size_t end = i + (c == '-' ? 1 : 0);
    if (!isDigit(end)) {
      out += c;
      ++i;
      continue;
    }
    end = text[end] == '0' ? end + 1 : skipDigits(end);
    if (end < text.size() && text[end] == '.' && isDigit(end + 1)) end = skipDigits(end + 1);
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
      std::size_t exponent = end + 1;
      if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
      if (isDigit(exponent)) end = skipDigits(exponent);
    }
    out += '0';
    i = end;
  }
  return out;
}

// Drops nlohmann's "[json.exception.parse_error.101] " tag from an error text.
std::string withoutExceptionTag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// Collects the four fields from the SAX events of the whole text. Syntax
// errors end the parse; a wrong value type is only noted, so that a text that
// is not valid JSON is always reported as such first.
class DetailsHandler final : public nlohmann::json_sax<json> {
 public:
  ToolDetails details;
  std::string syntaxError;
  std::string contentError;

  bool null() override { return value(nullptr, "null"); }
  bool boolean(bool) override { return value(nullptr, "a boolean"); }
  bool number_integer(number_integer_t) override { return value(nullptr, "a number"); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr, "a number"); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr, "a number"); }
  bool string(string_t& text) override { return value(&text, "a string"); }
  bool binary(binary_t&) override { return value(nullptr, "binary data"); }

  bool start_object(std::size_t) override {
    if (depth_ > 0) value(nullptr, "an object");
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(nullptr, "an array");
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }

  bool key(string_t& name) override {
    if (depth_ == 1) target_ = fieldFor(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntaxError = withoutExceptionTag(e.what());
    return false;
  }

 private:
  struct Field {
    std::string_view key;
    std::string ToolDetails::*member;
  };
  static constexpr Field kFields[] = {
      {"title", &ToolDetails::ToolName},
      {"featureId", &ToolDetails::FeatureID},
      {"version", &ToolDetails::Version},
      {"path", &ToolDetails::EntryPoint},
  };

  // Finds the field that a top-level key sets: an exact match first, else a
  // match by simple case folding; null for any other key.
  static const Field* fieldFor(std::string_view name) {
    for (const Field& field : kFields) {
      if (name == field.key) return &field;
    }
    for (const Field& field : kFields) {
      if (equalsIgnoringCase(name, field.key)) return &field;
    }
    return nullptr;
  }

  // Handles a value that starts at the current depth; `text` is set for strings.
  bool value(std::string* text, std::string_view kind) {
    if (depth_ == 0) {
      if (kind != "null")
        note(std::string("the top-level value is ") + std::string(kind) + ", not an object");
    } else if (depth_ == 1 && target_ != nullptr) {
      if (text != nullptr) {
        details.*(target_->member) = std::move(*text);
      } else if (kind != "null") {
        note(std::string("the value of \"") + std::string(target_->key) + "\" is " +
             std::string(kind) + ", not a string");
      }
      target_ = nullptr;
    }
    return true;
  }

  void note(std::string error) {
    if (contentError.empty()) contentError = std::move(error);
  }

  int depth_ = 0;
  const Field* target_ = nullptr;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<ToolDetails> decodeToolDetails(std::string_view bytes) {
  const std::string prefix = "Failed to decode " + std::string(kToolDetailsFileName) + ": ";
  // nlohmann's reader skips a leading byte-order mark; the file format forbids one.
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    return Error{prefix + "the text begins with a byte-order mark"};
  }
  // nlohmann's reader takes a NUL byte for the end of the input, so anything
  // after one would go unread; JSON allows no raw NUL anywhere.
  if (bytes.find('\0') != std::string_view::npos) {
    return Error{prefix + "the text holds a NUL byte"};
  }
  const std::string text = neutralizeNumbers(replaceInvalidUtf8(bytes));
  DetailsHandler handler;
  const bool parsed = json::sax_parse(text, &handler, json::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  if (!parsed) {
    return Error{prefix + (handler.syntaxError.empty() ? "invalid JSON" : handler.syntaxError)};
  }
  if (!handler.contentError.empty()) return Error{prefix + handler.contentError};
  return std::move(handler.details);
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
