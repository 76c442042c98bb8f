// The settings commands in place; every case through the host is in the
// golden transcripts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/families.h"
#include "app/testing/commands.h"
#include "core/testing/support.h"

namespace {

using testing_support::EnvScope;
using testing_support::TempDir;

// Each test gets a fresh fixture, so the recorded shell and platform calls start empty and can be
// compared as whole lists. Only the settings commands are registered.
struct SettingsCommands : ::testing::Test {
  SettingsCommands() { app::register_settings_commands(t.table); }
  // Parses a successful answer. A refusal's text is a plain message, not JSON, and would make
  // parse throw, which is why the tests assert ok first.
  nlohmann::json view(const app::Answer& a) { return nlohmann::json::parse(a.text); }
  app::testing::Commands t;
};

TEST_F(SettingsCommands, EachSwitchIsStoredAndShownAndTheTrayRefreshed) {
  // "evening" is left out and tried below: the view takes it from evening_reminder instead of
  // reading it as a plain switch.
  for (const char* key : {"count", "sound", "quick", "nudge", "habits", "review", "menubar", "tracking", "checkins",
                          "focus_breaks"}) {
    SCOPED_TRACE(key);
    auto a = t.call(std::string(R"({"cmd":"set_setting","args":{"key":")") + key + R"(","on":false}})");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(view(a)[key], false);
  }
  auto evening = t.call(R"({"cmd":"set_setting","args":{"key":"evening","on":true}})");
  ASSERT_TRUE(evening.ok);
  EXPECT_EQ(view(evening)["evening"], true);
  // Ten switches in the loop and the evening one make eleven stored changes, each with one tray
  // refresh.
  EXPECT_EQ(t.shell.did.size(), 11u);
}

TEST_F(SettingsCommands, RefusalsWriteNothing) {
  const std::string before = t.snapshot();
  struct Case {
    const char* line;
    const char* message;
  };
  // Each line stops at a different check. "Login" misses the login branch by its capital and is no
  // switch either; "9:30" has four characters where five are required; "evening" is a switch, not
  // a time; Alt+K has one modifier where a letter needs two; Ctrl+Alt names no key.
  const Case cases[] = {
      {R"({"cmd":"set_setting","args":{"key":"Login","on":true}})", "Unknown setting."},
      {R"({"cmd":"set_setting","args":{"key":"login","on":true}})",
       "The system refused to change the login item. Check your desktop's startup applications."},
      {R"({"cmd":"set_setting","args":{"key":"updates","on":true}})",
       "This copy of Corvane does not check for updates."},
      {R"({"cmd":"set_time","args":{"key":"evening_at","time":"9:30"}})", "Choose a time first."},
      {R"({"cmd":"set_time","args":{"key":"evening","time":"21:15"}})", "Choose a time first."},
      {R"({"cmd":"set_shortcut","args":{"keys":"Alt+K"}})",
       "Use at least two of Ctrl, Alt and Super, or a function key, so it can't get in the way of typing."},
      {R"({"cmd":"set_shortcut","args":{"keys":"Ctrl+Alt"}})", "Add a letter, a digit or another key to the shortcut."},
  };
  for (const Case& c : cases) {
    auto a = t.call(c.line);
    EXPECT_FALSE(a.ok) << c.line;
    EXPECT_EQ(a.text, c.message);
  }
  // Compared once after the whole table, so a write by one of the cases shows up here, though not
  // which case made it.
  EXPECT_EQ(t.snapshot(), before);
  EXPECT_TRUE(t.shell.did.empty());
}

TEST_F(SettingsCommands, AShortcutIsStoredTrimmedAndARefusalShowsButStaysSaved) {
  auto set = t.call(R"({"cmd":"set_shortcut","args":{"keys":"  Ctrl+Alt+K \u00a0"}})");
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(view(set)["shortcut"], "Ctrl+Alt+K");
  EXPECT_TRUE(view(set)["shortcut_error"].is_null());
  // From here on the platform refuses the key. The command stores the text before it registers the
  // key, so the answer is still ok and the new shortcut is shown beside the error.
  t.platform.hot_key_error = "Your desktop or another app already uses this shortcut. Choose another one.";
  auto held = t.call(R"({"cmd":"set_shortcut","args":{"keys":"Ctrl+Shift+Space"}})");
  ASSERT_TRUE(held.ok) << held.text;
  EXPECT_EQ(view(held)["shortcut"], "Ctrl+Shift+Space");
  EXPECT_EQ(view(held)["shortcut_error"], *t.platform.hot_key_error);
  // A plain settings call shows the error too, because the problem is kept for the process and not
  // just for the answer that met it.
  EXPECT_EQ(view(t.call(R"({"cmd":"settings"})"))["shortcut_error"], *t.platform.hot_key_error);
  // An empty text removes the key and clears the problem.
  t.platform.hot_key_error.reset();
  // Blank text parses to no shortcut and no error, so an empty string is stored and passed to the
  // platform.
  auto off = t.call(R"({"cmd":"set_shortcut","args":{"keys":"   "}})");
  ASSERT_TRUE(off.ok) << off.text;
  EXPECT_EQ(view(off)["shortcut"], "");
  EXPECT_TRUE(view(off)["shortcut_error"].is_null());
  std::vector<std::string> hot_keys;
  for (const std::string& c : t.platform.calls)
    if (c.rfind("hot_key", 0) == 0) hot_keys.push_back(c);
  // The last entry ends in a space because the keys after it are empty.
  EXPECT_EQ(hot_keys, (std::vector<std::string>{"hot_key Ctrl+Alt+K", "hot_key Ctrl+Shift+Space", "hot_key "}));
}

TEST_F(SettingsCommands, NotificationSettingsOpenOnlyWhereTheDesktopHasThem) {
  TempDir bin;
  // PATH now holds a single empty folder, so the program cannot be found even on a desktop that
  // has it.
  EnvScope path("PATH", bin.path().string());
  auto none = t.call(R"({"cmd":"open_notification_settings"})");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text, "This desktop has no notification settings that Corvane can open.");
  testing_support::write_file(bin / "gnome-control-center", "#!/bin/sh\n");
  // The file must be executable to count as a program.
  std::filesystem::permissions(bin / "gnome-control-center", std::filesystem::perms::owner_all);
  auto opened = t.call(R"({"cmd":"open_notification_settings"})");
  EXPECT_TRUE(opened.ok) << opened.text;
  // Exactly one start: the first call was refused before it reached the platform.
  EXPECT_EQ(t.platform.calls, std::vector<std::string>{"start gnome-control-center notifications"});
}

}  // namespace
