// Inline ranges of one leaf block. cmark-gfm keeps each paragraph, heading
// and table cell as a content string; its inline nodes come in the order of
// that string, so walking the string with a cursor alongside the nodes finds
// the exact bytes of every delimiter, text run, code span and link tail.
// The few syntax rules needed to step over what a node does not show (link
// destinations, titles, labels, code span fences) follow cmark's own
// scanners; the end of the content must be reached exactly, so a mismatch
// anywhere is caught rather than shifted onto later ranges.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/node.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/md/md_events_internal.h"

// Takes the bytes after an ampersand, appends the decoded character to ob and returns how many
// source bytes it read, or 0 when they form no entity.
extern "C" bufsize_t houdini_unescape_ent(cmark_strbuf* ob, const uint8_t* src, bufsize_t size);
// A variable set when the extension is registered, not a constant, so it can't be a case label;
// enter and rough_inlines compare it with if instead.
extern "C" cmark_node_type CMARK_NODE_STRIKETHROUGH;

namespace md::detail {
namespace {

// The four ASCII punctuation ranges, spelled out so that the locale has no say in which
// backslashes count as escapes.
bool is_punct(unsigned char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

// cmark_isspace (no vertical tab or form feed)
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The scanners' spacechar class
bool is_spacechar(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Valid just for text, code and inline HTML nodes: the node's data is a union, and a link keeps
// its url and title in the same place.
std::string_view literal_of(cmark_node* n) {
  const cmark_chunk& c = n->as.literal;
  return {reinterpret_cast<const char*>(c.data), static_cast<std::size_t>(c.len)};
}

std::string_view chunk_view(const cmark_chunk& c) {
  return {reinterpret_cast<const char*>(c.data), static_cast<std::size_t>(c.len)};
}

// Walks one block's nodes and its content together. Each handler checks the bytes at p_ against
// its node, appends events and moves p_ past what it matched; the first mismatch returns false and
// ends the walk.
class Aligner {
 public:
  Aligner(std::string_view content, const ContentMap& map, std::vector<Event>& out)
      : c_(content), map_(map), out_(out) {}

  bool run(cmark_node* block);

 private:
  struct Open {
    cmark_node* node;
    std::size_t start;
    // An index and not a pointer, because out_ grows while the node is open and may move its
    // elements.
    std::size_t event;  // index of its Start event in out_
    // Stays '\0' for links and images, whose closing bytes differ from their opening ones.
    char delim;
    std::size_t width;
    bool autolink;
  };

  bool enter(cmark_node* n);
  bool leave(cmark_node* n);
  bool text(cmark_node* n);
  bool code(cmark_node* n);
  bool line_break(cmark_node* n, bool hard);
  bool link_tail(Open& o);

  std::size_t spacechars(std::size_t i) const;
  long link_url(std::size_t i) const;
  std::size_t link_title(std::size_t i) const;
  bool link_label(std::size_t& i) const;
  // Past the end this gives '\0', which equals no delimiter, so lookaheads such as p_ + 1 need no
  // bounds check of their own.
  char at(std::size_t i) const { return i < c_.size() ? c_[i] : '\0'; }

  void push_text(cmark_node* n, std::size_t c0, std::size_t c1);
  // Takes content offsets and stores the offsets the map gives for them. The max keeps a range
  // from ending before it starts.
  Event make(Kind kind, Tag tag, cmark_node* n, std::size_t c0, std::size_t c1) const {
    Event e;
    e.kind = kind;
    e.tag = tag;
    e.node = n;
    e.start = map_.start(c0);
    e.end = std::max(e.start, map_.end(c1));
    return e;
  }

  std::string_view c_;
  const ContentMap& map_;
  std::vector<Event>& out_;
  // Containers entered but not yet left, innermost last.
  std::vector<Open> open_;
  // Next content byte to match; everything before it is already accounted for.
  std::size_t p_ = 0;
  // Open "<...>" links. While it is above zero, text() reads a backslash as a plain character,
  // since autolinks have no escapes.
  int autolinks_ = 0;
};

// Depth-first walk over the child, sibling and parent links, without recursion. The block itself
// is neither entered nor left.
bool Aligner::run(cmark_node* block) {
  // cmark parses the content without its trailing white space.
  while (!c_.empty() && is_space(static_cast<unsigned char>(c_.back()))) c_.remove_suffix(1);
  cmark_node* cur = block->first_child;
  while (cur != nullptr) {
    if (!enter(cur)) return false;
    const bool container = !(cur->type == CMARK_NODE_TEXT || cur->type == CMARK_NODE_CODE ||
                             cur->type == CMARK_NODE_HTML_INLINE ||
                             cur->type == CMARK_NODE_SOFTBREAK ||
                             cur->type == CMARK_NODE_LINEBREAK);
    // A container without children, such as the link in "[](u)", has nothing to descend into and
    // is closed at once below.
    if (container && cur->first_child != nullptr) {
      cur = cur->first_child;
      continue;
    }
    if (container && !leave(cur)) return false;
    // After a last sibling, climb and close each parent until one has a next sibling. Reaching the
    // block clears cur, which ends both loops.
    while (cur != nullptr && cur->next == nullptr) {
      cur = cur->parent;
      if (cur == block) {
        cur = nullptr;
      } else if (!leave(cur)) {
        return false;
      }
    }
    if (cur != nullptr) cur = cur->next;
  }
  // Content left over means some bytes belonged to no node, so the ranges already found can't be
  // relied on.
  return p_ == c_.size() && open_.empty();
}

bool Aligner::enter(cmark_node* n) {
  const cmark_node_type t = static_cast<cmark_node_type>(n->type);
  switch (t) {
    case CMARK_NODE_TEXT:
      return text(n);
    case CMARK_NODE_CODE:
      return code(n);
    case CMARK_NODE_SOFTBREAK:
      return line_break(n, false);
    case CMARK_NODE_LINEBREAK:
      return line_break(n, true);
    case CMARK_NODE_HTML_INLINE: {
      const std::string_view lit = literal_of(n);
      if (c_.substr(p_, lit.size()) != lit) return false;
      Event e = make(Kind::Html, Tag::None, n, p_, p_ + lit.size());
      e.text = lit;
      out_.push_back(e);
      p_ += lit.size();
      return true;
    }
    default:
      break;
  }
  // out_.size() is read before the push below, so it is the index this node's Start event will
  // get.
  Open o{n, p_, out_.size(), '\0', 0, false};
  Tag tag = Tag::None;
  if (t == CMARK_NODE_EMPH || t == CMARK_NODE_STRONG) {
    tag = t == CMARK_NODE_EMPH ? Tag::Emphasis : Tag::Strong;
    // The node does not say which character was written, so it is read from the content and kept
    // for leave to check. In "***a***" the outer emphasis takes one star and the inner strong the
    // next two; on the way out strong takes two and emphasis the last.
    o.delim = at(p_);
    o.width = t == CMARK_NODE_EMPH ? 1 : 2;
    if (o.delim != '*' && o.delim != '_') return false;
  } else if (t == CMARK_NODE_STRIKETHROUGH) {
    tag = Tag::Strikethrough;
    o.delim = '~';
    while (at(p_ + o.width) == '~') ++o.width;
    if (o.width == 0 || o.width > 2) return false;
  } else if (t == CMARK_NODE_LINK || t == CMARK_NODE_IMAGE) {
    tag = t == CMARK_NODE_LINK ? Tag::Link : Tag::Image;
    // The node looks the same for "<u>" and "[u](u)"; the first byte tells them apart and decides
    // how leave closes it.
    if (t == CMARK_NODE_LINK && at(p_) == '<') {
      o.autolink = true;
      o.width = 1;
      ++autolinks_;
    } else if (t == CMARK_NODE_IMAGE) {
      if (at(p_) != '!' || at(p_ + 1) != '[') return false;
      o.width = 2;
    } else {
      if (at(p_) != '[') return false;
      o.width = 1;
    }
  } else {
    return false;  // no other inline is switched on
  }
  // Checks the second byte of a strong delimiter. With delim '\0' each byte is compared with
  // itself, so links and images pass; their brackets were checked above.
  for (std::size_t i = 0; i < o.width; ++i) {
    if (at(p_ + i) != (o.delim ? o.delim : at(p_ + i))) return false;
  }
  Event e = make(Kind::Start, tag, n, p_, p_ + o.width);
  if (tag == Tag::Link || tag == Tag::Image) {
    e.url = chunk_view(n->as.link.url);
    e.title = chunk_view(n->as.link.title);
    if (o.autolink) {
      const bool mailto = e.url.size() >= 7 && e.url.substr(0, 7) == "mailto:";
      std::string_view written = c_.substr(p_ + 1, 7);
      bool written_mailto = written.size() == 7;
      for (std::size_t i = 0; written_mailto && i < 7; ++i) {
        written_mailto = std::tolower(static_cast<unsigned char>(written[i])) == "mailto:"[i];
      }
      e.link = mailto && !written_mailto ? LinkKind::Email : LinkKind::Autolink;
    }
  }
  out_.push_back(e);
  p_ += o.width;
  open_.push_back(o);
  return true;
}

bool Aligner::leave(cmark_node* n) {
  // Nodes must close in the reverse order of opening.
  if (open_.empty() || open_.back().node != n) return false;
  Open o = open_.back();
  open_.pop_back();
  if (o.autolink) {
    --autolinks_;
    if (at(p_) != '>') return false;
    ++p_;
  } else if (n->type == CMARK_NODE_LINK || n->type == CMARK_NODE_IMAGE) {
    if (at(p_) != ']') return false;
    ++p_;
    if (!link_tail(o)) return false;
  } else {
    for (std::size_t i = 0; i < o.width; ++i) {
      if (at(p_ + i) != o.delim) return false;
    }
    p_ += o.width;
  }
  // The Start event covered just the opening delimiter until now; for "*a*" its content range
  // grows from 0..1 to 0..3. The End event is a copy with the same range, url and link kind, taken
  // before push_back can invalidate the reference.
  Event& start = out_[o.event];
  start.end = std::max(start.start, map_.end(p_));
  Event e = start;
  e.kind = Kind::End;
  out_.push_back(e);
  return true;
}

// After "]": an inline destination "(...)", a reference label "[...]" or
// nothing (a shortcut reference), decided as cmark decides it.
bool Aligner::link_tail(Open& o) {
  const std::size_t after = p_;
  Event& start = out_[o.event];
  if (at(p_) == '(') {
    const std::size_t sps = spacechars(p_ + 1);
    const long n = link_url(p_ + 1 + sps);
    if (n >= 0) {
      const std::size_t endurl = p_ + 1 + sps + static_cast<std::size_t>(n);
      const std::size_t starttitle = endurl + spacechars(endurl);
      // A title needs white space before it. In "[a](b "t")" the url ends at 5, the title runs
      // from 6 to 9, and the ")" at 9 leaves p_ at 10.
      const std::size_t endtitle =
          starttitle == endurl ? starttitle : starttitle + link_title(starttitle);
      const std::size_t endall = endtitle + spacechars(endtitle);
      if (at(endall) == ')') {
        p_ = endall + 1;
        start.link = LinkKind::Inline;
        return true;
      }
    }
  }
  // The inline attempt moves p_ just on success, so a "(" that opens no destination is left for
  // the text node that follows.
  start.link = LinkKind::Reference;
  std::size_t i = after;
  if (link_label(i)) p_ = i;
  return true;
}

std::size_t Aligner::spacechars(std::size_t i) const {
  std::size_t n = 0;
  while (i + n < c_.size() && is_spacechar(static_cast<unsigned char>(c_[i + n]))) ++n;
  return n;
}

// Length of the destination at i0, angle brackets included, or -1 when there is none. "()" gives
// 0, an empty destination that is still valid.
long Aligner::link_url(std::size_t i0) const {
  std::size_t i = i0;
  const std::size_t len = c_.size();
  if (i < len && c_[i] == '<') {
    ++i;
    while (i < len) {
      if (c_[i] == '>') {
        ++i;
        break;
      } else if (c_[i] == '\\') {
        i += 2;
      } else if (c_[i] == '\n' || c_[i] == '<') {
        return -1;
      } else {
        ++i;
      }
    }
  } else {
    std::size_t parens = 0;
    while (i < len) {
      const unsigned char c = static_cast<unsigned char>(c_[i]);
      if (c == '\\' && i + 1 < len && is_punct(static_cast<unsigned char>(c_[i + 1]))) {
        i += 2;
      } else if (c == '(') {
        ++parens;
        ++i;
        if (parens > 32) return -1;
      } else if (c == ')') {
        // An unbalanced ")" ends the destination: "a(b)c)" gives 5, the inner pair being part of
        // it.
        if (parens == 0) break;
        --parens;
        ++i;
      } else if (is_space(c)) {
        if (i == i0) return -1;
        break;
      } else {
        ++i;
      }
    }
  }
  // Also catches an escape that stepped past the end. A destination that reaches the end has no
  // room for its ")".
  if (i >= len) return -1;
  return static_cast<long>(i - i0);
}

// The longest title the scanner's pattern matches at `i`: "..." '...' or
// (...), backslash escapes allowed; 0 when none.
std::size_t Aligner::link_title(std::size_t i) const {
  const char open = at(i);
  char close;
  if (open == '"' || open == '\'') {
    close = open;
  } else if (open == '(') {
    close = ')';
  } else {
    return 0;
  }
  // Reachable positions: a backslash before punctuation may be read as an
  // escape pair or as a plain character, so a quote after it may end the
  // title or not; the pattern takes the longest match.
  std::vector<char> reach;
  // Length from i, both quotes included. For "a\"b" in double quotes, the quote after the
  // backslash gives 4 and the last one gives 6, so 6 wins; without the last quote, 4 stands.
  std::size_t best = 0;
  const std::size_t base = i + 1;
  // reach[k - base] is set when some reading of the title arrives at k. The size leaves room for
  // the two-byte step of an escape at the very end.
  reach.assign(c_.size() - i + 1, 0);
  reach[0] = 1;
  for (std::size_t k = base; k < c_.size(); ++k) {
    if (!reach[k - base]) continue;
    const char c = c_[k];
    if (c == close) {
      best = k + 1 - i;
      continue;
    }
    // An unescaped "(" can't stand inside a parenthesised title, so no reading goes on through it.
    if (open == '(' && c == '(') continue;
    if (c == '\\' && k + 1 < c_.size() && is_punct(static_cast<unsigned char>(c_[k + 1]))) {
      reach[k + 2 - base] = 1;
    }
    reach[k + 1 - base] = 1;
  }
  return best;
}

// Moves i past the closing "]" on success and leaves it alone on failure. An escaped bracket does
// not close the label: "[a\]b]" moves i from 0 to 6. An empty "[]" is accepted.
bool Aligner::link_label(std::size_t& i) const {
  if (at(i) != '[') return false;
  std::size_t k = i + 1;
  int length = 0;
  char c;
  while ((c = at(k)) != '\0' && c != '[' && c != ']') {
    if (c == '\\') {
      ++k;
      ++length;
      if (is_punct(static_cast<unsigned char>(at(k)))) {
        ++k;
        ++length;
      }
    } else {
      ++k;
      ++length;
    }
    if (length > 1000) return false;
  }
  if (c != ']') return false;
  i = k + 1;
  return true;
}

// One text run can give several events, one for each piece the map reports.
void Aligner::push_text(cmark_node* n, std::size_t c0, std::size_t c1) {
  map_.ranges(c0, c1, [&](std::size_t a, std::size_t b, std::size_t ca, std::size_t cb, bool same) {
    Event e;
    e.kind = Kind::Text;
    e.node = n;
    e.start = a;
    e.end = b;
    e.exact = same;
    e.text = c_.substr(ca, cb - ca);
    out_.push_back(e);
  });
}

bool Aligner::text(cmark_node* n) {
  const std::string_view lit = literal_of(n);
  std::size_t q = 0;
  std::size_t run = p_;  // start of the current exact run in the content
  cmark_strbuf buf;
  cmark_strbuf_init(cmark_get_default_mem_allocator(), &buf, 0);
  bool ok = true;
  while (q < lit.size()) {
    // Most bytes are plain and equal: take the run up to the next
    // backslash, ampersand or difference in one go.
    const std::size_t limit = std::min(lit.size() - q, c_.size() - std::min(p_, c_.size()));
    std::size_t k = 0;
    while (k < limit && c_[p_ + k] != '\\' && c_[p_ + k] != '&' && c_[p_ + k] == lit[q + k]) ++k;
    p_ += k;
    q += k;
    if (q >= lit.size()) break;
    const char c = at(p_);
    if (c == '\\' && autolinks_ == 0 && is_punct(static_cast<unsigned char>(at(p_ + 1)))) {
      // Failures break instead of returning, so that the buffer is freed below.
      if (lit[q] != at(p_ + 1)) {
        ok = false;
        break;
      }
      // The plain run before an escape or entity goes out first, to keep events in content order.
      if (run < p_) push_text(n, run, p_);
      Event e = make(Kind::Text, Tag::None, n, p_, p_ + 2);
      e.text = lit.substr(q, 1);
      out_.push_back(e);
      p_ += 2;
      q += 1;
      run = p_;
      continue;
    }
    if (c == '&') {
      cmark_strbuf_clear(&buf);
      const auto* src = reinterpret_cast<const uint8_t*>(c_.data() + p_ + 1);
      // For "&amp;" this returns 4, so with the ampersand five content bytes stand for one literal
      // byte. When it returns 0, the ampersand is compared as plain text below.
      const bufsize_t used =
          houdini_unescape_ent(&buf, src, static_cast<bufsize_t>(c_.size() - p_ - 1));
      if (used > 0) {
        const std::string_view dec(reinterpret_cast<const char*>(buf.ptr),
                                   static_cast<std::size_t>(buf.size));
        if (lit.substr(q, dec.size()) != dec) {
          ok = false;
          break;
        }
        if (run < p_) push_text(n, run, p_);
        Event e = make(Kind::Text, Tag::None, n, p_, p_ + 1 + static_cast<std::size_t>(used));
        e.text = lit.substr(q, dec.size());
        out_.push_back(e);
        p_ += 1 + static_cast<std::size_t>(used);
        q += dec.size();
        run = p_;
        continue;
      }
    }
    if (p_ >= c_.size() || c != lit[q]) {
      ok = false;
      break;
    }
    ++p_;
    ++q;
  }
  cmark_strbuf_free(&buf);
  if (!ok) return false;
  if (run < p_) push_text(n, run, p_);
  return true;
}

bool Aligner::code(cmark_node* n) {
  std::size_t ticks = 0;
  while (at(p_ + ticks) == '`') ++ticks;
  if (ticks == 0) return false;
  std::size_t k = p_ + ticks;
  std::size_t close = std::string_view::npos;
  while (k < c_.size()) {
    if (c_[k] != '`') {
      ++k;
      continue;
    }
    std::size_t run = 0;
    while (at(k + run) == '`') ++run;
    // A backtick run of another length is part of the code. In "``a`b``" the single one at 3 is
    // skipped and the span closes at 5.
    if (run == ticks) {
      close = k;
      break;
    }
    k += run;
  }
  if (close == std::string_view::npos) return false;
  // The literal is the content with line endings read as spaces and one
  // space stripped from each side when both sides have one.
  std::string body;
  for (std::size_t i = p_ + ticks; i < close; ++i) {
    const char c = c_[i];
    // Dropping the "\r" of a "\r\n" pair makes the pair one space, not two.
    if (c == '\r' && i + 1 < close && c_[i + 1] == '\n') continue;
    body += (c == '\r' || c == '\n') ? ' ' : c;
  }
  if (body.size() >= 2 && body.front() == ' ' && body.back() == ' ' &&
      body.find_first_not_of(' ') != std::string::npos) {
    body = body.substr(1, body.size() - 2);
  }
  const std::string_view lit = literal_of(n);
  if (body != lit) return false;
  Event e = make(Kind::Code, Tag::None, n, p_, close + ticks);
  e.text = lit;
  out_.push_back(e);
  p_ = close + ticks;
  return true;
}

bool Aligner::line_break(cmark_node* n, bool hard) {
  const std::size_t from = p_;
  const bool backslash = hard && at(p_) == '\\';
  if (backslash) {
    ++p_;
  } else {
    while (at(p_) == ' ' || at(p_) == '\t' || at(p_) == '\v' || at(p_) == '\f') ++p_;
  }
  if (at(p_) == '\r') {
    ++p_;
    if (at(p_) == '\n') ++p_;
  } else if (at(p_) == '\n') {
    ++p_;
  } else {
    return false;
  }
  // The range takes in the blanks before the line ending but not those skipped next, which belong
  // to no event.
  out_.push_back(make(hard ? Kind::HardBreak : Kind::SoftBreak, Tag::None, n, from, p_));
  // cmark skips the next line's leading blanks after a line ending it reads
  // itself, not after a backslash break.
  if (!backslash) {
    while (at(p_) == ' ' || at(p_) == '\t') ++p_;
  }
  return true;
}

}  // namespace

bool align_inlines(cmark_node* block, std::string_view content, const ContentMap& map,
                   std::vector<Event>& out) {
  // Events already in out belong to earlier blocks; on failure just the ones added here are
  // dropped.
  const std::size_t mark = out.size();
  Aligner a(content, map, out);
  if (a.run(block)) return true;
  out.resize(mark);
  return false;
}

// The events of a block whose content could not be matched: the structure
// is kept (so Start and End stay balanced), every range is the block's
// start, and no text claims to be exact.
void rough_inlines(cmark_node* block, std::size_t at, std::vector<Event>& out) {
  cmark_iter* it = cmark_iter_new(block);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* n = cmark_iter_get_node(it);
    // The iterator also visits the block itself, which is not one of its inlines.
    if (n == block) continue;
    Event e;
    e.node = n;
    e.start = e.end = at;
    switch (n->type) {
      case CMARK_NODE_TEXT:
        e.kind = Kind::Text;
        e.text = literal_of(n);
        break;
      case CMARK_NODE_CODE:
        e.kind = Kind::Code;
        e.text = literal_of(n);
        break;
      case CMARK_NODE_HTML_INLINE:
        e.kind = Kind::Html;
        e.text = literal_of(n);
        break;
      case CMARK_NODE_SOFTBREAK:
        e.kind = Kind::SoftBreak;
        break;
      case CMARK_NODE_LINEBREAK:
        e.kind = Kind::HardBreak;
        break;
      default:
        // The iterator visits a container twice, entering and leaving, but a leaf once, so the
        // leaf cases above need no look at ev.
        e.kind = ev == CMARK_EVENT_ENTER ? Kind::Start : Kind::End;
        if (n->type == CMARK_NODE_EMPH) e.tag = Tag::Emphasis;
        else if (n->type == CMARK_NODE_STRONG) e.tag = Tag::Strong;
        else if (n->type == CMARK_NODE_LINK) e.tag = Tag::Link;
        else if (n->type == CMARK_NODE_IMAGE) e.tag = Tag::Image;
        else if (n->type == CMARK_NODE_STRIKETHROUGH) e.tag = Tag::Strikethrough;
        if (e.tag == Tag::Link || e.tag == Tag::Image) {
          e.url = chunk_view(n->as.link.url);
          e.title = chunk_view(n->as.link.title);
        }
        break;
    }
    out.push_back(e);
  }
  cmark_iter_free(it);
}

}  // namespace md::detail
