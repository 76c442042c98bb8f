/*
 * Tests the events of Doc::walk: the byte ranges they report, their decoded text, and the flag
 * saying that text and source bytes are the same. The first tests turn a short page into copied
 * events and compare the source bytes of one kind with a literal list. PageMaker then builds
 * random Markdown from a seed. The last test walks those pages, checks ranges and nesting itself,
 * compares them with md_oracle, and runs scan and render on the same page.
 */
#include "core/md/md_events.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/testing/md_oracle.h"

namespace md {
namespace {

// Holds owned copies of an event's strings, because the Doc that produced the event is local to
// events() and gone by the time a test looks at them.
struct Seen {
  Kind kind;
  Tag tag;
  std::string source;  // the page's bytes in the event's range
  std::string text;
  bool exact;
};

std::vector<Seen> events(std::string_view page) {
  std::vector<Seen> out;
  Doc doc(page);
  doc.walk([&](const Event& e) {
    out.push_back({e.kind, e.tag, std::string(page.substr(e.start, e.end - e.start)),
                   std::string(e.text), e.exact});
  });
  // Asked after the walk. As an EXPECT it marks the test failed but still returns the events, so
  // the comparison in the caller is reported too.
  EXPECT_TRUE(doc.exact()) << page;
  return out;
}

// The source bytes of the events of one kind (and tag), in order.
std::vector<std::string> sources(std::string_view page, Kind kind, Tag tag = Tag::None) {
  std::vector<std::string> out;
  for (const Seen& s : events(page)) {
    // Both kind and tag must match, so a Start event is found only when the caller names its tag;
    // the default None suits kinds such as Text and TaskMarker.
    if (s.kind == kind && s.tag == tag) out.push_back(s.source);
  }
  return out;
}

using Strings = std::vector<std::string>;

// Container prefixes and indentation shift an inline's place on its line, and the range must allow
// for that. In "- a\n  *b* c\n" the second line starts at byte 4 and its content at byte 6, so the
// emphasis is bytes 6 to 9, markers included.
TEST(MdEvents, RangesOfInlinesOnContinuationLines) {
  struct Case {
    std::string page;
    Kind kind;
    Tag tag;
    Strings want;
  };
  // A range that crosses a line break keeps the bytes between, so the link with its title on the
  // next line includes the newline and the two spaces of indentation. A hard break covers its two
  // spaces or backslash plus the newline, but not the "> " that opens the next line.
  const std::vector<Case> cases = {
      {"- a\n  *b* c\n", Kind::Start, Tag::Emphasis, {"*b*"}},
      {"> x\n> y `z`\n", Kind::Code, Tag::None, {"`z`"}},
      {"> - a\n>   b **c**\n", Kind::Start, Tag::Strong, {"**c**"}},
      {"> - a\nlazy ~~d~~\n", Kind::Start, Tag::Strikethrough, {"~~d~~"}},
      {"- a [l](http://x\n  \"t\") b\n", Kind::Start, Tag::Link, {"[l](http://x\n  \"t\")"}},
      {"[r]: http://u\nsee [r] and [x][r] and [r][]\n", Kind::Start, Tag::Link,
       {"[r]", "[x][r]", "[r][]"}},
      {"a <https://x.y> <me@x.y>\n", Kind::Start, Tag::Link, {"<https://x.y>", "<me@x.y>"}},
      {"a ![alt *e*](http://i.png) b\n", Kind::Start, Tag::Image, {"![alt *e*](http://i.png)"}},
      {"- x\n\tlazy\n  and `` a`b ``\n", Kind::Code, Tag::None, {"`` a`b ``"}},
      {"a\r\n  b\r\n", Kind::SoftBreak, Tag::None, {"\r\n"}},
      {"> a  \n> b\\\n> c\n", Kind::HardBreak, Tag::None, {"  \n", "\\\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sources(c.page, c.kind, c.tag), c.want) << c.page;
  }
}

// Decoding makes text and source differ in length, so the text is cut there: "a ", "&amp;", " b ",
// "\*", " ", "&copy;" and " &bogus; #x" make seven pieces. Within an exact piece, an offset in the
// text is also an offset in the page.
TEST(MdEvents, TextSplitWhereEntitiesAndEscapesWereDecoded) {
  std::vector<Seen> text;
  for (const Seen& s : events("a &amp; b \\* &copy; &bogus; #x\n")) {
    if (s.kind == Kind::Text) text.push_back(s);
  }
  // An ASSERT, since the lines below index up to 6 and must not run on a shorter vector.
  ASSERT_EQ(text.size(), 7u);
  EXPECT_EQ(text[0].source, "a ");
  EXPECT_EQ(text[1].source, "&amp;");
  EXPECT_EQ(text[1].text, "&");
  EXPECT_FALSE(text[1].exact);
  EXPECT_EQ(text[3].source, "\\*");
  EXPECT_EQ(text[3].text, "*");
  EXPECT_EQ(text[5].text, "\xC2\xA9");
  // An unknown entity is not decoded, so it stays literal and does not split the piece around it.
  EXPECT_EQ(text[6].source, " &bogus; #x");
  EXPECT_TRUE(text[6].exact);
}

// A marker counts only as the first content of a list item and with a space after it. The
// paragraph, the marker later in the text, "[x]not" and the item indented by four spaces, which is
// a code block, therefore give none.
TEST(MdEvents, TaskMarkersWhereTheItemStarts) {
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"- [ ] a\n", {"[ ]"}},
      {"> - [x] quoted\n>   - [X] nested\n", {"[x]", "[X]"}},
      {"- - [ ] inner\n", {"[ ]"}},
      {"1) [ ] one\n", {"[ ]"}},
      {"- a [x] not\n", {}},
      {"- [x]not\n", {}},
      {"[ ] para\n", {}},
      {"    - [ ] code\n", {}},
  };
  for (const auto& [page, want] : cases) {
    EXPECT_EQ(sources(page, Kind::TaskMarker), want) << page;
  }
}

// Cell ranges leave out the padding and the pipes around the cell, but keep the backslash of an
// escaped pipe, since they are source bytes. The delimiter row gives no cells.
TEST(MdEvents, TableCellsInsideContainersAndBeforeParagraphText) {
  EXPECT_EQ(sources("> | a | b \\| c |\n> |---|---|\n>| *d* | e |\n", Kind::Start, Tag::TableCell),
            (Strings{"a", "b \\| c", "*d*", "e"}));
  // A text line directly above the header stays a paragraph of its own, and the header's ranges
  // must not start from that line.
  EXPECT_EQ(sources("intro\n|x|y|\n|-|-|\n|1|2|\n", Kind::Start, Tag::TableCell),
            (Strings{"x", "y", "1", "2"}));
  EXPECT_EQ(sources("intro\n|x|y|\n|-|-|\n", Kind::Text), (Strings{"intro", "x", "y"}));
}

TEST(MdEvents, ManyPipesOnOneLineTurnTablesOff) {
  std::string row = "|";
  for (int i = 0; i < 300; ++i) row += " c |";
  const std::string page = row + "\n|" + std::string(600, '-') + "|\n";
  EXPECT_TRUE(sources(page, Kind::Start, Tag::Table).empty());
  // Shows that a small table is still recognised, so an empty result is not simply what every page
  // gives.
  EXPECT_FALSE(sources("|a|\n|-|\n", Kind::Start, Tag::Table).empty());
}

TEST(MdEvents, NulBytesAreReadAsReplacementCharacters) {
  // The length is passed because the constructor taking only a pointer would stop at the NUL,
  // after 7 of the 13 bytes.
  const std::string page("- [ ] a\0b #t\n", 13);
  std::vector<Seen> text;
  for (const Seen& s : events(page)) {
    if (s.kind == Kind::Text) text.push_back(s);
  }
  ASSERT_EQ(text.size(), 3u);
  EXPECT_EQ(text[0].source, "a");
  // One source byte becomes three bytes of text, the UTF-8 form of U+FFFD, so the NUL needs a
  // piece of its own; "b #t" after it keeps its true offsets.
  EXPECT_EQ(text[1].source, std::string("\0", 1));
  EXPECT_EQ(text[1].text, "\xEF\xBF\xBD");
  EXPECT_EQ(text[2].source, "b #t");
  const Scan s = scan(page);
  ASSERT_EQ(s.tasks.size(), 1u);
  EXPECT_EQ(s.tasks[0].labels, Strings{"t"});
}

// ---------------------------------------------------------------------------
// Generated pages: every range the layer reports must be proven.

class PageMaker {
 public:
  // One seed gives the same pages again within one build. Another standard library or compiler may
  // give others, because the distribution's algorithm and the order in which operands of + are
  // evaluated are not fixed by the language.
  explicit PageMaker(unsigned seed) : rng_(seed) {}

  std::string page() {
    std::string out;
    const int blocks = pick(1, 8);
    for (int b = 0; b < blocks; ++b) block(out, "", 0);
    if (chance(10)) out += std::string(1, '\0');
    // Removes the last byte whatever it is: "\r\n" is left as "\r", and a NUL added just above is
    // taken off again.
    if (chance(30) && !out.empty()) out.pop_back();  // no final line break
    return out;
  }

 private:
  // Both ends are included, so pick(0, 2) gives 0, 1 or 2; lo must not be above hi.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }
  // The vector must not be empty, or pick would get the range 0 to -1. The result refers into the
  // vector, so callers that pass a temporary copy the string within the same statement.
  template <class T>
  const T& any(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(0, static_cast<int>(v.size()) - 1))];
  }

  // Drawn anew for each line, so one page can mix all three line endings. The second chance
  // applies only to the 92 percent left by the first, which makes a lone "\r" a little under 3
  // percent.
  std::string eol() { return chance(8) ? "\r\n" : chance(3) ? "\r" : "\n"; }

  std::string words() {
    // Unpaired markers can combine with their neighbours into markup no single entry holds, and
    // the multi-byte words make byte offsets differ from character counts. "[r]" and "[x][r]"
    // become links only when the page also gets the definition written by case 9.
    static const std::vector<std::string> bits = {
        "word", "Buy", "milk", "#work", "#Home", "(#x)", "#12", "a&amp;b", "&copy;", "&#35;no",
        "&bogus;", "\\*", "\\|", "\\\\", "*em*", "**strong**", "_u_", "~~del~~", "~s~",
        "`code`", "`` a`b ``", "[l](https://x.org/#frag)", "[l](<a b> \"t\")", "[r]", "[x][r]",
        "![i](http://p.png)", "![i](javascript:x)", "<https://a.b>", "<me@x.org>", "<b>",
        "</i>", "<!-- c -->", "[ ]", "[x]", "*", "**", "[", "]", "!", "<", "&", "\t", "zażółć",
        "日本", "x|y", "***a***", "*a **b***", "[a *b*](http://c)", "C#", "e#tag", "#tag#more"};
    std::string out;
    const int n = pick(1, 6);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += chance(15) ? "  " : " ";
      out += any(bits);
    }
    return out;
  }

  // One block with the given prefix on every line it writes.
  void block(std::string& out, const std::string& prefix, int depth) {
    // Beyond depth 4 only paragraphs and headings are drawn. They never call block again, which
    // bounds the recursion.
    const int kind = depth > 4 ? pick(0, 2) : pick(0, 11);
    switch (kind) {
      case 0:
      case 1: {  // paragraph, maybe over several lines, maybe lazy
        out += prefix + words();
        for (int l = pick(0, 2); l > 0; --l) {
          // Two spaces or a backslash before the line ending ask for a hard break.
          out += (chance(10) ? "  " : chance(10) ? "\\" : "") + eol();
          out += (chance(20) ? std::string() : prefix) + (chance(20) ? "   " : "") + words();
        }
        out += eol();
        break;
      }
      case 2:
        out += prefix + "#" + std::string(static_cast<std::size_t>(pick(0, 2)), '#') + " " +
               words() + (chance(30) ? " ##" : "") + eol();
        break;
      case 3:
        out += prefix + words() + eol() + prefix + (chance(50) ? "===" : "---") + eol();
        break;
      case 4: {  // list
        const bool numbered = chance(30);
        // Chosen once per list, because a change of marker would start a new list at each item.
        const std::string bullet =
            numbered ? (chance(50) ? "1." : "2)") : any(std::vector<std::string>{"-", "*", "+"});
        for (int i = pick(1, 3); i > 0; --i) {
          const std::string box = chance(60) ? any(std::vector<std::string>{"[ ] ", "[x] ", "[X] "}) : "";
          const std::string gap = chance(10) ? "\t" : " ";
          out += prefix + bullet + gap + box + words() + eol();
          // Indents by the marker and one space: 2 columns for "-", 3 for "1.". After a tab gap
          // the item's content starts further right, at column 4 for an unprefixed "-", so these
          // lines then fall short of the item.
          const std::string inner = prefix + std::string(bullet.size() + 1, ' ');
          if (chance(25)) out += inner + words() + eol();
          if (chance(10)) out += words() + eol();  // lazy
          if (chance(30)) block(out, inner, depth + 1);
          if (chance(10)) out += eol();
        }
        break;
      }
      case 5:
        block(out, prefix + (chance(70) ? "> " : ">"), depth + 1);
        if (chance(30)) block(out, prefix + "> ", depth + 1);
        break;
      case 6:
        out += prefix + "```" + (chance(50) ? "js" : "") + eol() + prefix + words() + eol() +
               prefix + "```" + eol();
        break;
      case 7:
        // Four spaces make a code block only where no paragraph is open; right after a paragraph
        // line they just continue it.
        out += prefix + "    " + words() + eol();
        break;
      case 8: {  // table
        if (chance(30)) out += prefix + words() + eol();
        // Shared by all rows so that header and delimiter agree, though a word such as "x|y" can
        // still add a cell.
        const int cols = pick(1, 3);
        auto row = [&](bool delimiter) {
          out += prefix + (chance(70) ? "|" : "");
          for (int c = 0; c < cols; ++c) {
            if (delimiter) {
              out += " --- ";
            } else {
              out += ' ';
              if (!chance(10)) out += words();
              out += ' ';
            }
            // Pipes between cells are always written and only the outer ones are optional. With
            // one column and no outer pipe the delimiter row is just " --- ", which can make the
            // line above a heading instead of a table.
            if (c + 1 < cols || chance(70)) out += "|";
          }
          out += eol();
        };
        row(false);
        row(true);
        for (int r = pick(0, 2); r > 0; --r) row(false);
        break;
      }
      case 9:
        out += prefix + "[r]: https://ref.example/x" + (chance(50) ? " \"T\"" : "") + eol();
        break;
      case 10:
        // Such an HTML block runs on to a blank line, not to "</div>", so it can take in the
        // blocks written after it.
        out += prefix + "<div>" + eol() + prefix + words() + eol() + prefix + "</div>" + eol();
        break;
      default:
        // The extra line ending carries no prefix, so it also closes a quote around this block.
        out += prefix + (chance(50) ? "***" : "- - -") + eol() + eol();
        break;
    }
  }

  // Carries on from page to page, so page i of a run is reached only by first making the i pages
  // before it.
  std::mt19937 rng_;
};

// Blocks lie inside the block holding them and after the block before
// them, also where cmark ends a block on a line that is not its own.
TEST(MdEvents, BlocksNestAndFollowEachOther) {
  const std::vector<std::string> pages = {
      ">-\n>\t-\ta\r  > \ta\r>\t    =\na",
      "- [ ] A\n  ```\n- [ ] B\n",
      "> - a\n>   ~~~\nafter\n",
      "- a\n  <!--\n  -->\n- b\n",
      "- a\n  <?x\n  ?>\n  more\n",
      "- a\n  ```\n```\n",
  };
  for (const std::string& page : pages) EXPECT_EQ(md_oracle::events(page), "");
}

TEST(MdEvents, GeneratedPagesHaveExactRanges) {
  // MD_SEED and MD_PAGES run a longer search on demand.
  const char* seed = std::getenv("MD_SEED");
  const char* pages = std::getenv("MD_PAGES");
  // The fixed default seed makes ordinary runs repeatable. atoi gives 0 for text that is not a
  // number, so such an MD_PAGES generates no pages.
  PageMaker maker(seed ? static_cast<unsigned>(std::atoi(seed)) : 20240611u);
  const int count = pages ? std::atoi(pages) : 3000;
  for (int i = 0; i < count; ++i) {
    const std::string page = maker.page();
    Doc doc(page);
    int open = 0;
    bool ok = true;
    doc.walk([&](const Event& e) {
      // The range is checked before substr, which throws when the start lies past the end. After
      // the first failure later events are skipped, so ok cannot turn true again.
      ok = ok && e.start <= e.end && e.end <= page.size();
      if (!ok) return;
      const std::string_view src = std::string_view(page).substr(e.start, e.end - e.start);
      if (e.kind == Kind::Text && e.exact) ok = src == e.text;
      if (e.kind == Kind::TaskMarker) ok = src.size() == 3 && src[0] == '[' && src[2] == ']';
      if (e.kind == Kind::Start) ++open;
      if (e.kind == Kind::End) --open;
      // Catches an End that comes before its Start, which a final count of zero alone would miss.
      ok = ok && open >= 0;
    });
    // Runs before the assertions because a failing ASSERT leaves the test at once. The file is
    // binary so that the page's line endings are kept byte for byte.
    if (!(ok && open == 0 && doc.exact())) {
      // MD_FAIL_FILE keeps the failing page for a closer look.
      if (const char* path = std::getenv("MD_FAIL_FILE")) {
        std::ofstream(path, std::ios::binary) << page;
      }
    }
    ASSERT_TRUE(ok && open == 0) << "page " << i << ":\n" << page;
    ASSERT_TRUE(doc.exact()) << "page " << i << ":\n" << page;
    ASSERT_EQ(md_oracle::events(page), "") << "page " << i;
    // tasks is a field of the returned Scan, so binding it in the loop keeps the whole temporary
    // alive until the loop ends.
    for (const Task& t : scan(page).tasks) {
      ASSERT_LE(t.item_start, t.marker_at) << page;
      ASSERT_LT(t.marker_at, t.item_end) << page;
      // The three bytes are the marker itself: in "- [ ] a" it starts at byte 2, so the text may
      // not end before byte 5.
      ASSERT_GE(t.text_end, t.marker_at + 3) << page;
      ASSERT_LE(t.text_end, t.item_end) << page;
      ASSERT_LE(t.item_end, page.size()) << page;
    }
    (void)render(page);
  }
}

}  // namespace
}  // namespace md
