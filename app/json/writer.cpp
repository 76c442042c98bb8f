#include "app/json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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
    case '\b': out.append("\\b", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    default: break;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u00";
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

// Marks, in the top bit of each byte, the bytes among the eight at `p` that
// need more than copying: those below 0x20, a quote or backslash (zero
// after the xor), and any above 0x7F. A marked byte borrows in the
// subtraction, so a byte after it (in the word's order) may be marked too
// without need; every byte that needs it is marked, and the first mark in
// memory order is always one of them on a little-endian machine (on a
// big-endian one the first mark may come early, which only costs time).
std::uint64_t marks_of_eight(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  return ((w - kOnes * 0x20) | (quote - kOnes) | (slash - kOnes) | w) & kTops;
}

// How many bytes at the start of the eight come before the first mark.
std::size_t before_first_mark(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
  }
}

}  // namespace

void escape_into(std::string& out, std::string_view value) {
  // Bytes that need nothing are copied in runs: answers are mostly plain
  // text, and one append per run keeps a day view's writing cheap. Runs
  // are found eight bytes at a time.
  std::size_t run = 0;  // start of the pending run
  std::size_t i = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) out.append(value.data() + run, end - run);
  };
  while (i < value.size()) {
    if (value.size() - i >= 8) {
      const std::uint64_t marks = marks_of_eight(value.data() + i);
      if (marks == 0) {
        i += 8;
        continue;
      }
      i += before_first_mark(marks);
    }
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
  // Keys are the program's own short plain names: the comma, the quoted
  // name and the colon go in as one append.
  char buf[64];
  if (name.size() <= sizeof buf - 4) {
    std::size_t n = 0;
    if (comma_) buf[n++] = ',';
    buf[n++] = '"';
    std::memcpy(buf + n, name.data(), name.size());
    n += name.size();
    bool plain = true;
    for (char c : name) plain &= kPlain[static_cast<unsigned char>(c)];
    if (plain) {
      buf[n++] = '"';
      buf[n++] = ':';
      out_.append(buf, n);
      comma_ = false;
      return *this;
    }
  }
  separate();
  out_ += '"';
  escape_into(out_, name);
  out_ += "\":";
  comma_ = false;
  return *this;
}

Writer& Writer::null() {
  separate();
  out_.append("null", 4);
  return *this;
}

Writer& Writer::boolean(bool value) {
  separate();
  if (value) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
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
