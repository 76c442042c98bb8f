// Cutting and pasting whole task blocks of a day page: a task's line with
// every line of its list item (continuation lines, further paragraphs,
// nested tasks). The store removes, restores and moves tasks with these.
//
// Like the line edits, each operation changes only the bytes it must, reads
// the result again and accepts it only when the tasks it did not mean to
// touch are all still there, in order, with the same text, done state and
// depth, and no heading appeared or vanished. What cannot be proven safe is
// refused (none); the page is then left to the user's own editing. Every
// function is pure; any thread may call it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace md {

// A page with one task block taken out.
struct Taken {
  std::string rest;   // the page without the block
  std::string block;  // the block's lines, unindented, without a final line break
  friend bool operator==(const Taken&, const Taken&) = default;
};

// A page with a block put in.
struct Inserted {
  std::string page;
  std::size_t index = 0;  // the index of the block's first task in the new page
  friend bool operator==(const Inserted&, const Inserted&) = default;
};

// Trims white space off the end of page[start, end); answers the offset just
// after the first line break from there, or the page's length.
std::size_t line_end_after(std::string_view page, std::size_t start, std::size_t end);

// Takes the block of the task with that text nearest to `index` out of the
// page. None when no task has the text, its bullet does not follow only
// spaces on its line, or the rest of the page would change otherwise.
std::optional<Taken> take(std::string_view page, std::size_t index, std::string_view task_text);

// The page without the blocks of the tasks at these indexes (a task inside
// an earlier block goes with it). None when an index is out of range, a task
// has no block, or the rest of the page would change otherwise.
std::optional<std::string> cut(std::string_view page, std::span<const std::size_t> indexes);

// Puts a block into the day's task list, before its done tasks; appends it
// after a blank line when the page has no fitting list or the list cannot
// take it cleanly, and puts it on top when the page's end would swallow it.
// Every inserted line takes the page's own line ending. Answered only when
// the block's tasks read back as in the block at `index`, every task of the
// page keeps its place, text, state and depth, and the rest of the page
// reads as before; none when no place passes (a page whose end swallows
// anything and whose start cannot take a block, or a block without a task).
std::optional<Inserted> insert_block_at(std::string_view page, std::string_view block);

// Puts a block under the task at `parent`, indented and bulleted like its
// subtasks, before its done subtasks. None when it cannot be proven to land
// there with every other task unchanged.
std::optional<Inserted> insert_under(std::string_view page, std::size_t parent,
                                     std::string_view block);

// The message the user sees when a task's block cannot be moved cleanly,
// in the current language.
std::string move_refused();

// The message the user sees when a new task cannot be put into a day's page
// cleanly, in the current language.
std::string add_refused();

}  // namespace md
