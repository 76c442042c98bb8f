// Internals of the Markdown event layer (md_events.h): the line table, the
// maps from a block's content (as cmark-gfm keeps it) back to page offsets,
// and the walker that turns cmark-gfm's tree into events. Not for use
// outside the md_* sources.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/md/md_events.h"

struct cmark_node;

namespace md::detail {

// Lines as cmark-gfm counts them: ended by "\n", "\r\n" or "\r". Lines and
// columns are 1-based like cmark's; offsets are 0-based bytes.
class Lines {
 public:
  Lines() = default;
  explicit Lines(std::string_view text);

  std::string_view text() const { return text_; }
  int count() const { return static_cast<int>(begin_.size()); }
  std::size_t begin(int line) const;        // first byte of the line
  std::size_t content_end(int line) const;  // where its line ending starts
  std::size_t next(int line) const;         // just after its line ending
  // The offset of cmark's (line, column), kept inside the line and its ending.
  std::size_t at(int line, int column) const;
  // The line that holds an offset.
  int line_of(std::size_t offset) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> begin_;  // begin_[i] is where line i + 1 starts
};

// Where the bytes of a block's content string lie in the page. Content
// bytes map one to one onto equal page bytes in pieces, except two kinds of
// odd pieces: line endings (cmark keeps each as "\n", so one content byte
// may stand for "\r\n" or "\r", or for nothing where cmark added a line
// ending at the end of the page) and the leading blanks of a continuation
// line (cmark writes spaces for the part of a tab it did not use).
class ContentMap {
 public:
  struct Piece {
    std::size_t c = 0;     // first content byte
    std::size_t n = 0;     // its page offset
    std::size_t len = 0;   // content bytes
    std::size_t span = 0;  // page bytes (== len for equal bytes)
    bool same = true;      // the page bytes equal the content bytes
  };

  void clear() { pieces_.clear(); }
  void add(std::size_t c, std::size_t n, std::size_t len);
  // Content [c, c + len) standing for the page bytes [n, n + span).
  void add_odd(std::size_t c, std::size_t n, std::size_t len, std::size_t span, bool same);
  bool empty() const { return pieces_.empty(); }
  // Page offset of content byte `c` (the end of the last piece for c == size).
  std::size_t start(std::size_t c) const;
  // Page offset just after content byte `c - 1` (start(0) for c == 0).
  std::size_t end(std::size_t c) const;
  // Calls f(page_start, page_end, content_start, content_end, same) for
  // each stretch of content [c0, c1) within one piece; `same` when the page
  // bytes equal the content bytes.
  template <class F>
  void ranges(std::size_t c0, std::size_t c1, F&& f) const {
    for (std::size_t i = find(c0); i < pieces_.size() && pieces_[i].c < c1; ++i) {
      const Piece& p = pieces_[i];
      const std::size_t a = std::max(c0, p.c), b = std::min(c1, p.c + p.len);
      if (a >= b) continue;
      if (p.same) {
        f(p.n + (a - p.c), p.n + (b - p.c), a, b, true);
      } else {
        f(p.n, p.n + p.span, a, b, false);
      }
    }
  }

 private:
  std::size_t find(std::size_t c) const;
  std::vector<Piece> pieces_;
};

// Hands events to the caller, moving offsets from the text that cmark read
// back to the page when the page holds NUL bytes or bytes that are not
// UTF-8 (each read as U+FFFD, three bytes for one).
class Sink {
 public:
  Sink(void (*fn)(void*, const Event&), void* ctx, std::string_view page,
       const std::vector<std::size_t>& nul)
      : fn_(fn), ctx_(ctx), page_(page), nul_(nul) {}
  void emit(const Event& e);

 private:
  std::size_t to_page(std::size_t offset) const;
  void (*fn_)(void*, const Event&);
  void* ctx_;
  std::string_view page_;
  const std::vector<std::size_t>& nul_;
};

// Records on every block node (in its user data) the last line that holds
// its content, which the ranges of containers end with.
void measure_blocks(cmark_node* root, const Lines& lines);

// The underline line of a setext heading.
int setext_underline(cmark_node* heading, const Lines& lines);

// The last content line recorded by measure_blocks.
int last_line(cmark_node* block);

// Walks the tree and emits events; false from exact() when a range could
// not be proven.
class Walker {
 public:
  Walker(const Lines& lines, Sink& sink) : lines_(lines), sink_(sink) {}
  void run(cmark_node* root);
  bool exact() const { return exact_; }

 private:
  void enter(cmark_node* node);
  void leave(cmark_node* node);
  void leaf_block(cmark_node* node);
  void code_block(cmark_node* node);
  void table(cmark_node* node);
  bool paragraph_map(cmark_node* node, ContentMap& map);
  bool heading_map(cmark_node* node, ContentMap& map);
  void inlines(cmark_node* block, std::string_view content, const ContentMap& map,
               std::size_t fallback);
  Event block_event(cmark_node* node, Kind kind) const;
  std::size_t block_start(cmark_node* node) const;
  std::size_t block_end(cmark_node* node) const;

  // A piece of a paragraph's content map, found from its end backwards.
  struct Segment {
    std::size_t c, n, len, span;
    bool odd, same;
  };

  const Lines& lines_;
  Sink& sink_;
  std::vector<Event> buffer_;
  ContentMap map_;                 // reused from block to block
  std::vector<Segment> segments_;  // likewise
  bool exact_ = true;
};

// Inline alignment (md_inline.cpp): appends the inline events of one leaf
// block whose content string is `content`, mapped by `map`. False (and
// nothing appended) when the content could not be matched with the nodes.
bool align_inlines(cmark_node* block, std::string_view content, const ContentMap& map,
                   std::vector<Event>& out);

// The inline events of a block that could not be matched: balanced, every
// range at `at`, no text exact.
void rough_inlines(cmark_node* block, std::size_t at, std::vector<Event>& out);

// The row split of the table extension: cells of one row line, each as the
// content byte range [start, end) of its trimmed text in `row`.
struct CellSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::vector<CellSpan> split_row(std::string_view row);

// Matches cell text as the table extension keeps it ("\|" read as "|")
// against the page bytes [start, end); fills the map on success.
bool map_cell(std::string_view text, std::string_view content, std::size_t start,
              std::size_t end, ContentMap& map);

}  // namespace md::detail
