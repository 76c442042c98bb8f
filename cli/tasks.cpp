// Naming a task of a day on the command line: by its exact text, or by the
// number that `list` shows beside it.
#include "cli/cli.h"
#include "core/md/md_edit.h"
#include "core/store/day.h"

namespace cli {
namespace {

// n for a text of digits with an optional leading "+", when 1 <= n <= count.
std::optional<std::size_t> position(std::string_view text, std::size_t count) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n == 0 || n > count) return std::nullopt;
  return n;
}

}  // namespace

Result<TaskRef> find_task(const store::Day& day, std::string_view reference) {
  for (const md::Task& task : day.tasks)
    if (task.text == reference) return TaskRef{task.index, task.text};
  if (auto n = position(reference, day.tasks.size())) {
    const md::Task& task = day.tasks[*n - 1];
    return TaskRef{task.index, task.text};
  }
  return said("No task \"" + std::string(reference) + "\" on " + day.date + ".");
}

Result<TaskRef> task_by_text(const store::Day& day, std::string_view text) {
  const std::string cleaned = md::clean_label(text);
  for (const md::Task& task : day.tasks)
    if (task.text == text || task.text == cleaned) return TaskRef{task.index, task.text};
  return Error::no_task(std::string(text));
}

}  // namespace cli
