// Ticking and retitling task lines of a day page, and cleaning typed text
// before it becomes a task line.
//
// The page is the user's own text, so an edit changes only the bytes it must
// and then reads the new page again: it is accepted only when every task it
// was not meant to change is still there unchanged. An edit that cannot be
// proven safe is refused (none) or falls back to a smaller edit. A task is
// named by its index among the page's tasks and its plain text, found again
// as md::locate finds it. Every function is pure; any thread may call it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace md {

// The page with the task ticked (`done` true) or unticked, and sorted within
// its bullet list: a ticked task goes to the bottom, an unticked one before
// the first done task. The page comes back unchanged when the task is
// already in the wanted state; none when no task has that text.
std::optional<std::string> set_done(std::string_view page, std::size_t index,
                                    std::string_view task_text, bool done);

// A page after a task's text was replaced.
struct Retitled {
  std::string page;
  std::size_t index = 0;  // the task's index in the new page
  std::string text;       // its new plain text, as the page reads it
  friend bool operator==(const Retitled&, const Retitled&) = default;
};

// The page with the task's own text (everything after its checkbox up to the
// end of its first paragraph) replaced by `new_text`; none when the task is
// not found or the edit would change anything else: another task, the
// task's state or nesting, or any byte outside the task's text.
std::optional<Retitled> set_label(std::string_view page, std::size_t index,
                                  std::string_view task_text, std::string_view new_text);

// Typed text made fit to be a task's text: white space runs become single
// spaces and one leading bullet or checkbox ("- [ ] ", "[ ] ", "- "...) is
// taken off; a control character that is not white space, or a byte that
// is not UTF-8, becomes U+FFFD. May be empty, which callers refuse.
std::string clean_label(std::string_view typed);

}  // namespace md
