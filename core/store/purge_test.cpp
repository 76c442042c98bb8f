/*
 * Checks that deleting removed tasks for good blanks their rows, takes their text out of the kept
 * versions of their days and leaves other tasks as they were. The database tests save pages,
 * remove a task to get its id, purge it, and then read the rows, the versions or the raw file
 * bytes. Their fixture holds a clock that moves on by hand, so each removal falls at its own
 * minute. The other checks pin the format of the mark, the summary sentence and the plural forms
 * of the warning.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace purge_test {

using testing_support::LangScope;
using testing_support::live_row;
using testing_support::page_of;
using testing_support::put_day;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC
constexpr const char* kDate = "2024-05-10";

class Purge : public testing_support::StoreTest {
 protected:
  Purge() : StoreTest("UTC", kNow * 1000) {}
 public:
  // Finds a task still on the page, so it must be called before that task is removed. A missing
  // one fails the test and gives 0.
  std::int64_t id(const std::string& text) {
    auto row = live_row(s(), kDate, text);
    EXPECT_TRUE(row) << text;
    return row ? row->id : 0;
  }
  // The clock moves 60 seconds before each removal, so in a test that moves it nowhere else the
  // first falls at 10:01 and the second at 10:02. The index counts tasks on the page as it stands
  // then; the returned id is what the purge calls take.
  std::int64_t remove(std::size_t index, const std::string& text, const std::string& date = kDate) {
    clock_.set((now_ += 60) * 1000);
    auto removed = s().remove_task(date, index, text);
    EXPECT_TRUE(removed) << removed.error().text();
    return removed ? *removed : 0;
  }
  std::string dropped(std::int64_t id) {
    auto q = db_.db().prepare_once("SELECT coalesce(dropped, '') FROM task WHERE id = ?1");
    q->bind(1, id);
    EXPECT_TRUE(*q->step());
    return q->text(0);
  }
  std::vector<std::string> versions(const std::string& date = kDate) {
    std::vector<std::string> out;
    auto q = db_.db().prepare_once("SELECT body FROM revision WHERE date = ?1 ORDER BY rev");
    q->bind(1, date);
    while (*q->step()) out.push_back(q->text(0));
    return out;
  }

  std::int64_t now_ = kNow;
};

TEST_F(Purge, CountsAndRefusals) {
  auto none = s().removed_count(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total, 0);
  EXPECT_EQ(none->notice, "There is nothing removed to delete.");
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] Home\n  - [ ] Paint\n- [x] Done one\n- [ ] Stay\n"));
  // These ids are taken now because id() finds live rows, and Paint leaves the page together with
  // Home.
  const std::int64_t paint = id("Paint"), stay = id("Stay");
  const std::int64_t home = remove(0, "Home");
  // Index 0 again: Home took its subtask Paint along, so Done one moved from index 2 to 0.
  const std::int64_t done = remove(0, "Done one");
  auto count = s().removed_count(std::nullopt);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->fallen, 1);
  EXPECT_EQ(count->done, 1);
  EXPECT_EQ(count->total, 2);
  EXPECT_NE(count->notice.find("deleted for good"), std::string::npos);
  // Both removals fell on 10 May, at 10:01 and 10:02 UTC. The limit is 00:00 of the date given, so
  // 10 May leaves both out and 11 May takes both in.
  EXPECT_EQ(s().removed_count(std::string_view("2024-05-10"))->total, 0);
  EXPECT_EQ(s().removed_count(std::string_view("2024-05-11"))->total, 2);
  EXPECT_FALSE(s().removed_count(std::string_view("tomorrow")));
  auto list = s().removed_done();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1U);
  EXPECT_EQ(list->front().id, done);

  struct Refusal {
    std::int64_t id;
    const char* said;
  };
  for (const Refusal& r : {Refusal{99, "That task no longer exists."},
                           Refusal{stay, "That task is still on its day. Remove it first."},
                           Refusal{paint, "It was removed with the task above it. Delete that one."}}) {
    auto refused = s().purge_task(r.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), r.said);
  }
  auto purged = s().purge_task(home);
  ASSERT_TRUE(purged) << purged.error().text();
  EXPECT_EQ(*purged, (store::Purged{1, 0}));
  EXPECT_EQ(purged->said(), "Deleted 1 for good.");
  EXPECT_EQ(s().purge_task(home).error().text(), "That task was already deleted.");
  for (std::int64_t row : {home, paint}) {
    auto r = testing_support::task_row(s(), row);
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(r->note, "");
    EXPECT_EQ(r->link, "");
    EXPECT_FALSE(r->place);
    EXPECT_EQ(dropped(row).substr(0, 1), "#");
    // The mark is # and 64 hex digits, at positions 0 to 64. The first character that is not a hex
    // digit must stand at 65, so the column goes on after the mark.
    EXPECT_EQ(dropped(row).find_first_not_of("0123456789abcdef", 1), 65U);
  }
  // A live id, a purged id and a removable id given twice: one purge.
  auto some = s().purge_tasks({stay, home, done, done});
  ASSERT_TRUE(some);
  EXPECT_EQ(some->deleted, 1);
  EXPECT_EQ(s().removed_count(std::nullopt)->total, 0);
}

TEST_F(Purge, MarksAndTheSaidText) {
  EXPECT_EQ(store::purge_mark("42", "Walk"), store::purge_mark("42", "Walk"));
  EXPECT_NE(store::purge_mark("42", "Walk"), store::purge_mark("43", "Walk"));
  EXPECT_EQ(store::purge_mark("", "").size(), 65U);
  // SHA-256 of "\n".
  EXPECT_EQ(store::purge_mark("", ""), "#01ba4719c80b6fe911b091a7c05124b64eeece964e09c058ef8f9805daca546b");
  EXPECT_EQ((store::Purged{3, 0}).said(), "Deleted 3 for good.");
  // The third field is left out and stays false, so the sentence about sync history is missing
  // from the expected text.
  EXPECT_EQ((store::Purged{1, 2}).said(),
            "Deleted 1 for good. 2 earlier version(s) of their days could not be cleaned without changing other "
            "tasks, and still hold them.");
}

TEST_F(Purge, SameTextElsewhereKeepsOneLine) {
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] Walk\n- [ ] A\n- [ ] Walk\n"));
  ASSERT_TRUE(put_day(s(), kDate, "- [ ] Walk\n- [ ] A\n- [ ] Walk\n- [ ] B\n"));
  // Index 2 is the second Walk. The first one stays on the page, so one line of that text has to
  // survive in the versions.
  const std::int64_t walk = remove(2, "Walk");
  auto purged = s().purge_task(walk);
  ASSERT_TRUE(purged);
  EXPECT_EQ(purged->kept_versions, 0);
  // The first and the last match are at the same place when a version holds the word once; a
  // second line would pull them apart.
  for (const auto& body : versions()) EXPECT_EQ(body.find("Walk"), body.rfind("Walk")) << body;
  EXPECT_EQ(page_of(s(), kDate), "- [ ] Walk\n- [ ] A\n- [ ] B\n");
  EXPECT_EQ(dropped(walk).substr(65), " 2");
}

// The page without its lines that hold `word` (the test pages nest nothing).
std::string without(const std::string& page, const std::string& word) {
  std::string out;
  for (std::size_t at = 0; at < page.size();) {
    // Lines are cut together with their newline; a last line without one ends at the end of the
    // page. A page of two tasks, A with a newline and B without, gives the pieces 0 to 8 and 8 to
    // 15.
    std::size_t end = page.find('\n', at);
    end = end == std::string::npos ? page.size() : end + 1;
    if (page.substr(at, end - at).find(word) == std::string::npos) out += page.substr(at, end - at);
    at = end;
  }
  return out;
}

// A task renamed in an editor's save that changes other lines too: its
// older wordings leave every kept version with it, and nothing else of any
// version changes.
TEST_F(Purge, EveryWordingOfARenamedTaskLeavesTheVersions) {
  struct Case {
    const char* what;
    std::vector<std::string> pages;  // saved one after another
    std::size_t index;               // where the task stands on the last page
    std::string text;                // and what it reads there
  };
  // Zanzibar stands in the wordings of the task to be purged and in no other line, so dropping the
  // lines with that word gives the exact text a scrubbed version must have. The index counts
  // tasks, not lines: in the third case the heading is passed over, R is 0 and the Zanzibar task
  // is 1.
  const Case cases[] = {
      {"renamed while a line is added",
       {"- [ ] A\n- [ ] Call Zanzibar notary\n", "- [ ] A\n- [ ] Call Zanzibar notary today\n- [ ] B\n"},
       1,
       "Call Zanzibar notary today"},
      {"renamed while another is renamed",
       {"- [ ] Buy milk\n- [ ] Call Zanzibar notary\n", "- [ ] Buy oat milk\n- [ ] Call the Zanzibar notary\n"},
       1,
       "Call the Zanzibar notary"},
      {"renamed and ticked while lines are added and moved",
       {"# Day\n\n- [ ] Q\n- [ ] Zanzibar visa\n", "# Day\n\n- [ ] R\n- [x] Zanzibar visa forms\n- [ ] Q\n- [ ] S\n"},
       1,
       "Zanzibar visa forms"},
      {"renamed in three saves, each with other edits",
       {"- [ ] Zanzibar trip\n- [ ] X\n", "- [ ] Zanzibar trip plans\n- [ ] X2\n- [ ] Y\n",
        "- [ ] Y\n- [ ] Plans: Zanzibar trip plans\n- [ ] X2 done\n",
        "- [ ] Y\n- [ ] Z\n- [ ] Plans: Zanzibar trip plans, booked\n- [ ] X3\n"},
       2,
       "Plans: Zanzibar trip plans, booked"},
      {"renamed after a save that cut the line above it",
       {"- [ ] Bake\n- [ ] Zanzibar call\n- [ ] K\n", "- [ ] Zanzibar call\n- [ ] K2\n",
        "- [ ] Zanzibar call back\n- [ ] K2\n- [ ] L\n"},
       0,
       "Zanzibar call back"},
  };
  int day_of_month = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a day of its own, 2024-04-10 to 2024-04-14, so the versions of one case do
    // not mix with another's.
    const std::string date = "2024-04-1" + std::to_string(day_of_month++);
    for (const std::string& page : c.pages) {
      clock_.set((now_ += 60) * 1000);
      auto day = s().day(date);
      ASSERT_TRUE(day);
      auto saved = s().save(date, day->rev, page);
      ASSERT_TRUE(saved) << saved.error().text();
      ASSERT_EQ(saved->body, page);
    }
    const std::int64_t task = remove(c.index, c.text, date);
    // Taken after the removal and before the purge, so the difference between the two lists is the
    // work of the purge alone.
    const std::vector<std::string> before = versions(date);
    auto purged = s().purge_task(task);
    ASSERT_TRUE(purged) << purged.error().text();
    EXPECT_EQ(*purged, (store::Purged{1, 0}));
    const std::vector<std::string> after = versions(date);
    // A purge rewrites versions in place: none may disappear, or the pairs compared below would no
    // longer match up.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], without(before[i], "Zanzibar")) << before[i];
  }
}

// A new task takes the wording a purged task had before it was renamed:
// the older lines of the purged task go, the new task keeps its own.
TEST_F(Purge, AnOldWordingThatANewTaskTookStaysWithIt) {
  const std::string pages[] = {"- [ ] Zanzibar trip\n", "- [ ] Zanzibar trip plans\n- [ ] A\n",
                               "- [ ] Zanzibar trip plans\n- [ ] A\n- [ ] Zanzibar trip\n"};
  for (const std::string& page : pages) {
    clock_.set((now_ += 60) * 1000);
    ASSERT_TRUE(s().save(kDate, s().day(kDate)->rev, page));
  }
  auto purged = s().purge_task(remove(0, "Zanzibar trip plans"));
  ASSERT_TRUE(purged) << purged.error().text();
  EXPECT_EQ(purged->kept_versions, 0);
  // Four versions: three saves and the removal. The first held nothing but the purged task and is
  // now empty. The last two keep Zanzibar trip, which by then belongs to the new task.
  EXPECT_EQ(versions(), (std::vector<std::string>{"", "- [ ] A\n", "- [ ] A\n- [ ] Zanzibar trip\n",
                                                   "- [ ] A\n- [ ] Zanzibar trip\n"}));
}

// After a purge nothing in the database file holds the purged text: not a
// kept version, a task row, a merged save from an old editor, nor a
// restored version.
TEST_F(Purge, TheTextLeavesTheWholeFile) {
  const std::string secret = "Call the notary about Zanzibar";
  ASSERT_TRUE(put_day(s(), kDate, "# Plans\n\n- [ ] A\n- [ ] " + secret + "\n  - [ ] Zanzibar papers\n- [ ] C\n"));
  // Written by SQL so that the note and the link hold the word too. The link has it in lower case,
  // which is why both spellings are searched for at the end.
  ASSERT_TRUE(db_.db().run("UPDATE task SET note = 'Zanzibar note', link = 'https://zanzibar.example' "
                           "WHERE text = ?1",
                           secret));
  ASSERT_TRUE(put_day(s(), kDate, "# Plans\n\n- [ ] A\n- [ ] " + secret + "\n  - [ ] Zanzibar papers\n- [ ] C2\n"));
  const std::int64_t task = remove(1, secret);
  ASSERT_TRUE(put_day(s(), kDate, "# Plans\n\n- [ ] A\n- [ ] C3\n"));
  auto purged = s().purge_removed(std::nullopt);
  ASSERT_TRUE(purged) << purged.error().text();
  EXPECT_EQ(purged->deleted, 1);
  // An editor opened on the first version saves its text.
  auto saved = s().save(kDate, 1, "# Plans\n\n- [ ] A\n- [ ] " + secret + "\n  - [ ] Zanzibar papers\n- [ ] C\n- [ ] D\n");
  ASSERT_TRUE(saved) << saved.error().text();
  // The save starts from version 1, which held the purged text, so the merge has lines it could
  // bring back; none of them may return.
  EXPECT_EQ(saved->body.find("Zanzibar"), std::string::npos) << saved->body;
  // Every kept version restored in turn.
  auto kept = s().revisions(kDate);
  ASSERT_TRUE(kept);
  for (const auto& v : *kept) {
    auto day = s().restore_revision(kDate, v.rev);
    ASSERT_TRUE(day) << day.error().text();
    EXPECT_EQ(day->body.find("Zanzibar"), std::string::npos) << day->body;
  }
  EXPECT_FALSE(s().restore_task(task));
  // SQLite can leave deleted text in free pages and in the write-ahead log. The first checkpoint
  // moves the log into the main file, VACUUM rebuilds that file without the old pages, and the
  // second checkpoint empties the log that VACUUM wrote to.
  ASSERT_TRUE(db_.db().exec("PRAGMA wal_checkpoint(TRUNCATE); VACUUM; PRAGMA wal_checkpoint(TRUNCATE)"));
  for (const char* suffix : {"", "-wal"}) {
    const std::string bytes = testing_support::read_file(db_.path().string() + suffix);
    EXPECT_EQ(bytes.find("Zanzibar"), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find("zanzibar"), std::string::npos) << suffix;
  }
}

TEST(PurgeNotice, OneTaskIsNamedWithoutItsNumber) {
  const std::string one =
      "This task will be deleted for good. This cannot be undone. Earlier versions of its day are cleaned too, on "
      "your devices that have been updated. Backups made before now may still hold it until they are replaced.";
  const std::string twelve =
      "These 12 tasks will be deleted for good. This cannot be undone. Earlier versions of their days are cleaned "
      "too, on your devices that have been updated. Backups made before now may still hold them until they are "
      "replaced.";
  // Polish needs one form for 1, one for 2 and 22, and one for 5 and 12, so 12 does not follow 2
  // although it ends in it. -1 must read like 1. Some texts are cut short, so the start alone is
  // compared.
  struct Case {
    l10n::Lang lang;
    std::int64_t n;
    std::string starts;
  } cases[] = {
      {l10n::Lang::English, 1, one},
      {l10n::Lang::English, -1, one},
      {l10n::Lang::English, 12, twelve},
      {l10n::Lang::Polish, 1, "To zadanie zostanie usunięte na zawsze. Tego nie da się cofnąć. Wcześniejsze wersje "
                              "jego dnia"},
      {l10n::Lang::Polish, 2, "2 zadania zostaną usunięte na zawsze."},
      {l10n::Lang::Polish, 22, "22 zadania zostaną usunięte na zawsze."},
      {l10n::Lang::Polish, 5, "5 zadań zostanie usuniętych na zawsze."},
      {l10n::Lang::Polish, 12, "12 zadań zostanie usuniętych na zawsze."},
      {l10n::Lang::German, 1, "Diese Aufgabe wird endgültig gelöscht. Das lässt sich nicht rückgängig machen."},
      {l10n::Lang::German, 2, "2 Aufgaben werden endgültig gelöscht."},
  };
  for (const auto& c : cases) {
    LangScope lang{c.lang};
    const std::string notice = store::purge_notice(c.n);
    EXPECT_EQ(notice.substr(0, c.starts.size()), c.starts) << c.n;
  }
}

}  // namespace purge_test
}  // namespace
