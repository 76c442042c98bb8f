// Stand-in for the shared JSON text writer until it lands; removed then.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace app::json {

class Writer {
 public:
  void begin_object() { value_start(); out_ += '{'; first_.push_back(true); }
  void end_object() { out_ += '}'; first_.pop_back(); }
  void begin_array() { value_start(); out_ += '['; first_.push_back(true); }
  void end_array() { out_ += ']'; first_.pop_back(); }
  void key(std::string_view k) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    quoted(k);
    out_ += ':';
    after_key_ = true;
  }
  void string(std::string_view s) { value_start(); quoted(s); }
  void integer(std::int64_t v) { value_start(); out_ += std::to_string(v); }
  void count(std::uint64_t v) { value_start(); out_ += std::to_string(v); }
  void boolean(bool v) { value_start(); out_ += v ? "true" : "false"; }
  void null() { value_start(); out_ += "null"; }
  void number(double v) {
    if (!std::isfinite(v)) return null();
    value_start();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  const std::string& text() const { return out_; }

 private:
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
