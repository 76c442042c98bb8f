// Focus sessions with their breaks, and time tracking of tasks. Each body
// is one store call under the Db lock. The four that can set something
// timed running ask the shell to restart the ticker, which shows it in the
// menu-bar title: only after the call succeeded, and only once the lock is
// released, because the ticker reads the store under that lock itself.
#include <optional>
#include <string>

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/families.h"
#include "app/commands/table.h"
#include "app/commands/written.h"
#include "app/json/day_json.h"
#include "app/json/views_json.h"
#include "core/store/day.h"
#include "core/store/store.h"

namespace app {
namespace {

// `result` came back from with_db, so the lock is free again.
template <class T>
Answer then_tick(Context& cx, const Expected<T, std::string>& result) {
  if (result) cx.shell.restart_ticker();
  return written(result);
}

Answer start_focus(Context& cx, const Args& a) {
  auto world = with_db(cx.db, [&](store::Store& s) { return s.start_focus(a.text("text"), a.opt_integer("minutes")); });
  return then_tick(cx, world);
}

Answer stop_focus(Context& cx, const Args&) {
  return written(with_db(cx.db, [](store::Store& s) { return s.stop_focus(); }));
}

Answer break_focus(Context& cx, const Args& a) {
  return then_tick(cx, with_db(cx.db, [&](store::Store& s) { return s.break_focus(a.integer("minutes")); }));
}

Answer resume_focus(Context& cx, const Args&) {
  return then_tick(cx, with_db(cx.db, [](store::Store& s) { return s.resume_focus(); }));
}

Answer start_tracking(Context& cx, const Args& a) {
  auto day = with_db(cx.db, [&](store::Store& s) {
    return s.start_tracking(a.text("date"), a.count("index"), a.text("text"));
  });
  return then_tick(cx, day);
}

Answer stop_tracking(Context& cx, const Args&) {
  return reply(with_db(cx.db, [](store::Store& s) { return s.stop_tracking(); }));
}

Answer tracking(Context& cx, const Args&) {
  return written(with_db(cx.db, [](store::Store& s) { return s.tracking(); }));
}

Answer trim_tracking(Context& cx, const Args& a) {
  return reply(
      with_db(cx.db, [&](store::Store& s) { return s.trim_tracking(a.integer("cut"), a.integer("resume")); }));
}

Answer stretches(Context& cx, const Args& a) {
  return written(with_db(cx.db, [&](store::Store& s) {
    return s.stretches(a.text("date"), a.count("index"), a.text("text"));
  }));
}

Answer edit_stretch(Context& cx, const Args& a) {
  return reply(with_db(cx.db, [&](store::Store& s) {
    return s.edit_stretch(a.integer("id"), a.integer("start"), a.integer("end"));
  }));
}

Answer forget_stretch(Context& cx, const Args& a) {
  return reply(with_db(cx.db, [&](store::Store& s) { return s.forget_stretch(a.integer("id")); }));
}

Answer tracked(Context& cx, const Args& a) {
  auto days = with_db(cx.db, [&](store::Store& s) { return s.tracked(a.text("from"), a.text("to")); });
  if (!days) return Answer::error(days.error());
  json::Writer w;
  json::write_tracked(w, *days);
  return Answer::value(w);
}

}  // namespace

void register_focus_commands(Table& table) {
  table.add("start_focus", start_focus);
  table.add("stop_focus", stop_focus);
  table.add("break_focus", break_focus);
  table.add("resume_focus", resume_focus);
  table.add("start_tracking", start_tracking);
  table.add("stop_tracking", stop_tracking);
  table.add("tracking", tracking);
  table.add("stretches", stretches);
  table.add("edit_stretch", edit_stretch);
  table.add("forget_stretch", forget_stretch);
  table.add("trim_tracking", trim_tracking);
  table.add("tracked", tracked);
}

}  // namespace app
