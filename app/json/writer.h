// An append-only JSON text writer: every answer of the command layer is
// written with it, field by field, straight into one string, without
// building a JSON tree first. Compact form (no spaces); texts are escaped
// (quote, backslash, control characters) and every other character is
// written as itself, except that bytes which are not well-formed UTF-8
// (the database may hold such text) become U+FFFD, so the output is always
// valid JSON in valid UTF-8.
//
// Commas come by themselves: call key() before each value of an object and
// nothing between values of an array. The writer does not check that
// objects and arrays are closed in order; its tests and the callers' do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::json {

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The key of the next value of an object.
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool value);
  Writer& integer(std::int64_t value);
  Writer& count(std::uint64_t value);
  // Shortest form that reads back to the same double; NaN and infinities
  // are written as null.
  Writer& number(double value);
  Writer& text(std::string_view value);
  Writer& text(const std::string& value) { return text(std::string_view(value)); }
  Writer& text(const char* value) { return text(std::string_view(value)); }
  // A value that is already JSON text (another writer's output).
  Writer& raw(std::string_view json);

  // Optional values: the value, or null when absent.
  Writer& text(const std::optional<std::string>& value) {
    return value ? text(std::string_view(*value)) : null();
  }
  Writer& integer(const std::optional<std::int64_t>& value) { return value ? integer(*value) : null(); }
  Writer& count(const std::optional<std::uint64_t>& value) { return value ? count(*value) : null(); }
  Writer& number(const std::optional<double>& value) { return value ? number(*value) : null(); }

  // key(name) then the value, for the common case of one field.
  template <class T>
  Writer& field(std::string_view name, const T& value);

  // A list of texts or integers as an array.
  Writer& texts(const std::vector<std::string>& values);
  Writer& integers(const std::vector<std::int64_t>& values);

  // Room for `bytes` more without growing, for a writer that knows about
  // how long its text will be: a long text grown by doubling is copied
  // again at every step.
  void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  bool empty() const { return out_.empty(); }

 private:
  void separate();
  std::string out_;
  bool comma_ = false;  // a value was written at this level, so the next needs a comma
};

// `value` as a JSON string (quotes included), escaped as Writer::text does.
std::string quoted(std::string_view value);
// Appends `value` escaped, without quotes.
void escape_into(std::string& out, std::string_view value);

template <class T>
Writer& Writer::field(std::string_view name, const T& value) {
  key(name);
  if constexpr (std::is_same_v<T, bool>) {
    return boolean(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return null();
  } else if constexpr (std::is_floating_point_v<T>) {
    return number(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return integer(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return count(static_cast<std::uint64_t>(value));
  } else {
    return text(value);
  }
}

}  // namespace app::json
