/*
 * Checks the settings kept in the database, from plain reads and writes up to what is built on
 * them: defaults, switches, the first weekday, the first-start question and the appearance view.
 * Each test opens its own database in a temporary directory, with English as the language unless
 * the test sets another. Many tests run a table of stored values through one call, so a row left
 * by one case is still there for the next. Several also read the stored row back, because a
 * fallback in the result must not change what was stored.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

using testing_support::EnvScope;
using testing_support::LangScope;
using testing_support::TempDir;

namespace {

// The tests go through `db()` for the store and `db().db()` for its connection, where they need
// SQL of their own.
class Settings : public ::testing::Test {
 protected:
  store::Store& db() { return *store_; }
  // Writes the day row by SQL, with fixed counts of 0 even when the body holds a task. That is
  // enough here, as `onboarding` looks at the body alone.
  void put_day(const std::string& date, const std::string& body) {
    ASSERT_TRUE(db().db().run("INSERT OR REPLACE INTO day(date, body, rev, open, done) "
                              "VALUES(?1, ?2, 1, 0, 0)",
                              date, body));
  }
  // Tells a missing row (nothing) from a stored empty text. A failed read is reported as a test
  // failure and also gives nothing.
  std::optional<std::string> get(std::string_view key) {
    auto v = db().setting(key);
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }

  // The order of these members matters: the path below is built from `dir_`, so it must come
  // first. They are destroyed in reverse, so the store goes before the language, the environment
  // and the directory.
  TempDir dir_;
  EnvScope env_{"CORVANE_DB", (dir_ / "corvane.sqlite").string()};
  LangScope lang_{l10n::Lang::English};
  std::optional<store::Store> store_ = [this] {
    auto s = testing_support::open_store(dir_ / "corvane.sqlite");
    EXPECT_TRUE(s) << s.error().text();
    return std::optional<store::Store>(std::move(*s));
  }();
};

TEST_F(Settings, MissingKeyIsNothingAndLastWriteWins) {
  // `nudge_at` has the default "09:00", yet reading the setting gives nothing: the default is a
  // separate lookup.
  EXPECT_EQ(get("nudge_at"), std::nullopt);
  ASSERT_TRUE(db().set_setting("nudge_at", "08:00"));
  ASSERT_TRUE(db().set_setting("nudge_at", "08:30"));
  EXPECT_EQ(get("nudge_at"), "08:30");
  // The second write must replace the row, not add another with the same key.
  auto rows = db().db().query_int("SELECT count(*) FROM setting WHERE key = 'nudge_at'");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 1);
  // Values are taken as they are, quotes and all: nothing is built from them.
  ASSERT_TRUE(db().set_setting("panda_name", "Bo'); DROP TABLE setting; --"));
  EXPECT_EQ(get("panda_name"), "Bo'); DROP TABLE setting; --");
}

TEST_F(Settings, BareWriteJoinsTheCallersTransaction) {
  auto r = db().write([&]() -> store::Status {
    // `put_setting` is used, not `set_setting`, because the latter starts a write of its own. The
    // error returned next makes the outer write fail after the row was already put in.
    if (auto s = store::put_setting(db().db(), "closed_day", "2024-05-01"); !s) return s;
    return store::Error::message("stop");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(get("closed_day"), std::nullopt);  // rolled back with the rest
}

TEST_F(Settings, Defaults) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"chosen_theme", "bamboo"}, {"chosen_icon", "bamboo"}, {"week_start", "1"},
      {"evening", "off"},         {"evening_at", "20:00"},   {"nudge", "on"},
      {"nudge_at", "09:00"},      {"quiet_from", "22:00"},   {"quiet_to", "07:00"},
      {"sound", "on"},            {"sound_reminder", "chime"}, {"sound_nudge", "bamboo"},
      {"habits", "on"},           {"checkins", "on"},        {"review", "on"},
      {"tracking", "on"},         {"focus_breaks", "on"},    {"quick", "on"},
      {"menubar", "on"},          {"count", "on"},           {"panda_name", "Mochi"},
      {"onboarded", std::nullopt}, {"shortcut", std::nullopt}, {"review_shown", std::nullopt},
      {"closed_day", std::nullopt}, {"login_asked", std::nullopt}, {"view", std::nullopt},
      {"no_such_key", std::nullopt},
  };
  // The keys listed with no value must have no default, so that their absence can keep its own
  // meaning.
  for (const auto& [key, want] : cases) {
    auto got = store::default_setting(key);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want) << key;
  }
  // Compared as parsed JSON, so spaces in the text make no difference.
  auto labels = nlohmann::json::parse(std::string(*store::default_setting("labels")));
  EXPECT_EQ(labels, nlohmann::json::parse(R"([{"name": "work", "color": "blue"},
                                              {"name": "private", "color": "green"}])"));
}

TEST_F(Settings, Switches) {
  struct Case {
    const char* key;
    std::optional<std::string> stored;
    bool on;
  };
  // Only the exact lower-case word turns a switch from its default: "OFF", "no" and empty text
  // leave `nudge` on, while "ON" and "yes" leave `evening` off.
  const std::vector<Case> cases = {
      {"nudge", std::nullopt, true}, {"nudge", "off", false}, {"nudge", "on", true},
      {"nudge", "OFF", true},        {"nudge", "", true},     {"nudge", "no", true},
      {"evening", std::nullopt, false}, {"evening", "on", true}, {"evening", "ON", false},
      {"evening", "yes", false},     {"evening", "off", false},
  };
  for (const auto& c : cases) {
    // Cases without a stored value have to delete the row, since an earlier case with the same key
    // may have left one.
    if (c.stored) ASSERT_TRUE(db().set_setting(c.key, *c.stored));
    else ASSERT_TRUE(db().db().run("DELETE FROM setting WHERE key = ?1", c.key));
    auto on = store::switch_on(db(), c.key);
    ASSERT_TRUE(on);
    EXPECT_EQ(*on, c.on) << c.key << " = " << c.stored.value_or("(none)");
  }
}

TEST_F(Settings, WeekStart) {
  EXPECT_EQ(store::week_start(db()), 1);  // unset
  // 18446744073709551623 is 2 to the power of 64 plus 7. A sum that wrapped round would read it as
  // 7, a valid weekday, so the expected 1 proves the overflow check. Leading zeros and one plus
  // sign are accepted; blanks and a point are not.
  const std::vector<std::pair<std::string, int>> cases = {
      {"7", 7},  {"1", 1},  {"+3", 3},  {"007", 7}, {"0", 1},   {"8", 1},
      {"word", 1}, {"", 1}, {"+", 1},   {" 3", 1},  {"3 ", 1},  {"-3", 1},
      {"3.0", 1}, {"18446744073709551623", 1}, {"99999999999999999999999", 1},
  };
  for (const auto& [stored, want] : cases) {
    ASSERT_TRUE(db().set_setting("week_start", stored));
    EXPECT_EQ(store::week_start(db()), want) << '"' << stored << '"';
  }
}

TEST_F(Settings, FirstStartOffersOnboardingUntilADayHasText) {
  auto offered = [&] {
    auto r = db().onboarding();
    EXPECT_TRUE(r) << r.error().text();
    return r && *r;
  };
  // With no `onboarded` row the days decide, so the answer changes as pages are written.
  EXPECT_TRUE(offered());
  put_day("2024-05-01", "   ");  // blanks only are no text
  EXPECT_TRUE(offered());
  put_day("2024-05-02", "- [ ] first task\n");
  EXPECT_FALSE(offered());
  // From here on a row exists and the days no longer count: "0" offers the question again although
  // a day has text.
  ASSERT_TRUE(db().set_setting("onboarded", "0"));
  EXPECT_TRUE(offered());
  ASSERT_TRUE(db().set_setting("onboarded", "1"));
  EXPECT_FALSE(offered());
  ASSERT_TRUE(db().set_setting("onboarded", ""));  // done, whatever the text
  EXPECT_FALSE(offered());
}

TEST_F(Settings, OnboardedOverridesAnEmptyDatabase) {
  // The reverse case: no day has text, but a row other than "0" still ends the offer.
  ASSERT_TRUE(db().set_setting("onboarded", "yes"));
  auto r = db().onboarding();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

// Keeps the order of the list, so the tests also fix the order in which themes and icons are
// shown. An entry without an `id` throws.
std::vector<std::string> ids(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.at("id"));
  return out;
}

TEST_F(Settings, AppearanceOfANewDatabase) {
  auto view = db().appearance();
  ASSERT_TRUE(view) << view.error().text();
  // Keys come out in byte order, and the packs stay out of the view.
  EXPECT_EQ(view->dump().substr(0, 40), R"({"chosen_icon":"bamboo","chosen_theme":")");
  std::vector<std::string> keys;
  for (const auto& [k, v] : view->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"chosen_icon", "chosen_theme", "icon", "icons",
                                            "theme", "themes", "tokens"}));
  EXPECT_EQ((*view)["theme"], "bamboo");
  EXPECT_EQ((*view)["icon"], "bamboo");
  EXPECT_EQ(ids((*view)["themes"]), (std::vector<std::string>{"bamboo", "night", "paper", "winter"}));
  // The icons have "dawn", which the themes lack, so "winter" is at index 4 here and at index 3
  // among the themes.
  EXPECT_EQ(ids((*view)["icons"]),
            (std::vector<std::string>{"bamboo", "night", "paper", "dawn", "winter"}));
  EXPECT_EQ((*view)["tokens"].size(), 16u);
  EXPECT_EQ((*view)["themes"][3]["season"], "Winter");
  EXPECT_EQ((*view)["themes"][1]["name"], "Night Grove");
}

TEST_F(Settings, ChosenLookInUseOrBamboo) {
  struct Case {
    std::optional<std::string> theme, icon;
    std::string theme_used, icon_used;
  };
  // The two choices fall back separately: an unknown theme next to a known icon changes the theme
  // alone.
  const std::vector<Case> cases = {
      {"winter", "winter", "winter", "winter"},  // pack entries count
      {"night", "dawn", "night", "dawn"},
      {"nope", "dawn", "bamboo", "dawn"},
      {"dawn", "paper", "bamboo", "paper"},      // an icon id is no theme
      {"Winter", "", "bamboo", "bamboo"},        // ids are exact
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db().set_setting("chosen_theme", *c.theme));
    ASSERT_TRUE(db().set_setting("chosen_icon", *c.icon));
    auto view = db().appearance();
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["theme"], c.theme_used) << *c.theme;
    EXPECT_EQ((*view)["chosen_theme"], c.theme_used) << *c.theme;
    EXPECT_EQ((*view)["icon"], c.icon_used) << *c.icon;
    EXPECT_EQ((*view)["chosen_icon"], c.icon_used) << *c.icon;
    // The view shows "bamboo" for an unknown id, but the row must still hold what was written.
    EXPECT_EQ(get("chosen_theme"), c.theme);  // the stored row keeps its value
  }
}

TEST_F(Settings, AppearanceIsTranslated) {
  // Takes over from the fixture's English until the end of this test. The texts are translated
  // when the view is built, so it must be set before `appearance` is called.
  LangScope polish(l10n::Lang::Polish);
  auto view = db().appearance();
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["themes"][0]["name"], "Bambus");
  EXPECT_EQ((*view)["themes"][3]["season"], "Zima");
  EXPECT_EQ((*view)["icons"][4]["about"], "Panda w śniegu.");
  EXPECT_EQ((*view)["themes"][0]["id"], "bamboo");  // ids are never translated
}

TEST_F(Settings, SetAppearance) {
  auto theme = db().set_appearance("chosen_theme", "themes", "winter", "There is no such theme.");
  ASSERT_TRUE(theme) << theme.error().text();
  EXPECT_EQ((*theme)["theme"], "winter");
  EXPECT_EQ(get("chosen_theme"), "winter");

  auto icon = db().set_appearance("chosen_icon", "icons", "dawn", "There is no such icon.");
  ASSERT_TRUE(icon);
  EXPECT_EQ((*icon)["icon"], "dawn");
  // The answer is the full view, so the theme chosen by the call before must still be in it.
  EXPECT_EQ((*icon)["theme"], "winter");

  struct Bad {
    const char* key;
    const char* list;
    const char* id;
    const char* message;
    const char* polish;
  };
  // One id belongs to the other list, one is empty, and one differs from a real id only by its
  // capital.
  const std::vector<Bad> bad = {
      {"chosen_theme", "themes", "dawn", "There is no such theme.", "Nie ma takiego motywu."},
      {"chosen_theme", "themes", "", "There is no such theme.", "Nie ma takiego motywu."},
      {"chosen_icon", "icons", "Night", "There is no such icon.", "Nie ma takiej ikony."},
  };
  for (const auto& b : bad) {
    auto r = db().set_appearance(b.key, b.list, b.id, b.message);
    ASSERT_FALSE(r) << b.id;
    EXPECT_EQ(r.error().text(), b.message);
    // Polish holds until the end of this round, so the next one starts in English again. The same
    // message is passed both times; the language alone decides the text that comes back.
    LangScope polish(l10n::Lang::Polish);
    auto pl = db().set_appearance(b.key, b.list, b.id, b.message);
    ASSERT_FALSE(pl);
    EXPECT_EQ(pl.error().text(), b.polish);
  }
  // After all the refusals, in both languages, the two good choices are still stored.
  EXPECT_EQ(get("chosen_theme"), "winter");
  EXPECT_EQ(get("chosen_icon"), "dawn");
}

}  // namespace
