// What the user chose on a delivered notification. The platform layer
// calls on_notification_action on the main thread.
#include <cstdio>
#include <string>

#include "app/commands/openable.h"
#include "app/json/writer.h"
#include "app/notify/push.h"
#include "app/notify/target.h"
#include "core/store/day.h"

namespace app::notify {

namespace {

// Shows the main window and sends the pages one event, as a job of the
// main thread (the shell's calls hop there themselves).
void open_main_with_menu(Shell& shell, std::int64_t id) {
  const char* item = id == -50 ? "close-day" : (id >= -9 && id <= -1) ? "new-today" : "today";
  shell.show("main");
  shell.emit("menu", "*", json::quoted(item));
}

void open_main_on_day(Shell& shell, const std::string& date) {
  shell.show("main");
  shell.emit("open-day", "*", json::quoted(date));
}

void snooze(Target& t, std::int64_t id, std::int32_t code) {
  auto done = t.db.with([&](store::Store& s) { return s.snooze(id, std::uint8_t(code - 2)); });
  if (!done) return (void)std::fprintf(stderr, "snooze: %s\n", done.error().c_str());
  // The change signal also pushes, but not for a database named by
  // CORVANE_DB; a push more collapses into the one in flight.
  sync_notifications();
}

void join(Target& t, std::int64_t id) {
  auto link = t.db.with([&](store::Store& s) { return s.link_of(id); });
  if (!link || !*link) return;
  // The open_url command's rules: a link it refuses opens nothing, and
  // nothing is shown either.
  if (!openable(**link)) return;
  (void)t.platform.open(**link);
}

void focus(Target& t, std::int32_t code) {
  if (code == 11) return;  // keep going: the session simply goes on
  auto done = t.db.with([&](store::Store& s) {
    if (code == 12) return s.resume_focus();
    return s.break_focus(code == 8 ? 5 : code == 9 ? 10 : 15);
  });
  if (!done) return;  // focus failures are silent
  t.shell.restart_ticker();
  after_change();
}

void on_task(Target& t, std::int64_t id, std::int32_t code) {
  auto found = t.db.with([&](store::Store& s) { return s.find_task(id); });
  if (!found || !*found) return;  // removed meanwhile: nothing happens
  const store::TaskSpot& spot = **found;
  if (code == 1 || code == 6) {
    auto done = t.db.with([&](store::Store& s) {
      if (code == 1) return s.set_done(spot.date, std::size_t(spot.pos), spot.text, true);
      return s.mute(spot.date, std::size_t(spot.pos), spot.text, true);
    });
    if (!done) return (void)std::fprintf(stderr, "reminder action: %s\n", done.error().c_str());
    return sync_notifications();
  }
  open_main_on_day(t.shell, spot.date);
}

}  // namespace

void on_notification_action(std::int64_t id, std::int32_t code) {
  std::shared_ptr<Target> t = target();
  if (!t) return;
  if (code >= 2 && code <= 5) return snooze(*t, id, code);
  if (code == 7) return join(*t, id);
  if (code >= 8 && code <= 12) return focus(*t, code);
  if (id < 0) return open_main_with_menu(t->shell, id);
  on_task(*t, id, code);
}

}  // namespace app::notify
