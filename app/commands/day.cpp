// The day and task commands: today's date (with the notices queued for the
// main page), reading and saving a day with the pending edit that protects
// it, and every change to one task. Apart from get_today, save, save_draft,
// set_place and search_places, each body is one store access with the
// arguments as they came.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/args.h"
#include "app/commands/binder.h"
#include "app/commands/context.h"
#include "app/commands/families.h"
#include "app/commands/place_search.h"
#include "app/commands/table.h"
#include "app/json/day_json.h"
#include "app/json/place_json.h"
#include "app/json/rule_json.h"
#include "core/rules/place.h"
#include "core/rules/quick.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"

namespace app {
namespace {

using store::Store;

// A sleep shorter than this while a task was timed is not worth asking about.
constexpr std::int64_t kShortestSleep = 300;

Answer day_answer(const Expected<store::Day, std::string>& day) {
  return reply(day, [](json::Writer& w, const store::Day& d) { json::write(w, d); });
}

// The day of an operation that also says where the task stands now: the
// page finds a renamed task by `touched`, as its old text is gone.
Answer day_answer(Expected<std::pair<store::Day, std::optional<store::TaskSpot>>, std::string> done) {
  if (!done) return Answer::error(done.error());
  auto& [day, spot] = *done;
  if (spot && spot->date == day.date && spot->pos >= 0) day.touched = static_cast<std::size_t>(spot->pos);
  json::Writer w;
  json::write(w, day);
  return Answer::value(w);
}

// The task address every task command takes: its day, index and text.
struct Spot {
  std::string date;
  std::size_t index;
  std::string text;
};

Spot spot(const Args& a, std::string_view day_key = "date") {
  return {a.text(day_key), static_cast<std::size_t>(a.count("index")), a.text("text")};
}

// A planned time only when both halves are given: one without the other is
// dropped, and the task then has no planned time.
std::optional<store::Planned> plan(const Args& a) {
  auto start = a.opt_integer("start");
  auto minutes = a.opt_integer("minutes");
  if (!start || !minutes) return std::nullopt;
  return store::Planned{*start, *minutes};
}

// Sends the main page what was queued for it: messages as "core-error",
// sleeps while a task was timed as "slept" when the task is still timed,
// the sleep began within its running stretch and lasted long enough.
void deliver_notices(Context& cx) {
  for (const Notice& n : notices().take_all()) {
    if (!n.sleep()) {
      cx.shell.emit("core-error", "main", json::quoted(n.text));
      continue;
    }
    auto clock = with_db(cx.db, [](Store& s) { return s.tracking(); });
    if (!clock || !*clock) continue;
    if (*n.from < (*clock)->since || *n.to - *n.from < kShortestSleep) continue;
    json::Writer w;
    w.begin_object();
    w.key("from").integer(*n.from);
    w.key("to").integer(*n.to);
    w.key("text").text(n.text);
    w.end_object();
    cx.shell.emit("slept", "main", w.str());
  }
}

Answer get_today(Context& cx, const Args&) {
  // One reading of the date for the hand-out and the answer, so both name
  // the same day around midnight.
  const std::string today = store::today();
  auto handed = with_db(cx.db, [&](Store& s) { return s.hand_out(today, false, std::nullopt); });
  if (!handed) std::fprintf(stderr, "routines: %s\n", handed.error().c_str());
  if (cx.window == "main" && cx.shell.visible("main")) deliver_notices(cx);
  json::Writer w;
  w.text(today);
  return Answer::value(w);
}

Answer day(Context& cx, const Args& a) {
  return day_answer(with_db(cx.db, [&](Store& s) { return s.day(a.text("date")); }));
}

Answer save(Context& cx, const Args& a) {
  const std::string& date = a.text("date");
  const std::string& body = a.text("body");
  auto saved = with_db(cx.db, [&](Store& s) { return s.save(date, a.integer("rev"), body); });
  if (!saved) return Answer::error(saved.error());
  // Only after the store let go: an edit typed meanwhile differs and stays.
  cx.draft.with([&](std::optional<Pending>& pending) {
    if (pending && pending->date == date && pending->body == body) pending.reset();
  });
  return day_answer(saved);
}

Answer save_draft(Context& cx, const Args&) {
  // Draft stays locked across the save, so an edit typed meanwhile waits
  // and then replaces what this save may just have emptied.
  return cx.draft.with([&](std::optional<Pending>& pending) {
    if (!pending) return Answer::null();
    auto saved = with_db(cx.db, [&](Store& s) { return s.save(pending->date, pending->rev, pending->body); });
    if (!saved) return Answer::error(saved.error());
    pending.reset();
    return Answer::null();
  });
}

Answer add(Context& cx, const Args& a) {
  return day_answer(
      with_db(cx.db, [&](Store& s) { return s.add_tasks(a.text("date"), {a.text("text")}, store::Extras{}); }));
}

Answer add_task(Context& cx, const Args& a) {
  store::Extras extras;
  extras.planned = plan(a);
  extras.remind = a.opt_integer("remind");
  extras.note = a.text("note");
  extras.link = a.text("link");
  return day_answer(with_db(cx.db, [&](Store& s) { return s.add_tasks(a.text("date"), {a.text("text")}, extras); }));
}

Answer add_quick(Context& cx, const Args& a) {
  store::Extras extras;
  extras.note = a.text("note");
  extras.link = a.text("link");
  return day_answer(with_db(cx.db, [&](Store& s) {
    if (a.on("literal")) return s.add_tasks(a.text("date"), {a.text("text")}, extras);
    return s.add_quick(a.text("date"), a.text("text"), extras);
  }));
}

Answer parse_quick(Context& cx, const Args& a) {
  return reply(with_db(cx.db, [&](Store& s) { return s.quick(a.text("text")); }),
               [](json::Writer& w, const QuickParse& q) { json::write(w, q); });
}

// A local date and time of day as the instant the core gives it, by the
// one rule every way in shares (a doubled time is its later instant, a
// skipped one moved on by the gap): the pages never reckon one of their own.
Answer resolve_time(Context&, const Args& a) {
  auto at = store::resolve_time(a.text("time"), a.text("date"));
  if (!at) return Answer::error(at.error().text());
  json::Writer w;
  w.integer(*at);
  return Answer::value(w);
}

Answer add_at(Context& cx, const Args& a) {
  return day_answer(with_db(cx.db, [&](Store& s) {
    return s.add_at(a.text("date"), a.text("text"), a.integer("start"), a.integer("minutes"));
  }));
}

Answer edit_task(Context& cx, const Args& a) {
  const Spot t = spot(a);
  return day_answer(with_db(cx.db, [&](Store& s) {
    return s.edit_task(t.date, t.index, t.text, a.opt_text("label"), a.opt_text("note"), a.opt_text("link"));
  }));
}

Answer set_done(Context& cx, const Args& a) {
  const Spot t = spot(a);
  return day_answer(with_db(cx.db, [&](Store& s) { return s.set_done(t.date, t.index, t.text, a.on("done")); }));
}

Answer remove_task(Context& cx, const Args& a) {
  const Spot t = spot(a);
  return reply(with_db(cx.db, [&](Store& s) { return s.remove_task(t.date, t.index, t.text); }),
               [](json::Writer& w, std::int64_t id) { w.integer(id); });
}

Answer restore_task(Context& cx, const Args& a) {
  return day_answer(with_db(cx.db, [&](Store& s) { return s.restore_task(a.integer("id")); }));
}

Answer carry(Context& cx, const Args& a) {
  const Spot t = spot(a, "from");
  return reply(with_db(cx.db, [&](Store& s) { return s.carry(t.date, t.index, t.text, a.text("to")); }));
}

Answer schedule(Context& cx, const Args& a) {
  const Spot t = spot(a, "from");
  return day_answer(
      with_db(cx.db, [&](Store& s) { return s.schedule(t.date, t.index, t.text, a.text("to"), plan(a)); }));
}

Answer set_reminder(Context& cx, const Args& a) {
  const Spot t = spot(a);
  return day_answer(
      with_db(cx.db, [&](Store& s) { return s.set_reminder(t.date, t.index, t.text, a.opt_integer("at")); }));
}

Answer mute(Context& cx, const Args& a) {
  const Spot t = spot(a);
  return day_answer(with_db(cx.db, [&](Store& s) { return s.mute(t.date, t.index, t.text, a.on("muted")); }));
}

Answer tag(Context& cx, const Args& a) {
  const Spot t = spot(a);
  return day_answer(
      with_db(cx.db, [&](Store& s) { return s.tag(t.date, t.index, t.text, a.text("label"), a.on("on")); }));
}

// A pasted link or address wins over the place object; neither clears the
// place. The store's place::check is the one judge of what may be kept.
Answer set_place(Context& cx, const Args& a) {
  std::optional<place::Place> where = a.opt_place("place");
  if (auto input = a.opt_text("input")) {
    auto parsed = place::parse(*input);
    if (!parsed) return Answer::error(parsed.error());
    where = std::move(*parsed);
  }
  const Spot t = spot(a);
  return day_answer(with_db(cx.db, [&](Store& s) { return s.set_place(t.date, t.index, t.text, where); }));
}

Answer search_places(Context& cx, const Args& a) {
  auto found = find_places(cx.platform, a.text("query"));
  if (!found) return Answer::error(found.error());
  json::Writer w;
  json::write(w, *found);
  return Answer::value(w);
}

}  // namespace

void register_day_commands(Table& table) {
  // The command layer reads places and rules with the readers of their
  // JSON forms.
  readers().place = &json::read_place;
  readers().rule = &json::read_rule;

  table.add("get_today", get_today);
  table.add("day", day);
  table.add("save", save);
  table.add("save_draft", save_draft);
  table.add("add", add);
  table.add("add_task", add_task);
  table.add("add_quick", add_quick);
  table.add("parse_quick", parse_quick);
  table.add("resolve_time", resolve_time);
  table.add("add_at", add_at);
  table.add("edit_task", edit_task);
  table.add("set_done", set_done);
  table.add("remove_task", remove_task);
  table.add("restore_task", restore_task);
  table.add("carry", carry);
  table.add("schedule", schedule);
  table.add("set_reminder", set_reminder);
  table.add("mute", mute);
  table.add("tag", tag);
  table.add("set_place", set_place);
  table.add("search_places", search_places);
}

}  // namespace app
