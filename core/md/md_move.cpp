#include "core/md/md_move.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/md/md_outline.h"
#include "core/md/md_text.h"

namespace md {
namespace {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t item = 0;  // where the task's list item starts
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
  return Span{line, line_end_after(page, line, task.item_end), task.item_start};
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

// Every other task in the task's item hangs under it: deeper. A task that
// is not would be an item's range reaching past its real last line.
bool only_subtasks_inside(const std::vector<Task>& tasks, std::size_t k) {
  for (std::size_t j = 0; j < tasks.size(); ++j)
    if (j != k && inside(tasks[k], tasks[j]) && tasks[j].depth <= tasks[k].depth) return false;
  return true;
}

// The blocks taken out leave the rest of the page reading as before.
bool rest_kept(std::string_view page, std::string_view rest, std::span<const outline::Change> cuts) {
  return outline::kept(outline::read(page), outline::read(rest), cuts, false);
}

std::size_t count_before(const std::vector<Task>& tasks, std::size_t at) {
  return static_cast<std::size_t>(std::count_if(
      tasks.begin(), tasks.end(), [&](const Task& t) { return t.marker_at < at; }));
}

// The new page when `insert` goes in at `at`, with a line break in front
// when it would otherwise continue the line before; `shift` is that break.
std::string splice(std::string_view page, std::size_t at, std::string_view insert,
                   std::size_t& shift) {
  const std::string_view eol = text::line_ending(page);
  shift = text::at_line_start(page, at) ? 0 : eol.size();
  std::string out;
  out.reserve(page.size() + insert.size() + eol.size());
  out.append(page.substr(0, at));
  if (shift) out.append(eol);
  out.append(insert).append(page.substr(at));
  return out;
}

// The block as it goes into the page: white space trimmed off its end, but
// the space after an empty task's box kept (without it the box is no task),
// and every line ending made the page's own.
std::string prepared(std::string_view block, std::string_view eol) {
  const std::size_t end = text::trim_back(block, 0, block.size());
  std::string out = text::with_endings(block.substr(0, end), eol);
  const std::string_view kept = out;
  if (end < block.size() && (kept.ends_with("[ ]") || kept.ends_with("[x]") || kept.ends_with("[X]")))
    out += ' ';
  return out;
}

// Whether the block, trimmed for the page, still holds what it held: the
// trim takes every white space character off its end, but Markdown counts
// fewer of them, so a vertical tab after "***" kept a paragraph's last line
// that the trim would turn into a rule.
bool reads_as(std::string_view trimmed, std::string_view block) {
  const std::vector<Task> a = md::tasks(trimmed), b = md::tasks(block);
  if (a.size() != b.size() || headings(trimmed) != headings(block)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].text != b[i].text || a[i].done != b[i].done || a[i].depth != b[i].depth) return false;
  return true;
}

bool same_task(const Task& a, const Task& b) {
  return a.text == b.text && a.done == b.done && a.source == b.source && a.depth == b.depth;
}

// What every insert proves: exactly the block's tasks arrived, each reading
// as in the block (`deeper` levels down), at the answered index; every old
// task kept its place, words, state and depth; no heading came or went but
// the block's; and the rest of the page reads as before.
// The starts of the headings outside every list item, in order: they cut
// the page into the sections its tasks are written under (a heading inside
// an item moves with its item).
std::vector<std::size_t> section_starts(const std::vector<outline::Mark>& marks) {
  std::vector<std::size_t> out;
  for (const outline::Mark& m : marks)
    if (m.kind == Kind::Start && m.tag == Tag::Heading && !m.item) out.push_back(m.start);
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t section_of(const std::vector<std::size_t>& starts, std::size_t at) {
  return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin());
}

struct Landing {
  std::string_view page;
  const std::vector<Task>& old;
  const std::vector<outline::Mark>& marks;
  const std::vector<Task>& mine;  // the block's own tasks
  std::size_t headings_after;
  bool loose_matters;  // a tight block must not loosen the page's lists

  // `now` is the page with `added` bytes put in at `at` (or in place of the
  // `removed` blank bytes there), the first `shift` of them a line ending
  // that ends the page's line there; the block starts at `from` in `now`.
  std::optional<Inserted> check(std::string now, std::size_t at, std::size_t removed, std::size_t added,
                                std::size_t shift, std::size_t from, std::size_t deeper,
                                std::vector<Task>* read = nullptr) const {
    std::vector<Task> tasks = md::tasks(now);
    const std::size_t r = mine.size();
    if (r == 0 || tasks.size() != old.size() + r) return std::nullopt;
    const std::size_t w = count_before(tasks, from);
    if (w > old.size()) return std::nullopt;
    for (std::size_t k = 0; k < r; ++k) {
      const Task& t = tasks[w + k];
      if (t.text != mine[k].text || t.done != mine[k].done || t.source != mine[k].source ||
          t.depth != mine[k].depth + deeper)
        return std::nullopt;
    }
    for (std::size_t i = 0; i < old.size(); ++i)
      if (!same_task(tasks[i < w ? i : i + r], old[i])) return std::nullopt;
    if (headings(now) != headings_after) return std::nullopt;
    // The line ending put in closes the line before; the page with that line
    // closed is what the rest must read as.
    const outline::Change change{at + shift, removed, added - shift, std::nullopt};
    std::vector<outline::Mark> closed;
    if (shift > 0) closed = outline::read(now.substr(0, at + shift) + std::string(page.substr(at)));
    const std::vector<outline::Mark>& before = shift > 0 ? closed : marks;
    const std::vector<outline::Mark> after = outline::read(now);
    if (!outline::kept(before, after, std::span(&change, 1), loose_matters)) return std::nullopt;
    // Every task of the page stays under its heading: a block that brings
    // a heading of its own must not take the tasks below it in.
    const auto was = section_starts(marks), is = section_starts(after);
    for (std::size_t i = 0; i < old.size(); ++i)
      if (section_of(is, tasks[i < w ? i : i + r].marker_at) != section_of(was, old[i].marker_at)) return std::nullopt;
    if (read) *read = std::move(tasks);
    return Inserted{std::move(now), w};
  }
};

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
        text::at_line_start(page, t.item_start))
      found = &list;
  }
  return found;
}

// The block in the list, before its first done item (at that item's line
// start, so an indented item keeps its indentation and no blank line comes
// in), else after the list's last content. When what follows the list would
// run on into the block, a blank line keeps it apart.
std::optional<Inserted> into_list(const Landing& land, const Scan& read, const List& list,
                                  std::string block) {
  std::string_view page = land.page;
  std::size_t at = std::string_view::npos;
  for (const Item& item : list.items)
    if (item.task && *item.task < read.tasks.size() && read.tasks[*item.task].done) {
      at = std::min(item.start, page.size());
      const std::size_t line = text::line_start(page, at);
      if (page.substr(line, at - line).find_first_not_of(" \t") == std::string_view::npos) at = line;
      break;
    }
  if (at == std::string_view::npos) at = line_end_after(page, list.start, list.items.back().end);

  std::size_t first = std::min(list.start, page.size());
  while (first < page.size() && (page[first] == ' ' || page[first] == '\t')) ++first;
  if (first < page.size() && !block.empty() && is_bullet(block[0])) block[0] = page[first];

  const std::string_view eol = text::line_ending(page);
  for (bool apart : {false, true}) {
    std::string insert = block;
    insert.append(eol);
    if (apart) insert.append(eol);
    std::size_t shift = 0;
    std::string now = splice(page, at, insert, shift);
    if (auto in = land.check(std::move(now), at, 0, shift + insert.size(), shift, at + shift, 0)) return in;
  }
  return std::nullopt;
}

// The block after the page's last content, past a blank line; trailing
// blank lines give way to it.
std::optional<Inserted> at_end(const Landing& land, std::string_view block) {
  std::string_view page = land.page;
  const std::string_view eol = text::line_ending(page);
  const std::size_t content = text::trim_back(page, 0, page.size());
  const std::size_t at = content == 0 ? 0 : text::after_line_break(page, content);
  std::string insert;
  std::size_t shift = 0;
  if (at > 0) {
    if (!text::at_line_start(page, at)) insert.append(eol), shift = eol.size();
    insert.append(eol);
  }
  const std::size_t from = at + insert.size();
  insert.append(block).append(eol);
  std::string now(page.substr(0, at));
  now.append(insert);
  return land.check(std::move(now), at, page.size() - at, insert.size(), shift, from, 0);
}

// The block on top of the page, a blank line after it.
std::optional<Inserted> on_top(const Landing& land, std::string_view block) {
  const std::string_view eol = text::line_ending(land.page);
  std::string insert(block);
  insert.append(eol).append(eol);
  std::string now = insert;
  now.append(land.page);
  return land.check(std::move(now), 0, 0, insert.size(), 0, 0, 0);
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

std::string indented(std::string_view block, std::string_view indent, std::string_view eol) {
  std::string out;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t nl = block.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? block.size() : nl;
    std::string_view line = block.substr(at, end - at);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (text::blank(line))
      out.append(eol);
    else
      out.append(indent).append(line).append(eol);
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

// What a block put under a parent must prove besides the landing: it
// arrived under the parent, and every old task kept its parent.
struct Under {
  const Landing& land;
  const std::vector<std::optional<std::size_t>>& old_parents;
  std::size_t parent;
  std::string_view insert;  // the indented block

  std::optional<Inserted> at(std::size_t pos) const {
    std::size_t shift = 0;
    std::string now = splice(land.page, pos, insert, shift);
    std::vector<Task> tasks;
    auto in = land.check(std::move(now), pos, 0, shift + insert.size(), shift, pos + shift,
                         land.old[parent].depth + 1, &tasks);
    if (!in) return std::nullopt;
    const std::size_t w = in->index, r = land.mine.size();
    if (w == 0 || md::parent(tasks, w) != parent) return std::nullopt;
    auto moved = [&](std::size_t i) { return i < w ? i : i + r; };
    for (std::size_t i = 0; i < land.old.size(); ++i) {
      auto was = old_parents[i];
      auto is = md::parent(tasks, moved(i));
      if (was.has_value() != is.has_value() || (was && moved(*was) != *is)) return std::nullopt;
    }
    return in;
  }
};

}  // namespace

std::string move_refused() {
  return l10n::fill("This task sits in a spot it can't be moved from cleanly. Move it in Edit.");
}

std::string add_refused() {
  return l10n::fill("This day's page can't take a new task cleanly. Add it in Edit.");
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
  const outline::Change cut{span->start, span->end - span->start, 0, task.item_start};
  if (!only_subtasks_inside(old, *found) || !rest_kept(page, rest, std::span(&cut, 1)))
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
    if (!span || !only_subtasks_inside(old, index)) return std::nullopt;
    for (std::size_t j = 0; j < old.size(); ++j)
      if (inside(old[index], old[j])) marked[j] = true;
    spans.push_back(*span);
  }
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });

  std::string now;
  std::size_t copied = 0, cut_headings = 0;
  std::vector<outline::Change> cuts;
  for (Span s : spans) {
    // A subtask named before its parent lies wholly inside the parent's block.
    if (s.end <= copied && s.start < copied) continue;
    if (s.start < copied) return std::nullopt;
    now.append(page.substr(copied, s.start - copied));
    cut_headings += headings(page.substr(s.start, s.end - s.start));
    cuts.push_back({s.start, s.end - s.start, 0, s.item});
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
  if (!rest_kept(page, now, cuts)) return std::nullopt;
  return now;
}

std::optional<Inserted> insert_block_at(std::string_view page, std::string_view block) {
  Scan read = scan(page);
  const std::string trimmed = prepared(block, text::line_ending(page));
  if (!reads_as(trimmed, block)) return std::nullopt;
  const std::vector<Task> mine = md::tasks(trimmed);
  const std::vector<outline::Mark> marks = outline::read(page);
  const Landing land{page, read.tasks, marks, mine, headings(page) + headings(trimmed),
                     !outline::any_loose(trimmed)};
  if (const List* list = target_list(page, read))
    if (auto in = into_list(land, read, *list, trimmed)) return in;
  if (auto in = at_end(land, trimmed)) return in;
  // The page's end swallows the block (an open code fence, say): the top of
  // the page is the one place left where the task may still read as itself.
  return on_top(land, trimmed);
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

  const std::string_view eol = text::line_ending(page);
  std::string indent = child_indent(page, p, first);
  std::string trimmed = prepared(block, eol);
  if (!reads_as(trimmed, block)) return std::nullopt;
  if (first && first->item_start < page.size() && is_bullet(page[first->item_start]) &&
      !trimmed.empty() && is_bullet(trimmed[0]))
    trimmed[0] = page[first->item_start];
  const std::vector<Task> mine = md::tasks(trimmed);
  const std::string insert = indented(trimmed, indent, eol);
  const std::vector<outline::Mark> marks = outline::read(page);
  const Landing land{page, old, marks, mine, headings(page) + headings(trimmed),
                     !outline::any_loose(trimmed)};
  const Under under{land, old_parents, parent, insert};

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
