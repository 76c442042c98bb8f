/*
 * Builds a page as one string from two fixed tables: task texts, which get a checkbox marker and
 * indentation, and whole blocks, added as they stand. Choices come straight from the caller's
 * generator, so an equally seeded one gives the same page again. With plain set, entries are
 * dropped or redrawn by the characters they contain.
 */
#include "core/testing/random_pages.h"

#include <algorithm>
#include <string_view>

namespace testing_support {

namespace {

const char* const kTexts[] = {
    "Call Anna #work",
    "Buy milk #Home #home",
    "**Send the report #work**",
    "_Read #idea_",
    "Fix *the* tap #home",
    "See `code #x` and #y",
    "Read [the page #z](https://example.org) #web",
    "Visit https://example.org/#frag #travel",
    "Plan www.example.org/#a #Zażółć",
    "Escaped \\#not and #yes",
    "Entity &#35;no #ok",
    "(#paren) done",
    "#start of line",
    "Trailing hash #",
    "ünïcödé #Ärger",
    "Two #a#b words",
    "Tilde ~~gone #s~~ #t",
    "<span>#html</span> #after",
    "Pipe | #cell",
    "Plain task",
    "![img #i](x.png) #pic",
    "[ref #r] #refd",
};

const char* const kPieces[] = {
    "# Heading #h\n", "Prose with #prose here.\n", "\n", "> - [ ] Quoted #q\n", "```\n- [ ] code #c\n```\n",
    "1. [ ] Numbered #n\n", "* [x] Star #star\n", "+ [ ] Plus #plus\n", "    indented #ind\n",
    "[ref #r]: https://example.org\n", "continued line #lazy\n", "---\n", "-  [ ] two spaces #two\n",
    "- [X] Upper done #up\n", "~~~\n- [ ] fenced #f\n~~~\n", "- [ ]  extra space #e\n", "\t- [ ] tab #tab\n",
};

}  // namespace

std::string random_task_page(std::mt19937& rng, bool plain) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto usable = [&](std::string_view s) { return !plain || s.find_first_of("`<~\\&|\t") == std::string_view::npos; };
  std::string page;
  // From 0 to 11 turns, so the page can be empty.
  const std::size_t n = pick(12);
  int depth = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pick(4) == 0) {
      const char* piece = kPieces[pick(std::size(kPieces))];
      if (usable(piece)) page += piece;
      // The next task starts at the margin, even when the block was left out.
      depth = 0;
      continue;
    }
    // From depth 2 the next task goes to 1 half the time, to 3 one time in six, and otherwise
    // stays; 3 is the deepest.
    depth = depth > 0 && pick(2) ? depth - 1 : (pick(3) == 0 ? std::min(depth + 1, 3) : depth);
    page += std::string(static_cast<std::size_t>(2 * depth), ' ');
    page += pick(3) == 0 ? "- [x] " : "- [ ] ";
    // The redraw ends because "Plain task" is always usable.
    const char* text = kTexts[pick(std::size(kTexts))];
    while (!usable(text)) text = kTexts[pick(std::size(kTexts))];
    page += text;
    page += '\n';
  }
  return page;
}

}  // namespace testing_support
