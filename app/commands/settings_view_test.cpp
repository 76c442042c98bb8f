// The settings view read in one go shows what reading each key on its own
// shows, over random rows of the setting table.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/db_access.h"
#include "app/commands/families.h"
#include "app/testing/commands.h"

namespace {

TEST(SettingsView, SameAsEachKeyReadAlone) {
  // "evening" is filled with random values like the rest but compared separately below, since the
  // view reads it through evening_reminder.
  const char* switches[] = {"menubar", "count", "sound", "tracking", "quick", "nudge", "habits", "checkins",
                            "review", "focus_breaks", "evening"};
  const char* times[][2] = {{"evening_at", "20:00"}, {"nudge_at", "09:00"}, {"quiet_from", "22:00"}, {"quiet_to", "07:00"}};
  const char* others[] = {"sound_reminder", "sound_nudge", "shortcut"};
  // Values are dealt without regard to the key, so switches also get odd ones. Only the exact text
  // "off" turns a switch off: "OFF", "" and "21:30" all read as on.
  const char* values[] = {"on", "off", "", "OFF", "21:30", "bell", "Alt+K", "1"};
  // A fixed seed gives the same rows on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  app::testing::Commands t;
  app::register_settings_commands(t.table);
  for (int round = 0; round < 60; ++round) {
    ASSERT_TRUE(t.db.raw([&](store::Store& s) { return s.db().exec("DELETE FROM setting"); }));
    // Leaves out about one key in three, so that defaults are tried as well. The insert goes
    // straight to the table, past the commands' checks. A failed ASSERT in here leaves only the
    // lambda, not the test.
    auto maybe_put = [&](const char* key) {
      if (rng() % 3 == 0) return;
      const char* value = values[rng() % std::size(values)];
      ASSERT_TRUE(t.db.raw([&](store::Store& s) {
        return s.db().run("INSERT INTO setting(key, value) VALUES(?1, ?2)", key, value);
      }));
    };
    for (const char* k : switches) maybe_put(k);
    for (const auto& k : times) maybe_put(k[0]);
    for (const char* k : others) maybe_put(k);

    const app::Answer a = t.run("settings", nlohmann::json::object());
    ASSERT_TRUE(a.ok) << a.text;
    const auto view = nlohmann::json::parse(a.text);
    for (const char* k : switches) {
      if (std::string(k) == "evening") continue;
      EXPECT_EQ(view[k], app::switch_on(t.db, k)) << k;
    }
    EXPECT_EQ(view["evening"], t.db.raw([](store::Store& s) { return s.evening_reminder().first; }));
    // The fallback passed here must match the one in read_settings: with no evening_at row, both
    // sides give 20:00.
    for (const auto& k : times) EXPECT_EQ(view["times"][k[0]], app::time_setting(t.db, k[0], k[1])) << k[0];
    for (const char* kind : {"reminder", "nudge"}) {
      auto name = t.db.with([&](store::Store& s) { return s.sound_for(kind); });
      EXPECT_EQ(view["sounds"][kind], name ? *name : std::string()) << kind;
    }
    auto shortcut = t.db.with([](store::Store& s) { return s.setting("shortcut"); });
    EXPECT_EQ(view["shortcut"], shortcut && *shortcut ? **shortcut : std::string());
  }
}

}  // namespace
