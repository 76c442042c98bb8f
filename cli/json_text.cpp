/*
 * Reads and writes JSON without losing digits of integers too large for the library's 64-bit
 * types, and has two helpers that work on JSON text directly. The parser stores such an integer as
 * a binary value that holds its digits under kLongIntegerSubtype; long_integer recognizes that
 * form and dump_json writes the digits back as a plain number. A tree from parse_json or
 * try_parse_json should therefore be written with dump_json, since the library's own dump would
 * not print these values as numbers. mend_lone_surrogates and ArrayElements never build a tree.
 */
#include "cli/json_text.h"

#include <string>
#include <vector>

namespace cli {
namespace {

using json = nlohmann::json;

// The library's own tree builder, but an integer literal the lexer had to
// read as floating point (it has no fraction and no exponent, so only its
// size made it one) becomes a kept integer.
class Builder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  // Called for numbers the lexer could not keep as integers. 18446744073709551616, one more than
  // 64 bits hold, is stored as its digits, while 2.5 and 1e3 go on as floating point. The base
  // method is hidden and not overridden, which works because sax_parse is a template that calls
  // this class directly.
  bool number_float(json::number_float_t value, const json::string_t& written) {
    if (!written_as_integer(written)) return json_sax_dom_parser::number_float(value, written);
    json::binary_t digits(std::vector<std::uint8_t>(written.begin(), written.end()), kLongIntegerSubtype);
    return json_sax_dom_parser::binary(digits);
  }

 private:
  static bool written_as_integer(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
      if (c < '0' || c > '9') return false;
    return true;
  }
};

bool parse_into(std::string_view text, json& root, bool exceptions) {
  Builder builder(root, exceptions);
  // The last argument is strict mode: anything but whitespace after the value is an error.
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  return ok && !builder.is_errored();
}

}  // namespace

json parse_json(std::string_view text) {
  json root;
  // The result can be ignored because with exceptions on a parse error throws.
  parse_into(text, root, true);
  return root;
}

std::optional<json> try_parse_json(std::string_view text) {
  json root;
  if (!parse_into(text, root, false)) return std::nullopt;
  return root;
}

std::optional<std::string_view> long_integer(const json& value) {
  if (!value.is_binary()) return std::nullopt;
  const json::binary_t& bytes = value.get_binary();
  // The subtype is compared too, so other binary values are not taken for numbers. The view
  // returned points into the value and lasts only as long as it does.
  if (!bytes.has_subtype() || bytes.subtype() != kLongIntegerSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

namespace {

bool holds_long_integer(const json& value) {
  if (long_integer(value)) return true;
  if (value.is_structured())
    for (const json& member : value)
      if (holds_long_integer(member)) return true;
  return false;
}

// Writes compactly, and replaces invalid UTF-8 with U+FFFD where the default would throw.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Takes a tree apart only where a long integer sits inside and leaves the other parts to the
// library. In {"a":1,"n":18446744073709551616} the 1 goes through dumped and n is written from its
// digits.
void write_keeping(const json& value, std::string& out) {
  if (auto digits = long_integer(value)) {
    out += *digits;
  } else if (!holds_long_integer(value)) {
    out += dumped(value);
  } else if (value.is_object()) {
    // The opening brace is written as the first separator. An empty object would lose it, but one
    // that gets here holds a long integer and so has a member.
    char sep = '{';
    for (const auto& [key, member] : value.items()) {
      out += sep;
      sep = ',';
      out += dumped(json(key));
      out += ':';
      write_keeping(member, out);
    }
    out += '}';
  } else {
    char sep = '[';
    for (const json& member : value) {
      out += sep;
      sep = ',';
      write_keeping(member, out);
    }
    out += ']';
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1 when none stands there.
long escaped_unit(std::string_view text, std::size_t at) {
  // The length is checked first, so a position past the end is allowed; mend_lone_surrogates asks
  // at i + 6 without checking.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

}  // namespace

std::string dump_json(const json& value) {
  std::string out;
  write_keeping(value, out);
  return out;
}

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> mended;
  std::size_t copied = 0;  // text before this is in `mended` already
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const long unit = escaped_unit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // the escaped character, whatever it is
      continue;
    }
    if (unit <= 0xDBFF) {
      const long next = escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (!mended) mended.emplace();
    mended->append(text.substr(copied, i - copied));
    *mended += "\\ufffd";
    copied = i + 6;
    i += 5;
  }
  if (mended) mended->append(text.substr(copied));
  return mended;
}

namespace {

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The text must be a valid JSON array and outlive this object, because the elements are returned
// as views into it.
ArrayElements::ArrayElements(std::string_view array) : text_(array) {
  while (at_ < text_.size() && white(text_[at_])) ++at_;
  if (at_ < text_.size()) ++at_;  // the opening bracket
}

// Returns the elements as written, without the whitespace around them: [1, {"a":[2,3]}, "x,]"]
// gives 1, then {"a":[2,3]}, then "x,]", then nothing.
std::optional<std::string_view> ArrayElements::next() {
  while (at_ < text_.size() && white(text_[at_])) ++at_;
  if (at_ >= text_.size() || text_[at_] == ']') return std::nullopt;
  const std::size_t start = at_;
  // The text is valid JSON, so the element ends at the first comma or
  // closing bracket outside strings and nested values.
  std::size_t depth = 0;
  bool in_string = false;
  for (; at_ < text_.size(); ++at_) {
    const char c = text_[at_];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') ++at_;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // At depth 0 this is the array's own closing bracket. It is not stepped over, so every later
      // call stops at it and returns nothing.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  std::size_t end = at_;
  while (end > start && white(text_[end - 1])) --end;
  if (at_ < text_.size() && text_[at_] == ',') ++at_;
  return text_.substr(start, end - start);
}

}  // namespace cli
