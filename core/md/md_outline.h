// What the block edits prove besides the tasks: that the rest of the page
// reads as before. An outline is the page's blocks as a reader meets them
// (paragraphs, headings, code, HTML, tables, rules, list items) and its
// links, each with its range, its nesting and whether its list is loose;
// an edit keeps the outline when every old mark is found again where the
// edit moved it, the new text's own marks lie inside what was put in, and
// whatever lay in a stretch taken out belonged to the item taken out.
// Internal to the md_* sources.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/md/md_events.h"

namespace md::outline {

struct Mark {
  Kind kind = Kind::Start;  // Start of a block, item or link; or Rule
  Tag tag = Tag::None;
  std::size_t start = 0;
  std::size_t end = 0;
  int level = 0;           // headings
  std::size_t depth = 0;   // open lists, items and block quotes around it
  bool loose = false;      // its innermost list is loose
  std::string url, title;  // links and images
  std::optional<std::size_t> item;  // the mark of the innermost item around it
  // An item that ended where text was put in may have taken it in: there
  // its end may also be this (what it holds is proven by the tasks).
  std::optional<std::size_t> grown_end;
};

std::vector<Mark> read(std::string_view page);

// One change of the page: `removed` bytes at `at` (in the old page) gave way
// to `added` new bytes. When bytes are removed, `item` is the start of the
// list item they are the lines of.
struct Change {
  std::size_t at = 0;
  std::size_t removed = 0;
  std::size_t added = 0;
  std::optional<std::size_t> item;
};

// True when `now` is `old` with these changes (sorted, apart) and nothing
// else: see above.
// A list may turn loose or tight only when `loose_matters` is false.
bool kept(const std::vector<Mark>& old, const std::vector<Mark>& now, std::span<const Change> changes,
          bool loose_matters = true);

// True when some list of the page is loose.
bool any_loose(std::string_view page);

// The marks' shapes without positions, sorted: what a reordering of whole
// list items keeps.
std::vector<std::string> shapes(const std::vector<Mark>& marks);

}  // namespace md::outline
