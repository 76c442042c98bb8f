#include "core/rules/place.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <utility>

#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "core/base/utf8.h"

#include "core/base/l10n.h"

namespace place {
namespace {

constexpr std::string_view kAppleHost = "maps.apple.com";
constexpr std::string_view kAppleShortHost = "maps.apple";
constexpr std::string_view kGoogleMapsShortHost = "maps.app.goo.gl";
constexpr std::string_view kGoogleShortHost = "goo.gl";
constexpr std::string_view kGoogleDomain = "google";
constexpr std::string_view kGoogleWebHost = "www.google.com";

constexpr std::size_t kMaxName = 200;     // characters
constexpr std::size_t kMaxAddress = 500;  // characters
constexpr std::size_t kMaxUrl = 2000;     // bytes
// A kept place is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxJson = 1 << 20;
constexpr int kMaxJsonDepth = 32;

enum class Kind { None, Apple, Google };

// ---- text -----------------------------------------------------------------

using utf8::is_space;
// Every text kept is repaired, so that it is always written as valid UTF-8.
using utf8::repaired;

std::string_view trim(std::string_view s) {
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (is_space(utf8::next(s, i))) continue;
    if (begin == s.size()) begin = at;
    end = i;
  }
  return begin >= end ? std::string_view() : s.substr(begin, end - begin);
}

// The text with every control character replaced by a space: a name or an
// address decoded from a link could otherwise carry terminal escapes or NUL
// bytes to wherever it is shown.
std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (utf8::is_control(utf8::next(s, i)))
      out += ' ';
    else
      out.append(s.substr(at, i - at));
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) utf8::next(s, i);
  return n;
}

// The first `max` characters of a valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t max) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max && i < s.size(); ++n) utf8::next(s, i);
  return std::string(s.substr(0, i));
}

bool has_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (is_space(utf8::next(s, i))) return true;
  return false;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (!is_space(utf8::next(s, i))) continue;
    if (at > start) out.push_back(s.substr(start, at - start));
    start = i;
  }
  if (s.size() > start) out.push_back(s.substr(start));
  return out;
}

std::string_view before(std::string_view s, std::string_view mark) {
  return s.substr(0, s.find(mark));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i] == '+' ? ' ' : s[i];
    }
  }
  return std::string(trim(repaired(bytes)));
}

// ---- numbers --------------------------------------------------------------

// A plain decimal number: optional sign, digits with an optional fraction,
// optional exponent. Words such as "inf" or "nan" are not numbers here.
std::optional<double> decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  auto skip_digits = [&] {
    std::size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++n;
    return n;
  };
  digits += skip_digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += skip_digits();
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (skip_digits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct Coordinates {
  double lat;
  double lon;
};

bool on_map(double lat, double lon) { return std::fabs(lat) <= 90 && std::fabs(lon) <= 180; }

// "lat,lon" possibly followed by ",more" (a zoom level).
std::optional<Coordinates> read_coordinates(std::string_view text) {
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::optional<double> lat = decimal(trim(text.substr(0, comma)));
  std::optional<double> lon = decimal(trim(before(text.substr(comma + 1), ",")));
  if (!lat || !lon || !on_map(*lat, *lon)) return std::nullopt;
  return Coordinates{*lat, *lon};
}

// Below this a coordinate is 0 for any map (1e-9 degrees is a tenth of a
// millimetre); writing a tiny value in full would make a link of hundreds
// of digits.
constexpr double kNegligible = 1e-9;

// The shortest decimal that reads back as the same number, never in
// exponent form (map apps do not read "1e-07"), and never "-0".
std::string shortest(double value) {
  if (std::fabs(value) < kNegligible) return "0";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string five_decimals(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 5);
  std::string out = ec == std::errc() ? std::string(buf, end) : std::string("0.00000");
  // A value that rounds to zero is written without a sign.
  if (out == "-0.00000") out.erase(0, 1);
  return out;
}

// ---- addresses ------------------------------------------------------------

struct NameAddress {
  std::string name;
  std::string address;
};

// Parts separated by commas or line breaks, trimmed and joined with ", ";
// the first part names the place and the whole text is its address.
NameAddress split_address(std::string_view text) {
  std::string joined;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') continue;
    std::string_view part = trim(text.substr(start, i - start));
    start = i + 1;
    if (part.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += part;
  }
  std::size_t cut = joined.find(", ");
  if (cut == std::string::npos) return {joined, ""};
  return {joined.substr(0, cut), joined};
}

// ---- map links ------------------------------------------------------------

// The suffixes under which Google serves its web pages (and so Google Maps),
// after "google.". Only these count: "google.ab.xyz" is anyone's domain.
constexpr std::string_view kGoogleSuffixes[] = {
    "com", "ac", "ad", "ae", "com.af", "com.ag", "com.ai", "al", "am", "co.ao", "com.ar", "as", "at",
    "com.au", "az", "ba", "com.bd", "be", "bf", "bg", "com.bh", "bi", "bj", "com.bn", "com.bo",
    "com.br", "bs", "bt", "co.bw", "by", "com.bz", "ca", "cat", "cc", "cd", "cf", "cg", "ch", "ci",
    "co.ck", "cl", "cm", "cn", "com.co", "co.cr", "com.cu", "cv", "com.cy", "cz", "de", "dj", "dk",
    "dm", "com.do", "dz", "com.ec", "ee", "com.eg", "es", "com.et", "fi", "com.fj", "fm", "fr", "ga",
    "ge", "gf", "gg", "com.gh", "com.gi", "gl", "gm", "gp", "gr", "com.gt", "gy", "com.hk", "hn", "hr",
    "ht", "hu", "co.id", "ie", "co.il", "im", "co.in", "iq", "is", "it", "je", "com.jm", "jo",
    "co.jp", "co.ke", "com.kh", "ki", "kg", "co.kr", "com.kw", "kz", "la", "com.lb", "li", "lk",
    "co.ls", "lt", "lu", "lv", "com.ly", "co.ma", "md", "me", "mg", "mk", "ml", "com.mm", "mn", "ms",
    "com.mt", "mu", "mv", "mw", "com.mx", "com.my", "co.mz", "com.na", "com.nf", "com.ng", "com.ni",
    "ne", "nl", "no", "com.np", "nr", "nu", "co.nz", "com.om", "com.pa", "com.pe", "com.pg", "com.ph",
    "com.pk", "pl", "pn", "com.pr", "ps", "pt", "com.py", "com.qa", "ro", "ru", "rw", "com.sa",
    "com.sb", "sc", "se", "com.sg", "sh", "si", "sk", "com.sl", "sn", "so", "sm", "sr", "st",
    "com.sv", "td", "tg", "co.th", "com.tj", "tk", "tl", "tm", "tn", "to", "com.tr", "tt", "com.tw",
    "co.tz", "com.ua", "co.ug", "co.uk", "com.uy", "co.uz", "com.vc", "co.ve", "vg", "co.vi",
    "com.vn", "vu", "ws", "rs", "co.za", "co.zm", "co.zw",
};

bool is_google_suffix(std::string_view s) {
  for (std::string_view suffix : kGoogleSuffixes)
    if (s == suffix) return true;
  return false;
}

Kind map_kind(std::string_view url) {
  std::optional<std::string> host = links::host(url);
  if (!host) return Kind::None;
  std::size_t slash = url.find('/', url.find("://") + 3);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);

  if (*host == kAppleHost || *host == kAppleShortHost) return Kind::Apple;
  if (*host == kGoogleMapsShortHost) return Kind::Google;
  if (*host == kGoogleShortHost && path.starts_with("maps")) return Kind::Google;
  std::string_view domain = *host;
  bool maps_host = domain.starts_with("maps.");
  if (maps_host) domain.remove_prefix(5);
  if (domain.starts_with("www.")) domain.remove_prefix(4);
  if (domain.size() > kGoogleDomain.size() + 1 && domain.starts_with(kGoogleDomain) &&
      domain[kGoogleDomain.size()] == '.' && is_google_suffix(domain.substr(kGoogleDomain.size() + 1)) &&
      (maps_host || path.starts_with("maps")))
    return Kind::Google;
  return Kind::None;
}

// The kind of a link that may also be opened: a place read from the
// database or another device is not trusted to carry an http(s) address.
Kind usable_kind(std::string_view url) {
  if (url.empty() || !links::describe(url)) return Kind::None;
  return map_kind(url);
}

class Query {
 public:
  explicit Query(std::string_view query) {
    std::size_t start = 0;
    while (start <= query.size()) {
      std::string_view pair = before(query.substr(start), "&");
      start += pair.size() + 1;
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      pairs_.emplace_back(std::string(pair.substr(0, eq)), percent_decode(pair.substr(eq + 1)));
    }
  }
  // The first non-empty value of a key.
  std::optional<std::string> get(std::string_view key) const {
    for (const auto& [k, v] : pairs_)
      if (k == key && !v.empty()) return v;
    return std::nullopt;
  }
  std::optional<std::string> first_of(std::initializer_list<std::string_view> keys) const {
    for (std::string_view key : keys)
      if (auto v = get(key)) return v;
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// What a map link says of its place.
struct FromLink {
  std::optional<Coordinates> coordinates;
  std::string address;
  std::optional<std::string> name;
};

FromLink read_apple(const Query& query) {
  FromLink out;
  if (auto v = query.first_of({"coordinate", "ll", "sll", "center"})) out.coordinates = read_coordinates(*v);
  out.address = query.first_of({"address", "daddr"}).value_or("");
  out.name = query.first_of({"name", "q"});
  return out;
}

FromLink read_google(std::string_view path, const Query& query) {
  FromLink out;
  std::vector<std::string_view> segments = split(path, '/');
  for (std::string_view segment : segments) {
    if (!segment.starts_with('@')) continue;
    out.coordinates = read_coordinates(segment.substr(1));
    break;
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] != "search" && segments[i] != "place") continue;
    if (i + 1 < segments.size()) {
      std::string decoded = percent_decode(segments[i + 1]);
      if (!decoded.empty()) out.name = std::move(decoded);
    }
    break;
  }
  if (!out.name) out.name = query.first_of({"q", "query", "destination"});
  if (!out.coordinates && out.name) out.coordinates = read_coordinates(*out.name);
  if (!out.coordinates) {
    if (auto v = query.first_of({"ll", "center"})) out.coordinates = read_coordinates(*v);
  }
  return out;
}

Place place_from_link(const std::string& url, Kind kind) {
  std::string_view rest = before(std::string_view(url).substr(url.find("://") + 3), "#");
  std::size_t q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  Query query(q == std::string_view::npos ? std::string_view() : rest.substr(q + 1));
  FromLink link = kind == Kind::Apple ? read_apple(query) : read_google(path, query);

  Place place;
  place.url = url;
  place.address = link.address;
  if (link.coordinates) {
    place.lat = link.coordinates->lat;
    place.lon = link.coordinates->lon;
  }
  if (link.name && !read_coordinates(*link.name)) {
    NameAddress split = split_address(*link.name);
    place.name = std::move(split.name);
    if (place.address.empty()) place.address = std::move(split.address);
  }
  if (place.name.empty()) place.name = std::string(before(place.address, ", "));
  if (place.name.empty() && place.lat && place.lon)
    place.name = five_decimals(*place.lat) + ", " + five_decimals(*place.lon);
  return place;
}

std::string replace_all(std::string_view text, std::string_view word, std::string_view with) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(word, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(with);
    start = at + word.size();
  }
  out.append(text.substr(start));
  return out;
}

bool is_wrapping(int c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case '<': case '>':
      return true;
    default:
      return utf8::is_quote_or_bracket(c);
  }
}

bool is_sentence_end(int c) {
  switch (c) {
    case '.': case ',': case ';': case ':': case '!': case '?': case 0x2026:  // …
      return true;
    default:
      return false;
  }
}

// The word without the quotation marks and brackets around it: ASCII ones
// and those of other languages („…”, „…“, »…«, 「…」, （…）), also when the
// sentence goes on right after the closing mark („…”.).
std::string_view strip_wrapping(std::string_view word) {
  std::size_t begin = 0, end = word.size();
  while (begin < end) {
    std::size_t i = begin;
    if (!is_wrapping(utf8::next(word, i))) break;
    begin = i;
  }
  while (end > begin) {
    std::size_t i = end;
    int last = utf8::previous(word, i);
    if (!is_wrapping(last)) {
      std::size_t j = i;
      if (!is_sentence_end(last) || j <= begin || !is_wrapping(utf8::previous(word, j))) break;
    }
    end = i;
  }
  return word.substr(begin, end - begin);
}

struct FoundLink {
  std::string_view word;  // as it stands in the text
  std::string url;
  Kind kind;
};

std::optional<FoundLink> find_map_link(std::string_view text) {
  for (std::string_view word : words(text)) {
    std::string_view bare = strip_wrapping(word);
    if (bare.empty()) continue;
    bool has_scheme = bare.find("://") != std::string_view::npos;
    std::string candidate = has_scheme ? std::string(bare) : "https://" + std::string(bare);
    Kind kind = map_kind(candidate);
    if (kind == Kind::None) continue;
    if (!has_scheme && bare.find('/') == std::string_view::npos && !bare.starts_with("maps.")) continue;
    return FoundLink{word, std::move(candidate), kind};
  }
  return std::nullopt;
}

std::string not_a_map() {
  return l10n::fill("That link isn't a map. Paste a Google Maps or Apple Maps link, or an address.");
}

// The text a map app searches for: the address when it already starts with
// the name, else the name and the address.
std::string query_text(const Place& p) {
  if (!p.address.empty() && p.address.starts_with(p.name)) return p.address;
  if (!p.name.empty() && !p.address.empty()) return p.name + ", " + p.address;
  return p.name;
}

std::optional<Coordinates> usable_coordinates(const Place& p) {
  if (!p.lat || !p.lon || !std::isfinite(*p.lat) || !std::isfinite(*p.lon)) return std::nullopt;
  return Coordinates{*p.lat, *p.lon};
}

}  // namespace

Expected<std::optional<Place>, std::string> parse(std::string_view input) {
  std::string whole = repaired(input);
  std::string_view text = trim(whole);
  if (text.empty()) return std::optional<Place>();

  std::optional<FoundLink> link = find_map_link(text);
  Place place;
  if (!link) {
    if (!links::find(text).empty()) return fail(not_a_map());
    if (text.find('/') != std::string_view::npos && !has_space(text) && links::normalise(text))
      return fail(not_a_map());
    NameAddress split = split_address(text);
    place.name = std::move(split.name);
    place.address = std::move(split.address);
  } else {
    place = place_from_link(link->url, link->kind);
    // Words around a bare link ("Lunch with Ana <link>") name the place when
    // the link itself says nothing of where it is.
    NameAddress around = split_address(replace_all(text, link->word, " "));
    if (!around.name.empty() && !place.lat && place.address.empty()) {
      place.name = std::move(around.name);
      place.address = std::move(around.address);
    }
  }
  Expected<Place, std::string> checked = check(std::move(place));
  if (!checked) return fail(checked.error());
  return std::optional<Place>(std::move(checked).value());
}

Expected<Place, std::string> check(Place place) {
  place.name = std::string(trim(without_controls(repaired(place.name))));
  place.address = std::string(trim(without_controls(repaired(place.address))));
  place.url = std::string(trim(repaired(place.url)));

  if (char_count(place.name) > kMaxName || char_count(place.address) > kMaxAddress || place.url.size() > kMaxUrl)
    return fail(l10n::fill("That place is too long."));
  bool coordinates_ok = place.lat.has_value() == place.lon.has_value() &&
                        (!place.lat || on_map(*place.lat, *place.lon));
  if (!coordinates_ok) return fail(l10n::fill("Those coordinates aren't on the map."));
  if (!place.url.empty() && usable_kind(place.url) == Kind::None) return fail(not_a_map());
  if (place.name.empty()) {
    if (place.address.empty() && place.url.empty() && !place.lat)
      return fail(l10n::fill("Search for a place, or paste a map link or an address."));
    // An address without commas can be longer than a name may be; the
    // checked place must pass its own check again.
    place.name = first_chars(before(place.address, ", "), kMaxName);
  }
  return place;
}

std::optional<std::string> Place::apple_maps() const {
  if (usable_kind(url) == Kind::Apple) return url;
  std::string base = "https://" + std::string(kAppleHost) + "/?";
  if (auto c = usable_coordinates(*this))
    return base + "ll=" + shortest(c->lat) + "," + shortest(c->lon) + "&q=" +
           percent_encode(name.empty() ? "Place" : name);
  std::string query = query_text(*this);
  if (query.empty()) return std::nullopt;
  return base + "q=" + percent_encode(query);
}

std::optional<std::string> Place::google_maps() const {
  if (usable_kind(url) == Kind::Google) return url;
  std::string query;
  if (auto c = usable_coordinates(*this))
    query = shortest(c->lat) + "," + shortest(c->lon);
  else
    query = query_text(*this);
  if (query.empty()) return std::nullopt;
  return "https://" + std::string(kGoogleWebHost) + "/maps/search/?api=1&query=" + percent_encode(query);
}

std::vector<links::Link> Place::maps() const {
  std::vector<links::Link> out;
  if (auto apple = apple_maps()) out.push_back({*apple, "Apple Maps", false});
  if (auto google = google_maps()) {
    links::Link entry{*google, "Google Maps", false};
    if (usable_kind(url) == Kind::Google)
      out.insert(out.begin(), std::move(entry));
    else
      out.push_back(std::move(entry));
  }
  return out;
}

// ---- JSON -----------------------------------------------------------------

std::string dump(const Place& place) {
  nlohmann::ordered_json j = place;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Place> from_json_value(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Place place;
  for (auto [key, field] : {std::pair{"name", &place.name}, {"address", &place.address}, {"url", &place.url}}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"lat", &place.lat}, {"lon", &place.lon}}) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_number()) return std::nullopt;
    *field = it->get<double>();
  }
  return place;
}

std::optional<Place> read(std::string_view text) {
  if (text.size() > kMaxJson) return std::nullopt;
  static const std::set<std::string, std::less<>> kFields = {"name", "address", "lat", "lon", "url"};
  std::set<std::string, std::less<>> seen;
  bool duplicate = false;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Deep nesting is refused outright: no place needs it, and very deep
    // values are costly to hold.
    if (depth > kMaxJsonDepth) throw std::range_error("too deep");
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (kFields.contains(key) && !seen.insert(key).second) duplicate = true;
    }
    return true;
  };
  try {
    nlohmann::json value = nlohmann::json::parse(text, callback, /*allow_exceptions=*/false);
    if (duplicate || value.is_discarded()) return std::nullopt;
    return from_json_value(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Place::line() const {
  if (address.empty()) return name;
  if (address.starts_with(name)) return address;
  return name + ", " + address;
}

namespace {

// Both kinds of JSON document take a Place the same way.
template <class Json>
void place_json(Json& j, const Place& p) {
  j = Json::object();
  j["name"] = p.name;
  j["address"] = p.address;
  j["lat"] = p.lat ? Json(*p.lat) : Json(nullptr);
  j["lon"] = p.lon ? Json(*p.lon) : Json(nullptr);
  j["url"] = p.url;
}

}  // namespace

void to_json(nlohmann::json& j, const Place& p) { place_json(j, p); }
void to_json(nlohmann::ordered_json& j, const Place& p) { place_json(j, p); }

}  // namespace place
