// The bound arguments of one call, in the kinds of the command's spec. A
// body reads each argument by its key with the accessor of its kind; the
// binder has already checked every value, so an accessor never fails for a
// key of the spec (asking for a key or kind the spec does not have is a
// programming error and aborts).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/rules/place.h"
#include "core/rules/routine.h"

namespace app {

struct Param;

class Args {
 public:
  using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool,
                             std::vector<std::string>, std::vector<std::int64_t>, routine::Rule,
                             place::Place>;

  Args() = default;
  Args(std::span<const Param> params, std::vector<Value> values);

  const std::string& text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::uint64_t count(std::string_view key) const;  // an unsigned argument
  bool on(std::string_view key) const;              // a switch
  const std::vector<std::string>& texts(std::string_view key) const;
  const std::vector<std::int64_t>& integers(std::string_view key) const;
  const routine::Rule& rule(std::string_view key) const;

  // Optional kinds: nothing when the key was missing or null.
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  std::optional<bool> opt_on(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
  std::optional<place::Place> opt_place(std::string_view key) const;

  // Overwrites every text argument with zeros (the sync family's inputs
  // may be recovery words).
  void wipe_texts();

 private:
  const Value& at(std::string_view key) const;
  std::span<const Param> params_;
  std::vector<Value> values_;
};

}  // namespace app
