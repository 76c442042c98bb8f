/*
 * Checks the settings text in three ways: a fresh view against the exact string, key order at
 * every depth with the optional values set, and a path with a broken byte. The tests start from
 * the view built by fresh() and change only what they need.
 */
#include "app/json/settings_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// Sets the texts that have no default in the struct; cli, shortcut_error and updates stay empty
// and so show up as null.
app::SettingsView fresh() {
  app::SettingsView v;
  v.sound_reminder = "chime";
  v.sound_nudge = "bamboo";
  v.evening_at = "20:00";
  v.nudge_at = "09:00";
  v.quiet_from = "22:00";
  v.quiet_to = "07:00";
  v.version = "1.0.1";
  return v;
}

TEST(SettingsJson, FreshView) {
  EXPECT_EQ(app::settings_json(fresh()),
            R"({"checkins":true,"cli":null,"count":true,"evening":false,"focus_breaks":true,"habits":true,)"
            R"("login":0,"menubar":true,"notifications":0,"nudge":true,"quick":true,"review":true,)"
            R"("shortcut":"","shortcut_error":null,"sound":true,"sounds":{"nudge":"bamboo","reminder":"chime"},)"
            R"("times":{"evening_at":"20:00","nudge_at":"09:00","quiet_from":"22:00","quiet_to":"07:00"},)"
            R"("tracking":true,"updates":null,"version":"1.0.1"})");
}

// Needs ordered_json, which keeps keys as they stood in the text; plain nlohmann::json sorts them,
// and the check would then pass for any order.
void expect_byte_order(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) {
    keys.push_back(key);
    if (value.is_object()) expect_byte_order(value);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << object.dump();
}

TEST(SettingsJson, KeysInByteOrderWithEveryValueSet) {
  app::SettingsView v = fresh();
  v.cli = "/opt/corvane/bin/corvane";
  v.shortcut = "Ctrl+Alt+K";
  v.shortcut_error = "Global shortcuts are not available in this version of Corvane.";
  v.updates = true;
  v.login = 2;
  v.notifications = 1;
  const std::string text = app::settings_json(v);
  auto parsed = nlohmann::ordered_json::parse(text);
  expect_byte_order(parsed);
  EXPECT_EQ(parsed.begin().key(), "checkins");
  // Counts top-level keys only: "sounds" and "times" are one each, whatever they hold.
  EXPECT_EQ(parsed.size(), 20u);
  EXPECT_EQ(parsed["updates"], true);
  EXPECT_EQ(parsed["cli"], "/opt/corvane/bin/corvane");
}

TEST(SettingsJson, PathThatIsNotUtf8IsWrittenWithReplacement) {
  app::SettingsView v = fresh();
  // \xc3 opens a two-byte sequence, but "(" cannot continue it, so only that byte is replaced and
  // "(" stays.
  v.cli = std::string("/home/\xc3(/corvane");
  auto parsed = nlohmann::json::parse(app::settings_json(v));
  EXPECT_EQ(parsed["cli"], "/home/\xEF\xBF\xBD(/corvane");
}

}  // namespace
