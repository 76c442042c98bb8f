// corvane-intents: the shortcut actions from the command line. Each prints
// the dialog the action finishes with; a refusal prints its sentence on
// standard error.
#include "core/base/l10n.h"
#include "ext/args.h"
#include "ext/cli.h"
#include "ext/cli_out.h"
#include "ext/perform.h"
#include "ext/tasks.h"

namespace ext {
namespace {

// Words in angle of the commands below must match what run_intents accepts, since this text is the
// whole answer to a wrong command line.
constexpr std::string_view kUsage =
    "corvane-intents add TEXT | finish ID | tasks [TEXT] | focus [--minutes N] [--task ID] | break [5|10|15] | "
    "resume | today";

// Lets a text be typed without quotes: {"add", "Mail", "the", "report"} from 1 gives "Mail the
// report". With nothing after `from` the result is empty, which add_task refuses.
std::string joined(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// The open task a stored identifier names today, if it still stands.
std::optional<TaskEntity> entity(const Db& db, const std::string& id) {
  // The list is loaded afresh, so an identifier whose index has moved can still be found by its
  // text.
  auto found = resolve(open_tasks(load_open_today(db)), {id});
  if (found.empty()) return std::nullopt;
  return found.front();
}

int focus(const Args& a, const Db& db, std::ostream& out, std::ostream& err) {
  std::int64_t minutes = 25;
  if (auto m = a.option("--minutes")) {
    auto n = whole_number(*m);
    if (!n) return usage(err, kUsage);
    // A number out of range gets this sentence, while a value that is no whole number gets the
    // usage text.
    if (*n < 1 || *n > 1440) {
      err << l10n::fill("Focus for 1 to {n} minutes.", {{"n", 1440}}) << "\n";
      return 1;
    }
    minutes = *n;
  }
  std::optional<std::string> text;
  if (auto id = a.option("--task")) {
    auto task = entity(db, *id);
    // A task that was asked for but is gone stops the command here, so no session starts without
    // it.
    if (!task) {
      err << l10n::fill("That task changed. Open Corvane to see the latest.") << "\n";
      return 1;
    }
    text = task->text;
  }
  return said(start_focus(db, minutes, text), out, err);
}

}  // namespace

int run_intents(const std::vector<std::string>& args, const Desktop& desktop, std::ostream& out, std::ostream& err) {
  outside::language();
  std::string missing;
  auto a = split(args, {"--minutes", "--task"}, missing);
  if (!a || a->words.empty()) return usage(err, kUsage);
  const std::string& cmd = a->words[0];
  const auto& w = a->words;
  // add and today take no database path, so they are handled before one is fetched.
  if (cmd == "add") return said(add_task(joined(w, 1), desktop.app_runs), out, err);
  if (cmd == "today" && w.size() == 1) return said(show_today(desktop.open), out, err);
  const Db db = outside::database_path();
  if (cmd == "tasks" && w.size() <= 2) {
    auto open = open_tasks(load_open_today(db));
    if (w.size() == 2) open = matching(open, w[1]);
    // Each line is an index, a tab and the text, in the form that finish and --task take back.
    for (const auto& t : open) out << t.id() << "\n";
    return 0;
  }
  if (cmd == "finish" && w.size() == 2) {
    auto task = entity(db, w[1]);
    if (!task) {
      err << l10n::fill("That task changed. Open Corvane to see the latest.") << "\n";
      return 1;
    }
    return said(finish_task(db, *task), out, err);
  }
  if (cmd == "focus" && w.size() == 1) return focus(*a, db, out, err);
  if (cmd == "break" && w.size() <= 2) {
    // Without a number the break is 5 minutes. Other lengths must stop here, because take_break
    // would answer a refused 7 with "No focus session is running."
    const auto minutes = w.size() == 2 ? whole_number(w[1]) : std::optional<std::int64_t>(5);
    if (!minutes || (*minutes != 5 && *minutes != 10 && *minutes != 15)) return usage(err, kUsage);
    return said(take_break(db, *minutes), out, err);
  }
  if (cmd == "resume" && w.size() == 1) return said(resume_focus(db), out, err);
  return usage(err, kUsage);
}

}  // namespace ext
