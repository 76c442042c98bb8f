// Reading the programs' command lines: options with a value, flags, whole
// numbers and moments. Failures are sentences for standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.h"
#include "ext/today.h"

namespace ext {

struct Args {
  std::vector<std::string> words;  // what is not an option, in order
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;

  // The last value of `--name`, if given.
  std::optional<std::string> option(std::string_view name) const;
  std::vector<std::string> all(std::string_view name) const;
  bool flag(std::string_view name) const;
};

// Splits `args`: a name in `valued` takes the next word as its value;
// any other word starting "--" is a flag. None when a valued option has
// no value (then `missing` names it).
std::optional<Args> split(const std::vector<std::string>& args, const std::vector<std::string_view>& valued,
                          std::string& missing);

// A whole number, or none.
std::optional<std::int64_t> whole_number(std::string_view text);

// A moment typed on the command line: Unix seconds, or a local
// "YYYY-MM-DD HH:MM" with optional ":SS" (a T may stand for the space).
// Else the sentence that says why.
Expected<Time, std::string> moment(std::string_view text);

}  // namespace ext
