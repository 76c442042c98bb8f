#include "core/store/export_json.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace store {
namespace {

using Json = nlohmann::json;

// What nlohmann's own writer gives for the value, for what is not written
// here (numbers with a fraction, texts that are not UTF-8).
void put_as_nlohmann(std::string& out, const Json& value, unsigned indent) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, true, false, 2, indent);
}

constexpr char kHex[] = "0123456789abcdef";

// The bytes a text cannot hold as they are: the quote, the backslash and
// the control characters.
constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// Spaces enough for any depth the export reaches in one append.
constexpr std::string_view kSpaces =
    "                                                                ";

void put(std::string& out, std::string_view piece) { out.append(piece.data(), piece.size()); }

void put_indent(std::string& out, unsigned indent) {
  if (indent <= kSpaces.size()) {
    put(out, kSpaces.substr(0, indent));
  } else {
    out.append(indent, ' ');
  }
}

// The length of the well-formed UTF-8 sequence of two to four bytes at
// `i`, or 0 when none starts there: the second byte's range depends on the
// first (no overlong forms, no surrogates, nothing past U+10FFFF).
std::size_t sequence_at(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char c = s[i];
  std::size_t more = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i <= more) return 0;
  if (s[i + 1] < low || s[i + 1] > high) return 0;
  for (std::size_t k = 2; k <= more; ++k)
    if (s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
  return more + 1;
}

}  // namespace

bool is_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = sequence_at(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The text in quotes, escaped as nlohmann escapes it without ensure_ascii:
// the quote, the backslash and the control characters, nothing else. One
// pass: the text is checked as it is copied and escaped; a text that
// turns out not to be UTF-8 is taken back and written by nlohmann's writer,
// which replaces the bad bytes.
void put_json_string(std::string& out, std::string_view text) {
  const std::size_t mark = out.size();
  out += '"';
  std::size_t run = 0;  // where the bytes not yet copied begin
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!kEscaped[c]) {
        ++i;
        continue;
      }
      out.append(text, run, i - run);
      out += '\\';
      switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\b': out += 'b'; break;
        case '\t': out += 't'; break;
        case '\n': out += 'n'; break;
        case '\f': out += 'f'; break;
        case '\r': out += 'r'; break;
        default:
          put(out, "u00");
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      run = ++i;
      continue;
    }
    const std::size_t length = sequence_at(text, i);
    if (length == 0) {
      out.resize(mark);
      put_as_nlohmann(out, Json(std::string(text)), 0);
      return;
    }
    i += length;
  }
  out.append(text, run, n - run);
  out += '"';
}

void put_pretty_json(std::string& out, const Json& value, unsigned indent) {
  switch (value.type()) {
    case Json::value_t::object: {
      const auto& members = value.get_ref<const Json::object_t&>();
      if (members.empty()) {
        put(out, "{}");
        return;
      }
      put(out, "{\n");
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) put(out, ",\n");
        first = false;
        put_indent(out, indent + 2);
        put_json_string(out, key);
        put(out, ": ");
        put_pretty_json(out, member, indent + 2);
      }
      out += '\n';
      put_indent(out, indent);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      const auto& items = value.get_ref<const Json::array_t&>();
      if (items.empty()) {
        put(out, "[]");
        return;
      }
      put(out, "[\n");
      bool first = true;
      for (const Json& item : items) {
        if (!first) put(out, ",\n");
        first = false;
        put_indent(out, indent + 2);
        put_pretty_json(out, item, indent + 2);
      }
      out += '\n';
      put_indent(out, indent);
      out += ']';
      return;
    }
    case Json::value_t::string: {
      put_json_string(out, value.get_ref<const std::string&>());
      return;
    }
    case Json::value_t::boolean:
      put(out, value.get<bool>() ? std::string_view("true") : std::string_view("false"));
      return;
    case Json::value_t::null:
      put(out, "null");
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      char digits[24];
      const auto end = value.type() == Json::value_t::number_integer
                           ? std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr
                           : std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr;
      out.append(digits, end);
      return;
    }
    default:
      put_as_nlohmann(out, value, indent);
      return;
  }
}

}  // namespace store
