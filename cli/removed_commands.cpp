// corvane removed: the removed tasks, and deleting them for good after a
// question. The counts and the warning are read first, the question is
// asked, and the deletion is its own store operation whose result gives
// the numbers printed.
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/print.h"
#include "cli/removed.h"
#include "core/base/l10n.h"
#include "core/store/store.h"

namespace cli {
namespace {

Error removed_usage() {
  return said(
      "Use: corvane removed delete ID, or corvane removed delete --all [--before DATE] (--yes to skip the "
      "question)");
}

// Asks unless --yes was given; true when the deletion may go ahead.
Result<bool> agreed(bool yes, const std::string& question) {
  // With --yes the question is never shown, so the warning inside it is not printed either.
  if (yes) return true;
  return confirm(question);
}

Status delete_all(store::Store& store, const std::optional<std::string>& before, bool yes) {
  // The view points into `before`, which lives through the whole call, so it stays valid while the
  // question waits for its answer.
  auto count = store.removed_count(before ? std::optional<std::string_view>(*before) : std::nullopt);
  if (!count) return count.error();
  // Leaving here means nobody is asked to confirm an empty deletion.
  if (count->total == 0) return print_line("Nothing to delete.");
  const std::string summary = std::to_string(count->total) + " removed tasks" +
                              (before ? " removed before " + *before : std::string()) + " (" +
                              std::to_string(count->fallen) + " not finished, " + std::to_string(count->done) +
                              " finished)";
  auto go = agreed(yes, "Delete " + summary + " for good? " + count->notice);
  if (!go) return go.error();
  if (!*go) return print_line("Nothing was deleted.");
  // The purge gets the same bound as the count, so the question and the deletion cover the same
  // dates. The number printed afterwards is the purge's own.
  auto purged = store.purge_removed(before ? std::optional<std::string_view>(*before) : std::nullopt);
  if (!purged) return purged.error();
  return print_line("Deleted " + std::to_string(purged->deleted) + " for good." + versions_note(purged->kept_versions) +
                    history_note(*purged));
}

Status delete_one(store::Store& store, const std::string& word, bool yes) {
  auto id = parse_id(word);
  if (!id) return said("\"" + word + "\" is not an id (see: corvane fallen).");
  // The widest range stands for all dates, since fallen has to be given one.
  auto fallen = store.fallen("0001-01-01", "9999-12-31");
  if (!fallen) return fallen.error();
  auto done = store.removed_done();
  if (!done) return done.error();
  // The lists serve only to name the task in the question. An id found in neither is still asked
  // about, as "task 7" for 7, and purge_task decides what becomes of it.
  const std::string name = describe_removed(*id, find_removed(*id, *fallen, *done));
  auto go = agreed(yes, "Delete " + name + " for good? " + store::purge_notice(1));
  if (!go) return go.error();
  if (!*go) return print_line("Nothing was deleted.");
  auto purged = store.purge_task(*id);
  if (!purged) return purged.error();
  return print_line("Deleted for good." + versions_note(purged->kept_versions) + history_note(*purged));
}

}  // namespace

// The leading space belongs to the note, so callers can append it straight after a sentence, and
// an empty note leaves no trailing space.
std::string history_note(const store::Purged& purged) {
  return purged.in_sync_history ? " " + store::sync_history_note() : std::string();
}

std::string versions_note(std::int64_t kept_versions) {
  if (kept_versions == 0) return "";
  return " " + l10n::fill(
                   "{n} earlier version(s) of their days could not be cleaned without changing other tasks, and "
                   "still hold them.",
                   {{"n", kept_versions}});
}

std::optional<store::RemovedTask> find_removed(std::int64_t id, const std::vector<store::RemovedTask>& first,
                                               const std::vector<store::RemovedTask>& second) {
  // Looping over pointers avoids copying the two vectors; only the matching record is copied into
  // the result.
  for (const auto* list : {&first, &second})
    for (const auto& task : *list)
      if (task.id == id) return task;
  return std::nullopt;
}

std::string describe_removed(std::int64_t id, const std::optional<store::RemovedTask>& found) {
  if (found) return "\"" + found->text + "\"";
  return "task " + std::to_string(id);
}

Status removed_command(store::Store& store, Args& args) {
  // The flag is read before it is dropped, and --before is taken next, because the checks below
  // count the words that remain.
  const bool yes = has_yes(args);
  drop_yes(args);
  auto before_word = take_option(args, "--before");
  if (!before_word) return before_word.error();
  std::optional<std::string> before;
  // An outer error is a failed option, while an empty inner value means --before was not given.
  // The date goes through date_of before it reaches the store.
  if (*before_word) {
    auto date = date_of(**before_word);
    if (!date) return date.error();
    before = *date;
  }
  // A bare --before does not list: it fails this check and ends at the usage text. --yes alone
  // still prints the list.
  if (args.empty() && !before) {
    auto text = print_removed(store, "0001-01-01", "9999-12-31");
    if (!text) return text.error();
    return print_line(*text);
  }
  // --all has to be tested before the single id, or the next line would take it for one. An id
  // together with --before matches neither line and gets the usage text, so the bound is never
  // silently ignored.
  if (args.size() == 2 && args[0] == "delete" && args[1] == "--all") return delete_all(store, before, yes);
  if (args.size() == 2 && args[0] == "delete" && !before) return delete_one(store, args[1], yes);
  return removed_usage();
}

}  // namespace cli
