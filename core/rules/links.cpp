#include "core/rules/links.h"

#include <array>
#include <unordered_set>

#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace links {
namespace {

struct Service {
  std::string_view host;
  std::string_view name;
};

// Searched in order; a host matches a row when it is the row's host or one of
// its subdomains.
constexpr std::array<Service, 14> kMeetingServices = {{
    {"meet.google.com", "Google Meet"},
    {"zoom.us", "Zoom"},
    {"zoom.com", "Zoom"},
    {"teams.microsoft.com", "Teams"},
    {"teams.live.com", "Teams"},
    {"webex.com", "Webex"},
    {"whereby.com", "Whereby"},
    {"facetime.apple.com", "FaceTime"},
    {"meet.jit.si", "Jitsi"},
    {"app.slack.com", "Slack"},
    {"discord.gg", "Discord"},
    {"discord.com", "Discord"},
    {"gotomeeting.com", "GoTo Meeting"},
    {"around.co", "Around"},
}};
// The two hosts that also serve pages other than calls: only some paths on
// them are meetings.
constexpr std::string_view kSlackHost = "app.slack.com";
constexpr std::string_view kDiscordHost = "discord.com";

constexpr std::size_t kMaxAddress = 2000;

using utf8::is_space;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(s[i]) != prefix[i]) return false;
  return true;
}

bool is_word_break(UChar32 c) {
  switch (c) {
    case '<': case '>': case '"': case '\'': case '`': case '|':
      return true;
    default:
      return is_space(c) || utf8::is_quote_or_bracket(c);
  }
}

// Sentence punctuation that follows an address rather than belonging to it,
// including the ellipsis and the full-width and ideographic forms of CJK text.
bool is_trailing_punctuation(UChar32 c) {
  switch (c) {
    case '.': case ',': case ';': case ':': case '!': case '?': case ']': case '*': case '_':
    case 0x2026:  // …
    case 0x3001: case 0x3002:  // 、 。
    case 0xFF01: case 0xFF0C: case 0xFF0E: case 0xFF1A: case 0xFF1B: case 0xFF1F:  // ！ ， ． ： ； ？
      return true;
    default:
      return false;
  }
}

bool is_host_char(UChar32 c) {
  if (c < 0) return false;
  if (c == '-' || c == '.') return true;
  return unicode::is_alphabetic(c) || unicode::is_decimal_digit(c);
}

bool matches_service(std::string_view host, std::string_view service) {
  if (host == service) return true;
  return host.size() > service.size() && host.ends_with(service) &&
         host[host.size() - service.size() - 1] == '.';
}

// Every dot-separated label is there and neither begins nor ends with a
// hyphen, as in any host name that resolves ("-.-" and ".." do not).
bool proper_labels(std::string_view host) {
  while (true) {
    std::string_view label = host.substr(0, host.find('.'));
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    if (label.size() == host.size()) return true;
    host.remove_prefix(label.size() + 1);
  }
}

// The address a word carries, with sentence punctuation and unbalanced
// closing parentheses cut from its end.
std::optional<std::string_view> candidate_in(std::string_view word) {
  std::string lower = ascii_lowered(word);
  std::size_t at = lower.find("https://");
  if (at == std::string::npos) at = lower.find("http://");
  if (at == std::string::npos) return std::nullopt;
  std::string_view candidate = word.substr(at);
  // Counted once and kept up to date: recounting per dropped character would
  // make a long run of ")" quadratic.
  std::size_t opens = 0, closes = 0;
  for (char c : candidate) {
    if (c == '(') ++opens;
    if (c == ')') ++closes;
  }
  while (!candidate.empty()) {
    std::size_t at = candidate.size();
    UChar32 last = utf8::previous(candidate, at);
    if (last == ')' && closes > opens) {
      --closes;
    } else if (!is_trailing_punctuation(last)) {
      break;
    }
    candidate.remove_suffix(candidate.size() - at);
  }
  return candidate;
}

}  // namespace

std::optional<std::string> host(std::string_view address) {
  std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(scheme_end + 3);
  // Browsers read "\" as "/" in web addresses, so it ends the host part: in
  // "https://evil.example\@meet.google.com" the host is evil.example.
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find(':'));
  // "example.com." is the fully written form of the same host.
  if (rest.ends_with('.')) rest.remove_suffix(1);
  if (rest.find('.') == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < rest.size();) {
    if (!is_host_char(utf8::next(rest, i))) return std::nullopt;
  }
  if (!proper_labels(rest)) return std::nullopt;
  return ascii_lowered(rest);
}

std::optional<Link> describe(std::string_view address) {
  if (!starts_with_nocase(address, "https://") && !starts_with_nocase(address, "http://"))
    return std::nullopt;
  if (address.size() > kMaxAddress) return std::nullopt;
  for (std::size_t i = 0; i < address.size();) {
    UChar32 c = utf8::next(address, i);
    if (c < 0 || is_space(c) || utf8::is_control(c)) return std::nullopt;
  }
  std::optional<std::string> h = host(address);
  if (!h) return std::nullopt;

  Link link{std::string(address), "", false};
  for (const Service& service : kMeetingServices) {
    if (!matches_service(*h, service.host)) continue;
    link.name = service.name;
    link.meeting = true;
    std::string lower = ascii_lowered(address);
    if (*h == kDiscordHost)
      link.meeting = lower.find("/channels/") != std::string::npos || lower.find("/invite/") != std::string::npos;
    else if (*h == kSlackHost)
      link.meeting = lower.find("/huddle/") != std::string::npos;
    return link;
  }
  std::string_view name = *h;
  if (name.starts_with("www.")) name.remove_prefix(4);
  link.name = name;
  return link;
}

std::vector<Link> find(std::string_view text) {
  std::vector<Link> found;
  // A link is only ever read from a word holding "http://" or "https://":
  // text without "://", as most task lines are, holds none, and is not
  // walked character by character.
  if (text.find("://") == std::string_view::npos) return found;
  std::unordered_set<std::string> seen;
  auto take_word = [&](std::string_view word) {
    std::optional<std::string_view> candidate = candidate_in(word);
    if (!candidate) return;
    std::optional<Link> link = describe(*candidate);
    if (!link || !seen.insert(link->url).second) return;
    found.push_back(std::move(*link));
  };
  std::size_t word_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    if (is_word_break(utf8::next(text, i))) {
      if (at > word_start) take_word(text.substr(word_start, at - word_start));
      word_start = i;
    }
  }
  if (text.size() > word_start) take_word(text.substr(word_start));
  return found;
}

std::vector<Link> of_task(std::string_view own, std::string_view text, std::string_view note) {
  std::string written(text);
  written += ' ';
  written += note;
  std::optional<Link> whole = describe(own);
  if (!whole) {
    // A link kept before it had to be a single address: read it as text.
    std::string joined(own);
    joined += ' ';
    joined += written;
    return find(joined);
  }
  std::vector<Link> all{std::move(*whole)};
  for (Link& link : find(written))
    if (link.url != all.front().url) all.push_back(std::move(link));
  return all;
}

std::optional<std::string> normalise(std::string_view typed) {
  // Trim white space of any kind from both ends.
  std::size_t begin = typed.size(), end = 0;
  for (std::size_t i = 0; i < typed.size();) {
    std::size_t at = i;
    if (is_space(utf8::next(typed, i))) continue;
    if (begin == typed.size()) begin = at;
    end = i;
  }
  if (begin >= end) return std::nullopt;
  std::string address(typed.substr(begin, end - begin));
  if (address.find("://") == std::string::npos) {
    // Without a scheme, an "@" before the path is an e-mail address (or a
    // "mailto:"), never a web page to open.
    if (address.substr(0, address.find_first_of("/?#\\")).find('@') != std::string::npos) return std::nullopt;
    address.insert(0, "https://");
  }
  std::optional<Link> link = describe(address);
  if (!link) return std::nullopt;
  return std::move(link->url);
}

namespace {

// Both kinds of JSON document take a Link the same way.
template <class Json>
void link_json(Json& j, const Link& link) {
  j = Json::object();
  j["url"] = link.url;
  j["name"] = link.name;
  j["meeting"] = link.meeting;
}

}  // namespace

void to_json(nlohmann::json& j, const Link& link) { link_json(j, link); }
void to_json(nlohmann::ordered_json& j, const Link& link) { link_json(j, link); }

}  // namespace links
