#include "core/md/md_move.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "core/l10n.h"
#include "core/md/md.h"
#include "core/md/md_text.h"

namespace md {
namespace {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

using Shape = std::tuple<std::string, bool, std::size_t>;

Shape shape(const Task& t) { return {t.text, t.done, t.depth}; }

// The lines of a task's whole list item. A bullet that follows anything but
// spaces on its line (a tab, a ">", another bullet) has no block: cutting
// there would leave half a construct behind.
std::optional<Span> block_of(std::string_view page, const Task& task) {
  std::size_t start = std::min(task.item_start, page.size());
  std::size_t line = text::line_start(page, start);
  for (std::size_t at = line; at < start; ++at)
    if (page[at] != ' ') return std::nullopt;
  return Span{line, line_end_after(page, line, task.item_end)};
}

// The task and every task whose checkbox lies inside its list item.
bool inside(const Task& outer, const Task& t) {
  return t.marker_at >= outer.item_start && t.marker_at < outer.item_end;
}

bool is_bullet(char c) { return c == '-' || c == '*' || c == '+'; }

// A line of a block without the task's own indentation, or, when it does
// not begin with it, without any leading white space (a blank line, its
// carriage return included, becomes empty).
std::string_view unindent(std::string_view line, std::string_view indent) {
  if (line.starts_with(indent)) return line.substr(indent.size());
  return line.substr(text::trim_front(line, 0, line.size()));
}

std::string lines_unindented(std::string_view body, std::string_view indent) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t nl = body.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? body.size() : nl;
    if (!out.empty() || at > 0) out += '\n';
    out.append(unindent(body.substr(at, end - at), indent));
    at = end + 1;
  }
  return out;
}

std::size_t count_before(const std::vector<Task>& tasks, std::size_t at) {
  return static_cast<std::size_t>(std::count_if(
      tasks.begin(), tasks.end(), [&](const Task& t) { return t.marker_at < at; }));
}

// The new page when `insert` goes in at `at`, with a line break in front
// when it would otherwise continue the line before; `shift` is that break.
std::string splice(std::string_view page, std::size_t at, std::string_view insert,
                   std::size_t& shift) {
  shift = at != 0 && page[at - 1] != '\n' ? 1 : 0;
  std::string out;
  out.reserve(page.size() + insert.size() + 1);
  out.append(page.substr(0, at));
  if (shift) out += '\n';
  out.append(insert).append(page.substr(at));
  return out;
}

// The old tasks kept in order, text, state and (unless `any_depth`) depth
// around the inserted ones (whose checkboxes lie in [from, to)), and at
// least `added` new ones.
bool others_kept(const std::vector<Task>& old, const std::vector<Task>& now, std::size_t from,
                 std::size_t to, std::size_t added, bool any_depth = false) {
  if (now.size() < old.size() + added) return false;
  std::size_t i = 0, in = 0;
  for (const Task& t : now) {
    if (t.marker_at >= from && t.marker_at < to) {
      ++in;
      continue;
    }
    if (i >= old.size() || t.text != old[i].text || t.done != old[i].done ||
        (!any_depth && t.depth != old[i].depth))
      return false;
    ++i;
  }
  return i == old.size() && in >= added;
}

// The bullet list new top-level tasks join: the last bullet list whose first
// item is a top-level task with its bullet at the very start of a line.
const List* target_list(std::string_view page, const Scan& read) {
  const List* found = nullptr;
  for (const List& list : read.lists) {
    if (list.numbered || list.items.empty()) continue;
    const Item& first = list.items.front();
    if (!first.task || *first.task >= read.tasks.size()) continue;
    const Task& t = read.tasks[*first.task];
    if (t.depth == 0 && t.item_start <= page.size() &&
        (t.item_start == 0 || page[t.item_start - 1] == '\n'))
      found = &list;
  }
  return found;
}

std::optional<Inserted> into_list(std::string_view page, const Scan& read, const List& list,
                                  std::string block, std::size_t block_tasks) {
  std::size_t at = std::string_view::npos;
  for (const Item& item : list.items)
    if (item.task && *item.task < read.tasks.size() && read.tasks[*item.task].done) {
      at = std::min(item.start, page.size());
      break;
    }
  if (at == std::string_view::npos) at = line_end_after(page, list.start, list.items.back().end);

  std::size_t first = std::min(list.start, page.size());
  while (first < page.size() && (page[first] == ' ' || page[first] == '\t')) ++first;
  if (first < page.size() && !block.empty() && is_bullet(block[0])) block[0] = page[first];

  std::size_t shift = 0;
  std::string now = splice(page, at, block + "\n", shift);
  std::vector<Task> tasks = md::tasks(now);
  std::size_t from = at + shift;
  if (!others_kept(read.tasks, tasks, from, from + block.size(), block_tasks) ||
      headings(now) != headings(page) + headings(block))
    return std::nullopt;
  return Inserted{std::move(now), count_before(tasks, from)};
}

// The page with the block after its last content, past a blank line; the
// second value is where the block starts.
std::pair<std::string, std::size_t> at_end(std::string_view page, std::string_view block) {
  std::string now(page.substr(0, text::trim_back(page, 0, page.size())));
  if (!now.empty()) now += "\n\n";
  std::size_t at = now.size();
  now.append(block).append("\n");
  return {std::move(now), at};
}

// The indentation of the parent's subtasks: that of its first child, or the
// parent's content column, with every visible character (a bullet, a number)
// turned into one space.
std::string child_indent(std::string_view page, const Task& parent, const Task* first_child) {
  std::size_t to = first_child ? first_child->item_start : parent.marker_at;
  to = std::min(to, page.size());
  std::size_t at = text::line_start(page, to);
  std::string out;
  while (at < to) {
    std::size_t n = text::space_at(page, at);
    if (n > 0) {
      out.append(page.substr(at, n));
      at += n;
      continue;
    }
    out += ' ';
    // One space per character, not per byte.
    do ++at;
    while (at < to && (static_cast<unsigned char>(page[at]) & 0xC0) == 0x80);
  }
  return out;
}

std::string indented(std::string_view block, std::string_view indent) {
  std::string out;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t nl = block.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? block.size() : nl;
    std::string_view line = block.substr(at, end - at);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (text::blank(line))
      out += '\n';
    else
      out.append(indent).append(line).append("\n");
    at = end + 1;
  }
  return out;
}

std::vector<std::optional<std::size_t>> parents(const std::vector<Task>& tasks) {
  std::vector<std::optional<std::size_t>> out;
  out.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) out.push_back(md::parent(tasks, i));
  return out;
}

bool same_task(const Task& a, const Task& b) {
  return a.text == b.text && a.done == b.done && a.source == b.source && a.depth == b.depth;
}

// What a block put under a parent must prove: exactly the block's tasks
// arrived at W, under the parent, and every old task kept its place, its
// words, its state, its depth and its parent.
struct Under {
  std::string_view page;
  const std::vector<Task>& old;
  const std::vector<std::optional<std::size_t>>& old_parents;
  std::size_t parent;
  const std::vector<Task>& mine;  // the block's own tasks
  std::string_view insert;        // the indented block
  std::size_t headings_after;

  std::optional<Inserted> at(std::size_t pos) const {
    std::size_t shift = 0;
    std::string now = splice(page, pos, insert, shift);
    std::vector<Task> tasks = md::tasks(now);
    std::size_t r = mine.size();
    if (r == 0 || tasks.size() != old.size() + r) return std::nullopt;
    if (headings(now) != headings_after) return std::nullopt;
    std::size_t w = count_before(tasks, pos + shift);
    if (w == 0 || w > old.size() || md::parent(tasks, w) != parent) return std::nullopt;
    for (std::size_t k = 0; k < r; ++k) {
      const Task& t = tasks[w + k];
      if (t.text != mine[k].text || t.done != mine[k].done || t.source != mine[k].source ||
          t.depth != mine[k].depth + old[parent].depth + 1)
        return std::nullopt;
    }
    auto moved = [&](std::size_t i) { return i < w ? i : i + r; };
    for (std::size_t i = 0; i < old.size(); ++i) {
      std::size_t j = moved(i);
      if (!same_task(tasks[j], old[i])) return std::nullopt;
      auto was = old_parents[i];
      auto is = md::parent(tasks, j);
      if (was.has_value() != is.has_value() || (was && moved(*was) != *is)) return std::nullopt;
    }
    return Inserted{std::move(now), w};
  }
};

}  // namespace

std::string move_refused() {
  return l10n::fill("This task sits in a spot it can't be moved from cleanly. Move it in Edit.");
}

std::size_t line_end_after(std::string_view page, std::size_t start, std::size_t end) {
  start = std::min(start, page.size());
  end = std::max(start, std::min(end, page.size()));
  return text::after_line_break(page, text::trim_back(page, start, end));
}

std::optional<Taken> take(std::string_view page, std::size_t index, std::string_view task_text) {
  std::vector<Task> old = md::tasks(page);
  auto found = locate(old, index, task_text, Want::Any);
  if (!found) return std::nullopt;
  const Task& task = old[*found];
  auto span = block_of(page, task);
  if (!span) return std::nullopt;

  std::string rest(page.substr(0, span->start));
  rest.append(page.substr(span->end));
  std::string_view indent = page.substr(span->start, task.item_start - span->start);
  std::string block = lines_unindented(page.substr(span->start, span->end - span->start), indent);

  std::vector<Shape> want, carried;
  for (const Task& t : old) {
    if (!inside(task, t))
      want.push_back(shape(t));
    else if (t.depth >= task.depth)
      carried.emplace_back(t.text, t.done, t.depth - task.depth);
  }
  std::vector<Shape> got, moved;
  for (const Task& t : md::tasks(rest)) got.push_back(shape(t));
  // The block is pasted elsewhere; it must carry its tasks as they were, or
  // the move would change them on the way (a tab that re-aligns, say).
  for (const Task& t : md::tasks(block)) moved.push_back(shape(t));
  if (got != want || moved != carried || headings(rest) + headings(block) != headings(page))
    return std::nullopt;
  return Taken{std::move(rest), std::move(block)};
}

std::optional<std::string> cut(std::string_view page, std::span<const std::size_t> indexes) {
  std::vector<Task> old = md::tasks(page);
  std::vector<bool> marked(old.size(), false);
  std::vector<Span> spans;
  for (std::size_t index : indexes) {
    if (index >= old.size()) return std::nullopt;
    if (marked[index]) continue;
    auto span = block_of(page, old[index]);
    if (!span) return std::nullopt;
    for (std::size_t j = 0; j < old.size(); ++j)
      if (inside(old[index], old[j])) marked[j] = true;
    spans.push_back(*span);
  }
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });

  std::string now;
  std::size_t copied = 0, cut_headings = 0;
  for (Span s : spans) {
    // A subtask named before its parent lies wholly inside the parent's block.
    if (s.end <= copied && s.start < copied) continue;
    if (s.start < copied) return std::nullopt;
    now.append(page.substr(copied, s.start - copied));
    cut_headings += headings(page.substr(s.start, s.end - s.start));
    copied = s.end;
  }
  now.append(page.substr(std::min(copied, page.size())));

  std::vector<Task> left = md::tasks(now);
  std::size_t i = 0;
  for (std::size_t j = 0; j < old.size(); ++j) {
    if (marked[j]) continue;
    if (i >= left.size() || shape(left[i]) != shape(old[j])) return std::nullopt;
    ++i;
  }
  if (i != left.size() || headings(now) + cut_headings != headings(page)) return std::nullopt;
  return now;
}

Inserted insert_block_at(std::string_view page, std::string_view block) {
  Scan read = scan(page);
  std::string trimmed(block.substr(0, text::trim_back(block, 0, block.size())));
  std::size_t block_tasks = md::tasks(trimmed).size();
  if (const List* list = target_list(page, read))
    if (auto in = into_list(page, read, *list, trimmed, block_tasks)) return *in;
  auto [end, at] = at_end(page, trimmed);
  std::vector<Task> end_tasks = md::tasks(end);
  Inserted appended{end, count_before(end_tasks, at)};
  if (others_kept(read.tasks, end_tasks, at, at + trimmed.size(), 1) &&
      headings(end) == headings(page) + headings(trimmed))
    return appended;
  // The page's end swallows the block (an open code fence, say): the top of
  // the page is the one place left where the task still reads as a task.
  // Indented lines at the page's start may come to hang under the block
  // there; that is accepted, as the tasks themselves all stay.
  std::string top = trimmed + "\n\n";
  top.append(page);
  if (others_kept(read.tasks, md::tasks(top), 0, trimmed.size(), 0, true))
    return Inserted{top, 0};
  // The block would swallow the page in turn (a fence of its own left open):
  // the page's tasks matter more, so the block stays at the end, as text.
  return appended;
}

std::optional<Inserted> insert_under(std::string_view page, std::size_t parent,
                                     std::string_view block) {
  std::vector<Task> old = md::tasks(page);
  if (parent >= old.size()) return std::nullopt;
  const Task& p = old[parent];
  std::vector<std::optional<std::size_t>> old_parents = parents(old);
  std::vector<std::size_t> children;
  for (std::size_t j = parent + 1; j < old.size(); ++j)
    if (old_parents[j] == parent) children.push_back(j);
  const Task* first = children.empty() ? nullptr : &old[children.front()];

  std::string indent = child_indent(page, p, first);
  std::string trimmed(block.substr(0, text::trim_back(block, 0, block.size())));
  if (first && first->item_start < page.size() && is_bullet(page[first->item_start]) &&
      !trimmed.empty() && is_bullet(trimmed[0]))
    trimmed[0] = page[first->item_start];
  std::vector<Task> mine = md::tasks(trimmed);
  std::string insert = indented(trimmed, indent);
  Under under{page, old, old_parents, parent, mine, insert,
              headings(page) + headings(trimmed)};

  std::vector<std::size_t> spots;
  for (std::size_t c : children)
    if (old[c].done) {
      spots.push_back(text::line_start(page, old[c].item_start));
      break;
    }
  if (first) {
    const Task& last = old[children.back()];
    spots.push_back(line_end_after(page, last.item_start, last.item_end));
  }
  spots.push_back(line_end_after(page, p.item_start, p.item_end));
  spots.push_back(text::after_line_break(page, std::min(p.text_end, page.size())));
  for (std::size_t pos : spots)
    if (auto in = under.at(pos)) return in;
  return std::nullopt;
}

}  // namespace md
