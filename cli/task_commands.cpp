// The subcommands that change one task. Each reads its arguments first,
// then the day, names the task on that reading, and calls one store
// operation, which checks the task again inside its write; nothing is
// written before the last step.
#include "cli/day_commands.h"
#include "cli/print.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"

namespace cli {
namespace {

// The day of `date` read, and the task that `reference` names on it.
Result<TaskRef> task_on(store::Store& store, std::string_view date, std::string_view reference) {
  // The TaskRef carries index and text together, and the commands hand both on to the store. A day
  // that cannot be read ends here with its own error, before the reference is looked at.
  auto day = store.day(date);
  if (!day) return day.error();
  return find_task(*day, reference);
}

// Takes the whole Result of a store operation, so a command can end in one line: a failure passes
// through as the status, a success prints the day that the operation returned.
Status print_result(const Result<store::Day>& day) {
  if (!day) return day.error();
  return print_line(print_day(*day));
}

std::string say_when() { return "Say when, or \"off\"."; }

}  // namespace

// Each option is taken out of `args` as it is read, and what is left at the end is joined into the
// task's text. The date comes first because the reminder is worked out against it.
Status add_command(std::string_view, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  auto minutes = minutes_option(args);
  if (!minutes) return minutes.error();
  store::Extras extras;
  auto at = take_option(args, "--at");
  if (!at) return at.error();
  if (*at) {
    auto start = minute_of(**at);
    if (!start) return start.error();
    // With --at alone the plan is 30 minutes long; --minutes replaces that length and has no
    // meaning without a start, hence the refusal below.
    extras.planned = std::pair<std::int64_t, std::int64_t>{*start, minutes->value_or(30)};
  } else if (*minutes) {
    return said("--minutes needs --at.");
  }
  auto remind = take_option(args, "--remind");
  if (!remind) return remind.error();
  if (*remind) {
    auto instant = reminder_of(**remind, *date);
    if (!instant) return instant.error();
    extras.remind = *instant;
  }
  // Pairs each option with the field it fills. An option that was not given leaves its field as it
  // was.
  for (auto [name, into] : {std::pair{"--note", &extras.note}, {"--link", &extras.link}, {"--place", &extras.place}}) {
    auto value = take_option(args, name);
    if (!value) return value.error();
    if (*value) *into = std::move(**value);
  }
  bool literal = false;
  // The marker counts only when it stands before "--"; after it, the same word is part of the
  // task's text. With no "--" the bound is args.size(), so a marker at any position counts. It is
  // erased so that it does not end up in the joined text.
  if (auto at_literal = literal_position(args); at_literal && *at_literal < dashdash_position(args).value_or(args.size())) {
    literal = true;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(*at_literal));
  }
  // Must come after the known options have been taken out, or they would be refused as well.
  if (auto ok = reject_unknown_options(args); !ok) return ok;
  const std::string text = joined(args);
  return print_result(literal ? store.add_task(*date, text, extras) : store.add_quick(*date, text, extras));
}

Status done_command(std::string_view word, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  auto task = task_on(store, *date, joined(args));
  if (!task) return task.error();
  return print_result(store.set_done(*date, task->index, task->text, word == "done"));
}

// The last argument is the day and everything before it names the task: "Buy milk tomorrow" pops
// "tomorrow" and looks for "Buy milk". The pop therefore has to come before joined(args). The day
// printed is the target, not the one the task left.
Status move_command(std::string_view, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  if (args.empty()) return said("Say which day to move it to.");
  auto target = date_of(*pop_last(args));
  if (!target) return target.error();
  auto task = task_on(store, *date, joined(args));
  if (!task) return task.error();
  if (auto ok = store.carry(*date, task->index, task->text, *target); !ok) return ok;
  return print_result(store.day(*target));
}

Status remind_command(std::string_view, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  if (args.empty()) return said(say_when());
  const std::string time = *pop_last(args);
  // Stays unset for "off", and set_reminder then receives no instant.
  std::optional<std::int64_t> at;
  if (time != "off") {
    auto instant = store::resolve_time(time, *date);
    if (!instant) return instant.error();
    at = *instant;
  }
  auto task = task_on(store, *date, joined(args));
  if (!task) return task.error();
  return print_result(store.set_reminder(*date, task->index, task->text, at));
}

Status schedule_command(std::string_view, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  auto to_word = take_option(args, "--to");
  if (!to_word) return to_word.error();
  auto to = date_or(*to_word, *date);
  if (!to) return to.error();
  std::int64_t minutes = 30;
  // Tells TASK TIME MINUTES from TASK TIME by the colon in the last word but one. "Read book 9:30
  // 45" pops 45 as the minutes, then 9:30 as the time, and leaves "Read book". With "Read book
  // 9:30" that word is "book", so nothing is popped here and the length stays 30. Three words are
  // needed so that one is left for the task.
  if (args.size() >= 3 && args[args.size() - 2].find(':') != std::string::npos) {
    auto n = integer_of(*pop_last(args));
    if (!n) return n.error();
    minutes = *n;
  }
  if (args.empty()) return said(say_when());
  const std::string time = *pop_last(args);
  // Stays unset for "off"; the minutes are then not used.
  std::optional<store::Planned> plan;
  if (time != "off") {
    auto start = minute_of(time);
    if (!start) return start.error();
    plan = store::Planned{*start, minutes};
  }
  auto task = task_on(store, *date, joined(args));
  if (!task) return task.error();
  return print_result(store.schedule(*date, task->index, task->text, *to, plan));
}

Status start_command(std::string_view, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  auto task = task_on(store, *date, joined(args));
  if (!task) return task.error();
  return print_result(store.start_tracking(*date, task->index, task->text));
}

Status stop_command(std::string_view, store::Store& store, Args&) {
  if (auto ok = store.stop_tracking(); !ok) return ok;
  return print_line("Stopped.");
}

Status mute_command(std::string_view word, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  auto task = task_on(store, *date, joined(args));
  if (!task) return task.error();
  return print_result(store.mute(*date, task->index, task->text, word == "mute"));
}

// The task and its new text are both free text, so only the quoting can separate them. That is why
// exactly two arguments are required and they are not joined as in the other commands.
Status edit_command(std::string_view word, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  if (args.size() != 2) return said("Use: corvane " + std::string(word) + " TASK TEXT, with quotes around each.");
  auto task = task_on(store, *date, args[0]);
  if (!task) return task.error();
  // One of the three is filled: the name for "edit", the note for "describe", the link for any
  // other word. The two left unset go to edit_task as they are.
  std::optional<std::string> name, note, link;
  (word == "edit" ? name : word == "describe" ? note : link) = args[1];
  auto changed = store.edit_task(*date, task->index, task->text, name, note, link);
  if (!changed) return changed.error();
  return print_line(print_day(changed->first));
}

Status remove_command(std::string_view, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  auto task = task_on(store, *date, joined(args));
  if (!task) return task.error();
  auto id = store.remove_task(*date, task->index, task->text);
  if (!id) return id.error();
  return print_line("Removed. To bring it back: corvane restore " + std::to_string(*id));
}

Status restore_command(std::string_view, store::Store& store, Args& args) {
  std::optional<std::int64_t> id;
  // A missing argument and one that parse_id cannot read both leave `id` unset and get the same
  // message.
  if (!args.empty()) id = parse_id(args[0]);
  if (!id) return said("Give the id that remove printed.");
  return print_result(store.restore_task(*id));
}

Status tag_command(std::string_view word, store::Store& store, Args& args) {
  auto date = date_option(args);
  if (!date) return date.error();
  // Two arguments at least, so that a word is left to name the task once the label has been popped
  // from the end.
  if (args.size() < 2) return said("Use: corvane " + std::string(word) + " [-d DATE] TASK LABEL");
  const std::string label = *pop_last(args);
  auto task = task_on(store, *date, joined(args));
  if (!task) return task.error();
  return print_result(store.tag(*date, task->index, task->text, label, word == "tag"));
}

}  // namespace cli
