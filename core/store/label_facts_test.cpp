// The label list from the remembered label facts is the list read from
// every page, over random histories of writes by the store, behind its
// back (a raw change that keeps the revision, a day row made or taken
// away, another program's connection, a build that lost the facts' tables
// and triggers) and through a restore; and the facts are remembered by
// the day writer and by a read, forgotten by any change of a day.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/store/label_facts.h"
#include "core/store/label_list.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/random_pages.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace label_facts_test {

using labels::Label;
using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;
using testing_support::random_task_page;

// In seconds; the fixture multiplies it by 1000 before it hands it to ClockScope.
constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

// The list as it was made before anything was remembered: every page with
// a "#" read in full, in date order, then the kept list (here the default
// one) first and the other labels by name.
std::string full_reading(store::Connection& db) {
  struct Count {
    std::string name;
    std::int64_t open = 0, total = 0;
  };
  // The vector keeps the order of first appearance and the map gives a key's place in it, so the
  // first spelling met is the one that stays.
  std::vector<std::pair<std::string, Count>> counts;
  std::unordered_map<std::string, std::size_t> at;
  // No label can stand on a page without a "#", so such pages are left out. The date order decides
  // which spelling counts as the first.
  auto q = db.prepare("SELECT body FROM day WHERE instr(body, '#') > 0 ORDER BY date");
  EXPECT_TRUE(q.ok());
  while (*q->step()) {
    for (const auto& task : md::tasks(q->text(0))) {
      for (const auto& label : task.labels) {
        std::string key = labels::lower(label);
        auto [it, fresh] = at.try_emplace(key, counts.size());
        // try_emplace took its own copy of the key, so moving it here leaves the map intact.
        if (fresh) counts.push_back({std::move(key), Count{label, 0, 0}});
        Count& c = counts[it->second].second;
        ++c.total;
        if (!task.done) ++c.open;
      }
    }
  }
  std::vector<Label> out;
  // These two entries and their colours must match what load_list returns when no setting is
  // stored; the tests in this file store none.
  for (const char* kept : {"work", "private"}) {
    // The comparison goes through std::string because comparing two char pointers would compare
    // addresses.
    Label l{kept, kept == std::string("work") ? "blue" : "green", 0, 0};
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == kept; });
    if (it != counts.end()) {
      l.open = it->second.open;
      l.total = it->second.total;
      // Taken out so the loop over the other labels doesn't list it twice. The places in the map
      // are wrong from here on, and nothing looks them up again.
      counts.erase(it);
    }
    out.push_back(l);
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, c] : counts) out.push_back({c.name, labels::default_color(c.name), c.open, c.total});
  std::string text;
  for (const auto& l : out)
    text += l.name + " " + l.color + " " + std::to_string(l.open) + "/" + std::to_string(l.total) + "\n";
  return text;
}

// Must format a label exactly as full_reading does, since the tests compare the two texts whole: a
// label Work in blue with one open task of two gives "Work blue 1/2".
std::string text(const std::vector<Label>& list) {
  std::string out;
  for (const auto& l : list)
    out += l.name + " " + l.color + " " + std::to_string(l.open) + "/" + std::to_string(l.total) + "\n";
  return out;
}

// Pads to two digits, so 3 gives "2024-04-03" and comparing dates as text follows the calendar.
// Meant for days 1 to 30.
std::string date_of(int d) {
  return "2024-04-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
}

// A failed query, or one without a value, gives -1, which no count or IS NULL test in this file
// expects, so it can't pass for a right answer.
std::int64_t number(store::Connection& db, const std::string& sql) {
  auto n = db.query_int(sql);
  EXPECT_TRUE(n.ok());
  return n.ok() ? n->value_or(-1) : -1;
}

// A page with labels in several spellings and scripts, so first spellings
// and full lower-casing matter.
std::string labelled_page(std::mt19937& rng) {
  // Words are drawn independently, up to two a task, so one task may name a label twice in the
  // same or another spelling. With no lines drawn the page is empty, which is a case of its own.
  static const char* const words[] = {"#Work", "#work", "#home", "#HOME", "#Zürich", "#zürich", "#ÉTÉ", "#été",
                                      "#a1",   "#x_y",  "#read", "#Read"};
  std::string page;
  const int lines = static_cast<int>(rng() % 6);
  for (int i = 0; i < lines; ++i) {
    page += rng() % 3 == 0 ? "- [x] " : "- [ ] ";
    page += "Task " + std::to_string(i);
    for (int w = static_cast<int>(rng() % 3); w > 0; --w) page += std::string(" ") + words[rng() % 12];
    page += "\n";
  }
  return page;
}

// The time zone, clock and language are held for the length of each test, so dates and message
// texts don't depend on the machine.
class LabelFacts : public ::testing::Test {
 protected:
  TzScope tz_{"UTC"};
  ClockScope clock_{kNow * 1000};
  LangScope lang_{l10n::Lang::English};
};

TEST_F(LabelFacts, SameListAsReadingEveryPageOverRandomHistories) {
  // The seed is fixed, so the round and step in a failure message lead back to the same history.
  std::mt19937 rng(20261219);
  for (int round = 0; round < 40; ++round) {
    TempStore db;
    auto other = db.open_again();  // another program on the same file
    ASSERT_TRUE(other) << other.error().text();
    for (int step = 0; step < 40; ++step) {
      // Forty steps share nine dates, so days are overwritten, emptied and made again often within
      // a round.
      const std::string date = date_of(1 + static_cast<int>(rng() % 9));
      const std::string page = rng() % 2 ? labelled_page(rng) : random_task_page(rng, rng() % 2 == 0);
      // Three of the eight draws reach the default branch, the ordinary day writer; the other five
      // each take one way around it.
      switch (rng() % 8) {
        case 0:  // behind the store's back, the revision kept
          // With no row for the date this changes nothing. Where there is one, the revision stays
          // the same, so only the triggers can tell that the remembered facts are stale.
          ASSERT_TRUE(db.db().run("UPDATE day SET body = ?2 WHERE date = ?1", date, page));
          break;
        case 1:  // a row made or taken away behind its back
          ASSERT_TRUE(db.db().run("DELETE FROM day WHERE date = ?1", date));
          if (rng() % 2) {
            // open and done go in as 0 whatever the page holds, so a label count that leaned on
            // these columns would differ from the full reading.
            ASSERT_TRUE(db.db().run("INSERT INTO day(date, body, rev, open, done) VALUES(?1, ?2, 1, 0, 0)", date,
                                    page));
          }
          break;
        case 2:  // another program's write
          ASSERT_TRUE(testing_support::put_day(*other, date, page)) << "round " << round << " step " << step;
          break;
        case 3:  // a build that never had the facts, and its next open here
          if (rng() % 4 == 0) {
            ASSERT_TRUE(store::drop_label_facts(db.db()));
            // The triggers are gone at this point, so nothing notes the change. The list is right
            // afterwards only if ensure_label_facts leaves the days' facts still to be read.
            ASSERT_TRUE(db.db().run("UPDATE day SET body = ?2 WHERE date = ?1", date, page));
            ASSERT_TRUE(store::ensure_label_facts(db.db()));
          }
          break;
        case 4: {  // the read itself, while another program holds the write lock
          // While the other connection holds the write lock this one can't store what it gathers;
          // the answer must still come and be right.
          ASSERT_TRUE(other->db().begin_immediate());
          auto got = db->labels();
          // The lock is given back before the result is checked, so the steps that follow can
          // write again.
          other->db().rollback_quietly();
          ASSERT_TRUE(got) << got.error().text();
          EXPECT_EQ(text(*got), full_reading(db.db())) << "round " << round << " step " << step;
          break;
        }
        default: {
          auto put = testing_support::put_day(db.store(), date, page);
          ASSERT_TRUE(put) << put.error().text() << " round " << round << " step " << step;
        }
      }
      // A check in mid-history, through either store, also lets the totals be remembered, so later
      // writes start both with and without known totals.
      if (rng() % 3 == 0) {
        auto got = (rng() % 2 ? db.store() : *other).labels();
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(text(*got), full_reading(db.db())) << "round " << round << " step " << step;
      }
    }
    auto got = db->labels();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(text(*got), full_reading(db.db())) << "round " << round;
    // Remembered now: asked again, the same.
    auto again = db->labels();
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(text(*again), text(*got)) << "round " << round;
  }
}

// Follows the facts through their life: stored by the day writer, gathered into totals by a read,
// forgotten after a raw change.
TEST_F(LabelFacts, TheDayWriterRemembersTheDayAndAReadTheWholeList) {
  TempStore db;
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-01", "- [ ] Call #Work\n- [x] Buy #home #work\n"));
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-02", "- [ ] Plain\n"));
  auto facts = db.db().prepare("SELECT date, facts FROM label_day ORDER BY date");
  ASSERT_TRUE(facts) << facts.error().text();
  std::vector<std::pair<std::string, std::string>> rows;
  while (*facts->step()) rows.emplace_back(facts->text(0), facts->is_null(1) ? "NULL" : facts->text(1));
  // Each line holds key, spelling, open and total, parted by tabs: Work is on two tasks, one of
  // them open. For home the first field is empty, its spelling being the key already. The second
  // day has empty text, not NULL: it was read and carries no labels.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"2024-05-01", "work\tWork\t1\t2\n\thome\t0\t1\n"}, {"2024-05-02", ""}};
  EXPECT_EQ(rows, want);
  // No list was asked for yet, so the day writer had no totals to bring up to date and stores
  // none.
  EXPECT_EQ(number(db.db(), "SELECT count(*) FROM label_total"), 0);
  auto got = db->labels();
  ASSERT_TRUE(got) << got.error().text();
  // work and private come first from the default list, private with no tasks at all; home is known
  // only from the page and follows with the colour made from its name.
  EXPECT_EQ(text(*got), "work blue 1/2\nprivate green 0/0\nhome " + labels::default_color("home") + " 0/1\n");
  EXPECT_EQ(number(db.db(), "SELECT count(*) FROM label_total"), 1);
  // Any change of a day forgets the totals, whoever makes it.
  ASSERT_TRUE(db.db().run("UPDATE day SET body = '- [ ] x' WHERE date = '2024-05-02'"));
  EXPECT_EQ(number(db.db(), "SELECT count(*) FROM label_total"), 0);
  // The day keeps its row and only the facts turn NULL, which marks the page as one to read again.
  EXPECT_EQ(number(db.db(), "SELECT facts IS NULL FROM label_day WHERE date = '2024-05-02'"), 1);
}

TEST_F(LabelFacts, TheDayWriterBringsTheTotalsUpToDate) {
  TempStore db;
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-02", "- [ ] Call #Work\n"));
  ASSERT_TRUE(db->labels());
  struct Case {
    const char* name;
    const char* date;
    const char* page;
    bool kept;  // whether the totals stay remembered
  };
  // The cases build on each other, starting from Work on 2 May. WORK on 1 May takes over as first
  // spelling, then wOrk replaces it there. The last case takes the label off 1 May, and the next
  // spelling stands on a page the day writer doesn't read, so the totals must go.
  const Case cases[] = {
      {"a label more on a later day", "2024-05-03", "- [ ] Buy #home\n", true},
      {"an earlier day spells it first", "2024-05-01", "- [x] Plan #WORK\n", true},
      {"that day spells it anew", "2024-05-01", "- [ ] Plan #wOrk #home\n", true},
      {"the first day no longer carries it", "2024-05-01", "- [ ] Plan\n", false},
  };
  for (const auto& c : cases) {
    // Asking for the list first makes sure totals are remembered before the write; otherwise a
    // count of 0 afterwards would prove nothing.
    ASSERT_TRUE(db->labels());
    ASSERT_TRUE(testing_support::put_day(db.store(), c.date, c.page));
    EXPECT_EQ(number(db.db(), "SELECT count(*) FROM label_total"), c.kept ? 1 : 0) << c.name;
    auto got = db->labels();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(text(*got), full_reading(db.db())) << c.name;
  }
}

// The totals one changed day brings up to date are those gathered afresh,
// whenever they can be told without the other days.
TEST_F(LabelFacts, ChangedTotalsAreThoseGatheredAfresh) {
  std::mt19937 rng(1912);
  // Seven spellings for four labels, so days share labels often. Ç and ç only meet under full
  // lower-casing, not the ASCII kind.
  static const char* const spellings[] = {"a", "A", "b", "B", "c", "Ç", "ç"};
  auto random_day = [&] {
    std::vector<store::LabelTotal> day;
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
      const std::string name = spellings[rng() % 7];
      const std::string key = labels::lower(name);
      // A day's facts hold a key once, so a second draw of it is dropped and the day may end up
      // with fewer labels than drawn.
      if (std::any_of(day.begin(), day.end(), [&](const auto& l) { return l.key == key; })) continue;
      const std::int64_t total = 1 + static_cast<std::int64_t>(rng() % 3);
      // open runs from 0 to total, as it can never exceed it. The first date stays empty because
      // only totals carry one.
      day.push_back({key, name, static_cast<std::int64_t>(rng() % static_cast<unsigned>(total + 1)), total, ""});
    }
    return day;
  };
  // The slow but plain way to the totals: days are walked in date order, so the entry made on
  // first sight has the right spelling and first date, and the later days only add to its counts.
  auto gathered = [](const std::vector<std::vector<store::LabelTotal>>& days) {
    std::vector<store::LabelTotal> out;
    for (std::size_t d = 0; d < days.size(); ++d)
      for (const auto& l : days[d]) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& t) { return t.key == l.key; });
        if (it == out.end()) it = out.insert(out.end(), {l.key, l.name, 0, 0, date_of(static_cast<int>(d) + 1)});
        it->open += l.open;
        it->total += l.total;
      }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return out;
  };
  int told = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::vector<store::LabelTotal>> days(1 + rng() % 5);
    for (auto& d : days) d = random_day();
    const auto before = gathered(days);
    const std::size_t changed = rng() % days.size();
    // The old day is copied before it is replaced, since changed_totals needs both sides of the
    // change.
    auto old_day = days[changed];
    days[changed] = random_day();
    auto got = store::changed_totals(before, date_of(static_cast<int>(changed) + 1), old_day, days[changed]);
    // No answer is allowed when other days would have to be read; the check after the loop limits
    // how often.
    if (!got) continue;
    ++told;
    // Both sides are sorted by key, which is unique in each, so the order of the totals is not
    // part of what is tested.
    std::sort(got->begin(), got->end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    EXPECT_EQ(*got, gathered(days)) << "round " << round;
  }
  // Without this floor, a changed_totals that never gave an answer would pass.
  EXPECT_GT(told, 2000);
}

TEST_F(LabelFacts, AReadRemembersWhatItReadFromThePages) {
  TempStore db;
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-01", "- [ ] Call #Work\n"));
  // The raw change leaves the day's facts at NULL, so the read below has to go to the page and
  // then store what it found for the day as well as the totals.
  ASSERT_TRUE(db.db().run("UPDATE day SET body = '- [x] Call #work #home' WHERE date = '2024-05-01'"));
  EXPECT_EQ(number(db.db(), "SELECT facts IS NULL FROM label_day WHERE date = '2024-05-01'"), 1);
  auto got = db->labels();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(text(*got), full_reading(db.db()));
  EXPECT_EQ(number(db.db(), "SELECT facts IS NULL FROM label_day WHERE date = '2024-05-01'"), 0);
  EXPECT_EQ(number(db.db(), "SELECT count(*) FROM label_total"), 1);
}

TEST_F(LabelFacts, AFileOpenedToReadOnlyWithoutTheFactsCountsFromThePages) {
  TempStore db;
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-01", "- [ ] Call #Work #home\n"));
  ASSERT_TRUE(store::drop_label_facts(db.db()));
  // A connection that can only read can't make the missing tables, so label_totals fails and the
  // list comes from count_labels.
  auto reader = store::Store::open_read_only(db.path());
  ASSERT_TRUE(reader) << reader.error().text();
  auto got = reader->labels();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(text(*got), full_reading(db.db()));
}

TEST_F(LabelFacts, ARestoredCopyRemembersItsOwnPages) {
  TempStore live;
  TempStore backup;
  ASSERT_TRUE(testing_support::put_day(backup.store(), "2024-05-01", "- [ ] Call #Work #home\n"));
  // The read leaves a row of totals in the backup, so the forging below has something to overwrite
  // in both tables.
  ASSERT_TRUE(backup->labels());
  // Facts a handed-over file claims, that its pages do not bear out.
  ASSERT_TRUE(backup.db().run("UPDATE label_day SET facts = 'forged\t9\t9\n'"));
  ASSERT_TRUE(backup.db().run("UPDATE label_total SET list = 'forged\t9\t9\n'"));
  // Moves the write-ahead log into the main file, so a copy of that file alone holds the forged
  // rows.
  ASSERT_TRUE(backup.db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  // restore_backup is given only the source; the environment names the file to restore over.
  testing_support::EnvScope env("CORVANE_DB", live.path().string());
  ASSERT_TRUE(store::restore_backup(backup.path().string()));
  auto reopened = live.open_again();
  ASSERT_TRUE(reopened) << reopened.error().text();
  auto got = reopened->labels();
  ASSERT_TRUE(got) << got.error().text();
  // The counts come from the restored page. Had the forged facts been kept, a label with 9/9 would
  // be listed.
  EXPECT_EQ(text(*got), "work blue 1/1\nprivate green 0/0\nhome " + labels::default_color("home") + " 1/1\n");
  // The underscore is escaped because LIKE takes a bare one for any character. The five are the
  // facts' tables and triggers together.
  EXPECT_EQ(number(reopened->db(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'label\\_%' ESCAPE '\\'"), 5);
}

TEST_F(LabelFacts, ARestoredCopyWhoseNamesAreTakenGetsItsOwnFacts) {
  TempStore live;
  TempStore backup;
  ASSERT_TRUE(testing_support::put_day(backup.store(), "2024-05-01", "- [ ] Call #home\n"));
  ASSERT_TRUE(store::drop_label_facts(backup.db()));
  // In SQLite tables, views and indexes share their names, so this view and index stand where the
  // facts' tables have to be made.
  ASSERT_TRUE(backup.db().exec("CREATE VIEW label_day AS SELECT 1 AS date, 2 AS facts; "
                               "CREATE INDEX label_total ON day(open); PRAGMA wal_checkpoint(TRUNCATE)"));
  testing_support::EnvScope env("CORVANE_DB", live.path().string());
  auto restored = store::restore_backup(backup.path().string());
  ASSERT_TRUE(restored) << restored.error().text();
  auto reopened = live.open_again();
  ASSERT_TRUE(reopened) << reopened.error().text();
  auto got = reopened->labels();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(text(*got), "work blue 0/0\nprivate green 0/0\nhome " + labels::default_color("home") + " 1/1\n");
  // The type is checked too, since the view left in place would also answer to the name.
  EXPECT_EQ(number(reopened->db(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'label_day'"),
            1);
  // A write and a second read show that the newly made tables work for the day writer too, not
  // only for the first list.
  ASSERT_TRUE(testing_support::put_day(*reopened, "2024-05-02", "- [x] Buy #home\n"));
  auto after = reopened->labels();
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(text(*after), full_reading(reopened->db()));
}

}  // namespace label_facts_test
}  // namespace
