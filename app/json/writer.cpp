#include "app/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/base/utf8.h"

namespace app::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// ASCII bytes written as they stand: printable, not quote or backslash.
constexpr std::array<bool, 256> make_plain() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}
constexpr std::array<bool, 256> kPlain = make_plain();

void control_into(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u00";
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

}  // namespace

void escape_into(std::string& out, std::string_view value) {
  // Bytes that need nothing are copied in runs: answers are mostly plain
  // text, and one append per run keeps a day view's writing cheap.
  std::size_t run = 0;  // start of the pending run
  std::size_t i = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) out.append(value.data() + run, end - run);
  };
  while (i < value.size()) {
    auto c = static_cast<unsigned char>(value[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t start = i;
      if (utf8::next(value, i) >= 0) continue;  // well-formed: stays in the run
      // utf8::next skips the longest ill-formed prefix it can see; one
      // replacement character stands for it.
      flush(start);
      out += kReplacement;
      run = i;
      continue;
    }
    flush(i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else {
      control_into(out, c);
    }
    run = ++i;
  }
  flush(i);
}

std::string quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  escape_into(out, value);
  out += '"';
  return out;
}

void Writer::separate() {
  if (comma_) out_ += ',';
  comma_ = true;
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_ += '}';
  comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_ += ']';
  comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  out_ += '"';
  escape_into(out_, name);
  out_ += "\":";
  comma_ = false;
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  separate();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  return *this;
}

Writer& Writer::count(std::uint64_t value) {
  separate();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  return *this;
}

Writer& Writer::number(double value) {
  if (!std::isfinite(value)) return null();
  separate();
  char buf[32];
  // Shortest round trip; to_chars never writes an exponent-free form that
  // JSON would refuse, but a whole value like 52 comes out as "52", which
  // reads back to the same double.
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  return *this;
}

Writer& Writer::text(std::string_view value) {
  separate();
  out_ += '"';
  escape_into(out_, value);
  out_ += '"';
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

Writer& Writer::texts(const std::vector<std::string>& values) {
  begin_array();
  for (const auto& v : values) text(v);
  return end_array();
}

Writer& Writer::integers(const std::vector<std::int64_t>& values) {
  begin_array();
  for (auto v : values) integer(v);
  return end_array();
}

}  // namespace app::json
