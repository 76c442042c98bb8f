// Stand-in for the shared JSON text writer until it lands; removed then.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace app::json {

// Builds compact JSON text in one string, putting in the commas itself. Each open object or array
// has a flag in first_ that tells whether its next item is the first; key() and value_start() read
// it to decide on a comma, and after_key_ keeps the value after a colon from getting one. Calls
// must nest properly: key() and the end calls need an open container.
class Writer {
 public:
  Writer& begin_object() { value_start(); out_ += '{'; first_.push_back(true); return *this; }
  Writer& end_object() { out_ += '}'; first_.pop_back(); return *this; }
  Writer& begin_array() { value_start(); out_ += '['; first_.push_back(true); return *this; }
  Writer& end_array() { out_ += ']'; first_.pop_back(); return *this; }
  Writer& key(std::string_view k) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    quoted(k);
    out_ += ':';
    after_key_ = true;
    return *this;
  }
  Writer& text(std::string_view s) { value_start(); quoted(s); return *this; }
  Writer& text(const std::string& s) { return text(std::string_view(s)); }
  // Without this overload a literal would convert equally well to string_view, std::string or
  // optional, and the call would be ambiguous.
  Writer& text(const char* s) { return text(std::string_view(s)); }
  Writer& text(const std::optional<std::string>& s) { return s ? text(*s) : null(); }
  Writer& integer(std::int64_t v) { value_start(); out_ += std::to_string(v); return *this; }
  Writer& integer(const std::optional<std::int64_t>& v) { return v ? integer(*v) : null(); }
  Writer& count(std::uint64_t v) { value_start(); out_ += std::to_string(v); return *this; }
  Writer& count(const std::optional<std::uint64_t>& v) { return v ? count(*v) : null(); }
  Writer& boolean(bool v) { value_start(); out_ += v ? "true" : "false"; return *this; }
  Writer& null() { value_start(); out_ += "null"; return *this; }
  Writer& number(double v) {
    if (!std::isfinite(v)) return null();
    value_start();
    // Room enough: the shortest form of a double takes at most 24 characters.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
  }
  Writer& number(const std::optional<double>& v) { return v ? number(*v) : null(); }
  Writer& texts(const std::vector<std::string>& values) {
    begin_array();
    for (const auto& v : values) text(v);
    return end_array();
  }
  const std::string& str() const { return out_; }

 private:
  // Runs before a container's own flag is pushed, so the comma goes to the parent: in [1,[2]] it
  // stands before the inner bracket.
  void value_start() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
    }
  }
  void quoted(std::string_view s) {
    out_ += '"';
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t at = i;
      // Moves i past the character read; a negative result marks bytes that are not valid UTF-8.
      const int c = utf8::next(s, i);
      if (c < 0) {
        out_ += "\xEF\xBF\xBD";
      } else if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c == '\n') {
        out_ += "\\n";
      } else if (c == '\t') {
        out_ += "\\t";
      } else if (c == '\r') {
        out_ += "\\r";
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out_ += buf;
      } else {
        // Copies the character's original bytes, so non-ASCII text stays unescaped.
        out_.append(s.substr(at, i - at));
      }
    }
    out_ += '"';
  }

  std::string out_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace app::json
