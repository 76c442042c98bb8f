/*
 * Checks the view writers by comparing whole JSON strings, so key order, nulls, escaping and
 * translation are all pinned at once. Builder functions fill records by hand, without running the
 * rules of the store or the game, and json_of writes each into a fresh Writer. Most comparisons
 * are rows of one table, each run under its own language; golden lines with translated texts come
 * from functions that take those texts as arguments. A key added to a writer or moved in it needs
 * the same change in the golden lines here.
 */
#include "app/json/views_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/rules/game.h"
#include "core/base/l10n.h"
#include "core/store/lists.h"
#include "core/store/notices.h"
#include "core/store/routines.h"
#include "core/store/summaries.h"
#include "core/testing/support.h"

namespace {
namespace views_json_test {

using testing_support::LangScope;

// Returns a copy, because str refers to a string inside the local Writer. The qualified call finds
// only overloads declared above it, so a new record type needs its declaration in an included
// header.
template <class T>
std::string json_of(const T& value) {
  app::json::Writer w;
  app::json::write(w, value);
  return w.str();
}

struct Case {
  // Printed when a row fails, since one shared comparison serves the whole table.
  const char* name;
  l10n::Lang lang;
  // A function and not a finished string, because texts are translated during writing: it has to
  // run after the row's language is set.
  std::function<std::string()> written;
  std::string golden;
};

// A record with no level above it: level_to, next_level_name and to_next stay unset and have to
// come out as null.
game::GameView top_level() {
  game::GameView g;
  g.leaves = 7000;
  g.today_leaves = 12;
  g.level = 12;
  g.level_name = "Bamboo Sage";
  g.level_from = 6600;
  g.level_percent = 100;
  g.mood = "cheer";
  g.streak = 3;
  g.best_streak = 9;
  g.rests = 1;
  g.planned_today = true;
  g.steps = 201;
  g.focus_today = 25;
  g.week = {{"2026-12-14", "planned"}, {"2026-12-15", "today"}};
  g.says = "All done!";
  return g;
}

// The three optionals of the level above are set here, with numbers that agree: 40 leaves out of
// 100 give 40 percent and leave 60 to go. Members not set show their defaults in the golden line,
// such as 0 for streak and [] for week.
game::GameView first_level() {
  game::GameView g;
  g.leaves = 40;
  g.level = 1;
  g.level_name = "Seed";
  g.level_to = 100;
  g.next_level_name = "Shoot";
  g.level_percent = 40;
  g.to_next = 60;
  g.mood = "idle";
  // The braces go by position: title, have, need, leaves. The badge below has title, about, have
  // and need but no unit, so that key must be absent from its JSON.
  g.quests = {{"Add a task before 10:00", 1, 1, 5}};
  g.badges = {{"First Leaf", "Add your first task", 1, 1}};
  g.says = "Yum.";
  return g;
}

// Only the name is set, so the golden line pins the defaults: 0 for numbers, [] for lists, null
// for focus and fortune.
store::WorldView quiet_world() {
  store::WorldView w;
  w.name = "Mochi";
  return w;
}

store::WorldView busy_world() {
  store::WorldView w;
  // The quotes inside the name must come out escaped with a backslash.
  w.name = "Bao \"Big\" Bao";
  w.balance = 35;
  w.steps = 6;
  w.region = 1;
  w.view = 0;
  w.focus_today = 50;
  w.stops = {{"Misty Bridge", 5, "An old bridge over a river nobody has seen. Something down there laughs.", true, 0}};
  // Cost 100 against the balance of 35 leaves 65 missing, which appears under the key short. This
  // ware has a locked text, which is translated like the names; the flower has none and gets null.
  store::Ware straw{"straw", "Straw hat", "head", 100, false, false, 65, std::string("Tea Terraces")};
  store::Ware flower{"flower", "Flower", "head", 30, true, true, 0, std::nullopt};
  w.wares = {straw, flower};
  // break_ends stays unset beside a paused time of 1600, so one session covers both the number and
  // the null of an optional. open is not set either and is expected as false.
  store::FocusSession f;
  f.id = 4;
  f.text = "Write";
  f.started = 1000;
  f.ends = 2500;
  f.grown = 2500;
  f.cap = 2500;
  f.paused = 1600;
  f.since = 1000;
  w.focus = f;
  w.fortune = "Tomorrow you will be glad about today.";
  return w;
}

// Also the starting point of busy_week, so a change here affects both golden lines.
store::WeekView empty_week() {
  store::WeekView v;
  v.from = "2026-12-14";
  v.to = "2026-12-20";
  v.current = true;
  v.quiet = true;
  v.says = "A quiet week.";
  return v;
}

// says is not replaced, so the golden line has "A quiet week." beside a quiet of false; the writer
// copies both and does not compare them.
store::WeekView busy_week() {
  store::WeekView v = empty_week();
  v.finished = 4;
  v.open = 2;
  v.best = store::WeekDay{"2026-12-15", "Tuesday", 3};
  // Has to follow the line that fills best, since dereferencing an empty optional is undefined.
  v.days = {*v.best};
  // The labels add up to the total, 60 + 30 = 90. The second has an empty name, which is written
  // as "" and not dropped.
  v.time = store::TimeSpent{90, {{"work", 60}, {"", 30}}};
  v.quiet = false;
  return v;
}

// Seed has translations, as the first level's rows show, so writing this record under Polish and
// German proves that its level name is left alone.
store::AllTimeView all_time() {
  store::AllTimeView v;
  v.since = "2025-01-02";
  v.finished = 10;
  v.active_days = 3;
  v.cleared_days = 1;
  v.routines_kept = 2;
  v.focus_minutes = 75;
  v.leaves = 40;
  v.steps = 2;
  v.level_name = "Seed";
  v.says = "Ten done.";
  return v;
}

// Adjacent literals join into one string, so the comma between two keys must stand at the end of
// one piece or the start of the next.
const std::string kTopLevel =
    R"({"leaves":7000,"today_leaves":12,"level":12,"level_name":"Bamboo Sage","level_from":6600,"level_to":null,)"
    R"("next_level_name":null,"level_percent":100,"to_next":null,"mood":"cheer","streak":3,"best_streak":9,"rests":1,)"
    R"("planned_today":true,"chest":false,"steps":201,"focus_today":25,"quests":[],"badges":[],)"
    R"("week":[["2026-12-14","planned"],["2026-12-15","today"]],"says":"All done!"})";

// Leaves just the translated texts of first_level open. They are spliced in without escaping, so
// an argument with a quote or backslash would not match what the writer produces.
std::string first_level_in(const char* seed, const char* shoot, const char* quest, const char* badge,
                           const char* about) {
  // The first piece becomes a std::string because + cannot join two C strings.
  return std::string(R"({"leaves":40,"today_leaves":0,"level":1,"level_name":")") + seed +
         R"(","level_from":0,"level_to":100,"next_level_name":")" + shoot +
         R"(","level_percent":40,"to_next":60,"mood":"idle","streak":0,"best_streak":0,"rests":0,)"
         R"("planned_today":false,"chest":false,"steps":0,"focus_today":0,"quests":[{"title":")" +
         quest + R"(","have":1,"need":1,"leaves":5}],"badges":[{"title":")" + badge + R"(","about":")" + about +
         R"(","have":1,"need":1}],"week":[],"says":"Yum."})";
}

const std::string kQuietWorld =
    R"({"name":"Mochi","balance":0,"steps":0,"region":0,"view":0,"stops":[],"wares":[],"focus":null,)"
    R"("focus_today":0,"fortune":null})";

// Only these six texts may change with the language; the world's name, the session's text and the
// ids are fixed in the line.
std::string busy_world_in(const char* bridge, const char* story, const char* hat, const char* terraces,
                          const char* flower, const char* fortune) {
  return std::string(R"({"name":"Bao \"Big\" Bao","balance":35,"steps":6,"region":1,"view":0,"stops":[{"name":")") +
         bridge + R"(","at":5,"story":")" + story + R"(","reached":true,"away":0}],"wares":[{"id":"straw","name":")" +
         hat + R"(","kind":"head","cost":100,"owned":false,"on":false,"locked":")" + terraces +
         R"(","short":65},{"id":"flower","name":")" + flower +
         R"(","kind":"head","cost":30,"owned":true,"on":true,"locked":null,"short":0}],)"
         R"("focus":{"id":4,"text":"Write","started":1000,"ends":2500,"open":false,"grown":2500,"cap":2500,)"
         R"("paused":1600,"break_ends":null,"since":1000},"focus_today":50,"fortune":")" +
         fortune + R"("})";
}

const std::string kEmptyWeek =
    R"({"from":"2026-12-14","to":"2026-12-20","current":true,"finished":0,"open":0,"best":null,"days":[],)"
    R"("time":null,"quiet":true,"says":"A quiet week."})";

const std::string kBusyWeek =
    R"({"from":"2026-12-14","to":"2026-12-20","current":true,"finished":4,"open":2,)"
    R"("best":{"date":"2026-12-15","name":"Tuesday","finished":3},)"
    R"("days":[{"date":"2026-12-15","name":"Tuesday","finished":3}],)"
    R"("time":{"seconds":90,"labels":[{"name":"work","seconds":60},{"name":"","seconds":30}]},)"
    R"("quiet":false,"says":"A quiet week."})";

const std::string kAllTime =
    R"({"since":"2025-01-02","finished":10,"active_days":3,"cleared_days":1,"routines_kept":2,"focus_minutes":75,)"
    R"("time":null,"leaves":40,"steps":2,"level_name":"Seed","quiet":false,"says":"Ten done."})";

// The Polish and German rows for the first level spell out the translated words, so they check the
// lookup as well as which fields go through it. The says text stays "Yum." in all of them.
TEST(ViewsJson, RecordsAgainstGoldenLines) {
  const Case cases[] = {
      {"top level writes its nulls", l10n::Lang::English, [] { return json_of(top_level()); }, kTopLevel},
      {"first level", l10n::Lang::English, [] { return json_of(first_level()); },
       first_level_in("Seed", "Shoot", "Add a task before 10:00", "First Leaf", "Add your first task")},
      {"first level in Polish", l10n::Lang::Polish, [] { return json_of(first_level()); },
       first_level_in("Nasionko", "Kiełek", "Dodaj zadanie przed 10:00", "Pierwszy liść",
                      "Dodaj swoje pierwsze zadanie")},
      {"first level in German", l10n::Lang::German, [] { return json_of(first_level()); },
       first_level_in("Samen", "Keimling", "Füge vor 10:00 eine Aufgabe hinzu", "Erstes Blatt",
                      "Füge deine erste Aufgabe hinzu")},
      {"a badge of time says its unit", l10n::Lang::English,
       [] {
         // The braces go by position: title, about, have, need, unit. Ten hours are 600 minutes,
         // hence the need. The rest of the record is top_level's, so this golden text differs from
         // kTopLevel in the badges alone.
         game::GameView g = top_level();
         g.badges = {{"Calm Mind", "Focus for 10 hours", 90, 600, "minutes"}};
         return json_of(g);
       },
       R"({"leaves":7000,"today_leaves":12,"level":12,"level_name":"Bamboo Sage","level_from":6600,"level_to":null,)"
       R"("next_level_name":null,"level_percent":100,"to_next":null,"mood":"cheer","streak":3,"best_streak":9,"rests":1,)"
       R"("planned_today":true,"chest":false,"steps":201,"focus_today":25,"quests":[],"badges":[{"title":"Calm Mind",)"
       R"("about":"Focus for 10 hours","have":90,"need":600,"unit":"minutes"}],)"
       R"("week":[["2026-12-14","planned"],["2026-12-15","today"]],"says":"All done!"})"},
      {"a world without session, chest or shop", l10n::Lang::English, [] { return json_of(quiet_world()); },
       kQuietWorld},
      {"a busy world", l10n::Lang::English, [] { return json_of(busy_world()); },
       busy_world_in("Misty Bridge",
                     "An old bridge over a river nobody has seen. Something down there laughs.", "Straw hat",
                     "Tea Terraces", "Flower", "Tomorrow you will be glad about today.")},
      {"an empty week", l10n::Lang::English, [] { return json_of(empty_week()); }, kEmptyWeek},
      {"a week with time", l10n::Lang::English, [] { return json_of(busy_week()); }, kBusyWeek},
      {"all time", l10n::Lang::English, [] { return json_of(all_time()); }, kAllTime},
      {"all time keeps the English level name", l10n::Lang::Polish, [] { return json_of(all_time()); }, kAllTime},
      {"all time keeps the English level name in German", l10n::Lang::German, [] { return json_of(all_time()); },
       kAllTime},
      {"a season", l10n::Lang::English,
       [] {
         // By position, with the goals last: after done 12 and planned 9 come planned_goal 20,
         // stars 2, per_star 30 and earned 42. In the JSON goals stands before planned_goal.
         game::SeasonView s{"2026-12-01", "2026-12-31", 12, 9, 20, 2, 30, 42, {10, 20, 30}};
         return json_of(s);
       },
       R"({"from":"2026-12-01","to":"2026-12-31","done":12,"planned":9,"goals":[10,20,30],"planned_goal":20,)"
       R"("stars":2,"per_star":30,"earned":42})"},
      {"progress", l10n::Lang::English,
       [] {
         store::Progress p;
         // By position: date, open, done, finished, tasks. The distinct numbers 1, 2 and 3 would
         // reveal two swapped keys, and the second day has no tasks, which gives [].
         p.days = {{"2026-12-01", 1, 2, 3, {true, false, true}}, {"2026-12-02", 0, 0, 1, {}}};
         p.total_done = 9;
         // This number must not reach the JSON, where the key perfect_days holds the dates set
         // below.
         p.perfect_days = 1;
         p.perfect_dates = {"2026-11-30"};
         return json_of(p);
       },
       R"({"days":[{"date":"2026-12-01","open":1,"done":2,"finished":3,"tasks":[true,false,true]},)"
       R"({"date":"2026-12-02","open":0,"done":0,"finished":1,"tasks":[]}],"total_done":9,)"
       R"("perfect_days":["2026-11-30"],"median_seconds":null})"},
      {"empty progress", l10n::Lang::English,
       [] {
         // The reverse of the row before: the lists are empty and the median is present.
         store::Progress p;
         p.median_seconds = 60;
         return json_of(p);
       },
       R"({"days":[],"total_done":0,"perfect_days":[],"median_seconds":60})"},
      {"a carry-over", l10n::Lang::English, [] { return json_of(store::Moved{3, 1}); }, R"({"moved":3,"left":1})"},
      {"a habit", l10n::Lang::English, [] { return json_of(store::Learned{"Run", "07:05", 4}); },
       R"({"text":"Run","time":"07:05","count":4})"},
  };
  for (const Case& c : cases) {
    // Has to stand before the call to written, which translates under it. Each row makes its own,
    // so no row relies on the language of another.
    LangScope lang(c.lang);
    EXPECT_EQ(c.written(), c.golden) << c.name;
  }
}

TEST(ViewsJson, WorldTranslatesNamesStoriesAndFortune) {
  {
    LangScope lang(l10n::Lang::Polish);
    // An expected text taken from l10n::fill would match even if fill returned the English
    // message. The hat and the fortune are spelled out in Polish, and the check below demands that
    // Misty Bridge really changes.
    EXPECT_EQ(json_of(busy_world()),
              busy_world_in(l10n::fill("Misty Bridge").c_str(),
                            l10n::fill("An old bridge over a river nobody has seen. Something down there laughs.")
                                .c_str(),
                            "Słomkowy kapelusz", l10n::fill("Tea Terraces").c_str(), l10n::fill("Flower").c_str(),
                            "Jutro podziękujesz sobie za dziś."));
    EXPECT_NE(l10n::fill("Misty Bridge"), "Misty Bridge");
  }
  // Made after the block above has closed, so the two language scopes do not overlap.
  LangScope lang(l10n::Lang::German);
  const std::string german = json_of(busy_world());
  EXPECT_NE(german.find("Morgen wirst du dich über heute freuen."), std::string::npos) << german;
  // Finding the English name here would mean that the ware went out untranslated.
  EXPECT_EQ(german.find("Straw hat"), std::string::npos) << german;
}

TEST(ViewsJson, PreviewKeysInByteOrder) {
  app::json::Writer w;
  app::json::write_preview(w, "Every day", {"2026-12-17", "2026-12-18"});
  EXPECT_EQ(w.str(), R"({"about":"Every day","next":["2026-12-17","2026-12-18"]})");
}

TEST(ViewsJson, TrackedTimeIsPairs) {
  app::json::Writer w;
  app::json::write_tracked(w, {{"2026-03-28", 3600}, {"2026-03-29", 120}});
  EXPECT_EQ(w.str(), R"([["2026-03-28",3600],["2026-03-29",120]])");
  // A fresh writer, since the used one would append the second value after the first, behind a
  // comma.
  app::json::Writer none;
  app::json::write_tracked(none, {});
  EXPECT_EQ(none.str(), "[]");
}

}  // namespace views_json_test
}  // namespace
