// Drive's file lists, read from an answer's bytes alone (so the reader can
// be fuzzed), and the names the Drive carrier allows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace google {

// One entry of a listing page; a missing or non-string member is empty.
struct Entry {
  std::string name;
  std::string id;
  std::string created;  // RFC 3339, as Google gives it
};

struct Page {
  std::vector<Entry> files;
  // The next page's token when it is a non-empty string.
  std::optional<std::string> next;
};

// One file found by name: its id and creation time.
struct Found {
  std::string id;
  std::string created;
  friend bool operator==(const Found&, const Found&) = default;
};

inline constexpr std::string_view kUnreadableList = "Google sent a file list Corvane can't read.";

// A successful listing answer. Only a JSON object with a "files" array is a
// page: a proxy or a captive portal answering 200 with anything else must
// not pass for an empty place.
store::Result<Page> read_page(std::span<const std::uint8_t> body);

// Sync file names as Drive may hold them: at most 200 bytes, 1 to 3 parts
// split at "/", each 1 to 80 of A-Z a-z 0-9 - . _, not starting with "."
// and without "..".
bool valid_name(std::string_view name);

}  // namespace google
