/*
 * Works out what the tray should show from the store and the given time, without touching GTK.
 * `read_tray` gathers the day's tasks, the focus session and the tracking into a `TrayState`, and
 * publishes two values in `AppState` on the way. `menu_key` and `tray_items` depend on the same
 * `FocusPart`, so a changed key signals that the menu needs rebuilding.
 */
#include "app/desktop/tray_state.h"

#include <cstdio>

#include "core/base/l10n.h"
#include "core/rules/live.h"
#include "core/base/dates.h"
#include "core/store/day.h"

namespace app::desktop {

namespace {

constexpr int kBreaks[] = {5, 10, 15};

std::optional<FocusPart> focus_part(const std::optional<store::FocusSession>& session) {
  if (!session) return std::nullopt;
  return FocusPart{session->paused.has_value(), session->open};
}

std::string hours_minutes(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  // Hours are not padded and leftover seconds are dropped: 3725 gives 1 hour and 125 / 60 = 2
  // minutes, so "1:02".
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds % 3600 / 60));
  return text;
}

std::string tooltip(std::size_t total, std::size_t left) {
  // Tested before `left`, which is also 0 on an empty day.
  if (total == 0) return l10n::fill("Corvane: nothing planned today");
  if (left == 0) return l10n::fill("Corvane: everything done today");
  return l10n::fill("Corvane: {n} left today", {{"n", std::to_string(left)}});
}

}  // namespace

std::uint8_t menu_key(const std::optional<FocusPart>& focus) {
  if (!focus) return 0;
  // Bit 1 marks that a session exists, so a plain running one gives 1 and differs from the 0 of
  // none; an open-ended one on a break gives 1 + 2 + 4 = 7.
  return std::uint8_t(1 | (focus->on_break ? 2 : 0) | (focus->open_ended ? 4 : 0));
}

std::vector<TrayItem> tray_items(const std::optional<FocusPart>& focus) {
  std::vector<TrayItem> items;
  // There is no dependable left click on a tray here: the panel has its
  // own first item (a middle click does the same).
  items.push_back({"show-panel", l10n::fill("Show Panel"), {}});
  items.push_back({});
  if (focus) {
    if (focus->on_break) {
      items.push_back({"resume-focus", l10n::fill("Resume Focus"), {}});
    } else {
      // The id stays empty because this item only opens its submenu; the entries carry ids such as
      // "break-5".
      TrayItem pause{"", l10n::fill("Take a Break"), {}};
      for (int n : kBreaks)
        pause.submenu.push_back({"break-" + std::to_string(n), l10n::fill("{n} min", {{"n", std::to_string(n)}}), {}});
      items.push_back(std::move(pause));
    }
    items.push_back({"give-up", l10n::fill(focus->open_ended ? "Stop Focus" : "Give Up Focus"), {}});
    items.push_back({});
  }
  items.push_back({"new-today", l10n::fill("Add Task…"), {}});
  items.push_back({"open", l10n::fill("Open Corvane"), {}});
  items.push_back({});
  items.push_back({"settings", l10n::fill("Settings…"), {}});
  items.push_back({});
  items.push_back({"quit", l10n::fill("Quit Corvane"), {}});
  return items;
}

bool switch_on(Db& db, const char* key) {
  auto stored = db.with([&](store::Store& s) { return s.setting(key); });
  // Only a stored "off" switches it off; a missing setting or an empty result from `with` counts
  // as on.
  return !(stored && *stored && **stored == "off");
}

std::optional<TrayState> read_tray(Db& db, AppState& app_state, std::int64_t now) {
  TrayState state;
  state.visible = switch_on(db, "menubar");
  const std::string date = store::today();
  auto day = db.with([&](store::Store& s) { return s.day(date); });
  // Leaves before `app_state` is written, so both values there stay as they were.
  if (!day) return std::nullopt;
  std::size_t left = 0;
  for (const md::Task& t : day->tasks) left += t.done ? 0 : 1;
  const std::size_t total = day->tasks.size();
  std::string count;
  // Shows done over total: 5 tasks with 2 left give "3/5".
  if (total > 0 && switch_on(db, "count")) count = std::to_string(total - left) + "/" + std::to_string(total);

  auto session = db.with([](store::Store& s) { return s.focus(); });
  std::optional<store::FocusSession> running = session ? *session : std::nullopt;
  state.focus = focus_part(running);
  app_state.per_second.store(running.has_value());
  app_state.tray_menu_key.exchange(menu_key(state.focus));
  // One title wins: the focus clock first, then tracked time, then the count.
  if (running) {
    state.title = live::tray(*running, now, true);
  } else {
    auto tracking = db.with([](store::Store& s) { return s.tracking(); });
    if (tracking && *tracking) {
      // With 600 seconds before, `since` 1000 and `now` 4125, this is 3725 seconds. A `now` far
      // enough behind `since` makes it negative, which `hours_minutes` turns into 0.
      state.title = hours_minutes((*tracking)->before + now - (*tracking)->since);
    } else {
      state.title = count;
    }
  }
  state.tooltip = tooltip(total, left);
  return state;
}

}  // namespace app::desktop
