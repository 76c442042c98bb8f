#include "app/commands/table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/commands/families.h"

namespace {

using app::Mode;

TEST(Table, HoldsEveryCommandOnceWithItsRunMode) {
  auto specs = app::specs();
  // The sync folder chooser beside the typed path is the 18th blocking
  // one and the withdrawal of the words' password prompt the 19th, the
  // sidebar's unfinished count the 101st task, the header's evening offer
  // the 102nd and the core's reading of a date and time the 103rd.
  ASSERT_EQ(specs.size(), 129u);
  std::set<std::string_view> names;
  int inline_ = 0, blocking = 0, tasks = 0;
  for (const auto& s : specs) {
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    EXPECT_TRUE((s.name.size() >= 3 && s.name.size() <= 19) || s.name == "open_notification_settings") << s.name;
    (s.mode == Mode::Inline ? inline_ : s.mode == Mode::Blocking ? blocking : tasks)++;
    // Inline commands never take the store.
    if (s.mode == Mode::Inline) {
      EXPECT_FALSE(s.uses & app::kDb) << s.name;
    }
    std::set<std::string_view> keys;
    for (const auto& p : s.params) EXPECT_TRUE(keys.insert(p.key).second) << s.name << " " << p.key;
  }
  EXPECT_EQ(inline_, 7);
  EXPECT_EQ(blocking, 19);
  EXPECT_EQ(tasks, 103);
}

TEST(Table, FindsExactNamesOnly) {
  for (const auto& s : app::specs()) EXPECT_EQ(app::find_spec(s.name), &s);
  for (std::string_view near : {"Day", "day ", " day", "get-today", "GET_TODAY", "add_task\n", "", "da",
                                "open_notification_setting", "open_notification_settingsx", "sync_statuses"}) {
    EXPECT_EQ(app::find_spec(near), nullptr) << near;
  }
}

TEST(Table, NamesStayUnknownUntilTheirBodyIsRegistered) {
  app::Table table;
  EXPECT_EQ(table.find("quit"), nullptr);
  app::register_system_commands(table);
  ASSERT_NE(table.find("quit"), nullptr);
  EXPECT_EQ(table.find("quit")->spec->mode, Mode::Inline);
  EXPECT_EQ(table.find("day"), nullptr);  // in the table, but no body here
  EXPECT_EQ(table.size(), 10u);
}

TEST(TableDeath, RefusesANameOutsideTheTableAndTwoBodiesForOneName) {
  auto body = [](app::Context&, const app::Args&) { return app::Answer::null(); };
  EXPECT_DEATH(
      {
        app::Table t;
        t.add("dya", body);
      },
      "no command named dya");
  EXPECT_DEATH(
      {
        app::Table t;
        t.add("day", body);
        t.add("day", body);
      },
      "registered twice");
}

}  // namespace
