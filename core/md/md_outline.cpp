/*
 * Reduces a page to a flat list of marks, one for each block, item, link, image or rule, and
 * decides whether an edit left the old ones as they were. read builds the list from the events of
 * walk. kept moves the old marks through the changes with expected, skips marks lying in newly
 * added text and compares the others in order with same. Changes must be sorted by position and
 * carry offsets of the old page. shapes serves comparisons where position does not count.
 */
#include "core/md/md_outline.h"

#include <algorithm>

namespace md::outline {
namespace {

// Lists and quotes get no mark of their own; they show only in the depth of what they hold.
bool marked(const Event& e) {
  if (e.kind == Kind::Rule) return true;
  if (e.kind != Kind::Start) return false;
  switch (e.tag) {
    case Tag::Paragraph:
    case Tag::Heading:
    case Tag::CodeBlock:
    case Tag::HtmlBlock:
    case Tag::Table:
    case Tag::Item:
    case Tag::Link:
    case Tag::Image:
      return true;
    default:
      return false;
  }
}

bool container(Tag t) { return t == Tag::List || t == Tag::Item || t == Tag::BlockQuote; }

// An item may end at either of two offsets when text was put in right at its end, since that text
// may or may not have become part of it.
bool same(const Mark& a, const Mark& b, bool loose_matters) {
  return a.kind == b.kind && a.tag == b.tag && a.start == b.start &&
         (a.end == b.end || (b.grown_end && a.end == *b.grown_end)) &&
         a.level == b.level && a.depth == b.depth && (!loose_matters || a.loose == b.loose) &&
         a.url == b.url && a.title == b.title;
}

// Whether the mark is the item starting at `item` or lies inside it.
bool belongs(const std::vector<Mark>& marks, std::size_t i, std::size_t item) {
  // Climbs from the mark through its enclosing items, beginning with the mark itself.
  for (std::optional<std::size_t> at = i; at; at = marks[*at].item) {
    if (marks[*at].tag == Tag::Item && marks[*at].start == item) return true;
  }
  return false;
}

// Where an old position lands: the changes at or before it shift it; a
// start at an insertion point goes after what was put in, an end before.
std::size_t moved(std::size_t p, bool is_end, std::span<const Change> changes) {
  // Signed, because a change may remove more than it adds.
  std::ptrdiff_t delta = 0;
  for (const Change& c : changes) {
    const std::size_t c_end = c.at + c.removed;
    // With 5 bytes put in at 10, a start at 10 moves to 15 but an end at 10 stays, so the earlier
    // block does not grow.
    const bool past = c.removed == 0 ? (is_end ? c.at < p : c.at <= p) : c_end <= p;
    // Relies on the order of the changes: none after this one can lie before the position.
    if (!past) break;
    delta += static_cast<std::ptrdiff_t>(c.added) - static_cast<std::ptrdiff_t>(c.removed);
  }
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + delta);
}

// The old marks as they must read in the new page, or none when one of
// them was cut through or lost with a stretch it did not belong to.
std::optional<std::vector<Mark>> expected(const std::vector<Mark>& old, std::span<const Change> changes) {
  std::vector<Mark> out;
  for (std::size_t i = 0; i < old.size(); ++i) {
    const Mark& m = old[i];
    bool gone = false;
    for (const Change& c : changes) {
      const std::size_t c_end = c.at + c.removed;
      if (c.removed > 0 && m.start >= c.at && m.end <= c_end && m.start < c_end) {
        // A mark may vanish only with the item the change names; losing another one fails the
        // whole edit.
        if (!c.item || !belongs(old, i, *c.item)) return std::nullopt;
        gone = true;
        break;
      }
      const bool holds = m.start < c.at && m.end >= c_end && (c.removed > 0 || m.end > c.at);
      const bool overlaps = m.start < c_end && m.end > c.at;
      // Only an item may have a change inside it; a paragraph or table cut through fails.
      if (overlaps && !(holds && m.tag == Tag::Item)) return std::nullopt;
    }
    if (gone) continue;
    Mark n = m;
    n.start = moved(m.start, false, changes);
    // An empty mark keeps its end at its start; moved separately, an insertion there would put the
    // end first.
    n.end = m.end == m.start ? n.start : moved(m.end, true, changes);
    // An item ending at 8 with 14 bytes put in there may end at 8 or at 22.
    for (const Change& c : changes)
      if (m.tag == Tag::Item && c.removed == 0 && m.end == c.at) n.grown_end = n.end + c.added;
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

std::vector<Mark> read(std::string_view page) {
  std::vector<Mark> out;
  std::vector<Tag> open;         // containers
  std::vector<bool> tight;       // open lists
  std::vector<std::size_t> items;  // open items' marks
  walk(page, [&](const Event& e) {
    if (marked(e)) {
      Mark m;
      m.kind = e.kind;
      m.tag = e.tag;
      m.start = e.start;
      m.end = e.end;
      m.level = e.level;
      // Taken before the containers below are pushed, so an item does not count itself.
      m.depth = open.size();
      m.loose = !tight.empty() && !tight.back();
      m.url = std::string(e.url);
      m.title = std::string(e.title);
      if (!items.empty()) m.item = items.back();
      out.push_back(std::move(m));
    }
    if (e.kind == Kind::Start && container(e.tag)) {
      open.push_back(e.tag);
      if (e.tag == Tag::List) tight.push_back(e.tight);
      // Items are marked, so the last mark is this item's own.
      if (e.tag == Tag::Item) items.push_back(out.size() - 1);
    } else if (e.kind == Kind::End && container(e.tag) && !open.empty()) {
      open.pop_back();
      if (e.tag == Tag::List && !tight.empty()) tight.pop_back();
      if (e.tag == Tag::Item && !items.empty()) items.pop_back();
    }
  });
  return out;
}

bool any_loose(std::string_view page) {
  bool loose = false;
  walk(page, [&](const Event& e) { loose = loose || (e.kind == Kind::Start && e.tag == Tag::List && !e.tight); });
  return loose;
}

bool kept(const std::vector<Mark>& old, const std::vector<Mark>& now, std::span<const Change> changes,
          bool loose_matters) {
  auto want = expected(old, changes);
  if (!want) return false;
  // The new text's stretches in the new page.
  std::vector<std::pair<std::size_t, std::size_t>> added;
  std::ptrdiff_t delta = 0;
  for (const Change& c : changes) {
    // Earlier changes shift later ones: after 10 bytes added at 8, a change at 20 begins at 30.
    const std::size_t from = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c.at) + delta);
    added.emplace_back(from, from + c.added);
    delta += static_cast<std::ptrdiff_t>(c.added) - static_cast<std::ptrdiff_t>(c.removed);
  }
  std::size_t k = 0;
  for (const Mark& m : now) {
    const bool fresh = std::any_of(added.begin(), added.end(), [&](const auto& a) {
      return m.start >= a.first && m.end <= a.second && m.start < a.second;
    });
    // Marks wholly inside new text are not compared; one reaching beyond it must match an old
    // mark.
    if (fresh) continue;
    if (k >= want->size() || !same(m, (*want)[k], loose_matters)) return false;
    ++k;
  }
  // Leftover expected marks mean that something disappeared.
  return k == want->size();
}

std::vector<std::string> shapes(const std::vector<Mark>& marks) {
  std::vector<std::string> out;
  out.reserve(marks.size());
  for (const Mark& m : marks) {
    // An item's length follows its line ending, which a move may add or drop.
    const std::size_t length = m.tag == Tag::Item ? 0 : m.end - m.start;
    out.push_back(std::to_string(static_cast<int>(m.kind)) + ' ' + std::to_string(static_cast<int>(m.tag)) +
                  ' ' + std::to_string(m.level) + ' ' + std::to_string(m.depth) + (m.loose ? " l " : " t ") +
                  std::to_string(length) + ' ' + m.url + '\n' + m.title);
  }
  // Sorting drops the order but keeps duplicates, so equal results mean the same shapes in the
  // same numbers.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace md::outline
