/*
 * Runs the store's ways of adding a task against a database whose clock stands at kNow in UTC.
 * Results are checked twice over: in the Day that a call returns and in the task rows read by SQL.
 * Tests of a refusal compare a snapshot of the user data from before and after, so a partial write
 * would show. The cases go from plain texts through planned times and extras to quick entry, text
 * from outside and the sample day.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/md/md.h"
#include "core/rules/quick.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace add_test {

using testing_support::LangScope;

// Friday 2024-05-10, 10:00 UTC.
constexpr std::int64_t kNow = 1'715'335'200;
// Both dates follow from kNow read in UTC, as do the timestamps written out further down; they
// have to change together.
constexpr const char* kToday = "2024-05-10";
constexpr const char* kTomorrow = "2024-05-11";

// A task row as stored, where an empty optional stands for NULL. `rows` fills it by position, so
// the order of the fields must match the braces there.
struct Row {
  std::string text;
  std::optional<std::int64_t> start, minutes, remind_at;
  std::string note, link;
  std::optional<std::string> place;
  std::int64_t added_at = 0;
};

class Add : public testing_support::StoreTest {
 protected:
  // The clock takes milliseconds, while the times in the task table are in seconds, which is why
  // added_at is later compared with plain kNow.
  Add() : StoreTest("UTC", kNow * 1000) {}

  // Goes round Store::day and reads the table itself, leaving out removed tasks and keeping the
  // order of the page.
  std::vector<Row> rows(const std::string& date) {
    std::vector<Row> out;
    auto q = db_.db().prepare(
        "SELECT text, start, minutes, remind_at, note, link, place, added_at FROM task "
        "WHERE date = ?1 AND removed_at IS NULL ORDER BY pos");
    EXPECT_TRUE(q.ok());
    q->bind(1, date);
    while (*q->step())
      out.push_back({q->text(0), q->opt_int64(1), q->opt_int64(2), q->opt_int64(3), q->text(4), q->text(5),
                     q->opt_text(6), q->int64(7)});
    return out;
  }

  std::vector<std::string> texts(const store::Day& day) {
    std::vector<std::string> out;
    for (const auto& t : day.tasks) out.push_back(t.text);
    return out;
  }

  // Every row of user data, to prove that a refused call wrote nothing.
  std::string state() { return testing_support::snapshot(db_.db()); }

  void expect_refused(const store::Error& e, const std::string& message) { EXPECT_EQ(e.text(), message); }
};

TEST_F(Add, CleansEachTextAndAddsThemInOrder) {
  auto day = s().add_tasks(kToday, {"Buy milk", "  - [ ]  Call   Anna "}, {});
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_EQ(day->date, kToday);
  EXPECT_EQ(day->body, "- [ ] Buy milk\n- [ ] Call Anna\n");
  EXPECT_EQ(texts(*day), (std::vector<std::string>{"Buy milk", "Call Anna"}));
  auto stored = rows(kToday);
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& r : stored) {
    EXPECT_EQ(r.added_at, kNow);
    EXPECT_EQ(r.start, std::nullopt);
    EXPECT_EQ(r.remind_at, std::nullopt);
    EXPECT_EQ(r.place, std::nullopt);
  }
  // New tasks go before the done ones of the day's list.
  auto more = s().add_tasks(kToday, {"Third"}, {});
  ASSERT_TRUE(more);
  EXPECT_EQ(texts(*more), (std::vector<std::string>{"Buy milk", "Call Anna", "Third"}));
}

TEST_F(Add, ReadsATrailingTime) {
  struct Case {
    const char* typed;
    const char* text;
    std::optional<std::int64_t> start, minutes;
  };
  // The start is hours * 60 + minutes, and the length is 30 unless midnight is nearer: 23:50 is
  // 1430, which leaves 10. 23:55 is 1435, the latest start taken, so 23:56 stays in the text. Only
  // what follows the last "@" is read, so "@home" hides the "@9" before it. "@9" alone is kept as
  // text, since nothing would be left to name the task.
  const Case cases[] = {
      {"Swim @7", "Swim", 420, 30},
      {"Stand-up @9:30", "Stand-up", 570, 30},
      {"Run @7.15", "Run", 435, 30},
      {"Call mum @ 18 ", "Call mum", 1080, 30},
      {"Late call @23:50", "Late call", 1430, 10},
      {"Last @23:55", "Last", 1435, 5},
      {"Midnight @0", "Midnight", 0, 30},
      {"@9", "@9", std::nullopt, std::nullopt},
      {"Write to bob@example.com", "Write to bob@example.com", std::nullopt, std::nullopt},
      {"Run @24:00", "Run @24:00", std::nullopt, std::nullopt},
      {"Run @23:56", "Run @23:56", std::nullopt, std::nullopt},
      {"Run @7:5", "Run @7:5", std::nullopt, std::nullopt},
      {"Run @7:60", "Run @7:60", std::nullopt, std::nullopt},
      {"Run @123", "Run @123", std::nullopt, std::nullopt},
      {"Run @7pm", "Run @7pm", std::nullopt, std::nullopt},
      {"Meet @9 @home", "Meet @9 @home", std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ++n;  // one day per case, so each page holds one task
    // The zero keeps the date at two digits for the first nine cases; with one day each, June has
    // room for 30 cases.
    const std::string date = (n < 10 ? "2024-06-0" : "2024-06-") + std::to_string(n);
    auto day = s().add_tasks(date, {c.typed}, {});
    ASSERT_TRUE(day) << day.error().text();
    ASSERT_EQ(day->tasks.size(), 1u);
    EXPECT_EQ(day->tasks[0].text, c.text);
    EXPECT_EQ(day->tasks[0].start, c.start);
    EXPECT_EQ(day->tasks[0].minutes, c.minutes);
  }
}

// `prepare` looks for a trailing time only when the call brings no plan, so "@7" is neither used
// nor cut from the text.
TEST_F(Add, AGivenPlanWinsOverATrailingTime) {
  auto day = s().add_at(kToday, "Swim @7", 600, 45);
  ASSERT_TRUE(day) << day.error().text();
  ASSERT_EQ(day->tasks.size(), 1u);
  EXPECT_EQ(day->tasks[0].text, "Swim @7");
  EXPECT_EQ(day->tasks[0].start, 600);
  EXPECT_EQ(day->tasks[0].minutes, 45);
}

// The extras belong to the call, not to one text, so both tasks must carry the same note, link,
// place and reminder.
TEST_F(Add, KeepsNoteLinkPlaceAndReminder) {
  store::Extras extras;
  extras.note = "  Bring the **papers**  \n";
  extras.link = "  example.com/form ";
  extras.place = "Café Roma, Main St 1";
  extras.remind = kNow + 3600;
  auto day = s().add_tasks(kToday, {"Visit", "Sign"}, extras);
  ASSERT_TRUE(day) << day.error().text();
  auto stored = rows(kToday);
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& r : stored) {
    EXPECT_EQ(r.note, "Bring the **papers**");
    EXPECT_EQ(r.link, "https://example.com/form");
    // The place is stored as JSON text and compared byte for byte, so the order of its keys counts
    // too. The name is the part of the typed address before the comma.
    EXPECT_EQ(r.place,
              R"({"name":"Café Roma","address":"Café Roma, Main St 1","lat":null,"lon":null,"url":""})");
    EXPECT_EQ(r.remind_at, kNow + 3600);
  }
  ASSERT_TRUE(day->tasks[0].place);
  EXPECT_EQ(day->tasks[0].place->name, "Café Roma");
  EXPECT_TRUE(day->tasks[0].note_html);
}

TEST_F(Add, PlannedTimesMustFitTheDay) {
  const std::string refused = "A planned time must start and end on the same day and last at least 5 minutes.";
  // Each pair breaks one bound: 1430 + 15 is 1445, past the 1440 minutes of a day; 4 is under the
  // shortest length; 1440 is already the next day; -5 is before midnight; and 100 + 1341 ends one
  // minute late.
  const std::pair<std::int64_t, std::int64_t> bad[] = {{1430, 15}, {0, 4}, {1440, 5}, {-5, 30}, {100, 1341}};
  const std::string fresh = state();
  for (auto [start, minutes] : bad) {
    SCOPED_TRACE(start);
    auto day = s().add_at(kToday, "Plan", start, minutes);
    ASSERT_FALSE(day);
    expect_refused(day.error(), refused);
  }
  EXPECT_EQ(state(), fresh);
  // 1435 + 5 is exactly 1440: a plan may end at midnight itself.
  auto day = s().add_at(kToday, "Late", 1435, 5);
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_EQ(day->tasks[0].start, 1435);
  auto whole = s().add_at(kTomorrow, "All day", 0, 1440);
  ASSERT_TRUE(whole) << whole.error().text();
}

TEST_F(Add, APastReminderIsRefusedUnlessItIsThePlannedStart) {
  const std::string past = "That time has already passed. Choose a later one.";
  store::Extras extras;
  // The comparison is `<=`, so a reminder for this very second already counts as past.
  extras.remind = kNow;  // not later than now
  auto day = s().add_tasks(kToday, {"Call"}, extras);
  ASSERT_FALSE(day);
  expect_refused(day.error(), past);
  // Planned at 09:00 today, reminded at that very start: an hour ago, kept.
  extras.planned = std::pair<std::int64_t, std::int64_t>{540, 30};
  extras.remind = kNow - 3600;
  day = s().add_tasks(kToday, {"Call"}, extras);
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_EQ(day->tasks[0].remind_at, kNow - 3600);
  // Another past moment with the same plan is still refused.
  extras.remind = kNow - 60;
  // kNow - 60 is 09:59, which is not the planned 09:00, so the exception for a reminder at the
  // start does not apply.
  day = s().add_tasks(kToday, {"Other"}, extras);
  ASSERT_FALSE(day);
  expect_refused(day.error(), past);
}

TEST_F(Add, RefusalsSayWhyAndWriteNothing) {
  const std::string empty = "Write what needs doing first.";
  struct Case {
    const char* name;
    std::string date;
    std::vector<std::string> texts;
    store::Extras extras;
    std::string message;
  };
  store::Extras long_note, bad_link, bad_place, bad_plan;
  long_note.note = std::string(20'001, 'x');
  bad_link.link = "just words";
  bad_place.place = "https://example.com/page";
  // 1439 is an allowed start in itself, but 1439 + 5 runs to 1444 and so past midnight.
  bad_plan.planned = std::pair<std::int64_t, std::int64_t>{1439, 5};
  // The first failing check gives the message. "plan before text" breaks two rules at once to pin
  // that order: the plan is judged before the empty text. "one empty of two" shows that a single
  // empty text refuses the good one beside it.
  const Case cases[] = {
      {"date", "2024-02-30", {"A"}, {}, "\"2024-02-30\" is not a date. Use YYYY-MM-DD."},
      {"no texts", kToday, {}, {}, empty},
      {"nothing left", kToday, {"- [ ]  "}, {}, empty},
      {"one empty of two", kToday, {"Fine", "   "}, {}, empty},
      {"plan before text", kToday, {""}, bad_plan,
       "A planned time must start and end on the same day and last at least 5 minutes."},
      {"note", kToday, {"A"}, long_note, "That description is too long (20,000 characters at most)."},
      {"link", kToday, {"A"}, bad_link, "That link doesn't look right. It should be a web address."},
      {"place", kToday, {"A"}, bad_place,
       "That link isn't a map. Paste a Google Maps or Apple Maps link, or an address."},
  };
  // Leaves one task in place, so the snapshot has a page and a row that a refused call could have
  // disturbed.
  ASSERT_TRUE(s().add_tasks(kToday, {"Kept"}, {}));
  const std::string before = state();
  // Another program holds the write lock: the checks answer at once, as
  // they never ask for it.
  auto other = db_.open_again();
  ASSERT_TRUE(other);
  // An add that went as far as its own write would meet this lock and could not answer with the
  // messages expected below.
  ASSERT_TRUE(other->db().begin_immediate());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto day = s().add_tasks(c.date, c.texts, c.extras);
    ASSERT_FALSE(day);
    expect_refused(day.error(), c.message);
  }
  other->db().rollback_quietly();
  EXPECT_EQ(state(), before);
}

TEST_F(Add, NoteLengthCountsCharactersNotBytes) {
  store::Extras extras;
  extras.note = "";
  // "ł" takes two bytes in UTF-8, so the note is 20,000 characters in 40,000 bytes. Counting bytes
  // would refuse it.
  for (int i = 0; i < 20'000; ++i) extras.note += "ł";
  auto day = s().add_tasks(kToday, {"Long"}, extras);
  ASSERT_TRUE(day) << day.error().text();
  // One more makes 20,001, the first length over the limit.
  extras.note += "ł";
  day = s().add_tasks(kToday, {"Longer"}, extras);
  ASSERT_FALSE(day);
  expect_refused(day.error(), "That description is too long (20,000 characters at most).");
}

// `prepare` knows nothing of the page's size, so this refusal comes from inside the write
// transaction. It is the rollback that must bring the old state back here, not an early return.
TEST_F(Add, AFailureInsideTheWriteAddsNoTaskOfTheCall) {
  // A page just under the size limit: the first task still fits, the
  // second does not, and the first must go with it.
  const std::string page(999'985, 'a');
  // Puts the page in by SQL with its counters at zero, as a line of plain letters holds no task
  // and needs no rows.
  ASSERT_TRUE(db_.db().run("INSERT INTO day(date, body, rev, open, done) VALUES(?1, ?2, 1, 0, 0)", kToday, page));
  const std::string before = state();
  auto day = s().add_tasks(kToday, {"A", "Bbbbbbbbbbbb"}, {});
  ASSERT_FALSE(day);
  expect_refused(day.error(), "This day is too long to save (1 MB limit).");
  EXPECT_EQ(state(), before);
}

// With four leading spaces the first line is indented code in Markdown, hence `open` is 0 in the
// row. A list item put above it would turn it into a nested task, which would change what the page
// already says.
TEST_F(Add, APageWithoutACleanPlaceForTheLineIsLeftAlone) {
  // The page's end swallows the line (an HTML comment never closed) and on
  // top it would take the indented line below as its own subtask.
  ASSERT_TRUE(db_.db().run("INSERT INTO day(date, body, rev, open, done) VALUES(?1, ?2, 1, 0, 0)", kToday,
                           std::string("    - [ ] A\n<!--\n")));
  const std::string before = state();
  auto day = s().add_tasks(kToday, {"New"}, {});
  ASSERT_FALSE(day);
  expect_refused(day.error(), "This day's page can't take a new task cleanly. Add it in Edit.");
  EXPECT_EQ(state(), before);
}

// The day read from the text wins over the date passed in: the call names today, yet the task and
// the returned Day belong to tomorrow. 3pm becomes 15 * 60 = 900.
TEST_F(Add, QuickEntryPlansDayTimeLengthAndReminder) {
  auto day = s().add_quick(kToday, "Call Ann tomorrow at 3pm for 45 min !remind", {});
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_EQ(day->date, kTomorrow);
  ASSERT_EQ(day->tasks.size(), 1u);
  EXPECT_EQ(day->tasks[0].text, "Call Ann");
  EXPECT_EQ(day->tasks[0].start, 900);
  EXPECT_EQ(day->tasks[0].minutes, 45);
  EXPECT_EQ(day->tasks[0].remind_at, 1'715'439'600);  // 2024-05-11 15:00 UTC
  EXPECT_TRUE(rows(kToday).empty());

  struct Case {
    const char* typed;
    const char* text;
    std::int64_t start, minutes;
  };
  // Neither text gives a length, so default_length fills it in: 30 for 9:30, but 10 for 23:50, as
  // 1440 - 1430 is all that is left of the day.
  const Case lengths[] = {{"Dentist tomorrow 9:30", "Dentist", 570, 30},
                          {"Call tomorrow at 23:50", "Call", 1430, 10}};
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.typed);
    auto d = s().add_quick(kToday, c.typed, {});
    ASSERT_TRUE(d) << d.error().text();
    // Tomorrow already holds "Call Ann" from above, and a new task goes after the open ones, so
    // the latest is at the back.
    const auto& t = d->tasks.back();
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.start, c.start);
    EXPECT_EQ(t.minutes, c.minutes);
    EXPECT_EQ(t.remind_at, std::nullopt);
  }
}

// 9am is an hour before the test's clock. add_tasks alone would accept a past reminder that equals
// the planned start; quick entry resolves the time and refuses it before getting there.
TEST_F(Add, QuickEntryReminderInThePastIsRefused) {
  const std::string before = state();
  auto day = s().add_quick(kToday, "Call Ann today at 9am !remind", {});
  ASSERT_FALSE(day);
  expect_refused(day.error(), "That time has already passed. Choose a later one.");
  EXPECT_EQ(state(), before);
}

TEST_F(Add, QuickEntryIsNotReadWhenOffOrWhenTimesAreGiven) {
  store::Extras planned;
  planned.planned = std::pair<std::int64_t, std::int64_t>{600, 30};
  // A plan or reminder among the extras sends add_quick straight to add_tasks, so "tomorrow at
  // 3pm" stays part of the text and the task lands on the date given.
  auto day = s().add_quick(kToday, "Call Ann tomorrow at 3pm", planned);
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_EQ(day->date, kToday);
  EXPECT_EQ(day->tasks[0].text, "Call Ann tomorrow at 3pm");
  EXPECT_EQ(day->tasks[0].start, 600);

  // With the setting off, `quick` still succeeds: it returns the text unchanged with its labels,
  // and leaves day, time and `about` empty.
  ASSERT_TRUE(s().set_setting("quick", "off"));
  auto reading = s().quick("Call Ann #work tomorrow at 3pm");
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->text, "Call Ann #work tomorrow at 3pm");
  EXPECT_EQ(reading->labels, std::vector<std::string>{"work"});
  EXPECT_EQ(reading->day, std::nullopt);
  EXPECT_EQ(reading->time, std::nullopt);
  EXPECT_EQ(reading->about, "");
  day = s().add_quick(kTomorrow, "Call Bob tomorrow at 3pm", {});
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_EQ(day->date, kTomorrow);
  EXPECT_EQ(day->tasks[0].text, "Call Bob tomorrow at 3pm");
  // add_tasks still looks for a trailing "@time" in the plain text, but "at 3pm" has no "@", so no
  // start is set.
  EXPECT_EQ(day->tasks[0].start, std::nullopt);
}

// The reading can serve as a preview: it gives the parts and a line that describes them, and the
// snapshot shows that nothing was stored.
TEST_F(Add, QuickReadsWithoutWriting) {
  const std::string fresh = state();
  auto reading = s().quick("Call Ann tomorrow at 3pm for 30 min !remind");
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->text, "Call Ann");
  EXPECT_EQ(reading->day, kTomorrow);
  EXPECT_EQ(reading->time, 900);
  EXPECT_EQ(reading->about, "Tomorrow, 15:00, 30 min, reminder");
  EXPECT_EQ(state(), fresh);
}

TEST_F(Add, FromOutsideSaysWhatWasAdded) {
  struct Case {
    const char* typed;
    bool literal;
    const char* date;
    bool remind;
    const char* said;
  };
  // A literal text is not read for dates, so "tomorrow" stays in the name and the task goes to
  // today. The test's today is itself a Friday, and "friday" means the one a week later. That day
  // is neither today nor tomorrow, so the sentence spells out the date.
  const Case cases[] = {
      {"  Buy milk tomorrow ", true, kToday, false, "Added “Buy milk tomorrow” to today."},
      {"Call Ann tomorrow at 9:00 !remind", false, kTomorrow, true,
       "Added “Call Ann” to tomorrow at 09:00, with a reminder."},
      {"Swim tomorrow 7pm", false, kTomorrow, false, "Added “Swim” to tomorrow at 19:00."},
      {"Report friday", false, "2024-05-17", false, "Added “Report” to Friday, 17 May."},
      {"Water plants", false, kToday, false, "Added “Water plants” to today."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto added = s().add_outside(c.typed, "", c.literal);
    ASSERT_TRUE(added) << added.error().text();
    EXPECT_EQ(added->date, c.date);
    EXPECT_EQ(added->remind, c.remind);
    EXPECT_EQ(added->said, c.said);
  }
  // Two of the five cases landed on tomorrow, and they keep the order in which they were added.
  auto tomorrow = rows(kTomorrow);
  ASSERT_EQ(tomorrow.size(), 2u);
  EXPECT_EQ(tomorrow[0].text, "Call Ann");
  EXPECT_EQ(tomorrow[0].remind_at, 1'715'418'000);  // 2024-05-11 09:00 UTC
  EXPECT_EQ(rows(kToday)[0].text, "Buy milk tomorrow");
}

// Only the sentence follows the language set: the English words in the typed text are still
// understood with Polish chosen.
TEST_F(Add, FromOutsideInPolish) {
  LangScope polish(l10n::Lang::Polish);
  auto added = s().add_outside("Call Ann tomorrow at 9:00 !remind", "", false);
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(added->said, "Dodano „Call Ann” na jutro o 09:00, z przypomnieniem.");
}

TEST_F(Add, FromOutsideAttachesTheLinkAndPassesErrorsOn) {
  auto added = s().add_outside("Read later", "example.com/article", true);
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(rows(kToday)[0].link, "https://example.com/article");
  const std::string before = state();
  auto bad = s().add_outside("Read", "not a link", true);
  ASSERT_FALSE(bad);
  expect_refused(bad.error(), "That link doesn't look right. It should be a web address.");
  // Goes through the quick reading, which leaves an empty text; the refusal then comes from
  // add_tasks, just as for a typed task.
  auto empty = s().add_outside("   ", "", false);
  ASSERT_FALSE(empty);
  expect_refused(empty.error(), "Write what needs doing first.");
  EXPECT_EQ(state(), before);
}

TEST_F(Add, SharedContentBecomesATask) {
  const std::string fresh = state();
  auto nothing = s().add_shared("   ", "", "");
  ASSERT_FALSE(nothing);
  expect_refused(nothing.error(), "There is no text or link here to make a task of.");
  EXPECT_EQ(state(), fresh);
  // Without a text the title names the task. add_outside only trims the ends of the name it
  // reports, so the single spaces in the sentence show that quick::shared had already tidied the
  // title.
  auto added = s().add_shared("", "https://example.com/post", "  A   good post ");
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(added->date, kToday);
  EXPECT_EQ(added->said, "Added “A good post” to today.");
  auto stored = rows(kToday);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "A good post");
  EXPECT_EQ(stored[0].link, "https://example.com/post");
}

TEST_F(Add, SampleDayOnlyOnAnEmptyDatabase) {
  auto wrote = s().sample_day(kToday);
  ASSERT_TRUE(wrote) << wrote.error().text();
  EXPECT_TRUE(*wrote);
  auto day = s().day(kToday);
  ASSERT_TRUE(day);
  EXPECT_EQ(texts(*day), (std::vector<std::string>{"Check this off to grow your first bamboo",
                                                   "Write a task of your own",
                                                   "Plan a task for an hour or another day",
                                                   "Remove a task you do not need; it can come back"}));
  const std::string before = state();
  // Asks for another date on purpose: text on any day is enough to hold the sample back. That is
  // an ordinary answer of false, not an error.
  wrote = s().sample_day(kTomorrow);
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  EXPECT_EQ(state(), before);
}

// The sample texts are translated when they are written and then stored as ordinary tasks, so the
// page holds German words.
TEST_F(Add, SampleDayIsTranslated) {
  LangScope german(l10n::Lang::German);
  auto wrote = s().sample_day(kToday);
  ASSERT_TRUE(wrote && *wrote);
  auto day = s().day(kToday);
  ASSERT_TRUE(day);
  EXPECT_EQ(day->tasks.at(1).text, "Schreib eine eigene Aufgabe");
}

TEST(TrailingTime, DefaultLength) {
  EXPECT_EQ(store::default_length(0), 30);
  EXPECT_EQ(store::default_length(1410), 30);
  EXPECT_EQ(store::default_length(1430), 10);
  // Only one minute is left after 1439, and the minimum lifts it to 5, which would end at 1444.
  // That is why a typed time may start at 1435 at the latest.
  EXPECT_EQ(store::default_length(1439), 5);
  EXPECT_EQ(store::trailing_time("Swim @7"), (std::pair<std::string, std::int64_t>{"Swim", 420}));
  EXPECT_EQ(store::trailing_time("@9"), std::nullopt);
}

}  // namespace add_test
}  // namespace
