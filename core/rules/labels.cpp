/*
 * Finds "#name" labels in Markdown pages, checks names and colours that were typed, and works out
 * which bytes to delete to remove a label. A page goes through the Markdown walk, which collects
 * its visible text as ranges; each "#" in them is then judged by its neighbours in the whole page,
 * by its name and by the word around it. Offsets are bytes into the page throughout, while the
 * length limit counts characters.
 */
#include "core/rules/labels.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "core/base/l10n.h"
#include "core/base/unicode.h"
#include "core/md/md_events.h"

namespace labels {

namespace {

// A character read from UTF-8: a malformed sequence reads as `bad`, which is
// no letter, digit or white space.
constexpr char32_t bad = 0xFFFFFFFF;

struct Char {
  char32_t c;
  std::size_t next;  // offset just after the character
};

// Needs at < end, since U8_NEXT reads the first byte without a check. The macro advances past a
// malformed sequence too, so loops that continue from `next` still make progress.
Char next_char(std::string_view s, std::size_t at, std::size_t end) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + at;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(end - at);
  UChar32 c;
  U8_NEXT(p, i, n, c);
  return {c < 0 ? bad : static_cast<char32_t>(c), at + static_cast<std::size_t>(i)};
}

// The character that ends just before `at`, and its start.
Char prev_char(std::string_view s, std::size_t at) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto i = static_cast<std::int32_t>(at);
  const UChar32 c = unicode::previous(p, 0, i);
  // Here `next` holds where the character begins, so a backward loop continues from it.
  return {c < 0 ? bad : static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

// `bad` is ruled out before the cast, which would turn it into a negative number.
bool is_space(char32_t c) {
  return c != bad && unicode::is_white_space(static_cast<int>(c));
}

bool is_letter(char32_t c) {
  return c != bad && unicode::is_alphabetic(static_cast<int>(c));
}

bool is_digit(char32_t c) {
  return c != bad && unicode::is_number(static_cast<int>(c));
}

// Other characters after a name void the whole label instead of cutting it short: "#tag/x" gives
// nothing, not "tag".
bool ends_name(char32_t c) {
  switch (c) {
    case '.': case ',': case ';': case ':': case '!': case '?':
    case ')': case ']': case '}': case '\'': case '"':
      return true;
    default:
      return is_space(c);
  }
}

// The white-space-delimited word around a "#" and whether it holds "://":
// the "#" of a web address's fragment is no label. The last word is kept, so
// many "#" in one long word cost one pass over it, not one each.
class Words {
 public:
  // Only a view is kept, so the page must outlive this object.
  explicit Words(std::string_view page) : page_(page) {}

  bool in_address(std::size_t at) {
    // The initial range [0, 0) holds no offset, so the first call does the search.
    if (!(at >= from_ && at < to_)) find(at);
    return address_;
  }

 private:
  void find(std::size_t at) {
    from_ = at;
    while (from_ > 0) {
      Char p = prev_char(page_, from_);
      if (is_space(p.c)) break;
      from_ = p.next;
    }
    to_ = at;
    while (to_ < page_.size()) {
      Char n = next_char(page_, to_, page_.size());
      if (is_space(n.c)) break;
      to_ = n.next;
    }
    address_ = page_.substr(from_, to_ - from_).find("://") != std::string_view::npos;
  }

  std::string_view page_;
  std::size_t from_ = 0;
  std::size_t to_ = 0;
  bool address_ = false;
};

// The spot whose "#" is at `at` inside `range`, or a spot with an empty name.
Spot spot_at(std::string_view page, Range range, std::size_t at, Words& words) {
  // The character before is read from the page, not the range, so "**#tag**" gives no label even
  // when the range starts at the "#".
  if (at > 0) {
    Char before = prev_char(page, at);
    if (before.c != '(' && !is_space(before.c)) return {};
  }
  std::size_t end = at + 1;
  while (end < range.end) {
    Char n = next_char(page, end, range.end);
    if (!is_name_char(n.c)) break;
    end = n.next;
  }
  // A name that reaches the end of the range is accepted without looking at what follows, so
  // callers must join text pieces that touch.
  if (end < range.end && !ends_name(next_char(page, end, range.end).c)) return {};
  std::string_view name = page.substr(at + 1, end - at - 1);
  // The address check comes last because it may have to scan the whole word.
  if (!valid_name(name) || words.in_address(at)) return {};
  return {std::string(name), at, end};
}

}  // namespace

bool is_name_char(char32_t c) {
  return c == '_' || c == '-' || is_letter(c) || is_digit(c);
}

bool valid_name(std::string_view name) {
  std::size_t count = 0;
  bool letter = false;
  for (std::size_t at = 0; at < name.size();) {
    Char n = next_char(name, at, name.size());
    // Stops at the 41st character or the first wrong one. An empty name passes the loop but fails
    // below for want of a letter.
    if (!is_name_char(n.c) || ++count > max_name) return false;
    letter = letter || is_letter(n.c);
    at = n.next;
  }
  return letter;
}

std::vector<Spot> spots_in(std::string_view page, std::span<const Range> ranges) {
  std::vector<Spot> out;
  Words words(page);
  for (Range r : ranges) {
    r.end = std::min(r.end, page.size());
    // Stepping by bytes is enough: in UTF-8 the byte of "#" is not part of a longer character.
    for (std::size_t at = r.start; at < r.end; ++at) {
      if (page[at] != '#') continue;
      Spot s = spot_at(page, r, at, words);
      if (!s.name.empty()) out.push_back(std::move(s));
    }
  }
  return out;
}

std::string lower(std::string_view text) { return unicode::lower(text); }

bool same(std::string_view a, std::string_view b) {
  // Equal bytes settle the common case without building two lower-case copies.
  return a == b || lower(a) == lower(b);
}

namespace {

// Labels are not searched in these: a heading's "#" words are its title, and
// code, HTML, links and images hold text that is not the user's prose.
bool hides_labels(md::Tag tag) {
  switch (tag) {
    case md::Tag::Heading:
    case md::Tag::CodeBlock:
    case md::Tag::HtmlBlock:
    case md::Tag::Link:
    case md::Tag::Image:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<Spot> spots(std::string_view page) {
  if (page.find('#') == std::string_view::npos) return {};
  std::vector<Range> ranges;
  // A depth rather than a flag: when an image inside a link ends, the rest of the link must stay
  // hidden.
  std::size_t hidden = 0;
  md::walk(page, [&](const md::Event& e) {
    if (e.kind == md::Kind::Start && hides_labels(e.tag)) {
      ++hidden;
    } else if (e.kind == md::Kind::End && hides_labels(e.tag)) {
      if (hidden > 0) --hidden;
    } else if (e.kind == md::Kind::Text && hidden == 0) {
      // In "#tag&amp;" the name and the entity are separate pieces that touch. Joined, the "&" is
      // seen after the name and refuses it; apart, "tag" would end its range and count.
      if (!ranges.empty() && ranges.back().end == e.start) {
        ranges.back().end = e.end;
      } else {
        ranges.push_back({e.start, e.end});
      }
    }
  });
  return spots_in(page, ranges);
}

std::vector<std::string> find(std::string_view text) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (Spot& s : spots(text)) {
    // The lower-case copy is made before the name is moved out.
    if (seen.insert(lower(s.name)).second) names.push_back(std::move(s.name));
  }
  return names;
}

namespace {

std::string_view trim(std::string_view s) {
  std::size_t from = 0;
  while (from < s.size()) {
    Char n = next_char(s, from, s.size());
    if (!is_space(n.c)) break;
    from = n.next;
  }
  std::size_t to = s.size();
  while (to > from) {
    Char p = prev_char(s, to);
    if (!is_space(p.c)) break;
    to = p.next;
  }
  return s.substr(from, to - from);
}

store::Error says(std::string text) { return store::Error::message(std::move(text)); }

}  // namespace

store::Result<std::string> check(std::string_view typed) {
  std::string_view name = trim(typed);
  // Just one "#" is dropped and the rest is not trimmed again, so "##work" and "# work" both fail
  // on their characters.
  if (!name.empty() && name[0] == '#') name.remove_prefix(1);
  if (name.empty()) return says(l10n::fill("A label needs a name."));
  std::size_t count = 0;
  bool only_name_chars = true;
  bool letter = false;
  // Reads to the end instead of stopping at the first wrong character, so that length is reported
  // first: "a b" repeated 14 times is 42 characters and is called too long.
  for (std::size_t at = 0; at < name.size();) {
    Char n = next_char(name, at, name.size());
    ++count;
    only_name_chars = only_name_chars && is_name_char(n.c);
    letter = letter || is_letter(n.c);
    at = n.next;
  }
  if (count > max_name) {
    return says(l10n::fill("A label can have at most {n} characters.", {{"n", max_name}}));
  }
  if (!only_name_chars) return says(l10n::fill("A label can have only letters, digits, _ and -."));
  if (!letter) return says(l10n::fill("A label needs at least one letter: #12 would be a number."));
  return std::string(name);
}

store::Result<std::string> check_color(std::string_view color) {
  // Names must match exactly, so "Green" and "green " are refused.
  for (std::string_view c : colors) {
    if (color == c) return std::string(c);
  }
  bool hex = color.size() == 7 && color[0] == '#';
  // Exactly seven bytes are certain here, and the loop stops at the first byte that is no hex
  // digit.
  for (std::size_t i = 1; hex && i < color.size(); ++i) {
    const char c = color[i];
    hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  if (hex) {
    std::string out(color);
    for (char& c : out) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string names;
  for (std::string_view c : colors) {
    if (!names.empty()) names += ", ";
    names += c;
  }
  return says(l10n::fill("\"{color}\" is not a label color. Choose one of: {colors}, or #rrggbb.",
                         {{"color", color}, {"colors", names}}));
}

Range removal_range(std::string_view page, Range bounds, const Spot& spot) {
  bounds.end = std::min(bounds.end, page.size());
  // Taking the smaller start keeps the subtraction below from wrapping when the spot lies before
  // the bounds.
  const std::size_t from = std::min(bounds.start, spot.start);
  if (!trim(page.substr(from, spot.start - from)).empty()) {
    // This can run back without checking the bounds, because something other than white space
    // stands between their start and the label and stops it.
    std::size_t start = spot.start;
    while (start > 0 && (page[start - 1] == ' ' || page[start - 1] == '\t')) --start;
    return {start, spot.end};
  }
  std::size_t end = spot.end;
  while (end < bounds.end && (page[end] == ' ' || page[end] == '\t')) ++end;
  // For "- [ ] #work Call" with bounds [6, 16) the result is [6, 12): the label and one blank
  // after it.
  return {spot.start, std::max(end, spot.end)};
}

}  // namespace labels
