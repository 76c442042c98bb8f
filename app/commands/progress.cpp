// The screens that look back and play: the morning review and the evening
// close with their carry-overs, progress and the weekly and all-time
// summaries, the game, the panda's world and shop, the season, and the
// lists of removed tasks. Each body is one store call under the Db lock.
//
// The review and evening bodies read the store's clock once, before they
// take the lock, and hand that moment to the store: one reading decides the
// day, so a call that waits for the lock across midnight still acts on
// the day it was made on, and a test or the host's --clock sets it. A
// dialog answered later names the day it showed ("date" for the evening,
// "today" for the review), so an answer after midnight acts on that day.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/families.h"
#include "app/commands/table.h"
#include "app/commands/written.h"
#include "app/json/day_json.h"
#include "app/json/views_json.h"
#include "core/rules/game.h"
#include "core/base/dates.h"
#include "core/store/evening.h"
#include "core/store/lists.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/store/summaries.h"

namespace app {
namespace {

Answer review(Context& cx, const Args& a) {
  const std::int64_t at = store::now();
  const std::string day = a.opt_text("today").value_or("");
  return written(with_db(cx.db, [at, &day](store::Store& s) { return s.review(at, day); }));
}

Answer review_done(Context& cx, const Args& a) {
  const std::int64_t at = store::now();
  const std::string day = a.opt_text("today").value_or("");
  return reply(with_db(cx.db, [at, &day](store::Store& s) { return s.review_done(at, day); }));
}

Answer review_move(Context& cx, const Args& a) {
  const std::int64_t at = store::now();
  const std::string day = a.opt_text("today").value_or("");
  return written(with_db(cx.db, [at, &day](store::Store& s) { return s.review_move(at, day); }));
}

Answer evening(Context& cx, const Args& a) {
  const std::int64_t at = store::now();
  const std::string day = a.opt_text("date").value_or("");
  return written(with_db(cx.db, [at, &day](store::Store& s) { return s.evening(at, day); }));
}

// The day's header: whether to show Close the Day, and nothing of the
// tasks the dialog lists.
Answer evening_offer(Context& cx, const Args&) {
  const std::int64_t at = store::now();
  auto offer = with_db(cx.db, [at](store::Store& s) { return s.evening_offer(at); });
  if (!offer) return Answer::error(offer.error());
  json::Writer w;
  w.begin_object().field("offer", *offer).end_object();
  return Answer::value(w);
}

Answer close_day(Context& cx, const Args& a) {
  const std::int64_t at = store::now();
  const std::string day = a.opt_text("date").value_or("");
  return reply(with_db(cx.db, [at, &day](store::Store& s) { return s.close_day(at, day); }));
}

Answer close_move(Context& cx, const Args& a) {
  const std::int64_t at = store::now();
  const std::string day = a.opt_text("date").value_or("");
  return written(with_db(cx.db, [at, &day](store::Store& s) { return s.close_move(at, day); }));
}

Answer progress(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.progress(a.text("from"), a.text("to")); }));
}

Answer weekly(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.weekly(a.text("date")); }));
}

Answer all_time(Context& cx, const Args&) {
  return written(with_db(cx.db, [](store::Store& s) { return s.all_time(); }));
}

Answer game(Context& cx, const Args&) {
  return written(with_db(cx.db, [](store::Store& s) { return s.game(); }));
}

Answer world(Context& cx, const Args&) {
  return written(with_db(cx.db, [](store::Store& s) { return s.world(); }));
}

Answer buy(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.buy(a.text("id")); }));
}

Answer wear(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.wear(a.text("id"), a.on("on")); }));
}

// The region goes to the store as bound, all 64 bits: a number past the
// walk is the store's to refuse, never cut down to one that exists.
Answer visit(Context& cx, const Args& a) {
  const std::uint64_t region = a.count("region");
  return written(with_db(cx.db, [region](store::Store& s) { return s.visit(region); }));
}

Answer name_panda(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.name_panda(a.text("name")); }));
}

Answer season(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.season(a.on("month"), a.text("date")); }));
}

Answer fallen(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) { return s.fallen(a.text("from"), a.text("to")); }));
}

Answer removed_done(Context& cx, const Args&) {
  return written(with_db(cx.db, [](store::Store& s) { return s.removed_done(); }));
}

Answer removed_count(Context& cx, const Args& a) {
  const std::optional<std::string> before = a.opt_text("before");
  return written(with_db(cx.db, [&](store::Store& s) {
    return s.removed_count(before ? std::optional<std::string_view>(*before) : std::nullopt);
  }));
}

}  // namespace

void register_progress_commands(Table& table) {
  table.add("review", review);
  table.add("review_done", review_done);
  table.add("review_move", review_move);
  table.add("evening", evening);
  table.add("evening_offer", evening_offer);
  table.add("close_day", close_day);
  table.add("close_move", close_move);
  table.add("progress", progress);
  table.add("weekly", weekly);
  table.add("all_time", all_time);
  table.add("game", game);
  table.add("world", world);
  table.add("buy", buy);
  table.add("wear", wear);
  table.add("visit", visit);
  table.add("name_panda", name_panda);
  table.add("season", season);
  table.add("fallen", fallen);
  table.add("removed_done", removed_done);
  table.add("removed_count", removed_count);
}

}  // namespace app
