/*
 * Turns a page's parse events into lists, tasks, labels and byte positions. Doc's walk hands each
 * event to Reader::on, which tracks the open lists and items, starts a task at its marker and
 * gathers text while the task's first paragraph lasts. finish() then trims the texts, cuts each
 * source out of the page and matches label spots to tasks; it comes after the whole walk, and
 * once, because it moves the gathered data out. The other functions search a finished task list,
 * count headings, escape HTML, check link schemes and write tasks as JSON.
 */
#include "core/md/md.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/md/md_events.h"
#include "core/md/md_read.h"
#include "core/md/md_text.h"

namespace md {

// ---------------------------------------------------------------------------
// Reader: the walk of md::scan, shared with the renderer.

namespace {

// Full lower-casing, with the common all-ASCII name done without ICU.
std::string fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Starts over from the untouched name, so the bytes already lowered in the copy do not matter.
    if (static_cast<unsigned char>(c) >= 0x80) return labels::lower(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// A page without "#" can hold no label, so hashes_ lets on() and finish() skip the label work.
Reader::Reader(std::string_view page) : page_(page), hashes_(page.find('#') != std::string_view::npos) {
  // Tasks are large; growing the list would copy them over and over.
  tasks_.reserve(checkbox_estimate(page));
}

// Counts "[ ] ", "[x] " and "[X] " by their "] ". In "- [x] a" it is found at 4, with "[" at 2 and
// "x" at 3, so n becomes 1. The result only sizes a reservation: text in a code block may count
// too, and a wrong number costs memory or a regrowth, not a task.
std::size_t checkbox_estimate(std::string_view page) {
  std::size_t n = 0;
  for (std::size_t i = page.find("] "); i != std::string_view::npos; i = page.find("] ", i + 2)) {
    if (i >= 2 && page[i - 2] == '[' && (page[i - 1] == ' ' || page[i - 1] == 'x' || page[i - 1] == 'X')) ++n;
  }
  return n;
}

// Once a nested block has switched collecting off, only the next marker switches it on again, so
// later paragraphs of the same item add nothing to the task. Items are popped last, so the
// handling above still sees the item that is closing.
void Reader::on(const Event& e) {
  const bool start = e.kind == Kind::Start, end = e.kind == Kind::End;
  // Collecting stops where the task's first paragraph can no longer go on.
  if (start && (e.tag == Tag::Heading || e.tag == Tag::BlockQuote || e.tag == Tag::CodeBlock ||
                e.tag == Tag::HtmlBlock || e.tag == Tag::Table || e.tag == Tag::List ||
                e.tag == Tag::Item)) {
    collecting_ = false;
  }
  if (start && e.tag == Tag::List) {
    lists_.push_back(List{{}, e.start, e.end, e.ordered});
    // Indexes rather than pointers, because a nested list grows lists_ and may move its elements.
    list_stack_.push_back(lists_.size() - 1);
  } else if (start && e.tag == Tag::Item) {
    // Holds no task until a marker arrives, so that plain items do not add to the depth.
    item_stack_.push_back(std::nullopt);
    if (!list_stack_.empty()) lists_[list_stack_.back()].items.push_back(Item{std::nullopt, e.start, e.end});
  } else if (e.kind == Kind::TaskMarker) {
    marker(e);
  } else if (collecting_) {
    gather(e);
  }
  if ((end && (e.tag == Tag::Paragraph || e.tag == Tag::List || e.tag == Tag::Item)) ||
      e.kind == Kind::Rule) {
    collecting_ = false;
  }
  if (end && e.tag == Tag::List && !list_stack_.empty()) list_stack_.pop_back();
  if (end && e.tag == Tag::Item && !item_stack_.empty()) {
    // Mirrors the increment in marker(): only an item that was counted is taken off again.
    if (item_stack_.back().has_value()) --task_items_;
    item_stack_.pop_back();
  }
  if (hashes_) label_range(e);
}

// Binds a new task to the newest item of the innermost open list; a marker outside such an item is
// ignored. Depth counts the enclosing task items without the task itself: for a task inside a
// plain item inside a task, task_items_ is 2 and the depth 1.
void Reader::marker(const Event& e) {
  if (list_stack_.empty() || lists_[list_stack_.back()].items.empty()) return;
  const std::size_t k = tasks_.size();
  Item& item = lists_[list_stack_.back()].items.back();
  item.task = k;
  // Tested before the slot is filled, so a second marker in one item would not count it twice.
  if (!item_stack_.empty() && !item_stack_.back().has_value()) ++task_items_;
  if (!item_stack_.empty()) item_stack_.back() = k;
  const std::size_t with_task = task_items_;
  Found t;
  t.done = e.checked;
  t.depth = with_task > 0 ? with_task - 1 : 0;
  t.marker_at = e.start;
  t.text_end = e.end;
  t.item_start = item.start;
  t.item_end = item.end;
  tasks_.push_back(std::move(t));
  collecting_ = true;
}

void Reader::gather(const Event& e) {
  Found& t = tasks_.back();
  switch (e.kind) {
    case Kind::Text:
    case Kind::Code:
      t.text.append(e.text);
      break;
    case Kind::SoftBreak:
    case Kind::HardBreak:
      t.text += ' ';
      break;
    default:
      break;
  }
  // Closing inline markup has to move the end as well: in "**b**" the text stops after "b", and
  // only the End event takes in the last "**". Ends of paragraphs, lists and items are left out,
  // as their range may reach past the task's own text.
  const bool moves = e.kind == Kind::Text || e.kind == Kind::Code || e.kind == Kind::Html ||
                     (e.kind == Kind::End && e.tag != Tag::Paragraph && e.tag != Tag::Heading &&
                      e.tag != Tag::HtmlBlock && e.tag != Tag::List && e.tag != Tag::Item);
  // The end never moves back and never passes the item.
  if (moves) t.text_end = std::max(t.text_end, std::min(e.end, t.item_end));
}

// Labels are looked for in text outside headings, code blocks, HTML blocks,
// links and images.
void Reader::label_range(const Event& e) {
  const bool hides = e.tag == Tag::Heading || e.tag == Tag::CodeBlock ||
                     e.tag == Tag::HtmlBlock || e.tag == Tag::Link || e.tag == Tag::Image;
  if (hides && e.kind == Kind::Start) {
    // A counter rather than a flag, since an image may sit inside a link and the inner End must
    // not uncover the rest.
    ++hidden_;
  } else if (hides && e.kind == Kind::End) {
    if (hidden_ > 0) --hidden_;
  } else if (e.kind == Kind::Text && hidden_ == 0 && e.start < e.end) {
    // Text events that touch are joined, so a label split between two of them is still seen whole.
    if (!ranges_.empty() && ranges_.back().end == e.start) {
      ranges_.back().end = e.end;
    } else {
      ranges_.push_back({e.start, e.end});
    }
  }
}

Scan Reader::finish() {
  Scan out;
  if (hashes_) out.spots = labels::spots_in(page_, ranges_);
  out.tasks.resize(tasks_.size());
  std::size_t next_spot = 0;
  // The task's labels, lower-cased; a set, as one long line may hold
  // very many different labels.
  std::unordered_set<std::string> lowered;
  for (std::size_t k = 0; k < tasks_.size(); ++k) {
    Found& f = tasks_[k];
    Task& t = out.tasks[k];
    t.index = k;
    // The gathered text becomes the task's, trimmed where it stands.
    const std::string_view kept = text::trim(f.text);
    // The offset is taken before the move, after which the view can no longer be relied on. The
    // tail is cut first: for "  ab " lead is 2, resize(4) leaves "  ab" and erase leaves "ab".
    const std::size_t lead = static_cast<std::size_t>(kept.data() - f.text.data());
    t.text = std::move(f.text);
    t.text.resize(lead + kept.size());
    t.text.erase(0, lead);
    t.done = f.done;
    t.depth = f.depth;
    t.marker_at = f.marker_at;
    t.text_end = f.text_end;
    t.item_start = f.item_start;
    t.item_end = f.item_end;
    // Skips the three bytes of the box. Both bounds are clamped to the page and "to" is at least
    // "from", so an empty task gives an empty source and the subtraction cannot wrap.
    const std::size_t from = std::min(t.marker_at + 3, page_.size());
    const std::size_t to = std::max(from, std::min(t.text_end, page_.size()));
    t.source = std::string(text::trim(page_.substr(from, to - from)));
    // Spots and tasks are both in page order.
    while (next_spot < out.spots.size() && out.spots[next_spot].start < from) ++next_spot;
    lowered.clear();
    // Uses its own index and leaves next_spot alone; the next task's skip loop passes the spots
    // used here.
    for (std::size_t s = next_spot; s < out.spots.size() && out.spots[s].start < t.text_end; ++s) {
      const labels::Spot& spot = out.spots[s];
      if (spot.end > t.text_end) continue;
      // "#Home #home" gives one label, in the first spelling.
      if (!lowered.insert(fold(spot.name)).second) continue;
      t.labels.push_back(spot.name);
    }
  }
  out.lists = std::move(lists_);
  return out;
}

// The cheaper ending for a caller that needs only the texts: no positions, sources or labels are
// worked out.
std::vector<std::string> Reader::finish_texts() {
  std::vector<std::string> out;
  out.reserve(tasks_.size());
  for (Found& f : tasks_) out.emplace_back(text::trim(f.text));
  return out;
}

// ---------------------------------------------------------------------------

Scan scan(std::string_view page) {
  Reader reader(page);
  Doc(page).walk([&](const Event& e) { reader.on(e); });
  return reader.finish();
}

std::vector<Task> tasks(std::string_view page) { return scan(page).tasks; }

std::optional<std::size_t> locate(const std::vector<Task>& tasks, std::size_t index,
                                  std::string_view text, Want want) {
  std::optional<std::size_t> best;
  std::size_t best_gap = 0;
  for (const Task& t : tasks) {
    if (t.text != text) continue;
    if ((want == Want::Open && t.done) || (want == Want::Done && !t.done)) continue;
    // The indexes are unsigned, so the smaller is taken from the larger; 3 - 5 would wrap to a
    // huge gap.
    const std::size_t gap = t.index > index ? t.index - index : index - t.index;
    // Tasks come in index order, so the first of equal gaps is the lower.
    if (!best || gap < best_gap) {
      best = t.index;
      best_gap = gap;
    }
  }
  return best;
}

std::optional<std::size_t> parent(const std::vector<Task>& tasks, std::size_t index) {
  if (index == 0 || index >= tasks.size()) return std::nullopt;
  const Task& child = tasks[index];
  // Walks back from index - 1 to 0, as a parent's checkbox comes before its child's. Both tests
  // are needed: depth alone could match a task in a neighbouring item, and the range alone also
  // fits a grandparent.
  for (std::size_t j = index; j-- > 0;) {
    const Task& t = tasks[j];
    if (t.depth + 1 == child.depth && t.item_start <= child.marker_at &&
        child.marker_at < t.item_end) {
      return j;
    }
  }
  return std::nullopt;
}

namespace {

std::size_t headings_of(const Doc& doc) {
  std::size_t count = 0;
  cmark_iter* it = cmark_iter_new(doc.root());
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    // The iterator enters and exits a heading, so only the entry is counted. Headings inside
    // quotes and list items count too.
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(cmark_iter_get_node(it)) == CMARK_NODE_HEADING) {
      ++count;
    }
  }
  cmark_iter_free(it);
  return count;
}

}  // namespace

std::size_t headings(std::string_view page) { return headings_of(Doc(page)); }

Counted scan_counted(std::string_view page) {
  const Doc doc(page);
  Reader reader(page);
  // The same tree serves the event walk and the heading count, which saves a second parse.
  doc.walk([&](const Event& e) { reader.on(e); });
  Counted out{reader.finish(), 0};
  out.headings = headings_of(doc);
  return out;
}

// An address without a listed scheme, such as "notes.md" or "//host", is refused. The prefixes
// must stay lower-case, because only the address is lowered before comparing.
bool safe_link(std::string_view address) {
  const std::string_view t = text::trim(address);
  for (std::string_view scheme : {"http://", "https://", "mailto:", "obsidian://"}) {
    if (t.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < scheme.size(); ++i) {
      same = std::tolower(static_cast<unsigned char>(t[i])) == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

// Adds to what out already holds and copies plain runs whole. For "a<b" it appends "a" and "&lt;",
// sets from to 2, and the last append brings "b".
void escape_to(std::string_view text, std::string& out) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* with = nullptr;
    switch (text[i]) {
      case '&': with = "&amp;"; break;
      case '"': with = "&quot;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      default: continue;
    }
    out.append(text, from, i - from).append(with);
    from = i + 1;
  }
  out.append(text, from);
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  escape_to(text, out);
  return out;
}

namespace {

// Both kinds of JSON document take a Task the same way.
template <class Json>
void task_json(Json& j, const Task& t) {
  auto opt = [](const auto& v) -> Json { return v ? Json(*v) : Json(nullptr); };
  // Drops whatever j held. In an ordered_json the keys keep the order of the assignments below, so
  // moving a line changes the output.
  j = Json::object();
  j["index"] = t.index;
  j["text"] = t.text;
  j["done"] = t.done;
  j["depth"] = t.depth;
  j["added_at"] = opt(t.added_at);
  j["done_at"] = opt(t.done_at);
  j["remind_at"] = opt(t.remind_at);
  j["start"] = opt(t.start);
  j["minutes"] = opt(t.minutes);
  j["source"] = t.source;
  j["note"] = t.note;
  j["note_html"] = opt(t.note_html);
  j["link"] = t.link;
  j["links"] = t.links;
  j["place"] = opt(t.place);
  j["maps"] = t.maps;
  j["muted"] = t.muted;
  j["labels"] = t.labels;
  j["tracked"] = t.tracked;
  j["running"] = opt(t.running);
  j["routine"] = opt(t.routine);
}

}  // namespace

// This kind sorts its keys by name; only the ordered overload keeps the order of task_json.
void to_json(nlohmann::json& j, const Task& t) { task_json(j, t); }
void to_json(nlohmann::ordered_json& j, const Task& t) { task_json(j, t); }

}  // namespace md
