#include "core/md/md_edit.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/base/utf8.h"
#include "core/md/md.h"
#include "core/md/md_outline.h"
#include "core/md/md_text.h"

namespace md {
namespace {

// For each task, how many headings outside every list item come before its
// checkbox: the section of the page it is written under. A heading inside a
// list item moves with its item and makes no section.
std::vector<std::size_t> sections(const std::vector<outline::Mark>& marks, const std::vector<Task>& tasks) {
  std::vector<std::size_t> starts;
  for (const outline::Mark& m : marks)
    if (m.kind == Kind::Start && m.tag == Tag::Heading && !m.item) starts.push_back(m.start);
  std::sort(starts.begin(), starts.end());
  std::vector<std::size_t> out;
  out.reserve(tasks.size());
  for (const Task& t : tasks)
    out.push_back(static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), t.marker_at) - starts.begin()));
  return out;
}

// The tasks as (text, done, depth, section), sorted: what a move within a
// list must keep, so that no task ends up under another heading.
std::vector<std::tuple<std::string, bool, std::size_t, std::size_t>> placed(std::string_view page,
                                                                            const std::vector<outline::Mark>& marks) {
  const std::vector<Task> tasks = md::tasks(page);
  const std::vector<std::size_t> in = sections(marks, tasks);
  std::vector<std::tuple<std::string, bool, std::size_t, std::size_t>> out;
  out.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) out.emplace_back(tasks[i].text, tasks[i].done, tasks[i].depth, in[i]);
  std::sort(out.begin(), out.end());
  return out;
}

const List* list_holding(const std::vector<List>& lists, std::size_t task) {
  for (const List& list : lists)
    for (const Item& item : list.items)
      if (item.task && *item.task == task) return &list;
  return nullptr;
}

// The start of each item's line, when every item's bullet follows only white
// space and ">" (a block quote) on its line and the lines rise strictly.
std::optional<std::vector<std::size_t>> item_lines(std::string_view page, const List& list) {
  std::vector<std::size_t> starts;
  for (const Item& item : list.items) {
    std::size_t start = std::min(item.start, page.size());
    std::size_t line = text::line_start(page, start);
    for (std::size_t at = line; at < start;) {
      if (page[at] == '>') {
        ++at;
        continue;
      }
      std::size_t n = text::space_at(page, at);
      if (n == 0) return std::nullopt;
      at += n;
    }
    if (!starts.empty() && line <= starts.back()) return std::nullopt;
    starts.push_back(line);
  }
  return starts;
}

// Where the list's lines end: after the line break that follows its last
// non-blank content.
std::size_t list_block_end(std::string_view page, const List& list, std::size_t first_line) {
  std::size_t end = list.end;
  for (const Item& item : list.items) end = std::max(end, item.end);
  end = std::min(end, page.size());
  return text::after_line_break(page, text::trim_back(page, first_line, end));
}

bool holds_done(const std::vector<Task>& tasks, const Item& item) {
  return item.task && *item.task < tasks.size() && tasks[*item.task].done;
}

// Moves the changed task's item within its bullet list: to the bottom when
// ticked, before the first done item when unticked. None when the list's
// lines cannot be cut into one chunk per item.
std::optional<std::string> sorted(const std::string& flipped, const Scan& read, std::size_t task,
                                  bool done) {
  const List* list = list_holding(read.lists, task);
  if (list == nullptr || list->numbered || list->items.empty()) return std::nullopt;
  auto lines = item_lines(flipped, *list);
  if (!lines) return std::nullopt;
  std::size_t block_end = list_block_end(flipped, *list, lines->front());
  if (block_end < lines->back()) return std::nullopt;

  std::vector<std::string> chunks;
  std::size_t moved = 0;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    std::size_t to = i + 1 < lines->size() ? (*lines)[i + 1] : block_end;
    chunks.emplace_back(flipped.substr((*lines)[i], to - (*lines)[i]));
    const Item& item = list->items[i];
    if (item.task && *item.task == task) moved = i;
  }
  // The last chunk may end the page without a line break; it takes the
  // page's own for the move and gives it back at the end.
  const std::string_view eol = text::line_ending(flipped);
  bool added = !text::ends_with_line_break(chunks.back());
  if (added) chunks.back() += eol;

  std::string chunk = std::move(chunks[moved]);
  chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(moved));
  std::vector<const Item*> rest;
  for (std::size_t i = 0; i < list->items.size(); ++i)
    if (i != moved) rest.push_back(&list->items[i]);
  std::size_t to = chunks.size();
  if (!done) {
    to = moved;
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (holds_done(read.tasks, *rest[i])) {
        to = i;
        break;
      }
  }
  chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(to), std::move(chunk));

  std::string out = flipped.substr(0, lines->front());
  for (const std::string& c : chunks) out += c;
  if (added) out.resize(out.size() - eol.size());
  out += flipped.substr(block_end);
  return out;
}

}  // namespace

std::optional<std::string> set_done(std::string_view page, std::size_t index,
                                    std::string_view task_text, bool done) {
  Scan read = scan(page);
  const auto& tasks = read.tasks;
  if (index < tasks.size() && tasks[index].text == task_text && tasks[index].done == done)
    return std::string(page);
  auto found = locate(tasks, index, task_text, done ? Want::Open : Want::Done);
  if (!found) {
    if (locate(tasks, index, task_text, done ? Want::Done : Want::Open)) return std::string(page);
    return std::nullopt;
  }
  const Task& task = tasks[*found];
  std::string flipped(page);
  if (task.marker_at + 3 > flipped.size()) return std::nullopt;
  flipped.replace(task.marker_at, 3, done ? "[x]" : "[ ]");

  // The move is kept only when the page reads as the flipped one in another
  // order: the same tasks, and the same blocks, so no heading and no empty
  // item comes or goes where the chunks meet.
  auto moved = sorted(flipped, read, *found, done);
  if (!moved || headings(*moved) != headings(flipped)) return flipped;
  const auto now = outline::read(*moved), was = outline::read(flipped);
  if (placed(*moved, now) == placed(flipped, was) && outline::shapes(now) == outline::shapes(was)) return moved;
  return flipped;
}

std::optional<Retitled> set_label(std::string_view page, std::size_t index,
                                  std::string_view task_text, std::string_view new_text) {
  std::vector<Task> old = md::tasks(page);
  auto found = locate(old, index, task_text, Want::Any);
  if (!found) return std::nullopt;
  std::size_t k = *found;
  const Task& task = old[k];
  std::size_t from = task.marker_at + 3;
  std::size_t to = std::max(from, task.text_end);
  if (to > page.size()) return std::nullopt;

  std::string edited;
  edited.reserve(page.size() + new_text.size() + 1);
  edited.append(page.substr(0, from)).append(" ").append(new_text).append(page.substr(to));

  std::vector<Task> now = md::tasks(edited);
  if (now.size() != old.size()) return std::nullopt;
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (now[i].done != old[i].done || now[i].depth != old[i].depth) return std::nullopt;
    if (i != k && now[i].text != old[i].text) return std::nullopt;
  }
  // Everything outside the task's own text must be the same bytes.
  const Task& again = now[k];
  std::size_t again_to = std::max(again.marker_at + 3, again.text_end);
  if (again_to > edited.size()) return std::nullopt;
  std::string_view was = page, is = edited;
  if (was.substr(0, task.marker_at) != is.substr(0, again.marker_at) ||
      was.substr(to) != is.substr(again_to))
    return std::nullopt;
  return Retitled{std::move(edited), k, again.text};
}

namespace {

// The typed text with each control character that is not white space, and
// each byte that is not UTF-8, as U+FFFD: what the page's reading shows for
// them, so that the text a task is stored with is the text it reads back
// as, and no raw NUL or escape reaches the page, its exports or a terminal.
std::string shown_as_text(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  for (std::size_t i = 0; i < typed.size();) {
    const std::size_t at = i;
    const int c = utf8::next(typed, i);
    if (c < 0 || (utf8::is_control(c) && !utf8::is_space(c)))
      out += "\xEF\xBF\xBD";
    else
      out.append(typed.substr(at, i - at));
  }
  return out;
}

}  // namespace

std::string clean_label(std::string_view given) {
  const std::string safe = shown_as_text(given);
  const std::string_view typed = safe;
  std::string joined;
  std::size_t at = 0;
  while (at < typed.size()) {
    at = text::trim_front(typed, at, typed.size());
    std::size_t end = at;
    while (end < typed.size() && text::space_at(typed, end) == 0) ++end;
    if (end > at) joined.append(typed.substr(at, end - at)).append(" ");
    at = end;
  }
  if (joined.empty()) joined.push_back(' ');

  std::string_view s = joined;
  constexpr std::string_view boxes[] = {"- [ ] ", "* [ ] ", "- [x] ", "- [X] "};
  if (std::any_of(std::begin(boxes), std::end(boxes), [&](auto b) { return s.starts_with(b); }))
    s.remove_prefix(6);
  else if (s.starts_with("[ ] "))
    s.remove_prefix(4);
  else if (s.starts_with("- ") || s.starts_with("* "))
    s.remove_prefix(2);
  return std::string(text::trim(s));
}

}  // namespace md
