/*
 * Drives hand-outs of routines through a real store and checks what they leave in three places:
 * the page text, the task rows and the routine log. Saving a routine already hands out today, so
 * the tests prepare tomorrow's page first and then hand that day out explicitly. Later tests bring
 * in a second writer, as forked processes or as a thread with its own connection, and check that
 * the log decides who still has work. The skip tests take a day's line away and bring it back
 * through the same rows.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/md/md.h"
#include "core/base/notify.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/routine_fixture.h"
#include "core/testing/synced.h"

namespace {

using testing_support::RoutineStore;

// Due on every day from January on, so saving it puts a line on today's page. Tests that need
// today and the log left empty use a start of 2026-03-11 instead.
constexpr const char* kDaily = R"({"unit":"day","start":"2026-01-01"})";
// Tuesday 10 March 2026.
constexpr const char* kToday = "2026-03-10";
constexpr const char* kTomorrow = "2026-03-11";

std::vector<std::string> texts(const std::vector<testing_support::RoutineTaskRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text);
  return out;
}

// The clock stands at 06:00 local time, so a 07:30 reminder for today is still ahead when a
// routine is saved.
class HandOut : public ::testing::Test {
 protected:
  RoutineStore r_{"Europe/Warsaw", "2026-03-10 06:00"};
};

TEST_F(HandOut, WritesANewLineLinkedToTheRoutine) {
  const auto id = r_.add("Stretch", kDaily, "07:30", 15);  // saving hands out today at once
  EXPECT_EQ(r_.body(kToday), "- [ ] Stretch\n");
  auto rows = r_.rows(kToday);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].routine_id, id);
  EXPECT_EQ(rows[0].routine_uid, r_.routine_uid(id));
  // The uid follows from the routine's uid and the date, so another store that hands out the same
  // routine for the same day arrives at the same one.
  EXPECT_EQ(rows[0].uid, testing_support::derived_id({"handout", r_.routine_uid(id), kToday}));
  EXPECT_EQ(rows[0].remind_at, RoutineStore::instant("2026-03-10 07:30"));
  // Minutes after midnight: 07:30 is 7 * 60 + 30 = 450.
  EXPECT_EQ(rows[0].start, 450);
  EXPECT_EQ(rows[0].minutes, 15);
  ASSERT_EQ(r_.log().size(), 1u);
  EXPECT_EQ(std::get<2>(r_.log()[0]), rows[0].id);
}

TEST_F(HandOut, AReminderAlreadyPastIsSetOnlyWhenAskedFor) {
  // At 09:00 today's 07:30 has passed: the row goes without a reminder but still gets its start
  // and length. Tomorrow's 07:30 is ahead of this clock, so the rows there carry it.
  r_.at("2026-03-10 09:00");
  r_.add("Stretch", kDaily, "07:30", 15);  // hand_out_today: future only
  auto rows = r_.rows(kToday);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].remind_at, std::nullopt);
  EXPECT_EQ(rows[0].start, 450);
  EXPECT_EQ(rows[0].minutes, 15);

  r_.add("Read", kDaily, "07:30", 20);
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  for (const auto& row : r_.rows(kTomorrow)) EXPECT_EQ(row.remind_at, RoutineStore::instant("2026-03-11 07:30"));
}

TEST_F(HandOut, TwiceGivesOneLine) {
  r_.add("Stretch", kDaily);
  // Saving handed out today already, so these are repeats; the log must still hold a single entry
  // afterwards.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r_.s().hand_out(kToday, false, std::nullopt));
  EXPECT_EQ(r_.body(kToday), "- [ ] Stretch\n");
  EXPECT_EQ(r_.log().size(), 1u);
}

TEST_F(HandOut, AdoptsALineTheUserWroteAndKeepsItsId) {
  // The line is written before the routine exists, so its row id is known in advance. Saving the
  // routine touches today, which leaves this line unclaimed until tomorrow is handed out.
  r_.page(kTomorrow, "- [ ] Buy milk\n- [ ] Stretch\n");
  const auto before = r_.rows(kTomorrow);
  const auto id = r_.add("Stretch", kDaily, "07:30", 15);
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  EXPECT_EQ(r_.body(kTomorrow), "- [ ] Buy milk\n- [ ] Stretch\n");
  const auto after = r_.rows(kTomorrow);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].id, before[1].id);
  EXPECT_EQ(after[1].routine_id, std::nullopt);  // an adopted line keeps its own links
  EXPECT_EQ(after[1].start, 450);
  EXPECT_EQ(after[1].remind_at, RoutineStore::instant("2026-03-11 07:30"));
  bool logged = false;
  // The log also has today's entry from the save, so tomorrow's is picked out by routine and date.
  for (const auto& [routine, date, task] : r_.log())
    if (routine == id && date == kTomorrow) logged = task == before[1].id;
  EXPECT_TRUE(logged);
}

TEST_F(HandOut, AnAdoptedTaskKeepsItsOwnLaterReminder) {
  r_.page(kTomorrow, "- [ ] Stretch\n- [ ] Walk\n");
  auto rows = r_.rows(kTomorrow);
  // The two rows cover both sides of the routine's 07:30 on 11 March. The first reminder, 08:00
  // that day, is later and must stay; the second, 08:00 on 10 March, is earlier and must give way
  // to 07:30.
  ASSERT_TRUE(r_.db().run("UPDATE task SET remind_at = ?2 WHERE id = ?1", rows[0].id,
                          RoutineStore::instant("2026-03-11 08:00")));
  ASSERT_TRUE(r_.db().run("UPDATE task SET remind_at = ?2 WHERE id = ?1", rows[1].id,
                          RoutineStore::instant("2026-03-10 08:00")));
  r_.add("Stretch", kDaily, "07:30", 15);
  r_.add("Walk", kDaily, "07:30", 15);
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  rows = r_.rows(kTomorrow);
  EXPECT_EQ(rows[0].remind_at, RoutineStore::instant("2026-03-11 08:00"));
  EXPECT_EQ(rows[1].remind_at, RoutineStore::instant("2026-03-11 07:30"));
}

TEST_F(HandOut, ARemovedHandedOutTaskIsNotHandedOutAgain) {
  r_.add("Stretch", kDaily);
  auto rows = r_.rows(kToday);
  ASSERT_EQ(rows.size(), 1u);
  // Removal takes the line off the page, but the hand-out stays recorded, and that must keep the
  // repeats below from writing the line again.
  ASSERT_TRUE(r_.s().remove_task(kToday, 0, "Stretch"));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(r_.s().hand_out(kToday, false, std::nullopt));
  EXPECT_EQ(r_.rows(kToday).size(), 0u);
  EXPECT_EQ(md::tasks(r_.body(kToday)).size(), 0u);
}

TEST_F(HandOut, ALineWithItsTextRemovedBeforeTheHandOutStandsForIt) {
  r_.page(kTomorrow, "- [ ] Stretch\n- [ ] Walk\n");
  // At this point no routine exists and nothing is logged, so the removed row is the sole sign
  // that the user did not want this line.
  ASSERT_TRUE(r_.s().remove_task(kTomorrow, 0, "Stretch"));
  const auto id = r_.add("Stretch", kDaily);
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  EXPECT_EQ(texts(r_.rows(kTomorrow)), (std::vector<std::string>{"Walk"}));
  // Passing true lists removed rows as well; here the removed one comes after the live "Walk".
  // Unlike a live line that is adopted, it is expected to take the routine's id.
  auto all = r_.rows(kTomorrow, true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].routine_id, id);
}

TEST_F(HandOut, TwoRoutinesWithOneTextGetALineEach) {
  r_.page(kTomorrow, "- [ ] Stretch\n");
  r_.add("Stretch", kDaily);
  // There is one written line for two routines: one adopts it, and the other must not count the
  // same line as its own, so a second line appears.
  r_.add("Stretch", kDaily);
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  EXPECT_EQ(texts(r_.rows(kTomorrow)), (std::vector<std::string>{"Stretch", "Stretch"}));
  EXPECT_EQ(md::tasks(r_.body(kTomorrow)).size(), 2u);
}

TEST_F(HandOut, ManyRoutinesLandInOneWriteEachOnItsOwnRow) {
  r_.page(kTomorrow, "# Plan\n\n- [ ] Call Anna\n- [x] Done already\n\nNotes.\n");
  std::vector<std::int64_t> ids;
  const std::vector<std::string> names = {"Water the plants", "Stretch **hard**", "Read `ch. 3`", "Walk", "Tea"};
  for (const auto& n : names) ids.push_back(r_.add(n, kDaily, "07:05", 10));
  std::int64_t rev_before = 0;
  {
    auto d = r_.s().day(kTomorrow);
    rev_before = d->rev;
  }
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  auto view = r_.s().day(kTomorrow);
  ASSERT_TRUE(view);
  // Five new lines raise the revision by one, which shows that they went in as a single write.
  EXPECT_EQ(view->rev, rev_before + 1);
  // Two tasks were on the page and five routines add one each; the heading and the notes make no
  // rows.
  ASSERT_EQ(view->tasks.size(), 7u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool found = false;
    for (const auto& t : view->tasks) {
      if (t.routine != ids[i]) continue;
      found = true;
      // Rows hold the text as the parser reads it, so names with emphasis or code are parsed here
      // too before comparing.
      EXPECT_EQ(t.text, md::tasks("- [ ] " + names[i])[0].text);
      EXPECT_EQ(t.start, 425);
    }
    EXPECT_TRUE(found) << names[i];
  }
  EXPECT_EQ(view->tasks[0].text, "Call Anna");
  EXPECT_EQ(view->tasks[0].routine, std::nullopt);
}

TEST_F(HandOut, ATaskCarryingTheHandOutUidIsRecordedNotDoubled) {
  // Starting tomorrow keeps the save from handing out today, so the log is empty until the call
  // below.
  const auto id = r_.add("Stretch", R"({"unit":"day","start":"2026-03-11"})");
  // The hand-out of another device, synced in and moved to another day.
  r_.page("2026-03-12", "- [ ] Stretch\n");
  const auto synced = r_.rows("2026-03-12")[0].id;
  // Gives the row on the 12th the uid that a hand-out for the 11th would derive. The hand-out must
  // then find that row, leave the page of the 11th empty and log the existing task.
  ASSERT_TRUE(r_.db().run("UPDATE task SET uid = ?2 WHERE id = ?1", synced,
                          testing_support::derived_id({"handout", r_.routine_uid(id), kTomorrow})));
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  EXPECT_EQ(r_.body(kTomorrow), "");
  ASSERT_EQ(r_.log().size(), 1u);
  EXPECT_EQ(std::get<2>(r_.log()[0]), synced);
}

TEST_F(HandOut, PausedAndBrokenRoutinesAreNotDue) {
  const auto paused = r_.add("Stretch", R"({"unit":"day","start":"2026-03-11"})");
  ASSERT_TRUE(r_.s().pause_routine(paused, true));
  // Inserted by SQL, past save_routine, because its rule has no start. One such row must not make
  // the whole hand-out fail.
  ASSERT_TRUE(r_.db().run("INSERT INTO routine(text, rule) VALUES('Broken', '{\"unit\":\"day\"}')"));
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  EXPECT_EQ(r_.body(kTomorrow), "");
  ASSERT_TRUE(r_.s().pause_routine(paused, false));
  // Nothing may have been logged for the day during the pause, or this hand-out would take it as
  // done and leave the page empty.
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  EXPECT_EQ(r_.body(kTomorrow), "- [ ] Stretch\n");
}

// A wall time that daylight saving skips moves an hour later.
TEST(HandOutZones, RemindersFollowTheLocalClockAcrossDaylightSaving) {
  // The March cases name a time the clock jumps over: in Warsaw 02:00 becomes 03:00, so 02:30 is
  // expected at 03:30. The autumn cases fall on days when the clock goes back, where 07:30 must
  // stay 07:30 although the offset differs from the one at midnight.
  struct Case {
    const char* zone;
    const char* date;
    const char* remind;
    const char* expect;
  } cases[] = {
      {"Europe/Warsaw", "2026-03-29", "02:30", "2026-03-29 03:30"},
      {"Europe/Warsaw", "2026-10-25", "07:30", "2026-10-25 07:30"},
      {"America/St_Johns", "2026-03-08", "02:15", "2026-03-08 03:15"},
      {"America/St_Johns", "2026-11-01", "07:30", "2026-11-01 07:30"},
  };
  for (const auto& c : cases) {
    RoutineStore r(c.zone, "2026-03-01 06:00");
    r.add("Stretch", kDaily, c.remind, 15);
    ASSERT_TRUE(r.s().hand_out(c.date, false, std::nullopt));
    auto rows = r.rows(c.date);
    ASSERT_EQ(rows.size(), 1u) << c.zone;
    EXPECT_EQ(rows[0].remind_at, RoutineStore::instant(c.expect)) << c.zone << " " << c.date;
    EXPECT_EQ(store::format_time(*rows[0].remind_at), c.expect) << c.zone;
  }
}

// Two programs hand out the same day at the same moment: the write lock
// lets one decide, and the other finds its record.
TEST(HandOutProcesses, TwoAtOnceNeverDuplicate) {
  RoutineStore r("UTC", "2026-03-10 06:00");
  for (const char* name : {"Stretch", "Walk", "Read"}) r.add(name, R"({"unit":"day","start":"2026-03-11"})");
  // The pipe is a starting gate: no byte is ever written, and the children are released when its
  // last write end closes.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child that kept its inherited write end would hold the pipe open and wait for itself
      // forever.
      close(go[1]);
      // Opened after the fork, since an SQLite connection must not be carried into a child
      // process.
      auto s = testing_support::open_quiet(r.temp().path());
      char byte = 0;
      // Both wait for the same signal so that they start together.
      if (!s || read(go[0], &byte, 1) != 0) _exit(2);
      // _exit skips the destructors and exit handlers inherited from the parent. Status 1 means
      // the hand-out failed, 2 that the store did not open or the gate did not work.
      _exit(s->hand_out(kTomorrow, false, std::nullopt) ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // end of file: both children go
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(texts(r.rows(kTomorrow)), (std::vector<std::string>{"Stretch", "Walk", "Read"}));
  EXPECT_EQ(md::tasks(r.body(kTomorrow)).size(), 3u);
  // Three entries for three routines: the process that came second added none of its own.
  EXPECT_EQ(r.log().size(), 3u);
}

class Skip : public HandOut {};

TEST_F(Skip, TomorrowGetsItsLineRemovedAndStaysSkipped) {
  const auto id = r_.add("Stretch", kDaily);
  // Tomorrow has not been handed out yet, but the skip still yields a task id. Its row is dated
  // tomorrow and marked removed, which gives unskipping something to bring back.
  auto removed = r_.s().skip_routine_day(id, kTomorrow);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(r_.row(*removed).date, kTomorrow);
  EXPECT_TRUE(r_.row(*removed).removed_at);
  EXPECT_EQ(md::tasks(r_.body(kTomorrow)).size(), 0u);
  ASSERT_TRUE(r_.s().hand_out(kTomorrow, false, std::nullopt));
  EXPECT_EQ(md::tasks(r_.body(kTomorrow)).size(), 0u);
  EXPECT_EQ(r_.s().skip_routine_day(id, kTomorrow).error().text(), "That day is skipped already.");

  auto back = r_.s().unskip_routine_day(id, kTomorrow);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->body, "- [ ] Stretch\n");
  EXPECT_EQ(r_.s().unskip_routine_day(id, kTomorrow).error().text(), "That day is not skipped.");
}

TEST_F(Skip, TodaysHandedOutTaskIsRemoved) {
  const auto id = r_.add("Stretch", kDaily);
  ASSERT_TRUE(r_.s().skip_routine_day(id, kToday));
  auto list = r_.s().routines();
  ASSERT_TRUE(list);
  // With today skipped, the next day the routine comes moves on to tomorrow.
  EXPECT_EQ((*list)[0].next, kTomorrow);
  EXPECT_EQ((*list)[0].skipped, std::vector<std::string>{kToday});
}

TEST_F(Skip, RefusesThePastOtherDaysAndPausedRoutines) {
  // Comes on Mondays. 9 March is a Monday but past, 17 March is a Tuesday, and 16 March is a
  // Monday to come, so there the pause alone is the reason for refusing.
  const auto monday = r_.add("Water the plants", R"({"unit":"week","weekdays":[1],"start":"2026-01-05"})");
  EXPECT_EQ(r_.s().skip_routine_day(monday, "2026-03-09").error().text(),
            "Only today or a day still to come can be skipped.");
  EXPECT_EQ(r_.s().skip_routine_day(monday, "2026-03-17").error().text(),
            "“Water the plants” does not come on that day.");
  EXPECT_EQ(r_.s().skip_routine_day(999, kTomorrow).error().text(), "That routine no longer exists.");
  ASSERT_TRUE(r_.s().pause_routine(monday, true));
  EXPECT_EQ(r_.s().skip_routine_day(monday, "2026-03-16").error().text(),
            "This routine is paused, so it adds nothing to skip.");
  // The routine is still paused here, so this also shows that a malformed date is reported ahead
  // of the pause.
  EXPECT_EQ(r_.s().skip_routine_day(monday, "2026-3-16").error().kind(), store::Error::Kind::Date);
}

// A day another program hands out while this one waits for the write lock:
// with nothing left to do under the lock, nothing is committed and no
// change signal goes out, since every window reloads on the signal and the
// main window then asks for today again.
TEST_F(HandOut, NothingLeftUnderTheLockPostsNoSignal) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  testing_support::TempDir run;
  testing_support::EnvScope runtime("XDG_RUNTIME_DIR", run.path().string());
  testing_support::EnvScope quiet("CORVANE_DB", std::nullopt);
  const auto id = r_.add("Stretch", kDaily);
  // A second connection to the same file, so that it has to wait for the write lock held through
  // r_.
  auto loud = testing_support::open_store(r_.temp().path());
  ASSERT_TRUE(loud.ok());
  notify::Watch watch;
  ASSERT_TRUE(watch.ok());
  // Discards signals from the setup, so that the waits below answer for the hand-outs alone.
  watch.drain();

  // Takes the write lock at once rather than at the first write, so it is held before the thread
  // starts.
  ASSERT_TRUE(r_.db().begin_immediate().ok());
  store::Status handed;
  std::atomic<bool> started{false};
  std::chrono::steady_clock::time_point ended{};
  std::thread other([&] {
    started = true;
    handed = loud->hand_out(kTomorrow, false, std::nullopt);
    ended = std::chrono::steady_clock::now();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(300ms);  // time to reach the lock; any is right
  // Marks tomorrow as handed out, with no task. The other connection cannot see this before the
  // commit, so it starts out believing the routine is due.
  ASSERT_TRUE(r_.db().run("INSERT INTO routine_log(routine_id, date, task_id) VALUES(?1, ?2, NULL)", id, kTomorrow).ok());
  // Read before the commit: the thread could finish before commit() returns, and a later reading
  // might then fall after its end.
  const auto committing = std::chrono::steady_clock::now();
  ASSERT_TRUE(r_.db().commit().ok());
  // handed and ended are plain variables written by the thread; they may be read only after the
  // join.
  other.join();

  EXPECT_TRUE(handed.ok());
  // Begun while the routine was due and the lock held, it ended only once
  // the other write was in: it waited for the lock.
  EXPECT_GE(ended, committing);
  // Finding nothing to do must also close the transaction, or the write lock would stay taken.
  EXPECT_FALSE(loud->db().in_transaction());
  EXPECT_FALSE(watch.wait(200ms));
  EXPECT_EQ(r_.body(kTomorrow), "");

  // A hand-out that writes still signals.
  r_.add("Read", kDaily);
  // "Stretch" has its log entry for tomorrow, so "Read" is the one line this adds.
  ASSERT_TRUE(loud->hand_out(kTomorrow, false, std::nullopt).ok());
  EXPECT_TRUE(watch.wait(2000ms));
  EXPECT_EQ(r_.body(kTomorrow), "- [ ] Read\n");
}

}  // namespace
