// The kept versions of a day: a version as listed, and its page.
#pragma once

#include <cstdint>
#include <string>

namespace store {

// One kept version of a day: its revision number and when it was written
// (Unix seconds).
struct Revision {
  std::int64_t rev = 0;
  std::int64_t at = 0;
  friend bool operator==(const Revision&, const Revision&) = default;
};

// The page of a kept version and when it was written (Unix seconds).
struct RevisionText {
  std::string body;
  std::int64_t at = 0;
  friend bool operator==(const RevisionText&, const RevisionText&) = default;
};

}  // namespace store
