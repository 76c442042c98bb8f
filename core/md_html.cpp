// A day page (or a note) as HTML for the app's pages. The output is put into
// the pages as markup, so it is made safe by construction rather than by
// filtering: after parsing, every raw HTML node the user wrote becomes
// text, every link and image that does not pass the address check is taken
// apart, and only then are the app's own elements (checkboxes and label
// spans) put in, built from escaped values. The renderer is then allowed to
// write raw HTML, because the only raw HTML left in the tree is ours.
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/node.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/md.h"
#include "core/md_events.h"
#include "core/md_read.h"

namespace md {
namespace {

struct TextNode {
  cmark_node* node;
  std::vector<Event> pieces;
};

cmark_node* new_node(cmark_node_type type, const std::string& literal) {
  cmark_node* n = cmark_node_new(type);
  cmark_node_set_literal(n, literal.c_str());
  return n;
}

std::string literal_copy(cmark_node* n) {
  const char* lit = cmark_node_get_literal(n);
  return lit != nullptr ? std::string(lit) : std::string();
}

// Moves a node's children in front of it and removes it.
void unwrap(cmark_node* n) {
  while (cmark_node* child = cmark_node_first_child(n)) cmark_node_insert_before(n, child);
  cmark_node_free(n);
}

// Raw HTML written by the user is shown as text. A block keeps its place as
// an escaped block, the way the page shows it.
void neutralise_html(cmark_node* n) {
  const std::string lit = literal_copy(n);
  if (cmark_node_get_type(n) == CMARK_NODE_HTML_INLINE) {
    cmark_node_set_type(n, CMARK_NODE_TEXT);
    cmark_node_set_literal(n, lit.c_str());
  } else {
    cmark_node_set_literal(n, escape(lit).c_str());
  }
}

// Links and images: a link stays when its address is safe (an e-mail
// autolink always is); an image becomes a link to its address, alternative
// text as the link's text, when the address is safe and no link is open
// around it; everything else is taken apart and keeps its text.
void limit_links_and_html(cmark_node* root) {
  struct Change {
    cmark_node* node;
    enum { Unwrap, ToLink, Html } what;
  };
  std::vector<Change> changes;
  int open_links = 0;
  cmark_iter* it = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* n = cmark_iter_get_node(it);
    const cmark_node_type t = cmark_node_get_type(n);
    if (t == CMARK_NODE_HTML_INLINE || t == CMARK_NODE_HTML_BLOCK) {
      changes.push_back({n, Change::Html});
    } else if (t == CMARK_NODE_LINK) {
      if (ev == CMARK_EVENT_ENTER) {
        const char* url = cmark_node_get_url(n);
        if (url == nullptr || !safe_link(url)) changes.push_back({n, Change::Unwrap});
        ++open_links;
      } else {
        --open_links;
      }
    } else if (t == CMARK_NODE_IMAGE && ev == CMARK_EVENT_ENTER) {
      const char* url = cmark_node_get_url(n);
      const bool keep = url != nullptr && safe_link(url) && open_links == 0;
      changes.push_back({n, keep ? Change::ToLink : Change::Unwrap});
    } else if (t == CMARK_NODE_CUSTOM_BLOCK || t == CMARK_NODE_CUSTOM_INLINE) {
      changes.push_back({n, Change::Unwrap});
    }
  }
  cmark_iter_free(it);
  for (const Change& c : changes) {
    if (c.what == Change::Html) {
      neutralise_html(c.node);
    } else if (c.what == Change::ToLink) {
      const std::string url = cmark_node_get_url(c.node);
      cmark_node_set_type(c.node, CMARK_NODE_LINK);
      cmark_node_set_url(c.node, url.c_str());
      cmark_node_set_title(c.node, "");
    } else {
      unwrap(c.node);
    }
  }
}

std::string label_html(const labels::Spot& spot) {
  const std::string name = escape(spot.name);
  return "<span class=\"label\" data-label=\"" + name + "\">#" + name + "</span>";
}

std::string checkbox_html(std::size_t index, const Task* task, bool checked) {
  const std::string text = task != nullptr ? escape(task->text) : std::string();
  return "<input type=\"checkbox\" class=\"task\" data-index=\"" + std::to_string(index) +
         "\" data-text=\"" + text + "\" aria-label=\"" + text + "\"" +
         (checked ? " checked" : "") + ">";
}

// Replaces a text node by its pieces, with label spans cut into the exact
// pieces that hold whole spots.
void put_labels(const TextNode& t, const std::vector<labels::Spot>& spots, std::size_t& next) {
  std::vector<cmark_node*> parts;
  for (const Event& piece : t.pieces) {
    std::size_t at = piece.start;
    while (next < spots.size() && spots[next].start < piece.start) ++next;
    for (std::size_t s = next; piece.exact && s < spots.size() && spots[s].start < piece.end; ++s) {
      if (spots[s].end > piece.end) break;
      if (spots[s].start > at) {
        parts.push_back(new_node(CMARK_NODE_TEXT,
                                 std::string(piece.text.substr(at - piece.start, spots[s].start - at))));
      }
      parts.push_back(new_node(CMARK_NODE_HTML_INLINE, label_html(spots[s])));
      at = spots[s].end;
    }
    if (at < piece.end || !piece.exact) {
      parts.push_back(new_node(CMARK_NODE_TEXT, std::string(piece.exact
                                                                ? piece.text.substr(at - piece.start)
                                                                : piece.text)));
    }
  }
  for (cmark_node* p : parts) cmark_node_insert_before(t.node, p);
  cmark_node_free(t.node);
}

bool has_spot(const TextNode& t, const std::vector<labels::Spot>& spots, std::size_t from) {
  for (const Event& piece : t.pieces) {
    if (!piece.exact) continue;
    auto it = std::lower_bound(spots.begin() + static_cast<std::ptrdiff_t>(from), spots.end(),
                               piece.start,
                               [](const labels::Spot& s, std::size_t v) { return s.start < v; });
    if (it != spots.end() && it->start < piece.end && it->end <= piece.end) return true;
  }
  return false;
}

}  // namespace

std::string render(std::string_view page) {
  if (page.empty()) return {};
  Doc doc(page);
  Reader reader(page);
  // Only text that holds a "#" can hold a label.
  std::vector<TextNode> texts;
  std::vector<Event> markers;
  markers.reserve(checkbox_estimate(page));
  cmark_node* pending = nullptr;  // a text node whose pieces are not all seen yet
  std::vector<Event> pieces;
  auto flush = [&] {
    for (const Event& p : pieces) {
      if (p.exact && p.text.find('#') != std::string_view::npos) {
        texts.push_back({pending, pieces});
        break;
      }
    }
    pieces.clear();
    pending = nullptr;
  };
  const bool hashes = page.find('#') != std::string_view::npos;
  doc.walk([&](const Event& e) {
    reader.on(e);
    if (e.kind == Kind::TaskMarker) {
      markers.push_back(e);
    } else if (hashes && e.kind == Kind::Text && e.node != nullptr &&
               cmark_node_get_type(e.node) == CMARK_NODE_TEXT) {
      if (pending != e.node) flush();
      pending = e.node;
      pieces.push_back(e);
    }
  });
  flush();
  const Scan scan = reader.finish();

  // Safety first, on the tree as the user wrote it; the app's own raw HTML
  // goes in afterwards.
  cmark_node* root = doc.root();
  limit_links_and_html(root);

  if (!scan.spots.empty()) {
    std::size_t next = 0;
    for (const TextNode& t : texts) {
      if (has_spot(t, scan.spots, next)) put_labels(t, scan.spots, next);
    }
  }
  for (std::size_t i = 0; i < markers.size(); ++i) {
    cmark_node* item = markers[i].node;
    const Task* task = i < scan.tasks.size() ? &scan.tasks[i] : nullptr;
    const std::string html = checkbox_html(i, task, markers[i].checked);
    cmark_node* first = cmark_node_first_child(item);
    if (first != nullptr && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH) {
      cmark_node_prepend_child(first, new_node(CMARK_NODE_HTML_INLINE, html));
    } else {
      cmark_node_prepend_child(item, new_node(CMARK_NODE_HTML_BLOCK, html));
    }
  }

  char* html = cmark_render_html(root, CMARK_OPT_UNSAFE,
                                 static_cast<cmark_llist*>(doc.extensions()));
  std::string out;
  out.reserve(page.size() * 2);
  out.append(html);
  cmark_get_default_mem_allocator()->free(html);
  return out;
}

}  // namespace md
