/*
 * Checks how a day's page is written and viewed, against a temporary store. Most tests save
 * through the fixture, which reads the stored day and writes the new text in one transaction, and
 * then compare the view or the tables with what the save should have left. Task times come from
 * the fixture's fixed clock, but revisions are stamped by SQLite's own datetime('now'), so the
 * tests of thinning set those times by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/rules/links.h"
#include "core/md/md.h"
#include "core/rules/place.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;

// In seconds, as the task rows keep their times.
constexpr std::int64_t kStart = 1'700'000'000;
constexpr const char* kDate = "2024-03-05";

class Days : public ::testing::Test {
 protected:
  // The clock is set in milliseconds, hence the factor. The language is fixed because tests
  // compare error messages word for word.
  Days() : clock_(kStart * 1000), english_(l10n::Lang::English) {}

  // Reads the stored day inside the same write, so the new revision is built on the current one.
  // `checked` applies the size limit and leaves `force` without effect, since write_day_checked
  // has no such option.
  store::Status put(const std::string& body, bool checked = true, bool force = false) {
    return s_->write([&]() -> store::Status {
      auto stored = store::read_day(s_.db(), kDate);
      if (!stored) return stored.error();
      if (checked) return store::write_day_checked(s_.db(), kDate, *stored, body);
      return store::write_day(s_.db(), kDate, *stored, body, force);
    });
  }
  // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
  // goes on.
  void save(const std::string& body) {
    auto r = put(body);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  store::StoredDay stored() {
    auto d = store::read_day(s_.db(), kDate);
    EXPECT_TRUE(d.ok());
    return d.ok() ? *d : store::StoredDay{};
  }
  // Gives -1 for a failed query, an empty result or NULL, which can't be mistaken for a count.
  std::int64_t number(const std::string& sql) {
    auto v = s_.db().query_int(sql);
    EXPECT_TRUE(v.ok()) << sql;
    return v.ok() ? v->value_or(-1) : -1;
  }
  // Has no condition on the date, so it relies on the store holding tasks of kDate alone.
  std::int64_t id_at(int pos) {
    return number("SELECT id FROM task WHERE removed_at IS NULL AND pos = " + std::to_string(pos));
  }
  store::Day view() {
    auto d = s_->day(kDate);
    EXPECT_TRUE(d.ok()) << d.error().text();
    // The empty day lets the test go on to its own checks instead of reading a failed result.
    return d.ok() ? *d : store::Day{};
  }
  // Gives every kept revision the same recent time, so that tests of the
  // hourly thinning never straddle a real clock hour.
  void same_hour(std::int64_t from_rev = 1) {
    // Thinning compares the first 13 characters of `at`, which are the date and the hour, so equal
    // times put the revisions in one hour.
    ASSERT_TRUE(s_.db().run("UPDATE revision SET at = datetime('now') WHERE rev >= ?1", from_rev).ok());
  }

  // Declared before the store, so the clock and the language are in force when it is built and
  // until it is destroyed.
  ClockScope clock_;
  LangScope english_;
  TempStore s_;
};

// A day without a row is not an error: it reads as an empty page at revision 0, and its HTML is
// that of an empty page.
TEST_F(Days, DayWithoutText) {
  const auto d = view();
  EXPECT_EQ(d.date, kDate);
  EXPECT_EQ(d.body, "");
  EXPECT_EQ(d.rev, 0);
  EXPECT_EQ(d.base_rev, 0);
  EXPECT_EQ(d.touched, std::nullopt);
  EXPECT_EQ(d.html, md::render(""));
  EXPECT_TRUE(d.tasks.empty());
}

TEST_F(Days, MalformedDateIsRefusedBeforeReading) {
  // Missing zeros, a word, 29 February in a year that isn't a leap year, and a trailing space.
  for (const char* bad : {"2024-3-5", "today", "2023-02-29", "2024-03-05 "}) {
    auto d = s_->day(bad);
    ASSERT_FALSE(d.ok()) << bad;
    EXPECT_EQ(d.error().kind(), store::Error::Kind::Date);
    EXPECT_EQ(d.error().text(), "\"" + std::string(bad) + "\" is not a date. Use YYYY-MM-DD.");
  }
}

TEST_F(Days, ViewOfAStoredDay) {
  const std::string body = "# Plan\n\n- [ ] Buy **milk** #shop\n- [x] Call Ann\n";
  save(body);
  const auto d = view();
  EXPECT_EQ(d.body, body);
  EXPECT_EQ(d.rev, 1);
  EXPECT_EQ(d.base_rev, 1);
  EXPECT_EQ(d.html, md::render(body));
  ASSERT_EQ(d.tasks.size(), 2u);
  // The text loses its bold marks but keeps the label, which is also listed below without its #.
  EXPECT_EQ(d.tasks[0].text, "Buy milk #shop");
  EXPECT_EQ(d.tasks[0].added_at, kStart);
  EXPECT_EQ(d.tasks[0].done_at, std::nullopt);
  // A task that is already ticked when first saved takes the time of that save as its done time.
  EXPECT_EQ(d.tasks[1].done_at, kStart);
  EXPECT_EQ(d.tasks[0].labels, (std::vector<std::string>{"shop"}));
  // day() opens a read transaction of its own here and must have ended it.
  EXPECT_FALSE(s_.db().in_transaction());
}

TEST_F(Days, ViewJsonKeepsItsKeyOrder) {
  save("- [ ] a\n");
  // The ordered type is needed for this check, as plain json sorts its keys.
  const nlohmann::ordered_json j = view();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"date", "body", "rev", "base_rev", "touched", "html", "tasks"}));
  EXPECT_TRUE(j["touched"].is_null());
  ASSERT_EQ(j["tasks"].size(), 1u);
  EXPECT_EQ(j["tasks"][0]["text"], "a");
  EXPECT_EQ(j["tasks"][0]["added_at"], kStart);
}

TEST_F(Days, TaskItemJsonKeepsItsKeyOrder) {
  // The two spaces before the second task make it a child, at depth 1.
  save("- [ ] a\n  - [x] b\n");
  const nlohmann::ordered_json j = view();
  ASSERT_EQ(j["tasks"].size(), 2u);
  const auto& b = j["tasks"][1];
  std::vector<std::string> keys;
  for (const auto& [k, v] : b.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "text", "done", "depth", "added_at", "done_at", "remind_at",
                                            "start", "minutes", "source", "note", "note_html", "link", "links",
                                            "place", "maps", "muted", "labels", "tracked", "running", "routine"}));
  EXPECT_EQ(b["index"], 1);
  EXPECT_EQ(b["done"], true);
  EXPECT_EQ(b["depth"], 1);
  EXPECT_EQ(b["done_at"], kStart);
  // Unset values are present as null, not left out, so a reader can count on the keys.
  for (const char* empty : {"remind_at", "start", "minutes", "note_html", "place", "running", "routine"})
    EXPECT_TRUE(b[empty].is_null()) << empty;
  EXPECT_EQ(b["note"], "");
  EXPECT_EQ(b["tracked"], 0);
  EXPECT_EQ(b["muted"], false);
  EXPECT_TRUE(b["links"].is_array() && b["links"].empty());
  EXPECT_TRUE(b["maps"].is_array() && b["maps"].empty());
  // The plain JSON type takes the same form, its keys sorted.
  const nlohmann::json plain = view();
  // Looks values up by key, since the order differs in this type.
  EXPECT_EQ(plain["tasks"][1]["done_at"], kStart);
  EXPECT_TRUE(plain["touched"].is_null());
}

TEST_F(Days, SameTextWritesNothingUnlessForced) {
  save("- [ ] a\n");
  // The same text returns before a revision is numbered, so neither the day nor its kept copies
  // change.
  save("- [ ] a\n");
  EXPECT_EQ(stored().rev, 1);
  EXPECT_EQ(number("SELECT count(*) FROM revision"), 1);
  // Forced, the same text gets revision 2 and a second copy, while its task keeps the one row it
  // had.
  ASSERT_TRUE(put("- [ ] a\n", false, true).ok());
  EXPECT_EQ(stored().rev, 2);
  EXPECT_EQ(number("SELECT count(*) FROM revision"), 2);
  EXPECT_EQ(number("SELECT count(*) FROM task"), 1);
}

// A day row behind its kept revisions, or gone while they remain, is
// written at the number after the newest kept one instead of failing on a
// number already taken.
TEST_F(Days, NewRevisionIsNumberedPastTheKeptOnes) {
  struct Case {
    const char* name;
    const char* setup;
    std::int64_t rev;
  };
  // The three saves below leave revisions 1 to 3 kept. The next number is one more than the larger
  // of the row's and the newest kept one: max(1, 3) + 1 = 4, max(0, 3) + 1 = 4 without a row, and
  // max(7, 3) + 1 = 8.
  const Case cases[] = {
      {"row behind", "UPDATE day SET rev = 1", 4},
      {"row gone", "DELETE FROM day", 4},
      {"row ahead", "UPDATE day SET rev = 7", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store; with the three tables emptied, numbering starts at 1 again.
    ASSERT_TRUE(s_.db().exec("DELETE FROM day; DELETE FROM revision; DELETE FROM task").ok());
    for (const char* body : {"- [ ] a\n", "- [ ] b\n", "- [ ] c\n"}) save(body);
    ASSERT_TRUE(s_.db().exec(c.setup).ok());
    auto r = put("- [ ] d\n");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(stored().rev, c.rev);
    EXPECT_EQ(stored().body, "- [ ] d\n");
    EXPECT_EQ(number("SELECT max(rev) FROM revision"), c.rev);
  }
}

TEST_F(Days, CountsOpenAndDoneAndKeepsEachRevision) {
  // Two open tasks and one done; the plain line counts as neither.
  save("- [ ] a\n- [x] b\n- [ ] c\n\nnot a task\n");
  EXPECT_EQ(number("SELECT open FROM day"), 2);
  EXPECT_EQ(number("SELECT done FROM day"), 1);
  save("- [x] a\n");
  EXPECT_EQ(number("SELECT open FROM day"), 0);
  EXPECT_EQ(number("SELECT done FROM day"), 1);
  EXPECT_EQ(number("SELECT rev FROM day"), 2);
  // The copy under a revision's number is the text that save wrote, not the one it replaced.
  auto q = s_.db().prepare("SELECT body FROM revision WHERE date = ?1 AND rev = 2");
  q->bind(1, kDate);
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->text(0), "- [x] a\n");
}

TEST_F(Days, ThinningKeepsTheNewest200WithinOneHour) {
  for (int i = 1; i <= 250; ++i) {
    save("- [ ] a\n\nsave " + std::to_string(i) + "\n");
    // Repeated after each save, so that a run that passes a full hour still has its revisions in
    // the same one.
    same_hour();
  }
  EXPECT_EQ(number("SELECT count(*) FROM revision"), 200);
  // The last save, 250, thins revisions up to 250 - 200 = 50. Each of them is followed by a newer
  // one of the same hour and goes, which leaves 51 to 250.
  EXPECT_EQ(number("SELECT min(rev) FROM revision"), 51);
  EXPECT_EQ(number("SELECT max(rev) FROM revision"), 250);
}

TEST_F(Days, ThinningKeepsTheLastRevisionOfAnEarlierHourFor30Days) {
  struct Case {
    const char* age;
    std::int64_t kept;
  };
  // Two hours old, the first revision is the last of its hour and stays beside the newest 200,
  // making 201. At 31 days it is past the thirty-day limit and goes, leaving 200.
  for (const Case c : {Case{"-2 hours", 201}, Case{"-31 days", 200}}) {
    SCOPED_TRACE(c.age);
    // A new store for each age, so that the first save is revision 1 again.
    TempStore t;
    auto save_in = [&](const std::string& body) {
      return t->write([&]() -> store::Status {
        auto st = store::read_day(t.db(), kDate);
        if (!st) return st.error();
        return store::write_day(t.db(), kDate, *st, body, false);
      });
    };
    ASSERT_TRUE(save_in("first\n").ok());
    ASSERT_TRUE(t.db().run("UPDATE revision SET at = datetime('now', ?1)", c.age).ok());
    for (int i = 2; i <= 250; ++i) {
      ASSERT_TRUE(save_in("save " + std::to_string(i) + "\n").ok());
      // Puts the later revisions in the current hour and leaves the first one its age.
      ASSERT_TRUE(t.db().run("UPDATE revision SET at = datetime('now') WHERE rev >= 2").ok());
    }
    auto count = t.db().query_int("SELECT count(*) FROM revision");
    EXPECT_EQ(**count, c.kept);
    // With 51 the oldest after the first, the extra one in the count of 201 must be revision 1
    // itself.
    auto newest_old = t.db().query_int("SELECT min(rev) FROM revision WHERE rev > 1");
    EXPECT_EQ(**newest_old, 51);
  }
}

TEST_F(Days, OldRevisionAmongTheNewest200Stays) {
  save("one\n");
  // Beyond thirty days, but age matters only for revisions at least 200 behind the newest. At
  // revision 3 that bound is -197, so none qualifies.
  ASSERT_TRUE(s_.db().run("UPDATE revision SET at = datetime('now', '-40 days')").ok());
  save("two\n");
  save("three\n");
  EXPECT_EQ(number("SELECT count(*) FROM revision"), 3);
}

TEST_F(Days, SizeRule) {
  struct Case {
    const char* name;
    std::size_t stored;  // 0: no stored text
    std::size_t saved;
    bool ok;
  };
  const std::size_t limit = store::kDayLimit;
  // A changed page may be as long as the limit or the stored page, whichever is longer. A page
  // already over the limit can therefore still be edited or shortened, but not made longer.
  const Case cases[] = {
      {"at the limit", 0, limit, true},
      {"one byte over", 0, limit + 1, false},
      {"over, but the stored page is as long", limit + 1, limit + 1, true},
      {"over, and shorter than the stored page", limit + 200, limit + 100, true},
      {"over, and growing", limit + 1, limit + 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore t;
    const std::string task = "- [ ] keep me\n\n";
    std::string before;
    if (c.stored) {
      before = task + std::string(c.stored - task.size(), 'a');
      auto r = t->write([&]() -> store::Status {
        // write_day has no size check, so it can plant a page over the limit. The empty StoredDay
        // matches the new store, which has no row yet.
        return store::write_day(t.db(), kDate, {}, before, false);
      });
      ASSERT_TRUE(r.ok());
    }
    // The task line and its blank line take 13 bytes; the filler brings the page to the exact
    // size.
    const std::string after = "- [ ] other\n\n" + std::string(c.saved - 13, 'b');
    ASSERT_EQ(after.size(), c.saved);
    auto r = t->write([&]() -> store::Status {
      auto st = store::read_day(t.db(), kDate);
      if (!st) return st.error();
      return store::write_day_checked(t.db(), kDate, *st, after);
    });
    auto st = store::read_day(t.db(), kDate);
    ASSERT_TRUE(st.ok());
    auto revisions = t.db().query_int("SELECT count(*) FROM revision");
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(st->body, after);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "This day is too long to save (1 MB limit).");
    EXPECT_EQ(st->body, before);
    // The refusal comes before anything is written: the planted page keeps its one revision, or
    // there is none.
    EXPECT_EQ(**revisions, c.stored ? 1 : 0);
    // The task of the old page must not have been marked as removed by the refused text.
    auto keep = t.db().query_int("SELECT count(*) FROM task WHERE text = 'keep me' AND removed_at IS NULL");
    EXPECT_EQ(**keep, c.stored ? 1 : 0);
  }
}

TEST_F(Days, UnchangedLongPageIsNoChange) {
  const std::string big = std::string(store::kDayLimit + 10, 'x');
  ASSERT_TRUE(put(big, false).ok());
  // The limit is applied to changed text only, so saving an overlong page as it stands succeeds
  // and adds no revision.
  ASSERT_TRUE(put(big).ok());
  EXPECT_EQ(stored().rev, 1);
}

TEST_F(Days, FailedWriteLeavesNothing) {
  save("- [ ] a\n");
  const auto id = id_at(0);
  auto r = s_->write([&]() -> store::Status {
    auto st = store::read_day(s_.db(), kDate);
    // This write succeeds by itself: it adds a task, moves the old one to second place and ticks
    // it. The error of the next statement must undo it together with the rest.
    if (auto w = store::write_day(s_.db(), kDate, *st, "- [ ] b\n- [x] a\n", false); !w) return w;
    return s_.db().run("INSERT INTO nowhere VALUES(1)");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(stored(), (store::StoredDay{"- [ ] a\n", 1}));
  EXPECT_EQ(number("SELECT count(*) FROM revision"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM task"), 1);
  // The old task is back in first place under the same id, and below it is open again.
  EXPECT_EQ(id_at(0), id);
  EXPECT_EQ(number("SELECT done_at IS NULL FROM task"), 1);
}

TEST_F(Days, TasksAreCompletedFromTheirRows) {
  save("- [ ] Call Anna https://example.org/agenda\n- [ ] Walk\n- [ ] Read\n");
  const std::string cafe = R"({"name":"Cafe","address":"Main St 1","lat":52.2,"lon":21.0,"url":""})";
  // These fields are not part of the page's text, so the test sets them straight in the row.
  ASSERT_TRUE(s_.db()
                  .run("UPDATE task SET note = 'Bring **notes** https://example.com/n', link = 'https://meet.google.com/abc-defg-hij',"
                       " start = 540, minutes = 30, remind_at = ?2, muted = 1, routine_id = 7, place = ?3 WHERE id = ?1",
                       id_at(0), kStart + 3600, cafe)
                  .ok());
  // A place that can't be parsed must leave the task without one, not fail the whole view.
  ASSERT_TRUE(s_.db().run("UPDATE task SET place = 'not json' WHERE id = ?1", id_at(1)).ok());
  ASSERT_TRUE(s_.db()
                  .run("INSERT INTO track(task_id, started, ended) VALUES(?1, 100, 160), (?1, 200, 230), (?1, 500, NULL)",
                       id_at(0))
                  .ok());
  // A row the page no longer reaches (the page changed elsewhere).
  ASSERT_TRUE(s_.db().run("INSERT INTO task(date, pos, text, added_at, note) VALUES(?1, 9, 'gone', 1, 'x')", kDate).ok());

  const auto d = view();
  ASSERT_EQ(d.tasks.size(), 3u);
  const auto& t = d.tasks[0];
  EXPECT_EQ(t.start, 540);
  EXPECT_EQ(t.minutes, 30);
  EXPECT_EQ(t.remind_at, kStart + 3600);
  EXPECT_TRUE(t.muted);
  EXPECT_EQ(t.routine, 7);
  // Only ended stretches count: (160 - 100) + (230 - 200) = 90. The one without an end appears as
  // `running`, by its start.
  EXPECT_EQ(t.tracked, 90);
  EXPECT_EQ(t.running, 500);
  EXPECT_EQ(t.note, "Bring **notes** https://example.com/n");
  EXPECT_EQ(t.note_html, md::render(t.note));
  ASSERT_TRUE(t.place.has_value());
  EXPECT_EQ(t.place->name, "Cafe");
  EXPECT_EQ(t.maps, t.place->maps());
  EXPECT_FALSE(t.maps.empty());
  // The links come in the order of the task's own link, its line on the page and its note.
  EXPECT_EQ(t.links, links::find(t.link + " " + t.source + " " + t.note));
  ASSERT_EQ(t.links.size(), 3u);
  EXPECT_EQ(t.links[0].url, "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(t.links[1].url, "https://example.org/agenda");
  EXPECT_EQ(t.links[2].url, "https://example.com/n");

  const auto& walk = d.tasks[1];
  EXPECT_EQ(walk.place, std::nullopt);  // unreadable place
  EXPECT_TRUE(walk.maps.empty());
  EXPECT_EQ(walk.note_html, std::nullopt);  // empty note
  EXPECT_EQ(walk.tracked, 0);
  EXPECT_EQ(walk.running, std::nullopt);
  EXPECT_EQ(walk.routine, std::nullopt);
  EXPECT_FALSE(walk.muted);
}

TEST_F(Days, ViewInsideAWrite) {
  save("- [ ] a\n");
  // Inside a write a transaction is already open, and SQLite refuses to begin a second one. day()
  // must read within the caller's and leave it open.
  auto r = s_->write([&]() -> store::Result<store::Day> { return s_->day(kDate); });
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->tasks.size(), 1u);
}

}  // namespace

namespace {

// A day numbered at the last revision the store counts to (a file from
// elsewhere could say so) is refused its next version, by the writer and by
// a save alike, and stays as it was; below it, the next number is one more.
TEST_F(Days, RevisionsStopAtTheirLimit) {
  save("- [ ] first");
  // The largest integer is tried as well because adding one to it would overflow; the limit must
  // be tested before the addition.
  for (const std::int64_t last : {store::kRevisionLimit, std::int64_t{INT64_MAX}}) {
    SCOPED_TRACE(last);
    ASSERT_TRUE(s_.db().run("UPDATE day SET rev = ?1 WHERE date = ?2", last, kDate).ok());
    auto r = put("- [ ] second");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "This day's versions can't be numbered any further.");
    // Store::save is given the row's present revision and must meet the same refusal as the
    // writer.
    auto saved = s_->save(kDate, last, "- [ ] third");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text(), "This day's versions can't be numbered any further.");
    EXPECT_EQ(stored().body, "- [ ] first");
    EXPECT_EQ(stored().rev, last);
  }
  // One below the limit there is still a number to give, and that number is the limit itself.
  ASSERT_TRUE(s_.db().run("UPDATE day SET rev = ?1 WHERE date = ?2", store::kRevisionLimit - 1, kDate).ok());
  save("- [ ] at the limit");
  EXPECT_EQ(stored().rev, store::kRevisionLimit);
}

}  // namespace
