// The day-page Markdown parser as a stream of events with exact byte ranges.
//
// Pages are CommonMark with three extensions: tables, strikethrough and task
// lists. cmark-gfm does the parsing; this layer walks its tree and gives every
// block and inline the byte range it covers in the page, because the page
// edits, the label rules and the HTML rendering all work from byte offsets.
// cmark-gfm's own inline positions are wrong on continuation lines inside
// lists and block quotes, after multi-line links and in tables, so the ranges
// here are rebuilt from each block's content and the page's line table, and
// every text range is checked against the page's bytes.
//
// Events come in document order, like a pull parser's: Start and End around
// containers (blocks, emphasis, links, table parts), and leaf events for
// text, inline code, raw HTML, line breaks, thematic breaks and task markers.
//
// Guarantees (checked by md_events_test, md_oracle and the fuzz targets):
// - a Text event with `exact` set has text == page.substr(start, end - start);
//   a Text event without it is a decoded entity, backslash escape, a NUL
//   byte or a byte that is not UTF-8 read as U+FFFD, blanks cmark wrote for
//   part of a tab, or the text of a code block whose lines carry container
//   prefixes;
// - a TaskMarker's range is its three bytes "[ ]", "[x]" or "[X]";
// - every range lies inside the page and start <= end;
// - every block lies inside the block holding it and starts at or after the
//   end of the block before it: a block ends on its own last line, also
//   where cmark-gfm ends it on the next one (a code fence never closed, a
//   setext heading whose underline it could not place) or one early (an
//   HTML block closed on a line of its own);
// - the walk is iterative: deep nesting does not grow the stack.
//
// Ranges: a paragraph ends where its last inline ends, a heading at the end
// of its last line (the underline of a setext heading); list items,
// lists, block quotes and tables end after the line ending of their last line
// that holds content (trailing blank lines are not part of them); code
// blocks, HTML blocks and thematic breaks end at the end of their last line,
// before its line ending. Inline containers (emphasis, strong,
// strikethrough, links, images) cover their delimiters: a link's range runs
// from "[" (or "<" of an autolink) to the closing ")" or "]" or ">".
//
// A Doc is immutable after parsing except through `root()`, which the HTML
// renderer uses to rewrite the tree after it has taken every event it needs.
// It is not shared between threads; each call parses its own page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

struct cmark_node;

namespace md {

enum class Kind : std::uint8_t {
  Start,       // a container opens (see `tag`)
  End,         // it closes; same tag and range as its Start
  Text,        // text (decoded); see `exact`
  Code,        // inline code; `text` is its content, the range covers the backticks
  Html,        // raw HTML, inline or the body of an HTML block; `text` is the HTML
  SoftBreak,   // a line break inside a paragraph
  HardBreak,   // two spaces or a backslash before a line break
  Rule,        // a thematic break
  TaskMarker,  // a task list checkbox at the start of a list item
};

enum class Tag : std::uint8_t {
  None,
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  Item,
  Table,
  TableHead,  // the header row of a table
  TableRow,   // a body row
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

// How a link or image names its destination.
enum class LinkKind : std::uint8_t {
  Inline,     // [text](dest "title")
  Reference,  // [text][label], [label][], [label]
  Autolink,   // <https://...>
  Email,      // <someone@example.org>
};

struct Event {
  Kind kind = Kind::Text;
  Tag tag = Tag::None;
  std::size_t start = 0;  // byte range [start, end) in the page
  std::size_t end = 0;
  std::string_view text;  // Text, Code, Html: the content; CodeBlock Start: the code
                          // (a view into the Doc, valid while it lives)
  bool exact = false;     // Text: text equals the page's bytes in the range
  bool checked = false;   // TaskMarker: "[x]" or "[X]"
  bool ordered = false;   // List: numbered ("1." or "1)")
  bool tight = false;     // List: no blank lines between items
  int level = 0;          // Heading: 1 to 6
  LinkKind link = LinkKind::Inline;  // Link, Image
  std::string_view url;              // Link, Image: destination as parsed
  std::string_view title;            // Link, Image
  cmark_node* node = nullptr;        // the parser's node (pieces of one text share it)
};

// Parser options shared by every reading of a page.
struct Options {
  // Tables are parsed only when no line of the page holds this many "|":
  // the table extension's cost grows with the square of the cells in a row.
  std::size_t max_pipes_per_line = 256;
};

// A parsed page.
class Doc {
 public:
  explicit Doc(std::string_view page, Options options = {});
  ~Doc();
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  // Calls `visit(const Event&)` for every event in document order.
  template <class F>
  void walk(F&& visit) const {
    walk_impl(
        [](void* ctx, const Event& e) { (*static_cast<std::remove_reference_t<F>*>(ctx))(e); },
        const_cast<void*>(static_cast<const void*>(&visit)));
  }

  // The page as given.
  std::string_view page() const { return page_; }

  // False when some range could not be proven against the page's bytes; the
  // affected events then carry the range of their enclosing block and
  // `exact` false. Never expected; tests and the fuzz target check it.
  bool exact() const;

  // The parser's document node, for the HTML renderer. The renderer may
  // change the tree only after its last walk.
  cmark_node* root() const;

  // Appends cmark's HTML rendering of the tree (with the extensions in use)
  // to `out`.
  void render_html(int options, std::string& out) const;

  // Calls `change()` with the page's memory in use, so that the nodes and
  // texts the renderer adds to the tree come from it too.
  template <class F>
  void edit(F&& change) const {
    edit_impl([](void* ctx) { (*static_cast<std::remove_reference_t<F>*>(ctx))(); },
              const_cast<void*>(static_cast<const void*>(&change)));
  }

 private:
  void walk_impl(void (*fn)(void*, const Event&), void* ctx) const;
  void edit_impl(void (*fn)(void*), void* ctx) const;

  struct Impl;
  std::string_view page_;
  std::unique_ptr<Impl> impl_;
};

// Parses `page` with exactly the day-page configuration and walks it.
template <class F>
void walk(std::string_view page, F&& visit) {
  Doc(page).walk(std::forward<F>(visit));
}

}  // namespace md
