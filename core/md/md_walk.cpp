// The block side of the event layer: block ranges from cmark-gfm's block
// positions (exact for blocks) and the page's line table, and the content
// maps of paragraphs, headings and table cells for the inline alignment.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/node.h>

#include <cstdint>
#include <cstring>

#include "core/md/md_events_internal.h"

extern "C" cmark_node_type CMARK_NODE_TABLE;
extern "C" cmark_node_type CMARK_NODE_TABLE_ROW;
extern "C" cmark_node_type CMARK_NODE_TABLE_CELL;

namespace md::detail {
namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '>'; }

// cmark_isspace (no vertical tab or form feed)
bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view content_of(cmark_node* n) {
  return {reinterpret_cast<const char*>(n->content.ptr), static_cast<std::size_t>(n->content.size)};
}

bool is_table(cmark_node* n) { return n->type == CMARK_NODE_TABLE; }

int table_rows(cmark_node* table) {
  int rows = 0;
  for (cmark_node* r = table->first_child; r != nullptr; r = r->next) ++rows;
  return rows;
}

// The header line of a table: its rows are the last lines of the table, the
// delimiter row sitting between the header and the body.
int table_header_line(cmark_node* table) {
  return table->end_line - (table_rows(table) - 1) - 1;
}

void set_last(cmark_node* n, int line) {
  cmark_node_set_user_data(n, reinterpret_cast<void*>(static_cast<std::intptr_t>(line)));
}

// A paragraph that the table extension split off in front of a table has
// lost its position; its lines end just above the table's header.
int paragraph_last_line(cmark_node* n) {
  if (n->start_line == 0 && n->next != nullptr && is_table(n->next)) {
    return table_header_line(n->next) - 1;
  }
  return n->end_line;
}

bool is_underline(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_blank_char(line[i])) ++i;
  if (i == line.size() || (line[i] != '=' && line[i] != '-')) return false;
  const char mark = line[i];
  while (i < line.size() && line[i] == mark) ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i == line.size();
}

}  // namespace

// The underline of a setext heading. cmark ends the heading on the line that
// closed it (the next line) unless the page ended there, so the underline is
// the line before its end line or the end line itself: the one that is an
// underline with the heading's last content line just above it.
int setext_underline(cmark_node* n, const Lines& lines) {
  std::string_view c = content_of(n);
  while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.remove_suffix(1);
  const std::size_t cut = c.find_last_of('\n');
  std::string_view last = cut == std::string_view::npos ? c : c.substr(cut + 1);
  // Its leading blanks may be spaces cmark wrote for part of a tab.
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  for (int u : {n->end_line - 1, n->end_line}) {
    if (u < 2) continue;
    const std::string_view line = lines.text().substr(lines.begin(u), lines.content_end(u) - lines.begin(u));
    const std::string_view above =
        lines.text().substr(lines.begin(u - 1), lines.content_end(u - 1) - lines.begin(u - 1));
    if (is_underline(line) && above.size() >= last.size() &&
        above.substr(above.size() - last.size()) == last) {
      return u;
    }
  }
  return n->end_line;
}

namespace {

// Lines of a literal as cmark keeps it ("\n", "\r\n" or "\r" end a line;
// the last line may have no ending).
int literal_lines(const cmark_chunk& literal) {
  const std::string_view s(reinterpret_cast<const char*>(literal.data),
                           static_cast<std::size_t>(literal.len));
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    if (s[i] == '\n' || s[i] == '\r') ++n;
  }
  if (!s.empty() && s.back() != '\n' && s.back() != '\r') ++n;
  return n;
}

// The first block after `n` in document order that is not inside it.
cmark_node* next_block(cmark_node* n) {
  for (; n != nullptr; n = n->parent) {
    if (n->next != nullptr) return n->next;
  }
  return nullptr;
}

// A closing fence for this code block: after the containers' prefixes, a
// run of the fence's character at least as long as the opening one and
// nothing but blanks after it.
bool closes_fence(cmark_node* n, std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_blank_char(line[i])) ++i;
  std::size_t run = 0;
  while (i < line.size() && static_cast<unsigned char>(line[i]) == n->as.code.fence_char) ++i, ++run;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return run > 0 && run >= n->as.code.fence_length && i == line.size();
}

// cmark ends a fenced code block on the line it is finalised on: its
// closing fence, or, when the fence is never closed, the line that closed
// its container, which is not the code's own. The code's lines follow the
// opening fence; one more line is its own only when it closes the fence and
// no other block starts there.
int fenced_last_line(cmark_node* n, const Lines& lines) {
  const int own = n->start_line + literal_lines(n->as.code.literal);
  if (n->end_line <= own) return n->end_line;
  const int u = own + 1;
  cmark_node* after = next_block(n);
  const bool taken = after != nullptr && after->start_line == u;
  const std::string_view line =
      lines.text().substr(lines.begin(u), lines.content_end(u) - lines.begin(u));
  return !taken && n->end_line == u && closes_fence(n, line) ? u : own;
}

// cmark ends an HTML block that closes on a line of its own (a comment's
// "-->", say) one line early; its literal holds every line it took.
int html_last_line(cmark_node* n) {
  return std::max(n->start_line, n->start_line + literal_lines(n->as.literal) - 1);
}

}  // namespace

int last_line(cmark_node* block) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(cmark_node_get_user_data(block)));
}

void measure_blocks(cmark_node* root, const Lines& lines) {
  cmark_iter* it = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* n = cmark_iter_get_node(it);
    const auto t = static_cast<cmark_node_type>(n->type);
    if (CMARK_NODE_TYPE_INLINE_P(t) || t == CMARK_NODE_TABLE_ROW || t == CMARK_NODE_TABLE_CELL) {
      continue;
    }
    // Leaves are measured on entry; paragraphs, headings and tables too,
    // skipping their inlines and rows, which say nothing about lines.
    const bool whole = t == CMARK_NODE_PARAGRAPH || t == CMARK_NODE_HEADING || t == CMARK_NODE_TABLE;
    const bool leaf = whole || t == CMARK_NODE_CODE_BLOCK || t == CMARK_NODE_HTML_BLOCK ||
                      t == CMARK_NODE_THEMATIC_BREAK;
    if (ev == CMARK_EVENT_ENTER && !leaf) continue;
    if (ev == CMARK_EVENT_EXIT && leaf) continue;
    if (whole) cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
    int line = n->start_line;
    if (t == CMARK_NODE_PARAGRAPH) {
      line = paragraph_last_line(n);
    } else if (t == CMARK_NODE_HEADING) {
      line = n->as.heading.setext ? setext_underline(n, lines) : n->start_line;
    } else if (t == CMARK_NODE_HTML_BLOCK) {
      line = html_last_line(n);
    } else if (t == CMARK_NODE_TABLE) {
      line = n->end_line;
    } else if (t == CMARK_NODE_CODE_BLOCK) {
      line = n->as.code.fenced ? fenced_last_line(n, lines) : n->end_line;
      if (!n->as.code.fenced) {
        // Blank lines after indented code are not part of it.
        while (line > n->start_line) {
          const std::string_view s = lines.text().substr(
              lines.begin(line), lines.content_end(line) - lines.begin(line));
          bool blank = true;
          for (char c : s) blank = blank && is_blank_char(c);
          if (!blank) break;
          --line;
        }
      }
    } else if (t != CMARK_NODE_THEMATIC_BREAK) {
      // A container ends with its last child.
      cmark_node* last = n->last_child;
      if (last != nullptr) line = std::max(line, last_line(last));
    }
    set_last(n, std::max(line, 0));
  }
  cmark_iter_free(it);
}

// ---------------------------------------------------------------------------

std::size_t Walker::block_start(cmark_node* n) const {
  return lines_.at(n->start_line, n->start_column);
}

std::size_t Walker::block_end(cmark_node* n) const { return lines_.next(last_line(n)); }

Event Walker::block_event(cmark_node* n, Kind kind) const {
  Event e;
  e.kind = kind;
  e.node = n;
  e.start = block_start(n);
  e.end = std::max(e.start, block_end(n));
  switch (n->type) {
    case CMARK_NODE_LIST:
      e.tag = Tag::List;
      e.ordered = n->as.list.list_type == CMARK_ORDERED_LIST;
      e.tight = n->as.list.tight;
      break;
    case CMARK_NODE_ITEM:
      e.tag = Tag::Item;
      break;
    case CMARK_NODE_BLOCK_QUOTE:
      e.tag = Tag::BlockQuote;
      break;
    default:
      break;
  }
  return e;
}

void Walker::run(cmark_node* root) {
  cmark_iter* it = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* n = cmark_iter_get_node(it);
    const auto t = static_cast<cmark_node_type>(n->type);
    if (t == CMARK_NODE_DOCUMENT) continue;
    if (ev == CMARK_EVENT_EXIT) {
      leave(n);
      continue;
    }
    if (t == CMARK_NODE_PARAGRAPH || t == CMARK_NODE_HEADING) {
      leaf_block(n);
      cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
    } else if (t == CMARK_NODE_TABLE) {
      table(n);
      cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
    } else if (t == CMARK_NODE_CODE_BLOCK) {
      code_block(n);
    } else if (t == CMARK_NODE_HTML_BLOCK) {
      Event e;
      e.tag = Tag::HtmlBlock;
      e.node = n;
      e.start = block_start(n);
      e.end = std::max(e.start, lines_.content_end(last_line(n)));
      e.kind = Kind::Start;
      sink_.emit(e);
      Event h = e;
      h.kind = Kind::Html;
      h.tag = Tag::None;
      h.text = {reinterpret_cast<const char*>(n->as.literal.data),
                static_cast<std::size_t>(n->as.literal.len)};
      sink_.emit(h);
      e.kind = Kind::End;
      sink_.emit(e);
    } else if (t == CMARK_NODE_THEMATIC_BREAK) {
      Event e;
      e.kind = Kind::Rule;
      e.node = n;
      e.start = block_start(n);
      e.end = std::max(e.start, lines_.content_end(n->start_line));
      sink_.emit(e);
    } else {
      enter(n);
    }
  }
  cmark_iter_free(it);
}

void Walker::enter(cmark_node* n) {
  Event e = block_event(n, Kind::Start);
  sink_.emit(e);
  if (n->type != CMARK_NODE_ITEM || n->extension == nullptr) return;
  // The checkbox follows the bullet and the white space after it.
  const std::string_view s = lines_.text();
  std::size_t p = e.start;
  if (p < s.size() && s[p] >= '0' && s[p] <= '9') {
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  }
  ++p;
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  Event m;
  m.kind = Kind::TaskMarker;
  m.node = n;
  m.start = std::min(p, s.size());
  m.end = std::min(p + 3, s.size());
  m.text = s.substr(m.start, m.end - m.start);
  const bool box = m.text.size() == 3 && m.text[0] == '[' && m.text[2] == ']' &&
                   (m.text[1] == ' ' || m.text[1] == 'x' || m.text[1] == 'X');
  if (!box) exact_ = false;
  m.checked = box ? m.text[1] != ' ' : n->as.list.checked;
  sink_.emit(m);
}

void Walker::leave(cmark_node* n) { sink_.emit(block_event(n, Kind::End)); }

void Walker::code_block(cmark_node* n) {
  Event e;
  e.tag = Tag::CodeBlock;
  e.node = n;
  e.start = block_start(n);
  const int last = last_line(n);
  e.end = std::max(e.start, lines_.content_end(last));
  e.text = {reinterpret_cast<const char*>(n->as.code.literal.data),
            static_cast<std::size_t>(n->as.code.literal.len)};
  e.kind = Kind::Start;
  sink_.emit(e);
  if (!e.text.empty()) {
    Event t;
    t.kind = Kind::Text;
    t.node = n;
    t.text = e.text;
    const int first = n->as.code.fenced ? n->start_line + 1 : n->start_line;
    t.start = std::min(lines_.begin(first), e.end);
    t.end = t.start;
    // Exact when the code is the page's own lines (no container prefixes).
    for (int l : {last - 1, last}) {
      const std::size_t b = lines_.next(l);
      if (b >= t.start && lines_.text().substr(t.start, b - t.start) == t.text) {
        t.end = b;
        t.exact = true;
      }
    }
    if (!t.exact) t.end = std::max(t.start, e.end);
    sink_.emit(t);
  }
  e.kind = Kind::End;
  sink_.emit(e);
}

// Content lines of paragraphs and setext headings are the ends of page
// lines (cmark drops container prefixes and leading blanks), so each
// content line is matched to the end of its page line, last line first:
// link reference definitions may have been cut from the front.
bool Walker::paragraph_map(cmark_node* n, ContentMap& map) {
  const std::string_view c = content_of(n);
  const std::string_view s = lines_.text();
  const bool split_off = n->start_line == 0;  // in front of a table: "\|" read as "|", trimmed
  int line = n->type == CMARK_NODE_HEADING ? last_line(n) - 1 : last_line(n);
  std::vector<Segment>& segs = segments_;
  segs.clear();
  std::size_t end = c.size();
  while (end > 0) {
    std::size_t text_end = end;
    if (c[text_end - 1] == '\n') --text_end;
    if (text_end > 0 && c[text_end - 1] == '\r') --text_end;
    std::size_t begin = text_end;
    while (begin > 0 && c[begin - 1] != '\n' && c[begin - 1] != '\r') --begin;
    if (line < 1) return false;
    const std::size_t lb = lines_.begin(line), le = lines_.content_end(line),
                      lx = lines_.next(line);
    // The line ending: cmark keeps each as "\n".
    if (end > text_end) {
      if (end - text_end != 1 || c[text_end] != '\n') return false;
      segs.push_back({text_end, le, 1, lx - le, true, lx - le == 1 && s[le] == '\n'});
    }
    // The text, backwards from the end of the page line.
    std::size_t j = le;
    if (split_off && end == c.size()) {
      while (j > lb && is_trim_space(s[j - 1])) --j;
    }
    std::size_t i = text_end;
    // Leading blanks may be spaces that cmark wrote for part of a tab.
    std::size_t lead = begin;
    while (lead < text_end && (c[lead] == ' ' || c[lead] == '\t')) ++lead;
    if (!split_off) {
      const std::size_t len = text_end - lead;
      if (j < lb + len || s.compare(j - len, len, c, lead, len) != 0) return false;
      j -= len;
      segs.push_back({lead, j, len, len, false, true});
    } else {
      while (i > lead) {
        if (j <= lb) return false;
        if (c[i - 1] == '|' && s[j - 1] == '|' && j >= lb + 2 && s[j - 2] == '\\') {
          segs.push_back({i - 1, j - 1, 1, 1, false, true});
          --i;
          j -= 2;
        } else if (c[i - 1] == s[j - 1]) {
          segs.push_back({i - 1, j - 1, 1, 1, false, true});
          --i;
          --j;
        } else {
          return false;
        }
      }
    }
    if (lead > begin) {
      std::size_t k = j;
      while (k > lb && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
      const bool same = j - k == lead - begin && s.compare(k, j - k, c, begin, lead - begin) == 0;
      segs.push_back({begin, k, lead - begin, j - k, true, same});
    }
    end = begin;
    --line;
  }
  for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
    if (it->odd) {
      map.add_odd(it->c, it->n, it->len, it->span, it->same);
    } else {
      map.add(it->c, it->n, it->len);
    }
  }
  return true;
}

bool Walker::heading_map(cmark_node* n, ContentMap& map) {
  const std::string_view c = content_of(n);
  if (c.empty()) return true;
  const std::string_view s = lines_.text();
  std::size_t p = block_start(n);
  const std::size_t end = lines_.content_end(n->start_line);
  while (p < end && s[p] == '#') ++p;
  while (p < end && (s[p] == ' ' || s[p] == '\t')) ++p;
  if (p + c.size() > end || s.compare(p, c.size(), c) != 0) return false;
  map.add(0, p, c.size());
  return true;
}

void Walker::inlines(cmark_node* block, std::string_view content, const ContentMap& map,
                     std::size_t fallback) {
  buffer_.clear();
  if (!align_inlines(block, content, map, buffer_)) {
    exact_ = false;
    rough_inlines(block, fallback, buffer_);
  }
  for (const Event& e : buffer_) sink_.emit(e);
}

void Walker::leaf_block(cmark_node* n) {
  ContentMap& map = map_;
  map.clear();
  const bool atx = n->type == CMARK_NODE_HEADING && !n->as.heading.setext;
  const bool mapped = atx ? heading_map(n, map) : paragraph_map(n, map);
  std::string_view c = content_of(n);
  while (!c.empty() && is_trim_space(c.back())) c.remove_suffix(1);
  Event e;
  e.node = n;
  if (n->type == CMARK_NODE_HEADING) {
    e.tag = Tag::Heading;
    e.level = n->as.heading.level;
    e.start = block_start(n);
    e.end = std::max(e.start, lines_.content_end(last_line(n)));
  } else {
    e.tag = Tag::Paragraph;
    e.start = mapped && !map.empty() ? map.start(0) : lines_.begin(last_line(n));
    e.end = std::max(e.start, mapped && !map.empty() ? map.end(c.size()) : e.start);
  }
  if (!mapped) {
    exact_ = false;
    map.clear();
  }
  e.kind = Kind::Start;
  sink_.emit(e);
  if (mapped) {
    inlines(n, content_of(n), map, e.start);
  } else {
    buffer_.clear();
    rough_inlines(n, e.start, buffer_);
    for (const Event& x : buffer_) sink_.emit(x);
  }
  e.kind = Kind::End;
  sink_.emit(e);
}

// ---------------------------------------------------------------------------
// Tables

std::vector<CellSpan> split_row(std::string_view row) {
  // The table extension's row grammar:
  //   leading "|"? cell ("|" cell)* "|"? white space, line end
  // where a cell runs to the next "|" that has no backslash before it.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  auto cell_end = [&](std::size_t i) -> std::size_t {
    if (i >= row.size() || row[i] != '|') return 0;
    std::size_t k = i + 1;
    while (k < row.size() && space(row[k])) ++k;
    return k - i;
  };
  auto cell = [&](std::size_t i) -> std::size_t {
    std::size_t k = i;
    while (k < row.size() && row[k] != '\r' && row[k] != '\n') {
      if (row[k] == '\\' && k + 1 < row.size() && row[k + 1] == '|') {
        k += 2;
      } else if (row[k] == '|') {
        break;
      } else {
        ++k;
      }
    }
    return k - i;
  };
  std::vector<CellSpan> cells;
  std::size_t offset = cell_end(0);
  bool more = true;
  while (offset < row.size() && more) {
    const std::size_t cm = cell(offset);
    const std::size_t pm = cell_end(offset + cm);
    if (cm > 0 || pm > 0) {
      std::size_t a = offset, b = offset + cm;
      while (a < b && is_trim_space(row[a])) ++a;
      while (b > a && is_trim_space(row[b - 1])) --b;
      cells.push_back({a, b});
    }
    offset += cm + pm;
    more = pm > 0;
  }
  return cells;
}

bool map_cell(std::string_view text, std::string_view page, std::size_t start, std::size_t end,
              ContentMap& map) {
  // Runs of equal bytes go into the map whole; "\|" breaks a run.
  std::size_t j = start, run_i = 0, run_j = start;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (j < end && text[i] == '|' && page[j] == '\\' && j + 1 < end && page[j + 1] == '|') {
      map.add(run_i, run_j, i - run_i);
      ++j;
      run_i = i;
      run_j = j;
    }
    if (j >= end || page[j] != text[i]) return false;
    ++j;
  }
  map.add(run_i, run_j, text.size() - run_i);
  return j == end;
}

void Walker::table(cmark_node* n) {
  const std::string_view s = lines_.text();
  const int header = table_header_line(n);
  struct Cell {
    cmark_node* node;
    std::size_t start, end;
    ContentMap map;
    bool ok;
  };
  struct Row {
    cmark_node* node;
    std::size_t start, end;
    std::vector<Cell> cells;
  };
  std::vector<Row> rows;
  int line = header;
  for (cmark_node* r = n->first_child; r != nullptr; r = r->next) {
    const std::size_t lb = lines_.begin(line), le = lines_.content_end(line);
    Row row{r, lb, le, {}};
    // The row starts somewhere in the containers' prefix ("> ", ">", blanks;
    // a header row may keep the blanks a paragraph line kept), which the line
    // alone does not tell: take the start whose cells match. Starts that
    // differ only in blanks give the same trimmed cells.
    auto try_start = [&](std::size_t p) {
      const std::vector<CellSpan> spans = split_row(s.substr(p, le - p));
      std::vector<Cell> cells;
      bool all = true;
      std::size_t k = 0;
      for (cmark_node* c = r->first_child; c != nullptr; c = c->next, ++k) {
        Cell cell{c, le, le, {}, false};
        const std::string_view text = content_of(c);
        if (k < spans.size()) {
          cell.start = p + spans[k].start;
          cell.end = p + spans[k].end;
          cell.ok = map_cell(text, s, cell.start, cell.end, cell.map);
        } else {
          cell.ok = text.empty();
        }
        all = all && cell.ok;
        cells.push_back(std::move(cell));
      }
      row.start = p;
      row.cells = std::move(cells);
      return all;
    };
    // A header on the line that opens a list item starts after the bullet,
    // where the table itself starts.
    bool found = line == header && n->start_line == header &&
                 try_start(std::min(lines_.at(header, n->start_column), le));
    std::size_t p = lb;
    while (p < le && is_blank_char(s[p])) ++p;
    for (int tries = 0; !found && tries < 256; ++tries) {
      found = try_start(p);
      if (p == lb) break;
      --p;
    }
    if (!found) exact_ = false;
    rows.push_back(std::move(row));
    line += line == header ? 2 : 1;
  }
  Event t;
  t.kind = Kind::Start;
  t.tag = Tag::Table;
  t.node = n;
  t.start = rows.empty() ? block_start(n) : rows.front().start;
  t.end = std::max(t.start, block_end(n));
  sink_.emit(t);
  for (Row& row : rows) {
    Event r;
    r.kind = Kind::Start;
    r.tag = cmark_gfm_extensions_get_table_row_is_header(row.node) ? Tag::TableHead : Tag::TableRow;
    r.node = row.node;
    r.start = row.start;
    r.end = std::max(row.start, row.end);
    sink_.emit(r);
    for (Cell& cell : row.cells) {
      Event c;
      c.kind = Kind::Start;
      c.tag = Tag::TableCell;
      c.node = cell.node;
      c.start = cell.start;
      c.end = std::max(cell.start, cell.end);
      sink_.emit(c);
      if (cell.ok) {
        inlines(cell.node, content_of(cell.node), cell.map, cell.start);
      } else {
        buffer_.clear();
        rough_inlines(cell.node, cell.start, buffer_);
        for (const Event& x : buffer_) sink_.emit(x);
      }
      c.kind = Kind::End;
      sink_.emit(c);
    }
    r.kind = Kind::End;
    sink_.emit(r);
  }
  t.kind = Kind::End;
  sink_.emit(t);
}

}  // namespace md::detail
