// A day page (or a note) as HTML for the app's pages. The output is put into
// the pages as markup, so it is made safe by construction: every raw HTML
// node the user wrote becomes text, and every link and image whose address
// fails md::safe_link is taken apart, before the app's own elements
// (checkboxes, label spans) go in, built from escaped values. Just before
// rendering, a last pass over the whole tree turns any raw HTML node that
// is not one of ours into text, so the renderer may write raw HTML: the
// only raw HTML left is the app's.
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/node.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_events.h"
#include "core/md/md_read.h"

namespace md {
namespace {

struct TextNode {
  cmark_node* node;
  std::vector<Event> pieces;
};

struct Marker {
  cmark_node* item;
  bool checked;
};

// What the walk decided about a link, an image or raw HTML.
struct Change {
  cmark_node* node;
  enum { Unwrap, ToLink, HtmlText, HtmlBlockText } what;
};

// New nodes take the memory of the tree they go into (`near` is a node of
// it): cmark links only nodes of one allocator.
cmark_node* text_node(cmark_node* near, const std::string& text) {
  cmark_node* n = cmark_node_new_with_mem(CMARK_NODE_TEXT, cmark_node_mem(near));
  cmark_node_set_literal(n, text.c_str());
  return n;
}

// Markup of our own, written by the renderer as it is: an inline raw HTML
// node (table cells take no other kind) or a custom block.
cmark_node* markup_node(cmark_node* near, cmark_node_type type, const std::string& html) {
  cmark_node* n = cmark_node_new_with_mem(type, cmark_node_mem(near));
  if (type == CMARK_NODE_HTML_INLINE) {
    cmark_node_set_literal(n, html.c_str());
  } else {
    cmark_node_set_on_enter(n, html.c_str());
  }
  return n;
}

// Puts `node` before `at`; a node the tree refuses is dropped, not leaked.
void put_before(cmark_node* at, cmark_node* node) {
  if (!cmark_node_insert_before(at, node)) cmark_node_free(node);
}

void replace(cmark_node* old, cmark_node* with) {
  put_before(old, with);
  cmark_node_free(old);
}

// Moves a node's children in front of it and removes it.
void unwrap(cmark_node* n) {
  while (cmark_node* child = cmark_node_first_child(n)) cmark_node_insert_before(n, child);
  cmark_node_free(n);
}

void apply(const Change& c) {
  switch (c.what) {
    case Change::Unwrap:
      unwrap(c.node);
      break;
    case Change::ToLink: {
      const std::string url = cmark_node_get_url(c.node);
      cmark_node_set_type(c.node, CMARK_NODE_LINK);
      cmark_node_set_url(c.node, url.c_str());
      cmark_node_set_title(c.node, "");
      break;
    }
    case Change::HtmlText:
      replace(c.node, text_node(c.node, cmark_node_get_literal(c.node)));
      break;
    case Change::HtmlBlockText:
      // Shown where it stands, as text: escaped, with no paragraph around it.
      replace(c.node, markup_node(c.node, CMARK_NODE_CUSTOM_BLOCK, escape(cmark_node_get_literal(c.node))));
      break;
  }
}

// The app's markup, written into one reused buffer: a page may hold
// thousands of tasks and labels.
const std::string& label_html(const labels::Spot& spot, std::string& out, std::string& name) {
  name.clear();
  escape_to(spot.name, name);
  out.clear();
  out.append("<span class=\"label\" data-label=\"").append(name).append("\">#");
  out.append(name).append("</span>");
  return out;
}

const std::string& checkbox_html(std::size_t index, const std::string* task_text, bool checked,
                                 std::string& out, std::string& text) {
  text.clear();
  if (task_text != nullptr) escape_to(*task_text, text);
  out.clear();
  out.append("<input type=\"checkbox\" class=\"task\" data-index=\"").append(std::to_string(index));
  out.append("\" data-text=\"").append(text).append("\" aria-label=\"").append(text).append("\"");
  out.append(checked ? " checked>" : ">");
  return out;
}

bool is_ours(const std::vector<cmark_node*>& ours, cmark_node* n) {
  return std::binary_search(ours.begin(), ours.end(), n);
}

// Replaces a text node by its pieces, with label spans cut into the exact
// pieces that hold whole spots.
void put_labels(const TextNode& t, const std::vector<labels::Spot>& spots, std::size_t& next,
                std::vector<cmark_node*>& ours) {
  std::vector<cmark_node*> parts;
  std::string html, name;
  for (const Event& piece : t.pieces) {
    std::size_t at = piece.start;
    while (next < spots.size() && spots[next].start < piece.start) ++next;
    for (std::size_t s = next; piece.exact && s < spots.size() && spots[s].start < piece.end; ++s) {
      if (spots[s].end > piece.end) break;
      if (spots[s].start > at) {
        parts.push_back(text_node(t.node, std::string(piece.text.substr(at - piece.start, spots[s].start - at))));
      }
      parts.push_back(markup_node(t.node, CMARK_NODE_HTML_INLINE, label_html(spots[s], html, name)));
      ours.push_back(parts.back());
      at = spots[s].end;
    }
    if (!piece.exact) {
      parts.push_back(text_node(t.node, std::string(piece.text)));
    } else if (at < piece.end) {
      parts.push_back(text_node(t.node, std::string(piece.text.substr(at - piece.start))));
    }
  }
  for (cmark_node* p : parts) put_before(t.node, p);
  cmark_node_free(t.node);
}

// The last guard: raw HTML nodes that are not the app's become text.
void text_for_foreign_html(cmark_node* root, const std::vector<cmark_node*>& ours) {
  std::vector<Change> foreign;
  cmark_iter* it = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* n = cmark_iter_get_node(it);
    const cmark_node_type t = cmark_node_get_type(n);
    // The parser makes no custom nodes; only this file does.
    if ((t == CMARK_NODE_HTML_INLINE || t == CMARK_NODE_HTML_BLOCK) && !is_ours(ours, n)) {
      foreign.push_back({n, t == CMARK_NODE_HTML_BLOCK ? Change::HtmlBlockText : Change::HtmlText});
    }
  }
  cmark_iter_free(it);
  for (const Change& c : foreign) apply(c);
}

bool has_spot(const TextNode& t, const std::vector<labels::Spot>& spots) {
  for (const Event& piece : t.pieces) {
    if (!piece.exact) continue;
    auto it = std::lower_bound(spots.begin(), spots.end(), piece.start,
                               [](const labels::Spot& s, std::size_t v) { return s.start < v; });
    if (it != spots.end() && it->start < piece.end && it->end <= piece.end) return true;
  }
  return false;
}

// The events the renderer changes, gathered during the reading walk.
class Collector {
 public:
  explicit Collector(std::string_view page) : hashes_(page.find('#') != std::string_view::npos) {
    markers.reserve(checkbox_estimate(page));
  }

  void on(const Event& e) {
    if (e.kind == Kind::TaskMarker) {
      markers.push_back({e.node, e.checked});
    } else if (e.kind == Kind::Html && e.node != nullptr) {
      const bool block = cmark_node_get_type(e.node) == CMARK_NODE_HTML_BLOCK;
      changes.push_back({e.node, block ? Change::HtmlBlockText : Change::HtmlText});
    } else if (e.kind == Kind::Start && e.tag == Tag::Link) {
      // An e-mail autolink has a mailto: address, which is safe.
      if (!safe_link(e.url)) changes.push_back({e.node, Change::Unwrap});
      ++links_;
    } else if (e.kind == Kind::End && e.tag == Tag::Link) {
      if (links_ > 0) --links_;
    } else if (e.kind == Kind::Start && e.tag == Tag::Image) {
      const bool keep = links_ == 0 && safe_link(e.url);
      changes.push_back({e.node, keep ? Change::ToLink : Change::Unwrap});
    } else if (hashes_ && e.kind == Kind::Text && e.node != nullptr &&
               cmark_node_get_type(e.node) == CMARK_NODE_TEXT) {
      if (pending_ != e.node) flush();
      pending_ = e.node;
      pieces_.push_back(e);
    }
  }

  // Only text that holds a "#" can hold a label.
  void flush() {
    for (const Event& p : pieces_) {
      if (p.exact && p.text.find('#') != std::string_view::npos) {
        texts.push_back({pending_, pieces_});
        break;
      }
    }
    pieces_.clear();
    pending_ = nullptr;
  }

  std::vector<Marker> markers;
  std::vector<Change> changes;
  std::vector<TextNode> texts;

 private:
  bool hashes_;
  int links_ = 0;
  cmark_node* pending_ = nullptr;
  std::vector<Event> pieces_;
};

// Puts the app's markup into the walked tree and writes its HTML.
// `task_text(i)` is the plain text of task i, or null when there is none.
template <class TaskText>
std::string finish_html(const Doc& doc, const Collector& found, const std::vector<labels::Spot>& spots,
                        TaskText task_text) {
  doc.edit([&] {
    // The user's markup first, on the tree as parsed; our own goes in after.
    for (const Change& c : found.changes) apply(c);
    std::vector<cmark_node*> ours;
    ours.reserve(found.markers.size());
    if (!spots.empty()) {
      std::size_t next = 0;
      for (const TextNode& t : found.texts) {
        if (has_spot(t, spots)) put_labels(t, spots, next, ours);
      }
    }
    std::string html, text;
    for (std::size_t i = 0; i < found.markers.size(); ++i) {
      checkbox_html(i, task_text(i), found.markers[i].checked, html, text);
      cmark_node* first = cmark_node_first_child(found.markers[i].item);
      const bool in_paragraph = first != nullptr && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH;
      cmark_node* box = markup_node(found.markers[i].item,
                                    in_paragraph ? CMARK_NODE_HTML_INLINE : CMARK_NODE_CUSTOM_BLOCK, html);
      if (cmark_node_prepend_child(in_paragraph ? first : found.markers[i].item, box)) {
        ours.push_back(box);
      } else {
        cmark_node_free(box);
      }
    }
    std::sort(ours.begin(), ours.end());
    text_for_foreign_html(doc.root(), ours);
  });

  std::string out;
  out.reserve(doc.page().size() * 2);
  doc.render_html(CMARK_OPT_UNSAFE, out);
  return out;
}

// One walk feeding both the reading and the renderer's collector.
void walk_both(const Doc& doc, Reader& reader, Collector& found) {
  doc.walk([&](const Event& e) {
    reader.on(e);
    found.on(e);
  });
  found.flush();
}

}  // namespace

std::string render(std::string_view page) {
  if (page.empty()) return {};
  Doc doc(page);
  Reader reader(page);
  Collector found(page);
  walk_both(doc, reader, found);
  const std::vector<std::string> task_texts = reader.finish_texts();
  std::vector<labels::Spot> spots;
  if (!found.texts.empty()) spots = labels::spots_in(page, reader.label_ranges());
  return finish_html(doc, found, spots, [&](std::size_t i) {
    return i < task_texts.size() ? &task_texts[i] : nullptr;
  });
}

Page read(std::string_view page) {
  if (page.empty()) return {scan(page), {}};
  Doc doc(page);
  Reader reader(page);
  Collector found(page);
  walk_both(doc, reader, found);
  // The reading owns all it keeps, so it stays whole when the tree changes.
  Page out{reader.finish(), {}};
  const std::vector<Task>& tasks = out.scan.tasks;
  out.html = finish_html(doc, found, out.scan.spots, [&](std::size_t i) {
    return i < tasks.size() ? &tasks[i].text : nullptr;
  });
  return out;
}

}  // namespace md
