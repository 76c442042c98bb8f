// The plaintext of a device's sync file, the bytes its seal protects:
//
//   L (4 bytes, unsigned big-endian) | header (L bytes of JSON) | payload
//
// The header is a Content record. A file of changes carries whole frames
// of the shared document's changes as its payload; a file of a full
// snapshot carries one consecutive 1 MiB cut of the document's full save,
// and `snap` names the snapshot's first and last file so that a receiver
// can join the pieces in number order.
//
// Headers come from other devices: a reader bounds their size and nesting
// before any parser sees them. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/keys/secret.h"

namespace corvane::sync {

// No header is longer; a longer one is unreadable.
inline constexpr std::size_t kMaxHeaderSize = std::size_t{1} << 20;
// Object or array, holding `snap`, `seen` or `heads`: never deeper.
inline constexpr int kMaxHeaderDepth = 2;

struct Content {
  std::int64_t at = 0;  // Unix seconds of the packing
  std::string name;     // the packing device's name, "" when unset
  // First and last file of a full snapshot; none in a file of changes.
  std::optional<std::pair<std::int64_t, std::int64_t>> snap;
  // How far the packing device has read each other device's files.
  std::map<std::string, std::int64_t> seen;
  // The document's heads, lower-case hexadecimal, in the document's order.
  std::vector<std::string> heads;

  // Compact JSON with the keys in the order at, name, snap, seen, heads;
  // `seen` in ascending byte order. Invalid UTF-8 in a text is written as
  // replacement characters.
  std::string serialize() const;

  // The header of a received file: an object with `at`, `name` and `seen`
  // (`snap` absent reads as null, `heads` absent as empty), or an array of
  // the five values in that order, `heads` optional. Nothing for text over
  // kMaxHeaderSize bytes or nested deeper than kMaxHeaderDepth, for a key
  // given twice or not one of the five, or a value of the wrong type (`at`
  // and the numbers must be whole numbers that fit 64 signed bits).
  static std::optional<Content> deserialize(std::string_view text);

  friend bool operator==(const Content&, const Content&) = default;
};

// The plaintext of a file: header length, header, then the payload's parts
// one after the other. Kept in a Secret, wiped when released.
crypt::Secret plaintext(const Content& content, std::span<const std::span<const std::uint8_t>> payload);

// A plaintext read back: its header and a view of its payload.
struct FileContent {
  Content content;
  std::span<const std::uint8_t> payload;
};
// Nothing when the length runs past the end or the header does not read.
std::optional<FileContent> read_plaintext(std::span<const std::uint8_t> plaintext);

}  // namespace corvane::sync
