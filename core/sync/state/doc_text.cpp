// The synced document's texts and framing: register keys and values,
// heads as text, and frames.
#include <charconv>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/doc.h"
#include "core/sync/state/kv.h"

namespace corvane::sync::doc {

// Builds the strings and bytes the document is stored and exchanged in, and reads them back:
// register keys and values, heads as text, and frames. Keys and values follow one rule: the first
// two spaces separate, so only the last piece may itself hold spaces. The writers check nothing,
// so a space inside a kind or uid would be split in the wrong place later. The readers give none
// for malformed input, except parse_heads, which passes over a bad token and goes on.
std::string key(std::string_view kind, std::string_view uid, std::string_view field) {
  std::string k;
  k.reserve(kind.size() + uid.size() + field.size() + 2);
  k.append(kind).append(" ").append(uid).append(" ").append(field);
  return k;
}

std::optional<KeyParts> split_key(std::string_view key) {
  auto first = key.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = key.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // Pieces may be empty or, for the field, hold spaces: "t u1 a b" gives "t", "u1" and "a b".
  return KeyParts{std::string(key.substr(0, first)), std::string(key.substr(first + 1, second - first - 1)),
                  std::string(key.substr(second + 1))};
}

std::string value_text(const state::Reg& reg) {
  std::string v = std::to_string(reg.ms);
  v.reserve(v.size() + reg.dev.size() + reg.val.size() + 2);
  v.append(" ").append(reg.dev).append(" ").append(reg.val);
  return v;
}

std::optional<state::Reg> parse_register(const KeyParts& key, std::string_view value) {
  auto first = value.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = value.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // `10 aa "x y"` gives ms 10, dev `aa` and val `"x y"`; val is taken as it stands, without a
  // check that it is JSON.
  auto ms = state::decimal_int(value.substr(0, first));
  if (!ms) return std::nullopt;
  state::Reg r;
  r.kind = key.kind;
  r.uid = key.uid;
  r.field = key.field;
  r.ms = *ms;
  r.dev = std::string(value.substr(first + 1, second - first - 1));
  r.val = std::string(value.substr(second + 1));
  return r;
}

std::string text_of_heads(std::span<const Hash> heads) {
  std::string out;
  for (const Hash& h : heads) {
    if (!out.empty()) out += ' ';
    out += crypt::hex(h);
  }
  return out;
}

namespace {

// Upper-case digits are refused, so a hash has one accepted spelling, the one text_of_heads
// writes.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<Hash> hash_of_text(std::string_view token) {
  // The exact length check keeps the paired reads below within the token.
  if (token.size() != 2 * std::tuple_size_v<Hash>) return std::nullopt;
  Hash h;
  for (std::size_t i = 0; i < h.size(); ++i) {
    int hi = hex_digit(token[2 * i]), lo = hex_digit(token[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    h[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return h;
}

constexpr std::size_t kFrameHeader = 5;

}  // namespace

// Order and duplicates are kept as they stand in the text.
std::vector<Hash> parse_heads(std::string_view text) {
  std::vector<Hash> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && white(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !white(text[i])) ++i;
    if (i > start) {
      if (auto h = hash_of_text(text.substr(start, i - start))) out.push_back(*h);
    }
  }
  return out;
}

std::optional<std::vector<Frame>> frames(ByteView bytes) {
  std::vector<Frame> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kFrameHeader) return std::nullopt;
    const std::uint8_t part = bytes[at];
    const std::uint32_t len = std::uint32_t{bytes[at + 1]} << 24 | std::uint32_t{bytes[at + 2]} << 16 |
                              std::uint32_t{bytes[at + 3]} << 8 | std::uint32_t{bytes[at + 4]};
    at += kFrameHeader;
    // The length is compared with what remains after the header, never added to `at` first, so a
    // huge length cannot wrap around.
    if (part != 0 || len == 0 || len > bytes.size() - at) return std::nullopt;
    // The frame is a view into the caller's bytes, which must outlive it.
    out.push_back(Frame{part, bytes.subspan(at, len)});
    at += len;
  }
  return out;
}

void put_frame(Bytes& out, std::uint8_t part, ByteView bytes) {
  // The length field has 32 bits, highest byte first: 258 bytes are written as 0, 0, 1, 2.
  const auto len = static_cast<std::uint32_t>(bytes.size());
  out.push_back(part);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(len >> shift));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace corvane::sync::doc
