// Routines and habits, and the label list. Each body is one store call
// under the Db lock, except preview_routine, which describes a rule still
// being edited and never waits for the store. rename_label tells the pages
// of the new name, once the lock is released and only when the rename
// went through.
#include <string>
#include <vector>

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/families.h"
#include "app/commands/table.h"
#include "app/commands/written.h"
#include "app/json/day_json.h"
#include "app/json/rule_json.h"
#include "app/json/views_json.h"
#include "core/rules/routine.h"
#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/lists.h"
#include "core/store/notices.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace app {
namespace {

// The most dates a preview asks the rule for; preview_routine shows however many come back.
constexpr std::size_t kPreviewDates = 5;

// For store calls that give back a number: success becomes a bare JSON integer, failure carries
// the store's own error text. save_routine and skip_routine_day both answer through it.
Answer integer(const Expected<std::int64_t, std::string>& id) {
  if (!id) return Answer::error(id.error());
  json::Writer w;
  w.integer(*id);
  return Answer::value(w);
}

Answer routines(Context& cx, const Args&) {
  return written(with_db(cx.db, [](store::Store& s) { return s.routines(); }));
}

Answer save_routine(Context& cx, const Args& a) {
  return integer(with_db(cx.db, [&](store::Store& s) {
    // id and remind are read as optional, so a call may leave them out and the store is told so;
    // the other three go through the plain getters.
    return s.save_routine(a.opt_integer("id"), a.text("text"), a.rule("rule"), a.opt_text("remind"),
                          a.integer("minutes"));
  }));
}

// The dates count from the rule's own start, not from today, so a rule
// that began a month ago previews days already past.
Answer preview_routine(Context&, const Args& a) {
  const routine::Rule& rule = a.rule("rule");
  // The rule may be half edited, so it is checked before anything is computed from it: next and
  // describe below run only on a rule that passed.
  if (auto checked = rule.check(); !checked) return Answer::error(checked.error());
  std::vector<std::string> next;
  for (const routine::Date& date : rule.next(rule.start, kPreviewDates)) next.push_back(routine::format_date(date));
  json::Writer w;
  json::write_preview(w, rule.describe(), next);
  return Answer::value(w);
}

Answer pause_routine(Context& cx, const Args& a) {
  // One command works both ways: the flag is handed on as sent, so false takes the pause back.
  return reply(with_db(cx.db, [&](store::Store& s) { return s.pause_routine(a.integer("id"), a.on("paused")); }));
}

Answer mute_routine(Context& cx, const Args& a) {
  return reply(with_db(cx.db, [&](store::Store& s) { return s.mute_routine(a.integer("id"), a.on("muted")); }));
}

Answer delete_routine(Context& cx, const Args& a) {
  return reply(with_db(cx.db, [&](store::Store& s) { return s.delete_routine(a.integer("id")); }));
}

Answer skip_routine_day(Context& cx, const Args& a) {
  // The date goes to the store as the text the caller sent; nothing here parses it, so a bad date
  // can only be refused there.
  return integer(
      with_db(cx.db, [&](store::Store& s) { return s.skip_routine_day(a.integer("id"), a.text("date")); }));
}

Answer unskip_routine_day(Context& cx, const Args& a) {
  return written(
      with_db(cx.db, [&](store::Store& s) { return s.unskip_routine_day(a.integer("id"), a.text("date")); }));
}

Answer habits(Context& cx, const Args&) {
  return written(with_db(cx.db, [](store::Store& s) { return s.habits(); }));
}

Answer labels(Context& cx, const Args&) {
  return written(with_db(cx.db, [](store::Store& s) { return s.labels(); }));
}

Answer set_label(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.set_label(a.text("name"), a.text("color")); }));
}

Answer rename_label(Context& cx, const Args& a) {
  // Both names are bound before the store call because they are needed twice, for the rename and
  // again for the event's payload.
  const std::string& from = a.text("from");
  const std::string& to = a.text("to");
  // Kept in a variable, where the neighbouring commands pass the result straight on, because the
  // event has to go out between the store call and the answer.
  auto list = with_db(cx.db, [&](store::Store& s) { return s.rename_label(from, to); });
  if (list) {
    // Renaming "work" to "job" sends {"from":"work","to":"job"} to every window, so a page can
    // swap the name where it holds it.
    json::Writer payload;
    payload.begin_object().field("from", from).field("to", to).end_object();
    cx.shell.emit("label-renamed", "*", payload.str());
  }
  // Success and failure both leave through here; on success the event has already been emitted by
  // the time the caller gets its answer.
  return written(list);
}

Answer delete_label(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.delete_label(a.text("name"), a.on("strip")); }));
}

Answer order_labels(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.order_labels(a.texts("names")); }));
}

Answer labelled(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) {
    // Here "from" and "to" travel beside the labels, unlike in rename_label, where the same
    // argument names carry the old and the new label.
    return s.labelled(a.texts("labels"), a.text("from"), a.text("to"), a.on("all"));
  }));
}

}  // namespace

// The functions above sit in an unnamed namespace, so this table is the only way to reach them
// from outside: a new command needs its line here. The strings are the names callers send, so
// changing one breaks its callers.
void register_routine_commands(Table& table) {
  table.add("routines", routines);
  table.add("save_routine", save_routine);
  table.add("preview_routine", preview_routine);
  table.add("pause_routine", pause_routine);
  table.add("mute_routine", mute_routine);
  table.add("delete_routine", delete_routine);
  table.add("skip_routine_day", skip_routine_day);
  table.add("unskip_routine_day", unskip_routine_day);
  table.add("habits", habits);
  table.add("labels", labels);
  table.add("set_label", set_label);
  table.add("rename_label", rename_label);
  table.add("delete_label", delete_label);
  table.add("order_labels", order_labels);
  table.add("labelled", labelled);
}

}  // namespace app
