#include "core/md/md_events.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/node.h>

#include <algorithm>
#include <mutex>

#include "core/md/md_events_internal.h"
#include "core/md/md_pool.h"
#include "core/base/utf8.h"

namespace md {
namespace {

// Task list items. cmark-gfm's own task-list extension looks for the checkbox
// at the start of the line, so it misses items inside block quotes and
// nested bullets on one line ("- - [ ] a"), and it reads the ticked state
// from anywhere on the line. This one looks where the item's content starts.

bool is_task_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The continuation rule of an ordinary list item: once the item carries this
// extension, cmark asks the extension instead of using its own rule.
int task_item_matches(cmark_syntax_extension*, cmark_parser* parser, unsigned char* input, int,
                      cmark_node* item) {
  const int width = item->as.list.marker_offset + item->as.list.padding;
  if (cmark_parser_get_indent(parser) >= width) {
    cmark_parser_advance_offset(parser, reinterpret_cast<char*>(input), width, 1);
    return 1;
  }
  if (cmark_parser_is_blank(parser) && item->first_child != nullptr) {
    cmark_parser_advance_offset(
        parser, reinterpret_cast<char*>(input),
        cmark_parser_get_first_nonspace(parser) - cmark_parser_get_offset(parser), 0);
    return 1;
  }
  return 0;
}

cmark_node* open_task_item(cmark_syntax_extension* self, int, cmark_parser* parser,
                           cmark_node* item, unsigned char* input, int len) {
  if (cmark_node_get_type(item) != CMARK_NODE_ITEM || item->first_child != nullptr ||
      item->extension != nullptr || item->start_line != cmark_parser_get_line_number(parser)) {
    return nullptr;
  }
  const int at = cmark_parser_get_first_nonspace(parser);
  if (at + 3 >= len || input[at] != '[' || input[at + 2] != ']') return nullptr;
  const unsigned char box = input[at + 1];
  if ((box != ' ' && box != 'x' && box != 'X') || !is_task_space(input[at + 3])) return nullptr;
  cmark_node_set_syntax_extension(item, self);
  item->as.list.checked = box != ' ';
  cmark_parser_advance_offset(parser, reinterpret_cast<char*>(input),
                              at - cmark_parser_get_offset(parser) + 3, 0);
  return nullptr;
}

const char* task_type_string(cmark_syntax_extension*, cmark_node*) { return "item"; }

struct Extensions {
  cmark_syntax_extension* table = nullptr;
  cmark_syntax_extension* strike = nullptr;
  cmark_syntax_extension* tasks = nullptr;
};

// Made once per process: cmark's extension registry is not thread-safe, a
// function-local static is.
const Extensions& syntax() {
  static const Extensions ext = [] {
    cmark_gfm_core_extensions_ensure_registered();
    Extensions e;
    e.table = cmark_find_syntax_extension("table");
    e.strike = cmark_find_syntax_extension("strikethrough");
    e.tasks = cmark_syntax_extension_new("corvane-tasks");
    cmark_syntax_extension_set_match_block_func(e.tasks, task_item_matches);
    cmark_syntax_extension_set_open_block_func(e.tasks, open_task_item);
    cmark_syntax_extension_set_get_type_string_func(e.tasks, task_type_string);
    return e;
  }();
  return ext;
}

// The length of the well-formed UTF-8 sequence at `i` (other than NUL), or
// 0 when the byte there starts none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c == 0) return 0;
  if (c < 0x80) return 1;
  std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
  }
  if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
  if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
  if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
  if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
  return len;
}

// Whether the page needs reading as U+FFFD anywhere: a NUL byte or a byte
// that is not UTF-8. Most pages are ASCII, which one pass over the bytes
// (that the compiler vectorises) proves.
bool needs_replacing(std::string_view page) {
  unsigned char high = 0;
  for (char c : page) high |= static_cast<unsigned char>(c);
  if (page.find('\0') != std::string_view::npos) return true;
  return (high & 0x80) != 0 && !utf8::valid(page);
}

bool too_many_pipes(const detail::Lines& lines, std::size_t limit) {
  const std::string_view text = lines.text();
  if (text.find('|') == std::string_view::npos) return false;
  for (int line = 1; line <= lines.count(); ++line) {
    const std::size_t b = lines.begin(line);
    const std::string_view s = text.substr(b, lines.content_end(line) - b);
    if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '|')) >= limit) return true;
  }
  return false;
}

// While it parses inlines and table rows, cmark-gfm adds the extensions'
// characters ("~", "|") to a table shared by the whole process and clears
// them when done, so two pages parsed at the same time could lose each
// other's strikethrough and tables. Parsing is one at a time; walking and
// rendering a parsed page are not affected.
std::mutex& parse_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

namespace detail {

Lines::Lines(std::string_view text) : text_(text) {
  begin_.reserve(text.size() / 32 + 2);
  begin_.push_back(0);
  if (text.find('\r') == std::string_view::npos) {
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
      begin_.push_back(i + 1);
    }
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      begin_.push_back(i + 1);
    } else if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      begin_.push_back(i + 1);
    }
  }
}

std::size_t Lines::begin(int line) const {
  if (line < 1) return 0;
  if (line > count()) return text_.size();
  return begin_[static_cast<std::size_t>(line - 1)];
}

std::size_t Lines::next(int line) const {
  if (line < 1) return 0;
  if (line >= count()) return text_.size();
  return begin_[static_cast<std::size_t>(line)];
}

std::size_t Lines::content_end(int line) const {
  const std::size_t b = begin(line);
  std::size_t e = next(line);
  if (e > b && text_[e - 1] == '\n') --e;
  if (e > b && text_[e - 1] == '\r') --e;
  return e;
}

std::size_t Lines::at(int line, int column) const {
  const std::size_t b = begin(line);
  const std::size_t off = b + static_cast<std::size_t>(std::max(column, 1) - 1);
  return std::min(off, next(line));
}

int Lines::line_of(std::size_t offset) const {
  auto it = std::upper_bound(begin_.begin(), begin_.end(), offset);
  return static_cast<int>(it - begin_.begin());
}

void ContentMap::add(std::size_t c, std::size_t n, std::size_t len) {
  if (len == 0) return;
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    if (last.same && last.span == last.len && last.c + last.len == c && last.n + last.len == n) {
      last.len += len;
      last.span += len;
      return;
    }
  }
  pieces_.push_back({c, n, len, len, true});
}

void ContentMap::add_odd(std::size_t c, std::size_t n, std::size_t len, std::size_t span,
                         bool same) {
  if (len == 0) return;
  pieces_.push_back({c, n, len, span, same && span == len});
}

std::size_t ContentMap::find(std::size_t c) const {
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), c,
                             [](std::size_t v, const Piece& p) { return v < p.c; });
  return it == pieces_.begin() ? 0 : static_cast<std::size_t>(it - pieces_.begin()) - 1;
}

// Offsets inside a piece whose page bytes differ in number from its content
// bytes snap to the piece's ends.
std::size_t ContentMap::start(std::size_t c) const {
  if (pieces_.empty()) return 0;
  const Piece& p = pieces_[find(c)];
  if (c >= p.c + p.len) return p.n + p.span;
  return p.span == p.len ? p.n + (c - p.c) : p.n;
}

std::size_t ContentMap::end(std::size_t c) const {
  if (pieces_.empty()) return 0;
  if (c == 0) return start(0);
  const Piece& p = pieces_[find(c - 1)];
  if (c - 1 >= p.c + p.len) return p.n + p.span;
  return p.span == p.len ? p.n + (c - p.c) : p.n + p.span;
}

std::size_t Sink::to_page(std::size_t n) const {
  // Each replacement takes 3 bytes where the page has 1.
  auto it = std::lower_bound(nul_.begin(), nul_.end(), n);
  const std::size_t before = static_cast<std::size_t>(it - nul_.begin());
  if (before == 0) return n;
  const std::size_t r = nul_[before - 1];
  const std::size_t shift = 2 * (before - 1) + (n >= r + 3 ? 2 : n - r - 1);
  return n - shift;
}

void Sink::emit(const Event& e) {
  if (nul_.empty()) {
    fn_(ctx_, e);
    return;
  }
  Event out = e;
  out.start = to_page(e.start);
  out.end = std::max(out.start, to_page(e.end));
  if (e.kind != Kind::Text || !e.exact) {
    fn_(ctx_, out);
    return;
  }
  // An exact text that holds replaced NUL bytes: the bytes around them stay
  // exact, each replacement becomes a decoded piece of its own.
  std::size_t from = e.start;
  auto piece = [&](std::size_t a, std::size_t b, bool exact) {
    if (a >= b) return;
    Event p = e;
    p.start = to_page(a);
    p.end = exact ? to_page(b) : p.start + 1;
    p.text = e.text.substr(a - e.start, b - a);
    p.exact = exact;
    fn_(ctx_, p);
  };
  for (auto it = std::lower_bound(nul_.begin(), nul_.end(), e.start);
       it != nul_.end() && *it < e.end; ++it) {
    piece(from, *it, true);
    piece(*it, *it + 3, false);
    from = *it + 3;
  }
  piece(from, e.end, true);
}

}  // namespace detail

struct Doc::Impl {
  // cmark's nodes and buffers; freed before the pool goes.
  detail::Pool pool;
  std::string normal;            // the page with NUL and bad UTF-8 bytes read as U+FFFD
  std::vector<std::size_t> nul;  // offsets of those replacements in `normal`
  detail::Lines lines;
  cmark_parser* parser = nullptr;
  cmark_node* root = nullptr;
  bool exact = true;

  ~Impl() {
    if (root != nullptr) cmark_node_free(root);
    if (parser != nullptr) cmark_parser_free(parser);
  }
};

Doc::Doc(std::string_view page, Options options) : page_(page), impl_(std::make_unique<Impl>()) {
  const Extensions& ext = syntax();
  std::string_view text = page;
  if (needs_replacing(page)) {
    // cmark reads NUL as U+FFFD, and its scanners match only well-formed
    // UTF-8; reading every such byte as U+FFFD first keeps its offsets ours.
    impl_->normal.reserve(page.size() + 64);
    std::size_t i = 0;
    while (i < page.size()) {
      const std::size_t len = sequence_length(page, i);
      if (len == 0) {
        impl_->nul.push_back(impl_->normal.size());
        impl_->normal += "\xEF\xBF\xBD";
        ++i;
      } else {
        impl_->normal.append(page, i, len);
        i += len;
      }
    }
    text = impl_->normal;
  }
  impl_->lines = detail::Lines(text);
  detail::Pool::Use use(impl_->pool);
  impl_->parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, detail::Pool::mem());
  if (!too_many_pipes(impl_->lines, options.max_pipes_per_line)) {
    cmark_parser_attach_syntax_extension(impl_->parser, ext.table);
  }
  cmark_parser_attach_syntax_extension(impl_->parser, ext.strike);
  cmark_parser_attach_syntax_extension(impl_->parser, ext.tasks);
  {
    const std::lock_guard<std::mutex> one_at_a_time(parse_lock());
    cmark_parser_feed(impl_->parser, text.data(), text.size());
    impl_->root = cmark_parser_finish(impl_->parser);
  }
  detail::measure_blocks(impl_->root, impl_->lines);
}

Doc::~Doc() = default;

bool Doc::exact() const { return impl_->exact; }
cmark_node* Doc::root() const { return impl_->root; }
void Doc::render_html(int options, std::string& out) const {
  detail::Pool::Use use(impl_->pool);
  char* html = cmark_render_html_with_mem(impl_->root, options,
                                          cmark_parser_get_syntax_extensions(impl_->parser),
                                          detail::Pool::mem());
  out.append(html);
  detail::Pool::mem()->free(html);
}

void Doc::edit_impl(void (*fn)(void*), void* ctx) const {
  detail::Pool::Use use(impl_->pool);
  fn(ctx);
}

void Doc::walk_impl(void (*fn)(void*, const Event&), void* ctx) const {
  detail::Sink sink(fn, ctx, page_, impl_->nul);
  detail::Walker walker(impl_->lines, sink);
  walker.run(impl_->root);
  if (!walker.exact()) impl_->exact = false;
}

}  // namespace md
