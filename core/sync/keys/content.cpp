/*
 * Turns a Content record into the plaintext of a sync file and back. Writing goes from plaintext
 * through serialize, which builds the JSON by hand so that the key order is fixed. Reading goes
 * from read_plaintext through deserialize, which bounds the text, has parse_strict parse it, and
 * hands the value to from_object or from_array. Those two share the read_ helpers, which check a
 * value's type and store it in the Content being filled. A refusal at any step comes back as an
 * empty optional and the half-filled record is dropped.
 */
#include "core/sync/keys/content.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "core/sync/state/json.h"

namespace corvane::sync {

namespace {

using nlohmann::json;

void put_text(std::string& out, std::string_view text) {
  out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text's parse with every object's keys checked for repeats, which the
// parser would otherwise settle silently by keeping the last.
std::optional<json> parse_strict(std::string_view text) {
  std::vector<std::vector<std::string>> open;  // keys of each open object
  bool repeated = false;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key: {
        if (open.empty()) break;
        const std::string& key = parsed.get_ref<const std::string&>();
        // Only the innermost open object is searched, so a key may recur at another level: in
        // {"at":1,"seen":{"at":2}} the inner "at" meets an empty list.
        for (const std::string& k : open.back()) repeated = repeated || k == key;
        open.back().push_back(key);
        break;
      }
      default:
        break;
    }
    // Returning false would drop the value from the result, not stop the parse, so a repeat is
    // only noted here and judged once the parse has ended.
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

bool read_snap(const json& v, Content& c) {
  if (v.is_null()) return true;
  if (!v.is_array() || v.size() != 2) return false;
  auto first = state::json_int(v[0]), last = state::json_int(v[1]);
  if (!first || !last) return false;
  c.snap = std::pair(*first, *last);
  return true;
}

bool read_seen(const json& v, Content& c) {
  if (!v.is_object()) return false;
  for (const auto& [id, pos] : v.items()) {
    auto n = state::json_int(pos);
    if (!n) return false;
    c.seen.emplace(id, *n);
  }
  return true;
}

bool read_heads(const json& v, Content& c) {
  if (!v.is_array()) return false;
  for (const json& h : v) {
    if (!h.is_string()) return false;
    c.heads.push_back(h.get<std::string>());
  }
  return true;
}

bool read_at(const json& v, Content& c) {
  auto at = state::json_int(v);
  if (at) c.at = *at;
  return at.has_value();
}

bool read_name(const json& v, Content& c) {
  if (!v.is_string()) return false;
  c.name = v.get<std::string>();
  return true;
}

std::optional<Content> from_object(const json& v) {
  Content c;
  bool at = false, name = false, seen = false;
  for (const auto& [key, value] : v.items()) {
    // Stays false when no name below matches, so an unknown key refuses the whole header.
    bool ok = false;
    // The inner assignment records that the key was present and read, which the test after the
    // loop needs for the three required keys.
    if (key == "at") ok = at = read_at(value, c);
    else if (key == "name") ok = name = read_name(value, c);
    else if (key == "snap") ok = read_snap(value, c);
    else if (key == "seen") ok = seen = read_seen(value, c);
    else if (key == "heads") ok = read_heads(value, c);
    if (!ok) return std::nullopt;
  }
  if (!at || !name || !seen) return std::nullopt;
  return c;
}

std::optional<Content> from_array(const json& v) {
  if (v.size() != 4 && v.size() != 5) return std::nullopt;
  Content c;
  // The size test above has to come first, because operator[] on a const json array does not check
  // its index.
  if (!read_at(v[0], c) || !read_name(v[1], c) || !read_snap(v[2], c) || !read_seen(v[3], c)) return std::nullopt;
  if (v.size() == 5 && !read_heads(v[4], c)) return std::nullopt;
  return c;
}

}  // namespace

std::string Content::serialize() const {
  std::string out = "{\"at\":";
  out += std::to_string(at);
  out += ",\"name\":";
  put_text(out, name);
  out += ",\"snap\":";
  out += snap ? "[" + std::to_string(snap->first) + "," + std::to_string(snap->second) + "]" : "null";
  out += ",\"seen\":{";
  bool first = true;
  for (const auto& [id, pos] : seen) {  // a std::map walks in byte order
    if (!first) out += ',';
    first = false;
    put_text(out, id);
    out += ':';
    out += std::to_string(pos);
  }
  out += "},\"heads\":[";
  for (std::size_t i = 0; i < heads.size(); ++i) {
    if (i > 0) out += ',';
    put_text(out, heads[i]);
  }
  out += "]}";
  return out;
}

std::optional<Content> Content::deserialize(std::string_view text) {
  // The size is tested first, so the depth scan never runs over more than kMaxHeaderSize bytes.
  if (text.size() > kMaxHeaderSize || state::json_depth(text) > kMaxHeaderDepth) return std::nullopt;
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  if (value->is_object()) return from_object(*value);
  if (value->is_array()) return from_array(*value);
  // A lone string or number is valid JSON and gets this far.
  return std::nullopt;
}

crypt::Secret plaintext(const Content& content, std::span<const std::span<const std::uint8_t>> payload) {
  std::string header = content.serialize();
  std::size_t size = 4 + header.size();
  for (auto part : payload) size += part.size();
  crypt::Secret out;
  out.reserve(size);
  const auto length = static_cast<std::uint32_t>(header.size());
  // Highest byte first: a header of 300 bytes is written as 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.append(header);
  // The header is part of the plaintext: the device's name and what it has
  // read. Only the Secret keeps a copy.
  sodium_memzero(header.data(), header.size());
  for (auto part : payload) out.append(part);
  return out;
}

std::optional<FileContent> read_plaintext(std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() < 4) return std::nullopt;
  std::uint64_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | plaintext[i];
  // At least four bytes are known to be there, so the subtraction cannot wrap. A length equal to
  // the rest is fine and leaves an empty payload.
  if (length > plaintext.size() - 4) return std::nullopt;
  const std::string_view header(reinterpret_cast<const char*>(plaintext.data() + 4), length);
  auto content = Content::deserialize(header);
  if (!content) return std::nullopt;
  // The payload is a view into the caller's buffer, which must outlive the result; the header's
  // values are copies.
  return FileContent{std::move(*content), plaintext.subspan(4 + length)};
}

}  // namespace corvane::sync
