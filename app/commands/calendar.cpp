// Calendar, search, statistics and history: read-mostly commands over many
// days, kept versions of a day, and whether the first-run guide shows.
// Each body is one store call under the Db lock.
#include <optional>
#include <string>
#include <vector>

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/families.h"
#include "app/commands/table.h"
#include "app/commands/written.h"
#include "app/json/day_json.h"
#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace app {
namespace {

// The search filter from the optional arguments: no labels, no bounds and
// no state filter where nothing was given.
store::SearchOptions filter_of(const Args& a) {
  store::SearchOptions o;
  o.open = a.opt_on("open").value_or(false);
  o.done = a.opt_on("done").value_or(false);
  o.labels = a.opt_texts("labels").value_or(std::vector<std::string>{});
  o.from = a.opt_text("from").value_or("");
  o.to = a.opt_text("to").value_or("");
  return o;
}

Answer search(Context& cx, const Args& a) {
  const store::SearchOptions options = filter_of(a);
  return written(with_db(cx.db, [&](store::Store& s) { return s.find(a.text("query"), options); }));
}

Answer revisions(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.revisions(a.text("date")); }));
}

Answer revision(Context& cx, const Args& a) {
  auto kept = with_db(cx.db, [&](store::Store& s) {
    return store::read_revision(s.db(), a.text("date"), a.integer("rev"));
  });
  if (!kept) return Answer::error(kept.error());
  json::Writer w;
  w.text(kept->body);
  return Answer::value(w);
}

Answer restore_revision(Context& cx, const Args& a) {
  return written(
      with_db(cx.db, [&](store::Store& s) { return s.restore_revision(a.text("date"), a.integer("rev")); }));
}

Answer stats(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.stats(a.text("from"), a.text("to")); }));
}

Answer unfinished(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.unfinished(a.text("from"), a.text("to")); }));
}

// The sidebar's badge: the number alone, not the tasks.
Answer unfinished_count(Context& cx, const Args& a) {
  auto n = with_db(cx.db, [&](store::Store& s) { return s.unfinished_count(a.text("from"), a.text("to")); });
  if (!n) return Answer::error(n.error());
  json::Writer w;
  w.integer(*n);
  return Answer::value(w);
}

Answer calendar(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.calendar(a.text("from"), a.text("to")); }));
}

Answer upcoming(Context& cx, const Args& a) {
  auto texts = with_db(cx.db, [&](store::Store& s) { return s.upcoming(a.text("date")); });
  if (!texts) return Answer::error(texts.error());
  json::Writer w;
  w.texts(*texts);
  return Answer::value(w);
}

Answer sample_day(Context& cx, const Args& a) {
  auto wrote = with_db(cx.db, [&](store::Store& s) { return s.sample_day(a.text("date")); });
  if (!wrote) return Answer::error(wrote.error());
  json::Writer w;
  w.boolean(*wrote);
  return Answer::value(w);
}

Answer show(const Expected<bool, std::string>& shown) {
  if (!shown) return Answer::error(shown.error());
  json::Writer w;
  w.begin_object().field("show", *shown).end_object();
  return Answer::value(w);
}

Answer onboarding(Context& cx, const Args&) {
  return show(with_db(cx.db, [](store::Store& s) { return s.onboarding(); }));
}

// The write and the read that answers it under one hold, so no other
// command can change the setting between them.
Answer set_onboarded(Context& cx, const Args& a) {
  const bool done = a.on("done");
  return show(with_db(cx.db, [&](store::Store& s) -> store::Result<bool> {
    if (auto stored = s.set_setting("onboarded", done ? "1" : "0"); !stored) return stored.error();
    return s.onboarding();
  }));
}

}  // namespace

void register_calendar_commands(Table& table) {
  table.add("search", search);
  table.add("revisions", revisions);
  table.add("revision", revision);
  table.add("restore_revision", restore_revision);
  table.add("stats", stats);
  table.add("unfinished", unfinished);
  table.add("unfinished_count", unfinished_count);
  table.add("calendar", calendar);
  table.add("upcoming", upcoming);
  table.add("sample_day", sample_day);
  table.add("onboarding", onboarding);
  table.add("set_onboarded", set_onboarded);
}

}  // namespace app
