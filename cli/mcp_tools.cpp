// The MCP tool calls: each reads its arguments, calls the store operation
// of the matching subcommand and answers the text that subcommand prints,
// so the assistant and the terminal see the same thing.
#include <cerrno>
#include <cstdio>
#include <map>

#include "cli/mcp.h"
#include "cli/mcp_args.h"
#include "cli/cli.h"
#include "cli/print.h"
#include "core/rules/labels.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/base/l10n.h"
#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/lists.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"

namespace cli {
namespace {

using json = nlohmann::json;
using store::Result;
using store::Store;
using Text = Result<std::string>;

// The task of a day the tool names by its exact text, with the day view it
// was found in.
struct Named {
  // Callers take the date for their store call from here, so the task is changed on the very day
  // it was looked up on.
  store::Day day;
  std::size_t index = 0;
  std::string text;  // as listed, which the store checks again
};

// Loads the day before it reads "text", so a day that cannot be loaded is reported ahead of a
// missing text. The index found holds for this view of the day, which is why the text travels with
// it.
Result<Named> task_named(Store& s, const std::string& date, const json& args) {
  auto day = s.day(date);
  if (!day) return std::move(day).error();
  auto text = req_str(args, "text");
  if (!text) return std::move(text).error();
  auto found = task_by_text(*day, *text);
  if (!found) return std::move(found).error();
  return Named{std::move(*day), found->index, std::move(found->text)};
}

// For the tools that name their day by "date". schedule_task and move_task resolve a day in their
// own way and call task_named directly.
Result<Named> task_arg(Store& s, const json& args) {
  auto date = day_arg(args, "date");
  if (!date) return std::move(date).error();
  return task_named(s, *date, args);
}

// Takes the whole Result so that a store call can be passed straight in; its error goes through
// unchanged.
Text day_text(Result<store::Day> day) {
  if (!day) return std::move(day).error();
  return print_day(*day);
}

// A day word that is optional, resolved, or `fallback` (resolved too).
Result<std::string> day_or(const json& args, std::string_view key, std::string_view fallback) {
  // Two layers: the Result fails for a bad argument, and the optional inside it is empty when the
  // argument was left out. Only the second case falls back.
  auto word = opt_str(args, key);
  if (!word) return std::move(word).error();
  return store::resolve_date(word->has_value() ? std::string_view(**word) : fallback);
}

// Declares `var` in the surrounding scope and returns from the function on failure, so it is
// several statements and cannot be the body of an if without braces. What it leaves is the Result,
// hence the * at each use. The order of these lines in a function decides which of several bad
// arguments is reported.
#define TRY(var, expr)                             \
  auto var = (expr);                               \
  if (!var) return std::move(var).error()

// --- Tasks ------------------------------------------------------------------

Text add_quick(Store& s, const json& args) {
  // Refused before anything is stored, so a call that mixes both forms adds no task.
  if (any_given(args, {"tasks", "time", "minutes", "remind_at"}))
    return said("\"text\" says its own day and time: leave out tasks, time, minutes and remind_at.");
  TRY(note, opt_str(args, "description"));
  TRY(link, opt_str(args, "link"));
  TRY(place, opt_str(args, "place"));
  TRY(date, day_arg(args, "date"));
  TRY(text, req_str(args, "text"));
  store::Extras extras;
  extras.note = note->value_or("");
  extras.link = link->value_or("");
  extras.place = place->value_or("");
  return day_text(s.add_quick(*date, *text, extras));
}

Text add_tasks(Store& s, const json& args) {
  // "text" picks the quick form, whatever else is given; "tasks" beside it is then refused there.
  if (any_given(args, {"text"})) return add_quick(s, args);
  TRY(texts, text_list(args, "tasks", "\"tasks\" must be a list of strings."));
  TRY(date, day_arg(args, "date"));
  store::Extras extras;
  TRY(remind, opt_str(args, "remind_at"));
  if (*remind) {
    // The reminder is resolved against the day of the tasks, so the date has to be read before it.
    TRY(at, store::resolve_reminder(**remind, *date));
    extras.remind = *at;
  }
  // Read before "time" because both branches below need to know whether it was given.
  TRY(minutes, opt_minutes(args));
  TRY(time, opt_str(args, "time"));
  if (*time) {
    TRY(start, store::resolve_minute(**time));
    // A time alone plans 30 minutes; a time with minutes 45 plans 45.
    extras.planned = store::Planned{*start, minutes->value_or(30)};
  } else if (*minutes) {
    return said("\"minutes\" needs \"time\".");
  }
  TRY(note, opt_str(args, "description"));
  TRY(link, opt_str(args, "link"));
  TRY(place, opt_str(args, "place"));
  extras.note = note->value_or("");
  extras.link = link->value_or("");
  extras.place = place->value_or("");
  // The store is first changed here, after all arguments have been read, so a bad one leaves the
  // day as it was.
  return day_text(s.add_tasks(*date, *texts, extras));
}

Text schedule_task(Store& s, const json& args) {
  TRY(date, day_or(args, "date", "today"));
  TRY(task, task_named(s, *date, args));
  // Without "to" the task stays on its own day, and the call changes just its plan.
  TRY(to, day_or(args, "to", *date));
  TRY(minutes, minutes_arg(args));
  TRY(time, opt_str(args, "time"));
  // Stays empty without a "time"; the minutes are still read, so a bad value is reported, but then
  // go unused.
  std::optional<store::Planned> plan;
  if (*time) {
    TRY(start, store::resolve_minute(**time));
    plan = store::Planned{*start, *minutes};
  }
  return day_text(s.schedule(*date, task->index, task->text, *to, plan));
}

Text edit_task(Store& s, const json& args) {
  TRY(task, task_arg(s, args));
  TRY(name, opt_str(args, "new_text"));
  TRY(note, opt_str(args, "description"));
  TRY(link, opt_str(args, "link"));
  // Arguments left out go on as empty optionals, which the store can tell apart from an empty
  // string.
  auto edited = s.edit_task(task->day.date, task->index, task->text, *name, *note, *link);
  if (!edited) return std::move(edited).error();
  return print_day(edited->first);
}

Text mute_task(Store& s, const json& args) {
  TRY(task, task_arg(s, args));
  TRY(muted, flag_arg(args, "muted"));
  return day_text(s.mute(task->day.date, task->index, task->text, *muted));
}

Text track_time(Store& s, const json& args) {
  // No "text" means stop. This is checked first, as a task lookup without a text would be an
  // error.
  if (!arg(args, "text")) {
    if (auto stopped = s.stop_tracking(); !stopped) return stopped.error();
    return std::string("Stopped.");
  }
  // task_arg reads the text again; reading it here first lets a bad text be reported before a bad
  // date.
  TRY(text, req_str(args, "text"));
  TRY(task, task_arg(s, args));
  return day_text(s.start_tracking(task->day.date, task->index, task->text));
}

Text set_reminder(Store& s, const json& args) {
  TRY(task, task_arg(s, args));
  TRY(at, opt_str(args, "at"));
  // Without "at" the store is handed an empty value in place of an instant.
  std::optional<std::int64_t> when;
  if (*at) {
    TRY(instant, store::resolve_time(**at, task->day.date));
    when = *instant;
  }
  return day_text(s.set_reminder(task->day.date, task->index, task->text, when));
}

Text tag(Store& s, const json& args) {
  // The flag comes before the lookup, so a bad value is refused without loading the day.
  TRY(on, flag_arg(args, "on"));
  TRY(task, task_arg(s, args));
  TRY(label, req_str(args, "label"));
  return day_text(s.tag(task->day.date, task->index, task->text, *label, *on));
}

Text set_task_done(Store& s, const json& args) {
  TRY(done, flag_arg(args, "done"));
  TRY(task, task_arg(s, args));
  return day_text(s.set_done(task->day.date, task->index, task->text, *done));
}

Text move_task(Store& s, const json& args) {
  // day_arg also serves tools whose day is optional, such as list_day; this line is what makes
  // "from" required.
  TRY(from_word, req_str(args, "from"));
  TRY(from, day_arg(args, "from"));
  TRY(task, task_named(s, *from, args));
  TRY(to, day_or(args, "to", store::today()));
  if (auto moved = s.carry(*from, task->index, task->text, *to); !moved) return moved.error();
  // Reads the target day afresh after the move, so the answer shows the page the task went to, not
  // the one it left.
  return day_text(s.day(*to));
}

// --- Focus ------------------------------------------------------------------

Text start_focus(Store& s, const json& args) {
  TRY(text, opt_str(args, "text"));
  TRY(minutes, opt_minutes(args));
  if (auto started = s.begin_focus(text->value_or(""), *minutes); !started) return std::move(started).error();
  return print_focus(s);
}

Text stop_focus(Store& s, const json&) {
  // Must be read before end_focus(): the answer below is worked out from this copy of the session
  // as it was.
  TRY(session, s.focus());
  if (!*session) return std::string("No focus session is running.");
  if (auto stopped = s.end_focus(); !stopped) return std::move(stopped).error();
  const store::FocusSession& was = **session;
  if (!was.open) return std::string("Given up.");
  // A paused session counts up to the moment it was paused, so the break adds nothing to its
  // minutes.
  std::int64_t until = was.paused ? *was.paused : store::now();
  // Whole minutes, rounded down: 1500 seconds give 25, 119 give 1, and 59 give 0, which gets the
  // wording of its own below.
  std::int64_t n = (until - was.started) / 60;
  if (n == 0) return std::string("Stopped; under a minute counts for nothing.");
  return "Finished: " + std::to_string(n) + " min.";
}

Text take_break(Store& s, const json& args) {
  TRY(minutes, opt_minutes(args));
  // Five minutes when none are given, as the tool's description in the catalogue promises.
  if (auto paused = s.pause_focus(minutes->value_or(5)); !paused) return std::move(paused).error();
  return print_focus(s);
}

Text resume_focus(Store& s, const json&) {
  if (auto resumed = s.continue_focus(); !resumed) return std::move(resumed).error();
  return print_focus(s);
}

Text focus_status(Store& s, const json&) { return print_focus(s); }

// --- Routines ---------------------------------------------------------------

Text add_routine(Store& s, const json& args) {
  const json* given = arg(args, "rule");
  // A rule left out is passed on as null, so rule_of decides how that is answered.
  TRY(rule, rule_of(given ? *given : json()));
  TRY(text, req_str(args, "text"));
  TRY(time, opt_str(args, "time"));
  TRY(minutes, minutes_arg(args));
  // The empty first argument stands where edit_routine and the others name a routine by id.
  if (auto saved = s.save_routine(std::nullopt, *text, *rule, *time, *minutes); !saved)
    return std::move(saved).error();
  return print_routines(s);
}

Text edit_routine(Store& s, const json& args) {
  // Kept as raw JSON, unlike in add_routine: cli::edit_routine takes it in that form, or empty
  // when no rule was given.
  std::optional<json> rule;
  if (const json* given = arg(args, "rule")) rule = *given;
  TRY(text, opt_str(args, "text"));
  TRY(time, opt_str(args, "time"));
  TRY(minutes, opt_minutes(args));
  // Comes before the id is read, so a call with no arguments at all is told to say what to change.
  if (!rule && !*text && !*time && !*minutes) return said("Say what to change.");
  TRY(id, id_arg(args));
  // The qualifier is needed: a bare edit_routine would find this very function in the unnamed
  // namespace, not the one declared in cli.
  if (auto saved = cli::edit_routine(s, *id, *text, rule, *time, *minutes); !saved) return saved.error();
  return print_routines(s);
}

Text list_routines(Store& s, const json&) { return print_routines(s); }

Text pause_routine(Store& s, const json& args) {
  TRY(id, id_arg(args));
  TRY(paused, flag_arg(args, "paused"));
  if (auto done = s.pause_routine(*id, *paused); !done) return done.error();
  return print_routines(s);
}

Text skip_routine_day(Store& s, const json& args) {
  TRY(date, day_or(args, "date", "today"));
  TRY(skipped, flag_arg(args, "skipped"));
  TRY(id, id_arg(args));
  // One tool for both directions: false takes back a skip through the other store call.
  if (*skipped) {
    if (auto done = s.skip_routine_day(*id, *date); !done) return std::move(done).error();
  } else if (auto done = s.unskip_routine_day(*id, *date); !done) {
    return std::move(done).error();
  }
  return print_routines(s);
}

// --- Lists ------------------------------------------------------------------

// An answer that lists days, cut to what an assistant can take in: whole
// days while they fit under kAnswerBound (the first always, as no range
// can ask for less), then only how many more entries there are and where
// they begin, so that the assistant asks for them with a range of its own.
// A heading put before the days (a few lines) is not counted.
// A client caps what a tool may answer (some at 25,000 tokens) and a
// context has room for little more; ten years of open tasks are 750 KB.
class DaysUpTo {
 public:
  static constexpr std::size_t kAnswerBound = 32 * 1024;

  // With days of 20,000, 10,000 and 5,000 bytes the first two are shown, 30,000 in all, and the
  // third would make 35,000, over the bound of 32,768. From then on each day is just counted, even
  // a small one that would fit: the days shown stay in one unbroken run, so a single range
  // starting at the first one left out covers the rest.
  void add(std::string_view date, std::string_view lines, std::size_t entries) {
    if (!cut_ && (shown_ == 0 || text_.size() + lines.size() <= kAnswerBound)) {
      text_ += lines;
      last_shown_ = date;
      ++shown_;
      return;
    }
    if (!cut_) {
      cut_ = true;
      next_ = date;
    }
    // Adds entries, not days, as that is the number the closing note gives.
    left_ += entries;
  }

  // The function returned holds a pointer to this object, so the object must stay in place until
  // the last day has been handed over.
  DayLines sink() {
    return [this](std::string_view date, std::string_view lines, std::size_t entries) { add(date, lines, entries); };
  }

  // The text shown, then, when days were left out, `note` filled with how
  // many entries they hold and the argument that asks for them: "from" the
  // first day left out when the days come oldest first, else "to" it.
  std::string finish(std::string_view note) && {
    if (!cut_) return std::move(text_);
    // ISO dates sort the same as strings and as dates. If 2025-03-01 was shown last and 2025-03-02
    // left out, the days run forward and the note says "from"; the other way round it says "to".
    const bool forward = next_ > last_shown_;
    text_ += l10n::fill(note, {{"n", left_}, {"arg", forward ? "from" : "to"}, {"date", next_}});
    text_ += '\n';
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t shown_ = 0;
  std::string last_shown_;
  bool cut_ = false;
  std::string next_;  // the first day left out
  std::size_t left_ = 0;
};

Text get_progress(Store& s, const json& args) {
  // Thirteen days back, so a range that ends today covers fourteen days, both ends counted.
  TRY(from, day_or(args, "from", store::days_ago(13)));
  TRY(to, day_arg(args, "to"));
  DaysUpTo answer;
  TRY(head, progress_days(s, *from, *to, answer.sink()));
  // The heading is put in front after the days have been cut, so its length takes nothing from
  // their bound.
  return *head + std::move(answer).finish(
                     "{n} more day(s) did not fit in this answer. To see them, call "
                     "get_progress again with {arg} set to {date} and the other arguments as before.");
}

Text list_day(Store& s, const json& args) {
  TRY(date, day_arg(args, "date"));
  TRY(day, s.day(*date));
  TRY(labels, labels_arg(args));
  TRY(kept, filter_labels(std::move(*day), *labels));
  return print_day(*kept);
}

Text list_unfinished(Store& s, const json& args) {
  // The lowest date of this form, so a call without "from" has no lower limit in practice.
  TRY(from, day_or(args, "from", "0001-01-01"));
  TRY(to, day_arg(args, "to"));
  TRY(labels, labels_arg(args));
  DaysUpTo answer;
  // False when no day had anything to list, which is answered in words and not with an empty text.
  TRY(any, each_unfinished_day(s, *from, *to, *labels, answer.sink()));
  if (!*any) return std::string("Nothing unfinished.");
  return std::move(answer).finish(
      "{n} more unfinished task(s) did not fit in this answer. To see them, call "
      "list_unfinished again with {arg} set to {date} and the other arguments as before.");
}

Text list_labels(Store& s, const json&) {
  TRY(labels, s.labels());
  return print_labels(*labels);
}

Text set_label(Store& s, const json& args) {
  TRY(name, req_str(args, "name"));
  TRY(color, req_str(args, "color"));
  TRY(labels, s.set_label(*name, *color));
  return print_labels(*labels);
}

Text get_tracked_time(Store& s, const json& args) {
  // With today as the end this makes seven days.
  TRY(from, day_or(args, "from", store::days_ago(6)));
  TRY(to, day_arg(args, "to"));
  // What is being tracked now comes first, then the times of the range; a failure in either gives
  // an error and no partial answer.
  TRY(now, print_tracking(s));
  TRY(tracked, print_tracked(s, *from, *to));
  return *now + *tracked;
}

Text list_removed(Store& s, const json& args) {
  TRY(from, day_or(args, "from", "0001-01-01"));
  // Open at both ends by default, so removed tasks of days still to come are listed too.
  TRY(to, day_or(args, "to", "9999-12-31"));
  return print_removed(s, *from, *to);
}

Text search_notes(Store& s, const json& args) {
  TRY(query, req_str(args, "query"));
  TRY(hits, s.search(*query));
  if (hits->empty()) return std::string("No matches.");
  return print_hits(*hits);
}

#undef TRY

using Tool = Text (*)(Store&, const json&);

// A tool needs its entry here as well as in the catalogue; without one, call_tool answers that it
// is unknown. The table is built at the first call, and std::less<> lets find() take a string_view
// without making a string.
const std::map<std::string, Tool, std::less<>>& tools() {
  static const std::map<std::string, Tool, std::less<>> table = {
      {"add_tasks", add_tasks},         {"schedule_task", schedule_task},
      {"edit_task", edit_task},         {"mute_task", mute_task},
      {"track_time", track_time},       {"start_focus", start_focus},
      {"stop_focus", stop_focus},       {"take_break", take_break},
      {"resume_focus", resume_focus},   {"focus_status", focus_status},
      {"set_reminder", set_reminder},   {"add_routine", add_routine},
      {"edit_routine", edit_routine},   {"list_routines", list_routines},
      {"pause_routine", pause_routine}, {"skip_routine_day", skip_routine_day},
      {"get_progress", get_progress},   {"list_day", list_day},
      {"list_unfinished", list_unfinished}, {"list_labels", list_labels},
      {"set_label", set_label},         {"tag", tag},
      {"set_task_done", set_task_done}, {"move_task", move_task},
      {"get_tracked_time", get_tracked_time}, {"list_removed", list_removed},
      {"search_notes", search_notes},
  };
  return table;
}

}  // namespace

// Opens the store anew for each call and lets it go on return, so no state is kept here from one
// call to the next.
Result<std::string> call_tool(std::string_view name, const json& args) {
  auto path = store::default_path();
  if (!path) return std::move(path).error();
  auto opened = corvane::sync::open_store(*path);
  if (!opened) return std::move(opened).error();
  // Refers into `opened`, which must live as long as the tool runs. If handing out the routine
  // tasks fails, that is written out through write_error and the tool runs all the same.
  Store& s = *opened;
  // Today's routine tasks are on today's page before the tool looks.
  if (auto handed = s.hand_out(store::today(), true, std::nullopt); !handed)
    (void)write_error("routines: " + handed.error().text() + "\n");
  // Looked up after the store is open and the routines are handed out, so an unknown name has gone
  // through both steps too.
  auto tool = tools().find(name);
  if (tool == tools().end()) return said("Unknown tool \"" + std::string(name) + "\".");
  return tool->second(s, args);
}

}  // namespace cli
