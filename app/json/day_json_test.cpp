/*
 * Pins the JSON of days, tasks and list records by comparing whole texts, so a moved key, a
 * missing member or a null in place of "" fails. text_of runs a value through the matching write
 * overload, and bare_task gives the smallest task that the task tests build on. Later tests look
 * at single concerns: escapes, broken UTF-8, each list record and coordinates. A deliberate change
 * to the output needs the expected texts changed with it.
 */
#include "app/json/day_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/json/place_json.h"
#include "core/rules/links.h"
#include "core/md/md.h"
#include "core/rules/quick.h"
#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/lists.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace {
namespace day_json_test {

using app::json::Writer;

// The overload is chosen by T, so the same helper also reaches the header's templates when given a
// vector or an optional.
template <class T>
std::string text_of(const T& value) {
  // A new writer for each value, so no text carries over from an earlier call.
  Writer w;
  app::json::write(w, value);
  return w.str();
}

// Sets just the index and the two texts, leaving the rest at the defaults of md::Task. The index
// is 2 and not 0, so a writer that dropped it would show.
md::Task bare_task() {
  md::Task t;
  t.index = 2;
  t.text = "Call Ann";
  t.source = "Call Ann";
  return t;
}

// Also pins the defaults of store::Day: the revisions are 0, while touched is unset and so null.
TEST(DayJson, ADayNeverWrittenHasEveryKeyAndNoTasks) {
  store::Day day;
  day.date = "2026-03-10";
  EXPECT_EQ(text_of(day),
            R"({"date":"2026-03-10","body":"","rev":0,"base_rev":0,"touched":null,"html":"","tasks":[]})");
}

// Shows which empty values are null and which are not: running is null but tracked is 0, and
// note_html is "" although it is an unset optional.
TEST(DayJson, ATaskWithoutExtrasStillCarriesEveryKey) {
  EXPECT_EQ(text_of(bare_task()),
            R"({"index":2,"text":"Call Ann","done":false,"depth":0,"added_at":null,"done_at":null,)"
            R"("remind_at":null,"start":null,"minutes":null,"source":"Call Ann","note":"","note_html":"",)"
            R"("link":"","links":[],"place":null,"maps":[],"muted":false,"labels":[],"tracked":0,)"
            R"("running":null,"routine":null})");
}

// Fills every optional member and gives the times different values, so two swapped keys cannot go
// unnoticed. The place stands between links and maps in the expected text.
TEST(DayJson, AFullTaskKeepsTheKeyOrderWithThePlaceBetweenLinksAndMaps) {
  md::Task t = bare_task();
  t.done = true;
  t.depth = 1;
  t.added_at = 1773100000;
  t.done_at = 1773103600;
  t.remind_at = 1773102000;
  t.start = 540;
  t.minutes = 30;
  // Differs from the text by its label, so writing one in place of the other would fail.
  t.source = "Call Ann #work";
  t.note = "Ask about *May*";
  t.note_html = "<p>Ask about <em>May</em></p>\n";
  t.link = "https://meet.google.com/abc-defg-hij";
  t.links = {{"https://meet.google.com/abc-defg-hij", "Google Meet", true}};
  // A whole coordinate loses its fraction in the output: 21.0 is expected as 21, while 52.25 keeps
  // its digits.
  t.place = place::Place{"Office", "Main St 1", 52.25, 21.0, ""};
  t.maps = {{"https://maps.apple.com/?q=Office", "Apple Maps", false}};
  t.muted = true;
  t.labels = {"work"};
  t.tracked = 600;
  t.running = 1773101000;
  t.routine = 7;
  store::Day day;
  day.date = "2026-03-10";
  day.body = "- [x] Call Ann #work\n";
  day.rev = 4;
  day.base_rev = 3;
  // Set to 0 on purpose: the output must say 0 here, against null in the test of an unwritten day.
  day.touched = 0;
  day.html = "<ul></ul>";
  day.tasks = {t};
  EXPECT_EQ(
      text_of(day),
      R"({"date":"2026-03-10","body":"- [x] Call Ann #work\n","rev":4,"base_rev":3,"touched":0,"html":"<ul></ul>",)"
      R"("tasks":[{"index":2,"text":"Call Ann","done":true,"depth":1,"added_at":1773100000,"done_at":1773103600,)"
      R"("remind_at":1773102000,"start":540,"minutes":30,"source":"Call Ann #work","note":"Ask about *May*",)"
      R"("note_html":"<p>Ask about <em>May</em></p>\n","link":"https://meet.google.com/abc-defg-hij",)"
      R"("links":[{"url":"https://meet.google.com/abc-defg-hij","name":"Google Meet","meeting":true}],)"
      R"("place":{"name":"Office","address":"Main St 1","lat":52.25,"lon":21,"url":""},)"
      R"("maps":[{"url":"https://maps.apple.com/?q=Office","name":"Apple Maps","meeting":false}],)"
      R"("muted":true,"labels":["work"],"tracked":600,"running":1773101000,"routine":7}]})");
}

TEST(DayJson, TextsEscapeQuotesBackslashesAndControlsAndKeepOtherCharacters) {
  md::Task t = bare_task();
  t.text = "Say \"hi\"\\\n\tzażółć 🐼\x01";
  // Looks for the one member alone, since the other tests cover the rest of the task.
  const std::string out = text_of(t);
  EXPECT_NE(out.find(R"("text":"Say \"hi\"\\\n\tzażółć 🐼\u0001")"), std::string::npos) << out;
}

TEST(DayJson, InvalidUtf8IsWrittenAsReplacementCharacters) {
  md::Task t = bare_task();
  // The byte ff cannot occur in UTF-8 and must come out as EF BF BD, the replacement character
  // U+FFFD. The literal is split because b is a hex digit and would otherwise join the escape.
  t.text = "a\xff" "b";
  EXPECT_NE(text_of(t).find("\"text\":\"a\xEF\xBF\xBD" "b\""), std::string::npos);
}

// Pairs each record with its expected text in one table, together with an empty list, an absent
// record and a list of two.
TEST(DayJson, ARecordOfEachListType) {
  struct Case {
    std::string got, want;
  };
  store::CalendarDay cell;
  cell.date = "2026-03-11";
  // One entry has a start and the other has none, so both a number and null are checked within a
  // list.
  cell.upcoming = {{"Stretch", 450, 15}, {"Read", std::nullopt, 30}};
  cell.fallen = 2;
  QuickParse read;
  read.text = "Call Ann";
  read.day = "2026-03-11";
  // 900 minutes are 15 hours, in line with the 15:00 in the sentence below. The writer copies that
  // sentence and does not derive it from the time.
  read.time = 900;
  read.length = 30;
  read.remind = true;
  read.labels = {"work", "calls"};
  read.about = "Tomorrow at 15:00";
  // Sets the text alone, to show that day, time and length become null while labels is [] and
  // about is "".
  QuickParse nothing;
  nothing.text = "Milk";
  // The records are filled by position, so reordering the members of a store struct breaks or
  // silently shifts these cases. The Hit cases cover a line with a task and one without, and the
  // Stretch cases one still open and one ended.
  const Case cases[] = {
      {text_of(store::DayTasks{"2026-03-10", {}}), R"({"date":"2026-03-10","tasks":[]})"},
      {text_of(store::Hit{"2026-03-10", "- [ ] Call Ann #work", 0, "Call Ann", false, {"work"}}),
       R"({"date":"2026-03-10","line":"- [ ] Call Ann #work","index":0,"text":"Call Ann","done":false,"labels":["work"]})"},
      {text_of(store::Hit{"2026-03-10", "Shopping", std::nullopt, "", false, {}}),
       R"({"date":"2026-03-10","line":"Shopping","index":null,"text":"","done":false,"labels":[]})"},
      {text_of(store::Revision{3, 1773100000}), R"({"rev":3,"at":1773100000})"},
      {text_of(cell),
       R"({"date":"2026-03-11","tasks":[],"upcoming":[{"text":"Stretch","start":450,"minutes":15},)"
       R"({"text":"Read","start":null,"minutes":30}],"fallen":2})"},
      {text_of(store::DayCount{"2026-03-10", 3, 1}), R"({"date":"2026-03-10","open":3,"done":1})"},
      {text_of(store::RemovedTask{12, "2026-03-09", "Old", 1773000000, true}),
       R"({"id":12,"date":"2026-03-09","text":"Old","at":1773000000,"done":true})"},
      {text_of(store::RemovedCount{2, 1, 3, "Delete 3 tasks for good?"}),
       R"({"fallen":2,"done":1,"total":3,"notice":"Delete 3 tasks for good?"})"},
      {text_of(read),
       R"({"text":"Call Ann","day":"2026-03-11","time":900,"length":30,"remind":true,"labels":["work","calls"],)"
       R"("about":"Tomorrow at 15:00"})"},
      {text_of(nothing),
       R"({"text":"Milk","day":null,"time":null,"length":null,"remind":false,"labels":[],"about":""})"},
      {text_of(store::TrackingView{"2026-03-10", 1, "Write", 1773100000, 120}),
       R"({"date":"2026-03-10","index":1,"text":"Write","since":1773100000,"before":120})"},
      {text_of(store::Stretch{5, 1773100000, std::nullopt}), R"({"id":5,"started":1773100000,"ended":null})"},
      {text_of(store::Stretch{6, 1773100000, 1773100600}), R"({"id":6,"started":1773100000,"ended":1773100600})"},
      {text_of(labels::Label{"work", "blue", 2, 5}), R"({"name":"work","color":"blue","open":2,"total":5})"},
      {text_of(std::vector<store::Hit>{}), "[]"},
      {text_of(std::optional<store::TrackingView>{}), "null"},
      {text_of(std::vector<store::DayCount>{{"2026-03-09", 0, 2}, {"2026-03-10", 1, 0}}),
       R"([{"date":"2026-03-09","open":0,"done":2},{"date":"2026-03-10","open":1,"done":0}])"},
  };
  // EXPECT_EQ goes on after a mismatch, so one run shows all the records that differ.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// JSON has no way to write NaN or infinity, so either must become null to keep the text valid.
TEST(DayJson, ACoordinateThatIsNoFiniteNumberIsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text_of(place::Place{"A", "", nan, inf, ""}),
            R"({"name":"A","address":"","lat":null,"lon":null,"url":""})");
  // The shortest digits are expected: 52 without a fraction and -0.1 without trailing noise.
  EXPECT_EQ(text_of(place::Place{"A", "", 52, -0.1, ""}), R"({"name":"A","address":"","lat":52,"lon":-0.1,"url":""})");
  // In doubles 0.1 + 0.2 is not 0.3, and it takes 17 digits to read the same value back. A very
  // small number takes the exponent form with two digits, 1e-07.
  EXPECT_EQ(text_of(place::Place{"A", "", 0.1 + 0.2, 1e-7, ""}),
            R"({"name":"A","address":"","lat":0.30000000000000004,"lon":1e-07,"url":""})");
  // A place without coordinates must give null, since 0 and 0 would be a real point on the map.
  EXPECT_EQ(text_of(place::Place{}), R"({"name":"","address":"","lat":null,"lon":null,"url":""})");
}

}  // namespace day_json_test
}  // namespace
