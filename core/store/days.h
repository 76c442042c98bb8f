// A day's page as the database keeps it, with its revision number.
#pragma once

#include <cstdint>
#include <string>

namespace store {

// A day as stored: its page and revision number ("" and 0 without a row).
struct StoredDay {
  std::string body;
  std::int64_t rev = 0;
  friend bool operator==(const StoredDay&, const StoredDay&) = default;
};

}  // namespace store
