// The unfinished list from the remembered open texts is the list read from
// every page, over random histories of writes by the store, behind its
// back (a raw change of a page or of its open count, a day row made, moved
// or taken away, another program's connection, a build that lost the
// table and its triggers, a reader that cannot write) and through a
// restore; the texts are remembered by the day writer and by a read,
// forgotten by any change of a page.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/md/md.h"
#include "core/store/lists.h"
#include "core/store/open_texts.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/random_pages.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace open_texts_test {

using testing_support::ClockScope;
using testing_support::LangScope;
using testing_support::TempStore;
using testing_support::TzScope;
using testing_support::random_task_page;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC

// The list as it was made before anything was remembered: every page of a
// day with open tasks by its stored count, newest first, read in full.
std::string every_page(store::Connection& db, const std::string& from, const std::string& to) {
  auto q = db.prepare("SELECT date, body FROM day WHERE open > 0 AND date BETWEEN ?1 AND ?2 ORDER BY date DESC");
  EXPECT_TRUE(q.ok());
  std::string out;
  if (!q) return out;
  q->bind(1, from).bind(2, to);
  while (*q->step()) {
    out += q->text(0) + "\n";
    for (const auto& task : md::tasks(q->text(1)))
      if (!task.done) out += "  [ ] " + task.text + "\n";
  }
  return out;
}

std::string listed(store::Store& s, const std::string& from, const std::string& to) {
  auto days = s.unfinished_texts(from, to);
  EXPECT_TRUE(days.ok()) << (days ? "" : days.error().text());
  std::string out;
  if (!days) return out;
  for (const auto& day : *days) {
    out += day.date + "\n";
    for (const auto& t : day.texts) out += "  [ ] " + t + "\n";
  }
  return out;
}

// Days over three months, so that a change of one month leaves the others'
// remembered texts as they are.
std::string date_of(int d) {
  static const char* const dates[] = {"2024-03-30", "2024-03-31", "2024-04-01", "2024-04-02", "2024-04-15",
                                      "2024-04-30", "2024-05-01", "2024-05-02", "2024-05-31", "2024-06-01",
                                      "2024-06-02", "2024-06-03"};
  return dates[(d - 1) % 12];
}

std::int64_t number(store::Connection& db, const std::string& sql) {
  auto n = db.query_int(sql);
  EXPECT_TRUE(n.ok());
  return n.ok() ? n->value_or(-1) : -1;
}

// Pages whose open texts hold what the remembered form must keep apart:
// digits, colons, empty-looking and long texts, other scripts.
std::string awkward_page(std::mt19937& rng) {
  static const char* const texts[] = {"12:34 call", "3:", ":", "0", "Zürich 9:00", "a:b:c", "10",
                                      "**bold** 7:7", "x",  "日本語 2:1"};
  std::string page;
  const int lines = static_cast<int>(rng() % 6);
  for (int i = 0; i < lines; ++i) {
    page += rng() % 3 == 0 ? "- [x] " : "- [ ] ";
    page += texts[rng() % 10];
    page += "\n";
  }
  return page;
}

class OpenTexts : public ::testing::Test {
 protected:
  TzScope tz_{"UTC"};
  ClockScope clock_{kNow * 1000};
  LangScope lang_{l10n::Lang::English};
};

TEST_F(OpenTexts, SameListAsReadingEveryPageOverRandomHistories) {
  std::mt19937 rng(20261220);
  const std::pair<std::string, std::string> ranges[] = {
      {"0001-01-01", "9999-12-31"}, {"2024-03-31", "2024-05-01"}, {"2024-04-30", "2024-04-30"}};
  for (int round = 0; round < 40; ++round) {
    TempStore db;
    auto other = db.open_again();  // another program on the same file
    ASSERT_TRUE(other) << other.error().text();
    for (int step = 0; step < 40; ++step) {
      const std::string date = date_of(1 + static_cast<int>(rng() % 9));
      const int kind = static_cast<int>(rng() % 3);
      const std::string page =
          kind == 0 ? awkward_page(rng) : random_task_page(rng, kind == 1);
      const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
      switch (rng() % 11) {
        case 0:  // behind the store's back, the revision and counts kept
          ASSERT_TRUE(db.db().run("UPDATE day SET body = ?2 WHERE date = ?1", date, page));
          break;
        case 1:  // the stored open count changed behind its back
          ASSERT_TRUE(db.db().run("UPDATE day SET open = ?2 WHERE date = ?1", date,
                                  static_cast<std::int64_t>(rng() % 3)));
          break;
        case 2:  // a row made or taken away behind its back
          ASSERT_TRUE(db.db().run("DELETE FROM day WHERE date = ?1", date));
          if (rng() % 2) {
            ASSERT_TRUE(db.db().run("INSERT INTO day(date, body, rev, open, done) VALUES(?1, ?2, 1, 1, 0)", date,
                                    page));
          }
          break;
        case 3: {  // a day moved to another date behind its back, perhaps not one the store writes
          static const char* const odd[] = {"2024-04", "2024-0", "2024-04-1", "2024-05-01x"};
          const std::string to = rng() % 3 ? date_of(10 + static_cast<int>(rng() % 3)) : odd[rng() % 4];
          ASSERT_TRUE(db.db().run("DELETE FROM day WHERE date = ?1", to));
          ASSERT_TRUE(db.db().run("UPDATE day SET date = ?2 WHERE date = ?1", date, to));
          break;
        }
        case 4:  // another program's write
          ASSERT_TRUE(testing_support::put_day(*other, date, page)) << where;
          break;
        case 5:  // a build that never had the table, and its next open here
          if (rng() % 3 == 0) {
            ASSERT_TRUE(store::drop_open_texts(db.db()));
            ASSERT_TRUE(db.db().run("UPDATE day SET body = ?2 WHERE date = ?1", date, page));
            if (rng() % 2) {
              ASSERT_TRUE(store::ensure_open_texts(db.db()));
            }
          }
          break;
        case 6: {  // the read itself, while another program holds the write lock
          ASSERT_TRUE(other->db().begin_immediate());
          const std::string got = listed(db.store(), ranges[0].first, ranges[0].second);
          other->db().rollback_quietly();
          EXPECT_EQ(got, every_page(db.db(), ranges[0].first, ranges[0].second)) << where;
          break;
        }
        case 7: {  // a reader that may not write
          auto reader = store::Store::open_read_only(db.path());
          ASSERT_TRUE(reader) << reader.error().text();
          for (const auto& [from, to] : ranges)
            EXPECT_EQ(listed(*reader, from, to), every_page(db.db(), from, to)) << where;
          break;
        }
        case 8:  // only the revision moved
          ASSERT_TRUE(db.db().run("UPDATE day SET rev = rev + 1 WHERE date = ?1", date));
          break;
        default: {
          auto put = testing_support::put_day(db.store(), date, page);
          ASSERT_TRUE(put) << put.error().text() << " " << where;
        }
      }
      if (rng() % 3 == 0) {
        const auto& [from, to] = ranges[rng() % 3];
        EXPECT_EQ(listed(rng() % 2 ? db.store() : *other, from, to), every_page(db.db(), from, to)) << where;
      }
    }
    for (const auto& [from, to] : ranges) {
      EXPECT_EQ(listed(db.store(), from, to), every_page(db.db(), from, to)) << "round " << round;
      // Remembered now: asked again, the same.
      EXPECT_EQ(listed(db.store(), from, to), every_page(db.db(), from, to)) << "round " << round;
    }
  }
}

TEST_F(OpenTexts, TheDayWriterRemembersADayAndAReadTheDaysItFoundForgotten) {
  TempStore db;
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-01", "- [ ] Call 3:00\n- [x] Buy\n- [ ] Ask\n"));
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-02", "- [x] Buy\n"));
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-06-01", "- [ ] Later\n"));
  EXPECT_EQ(number(db.db(), "SELECT count(*) FROM open_text_month"), 2);
  auto kept = db.db().prepare("SELECT days FROM open_text_month WHERE month = '2024-05'");
  ASSERT_TRUE(kept && *kept->step());
  EXPECT_EQ(kept->text(0), "10:2024-05-011:116:9:Call 3:003:Ask10:2024-05-021:00:");
  // Forgotten by a change behind the store's back, remembered by the next
  // list that reads the page.
  ASSERT_TRUE(db.db().run("UPDATE day SET body = '- [ ] Sell\n' WHERE date = '2024-05-01'"));
  EXPECT_EQ(number(db.db(), "SELECT days IS NULL FROM open_text_month WHERE month = '2024-05'"), 1);
  EXPECT_EQ(number(db.db(), "SELECT days IS NULL FROM open_text_month WHERE month = '2024-06'"), 0);
  EXPECT_EQ(listed(db.store(), "2024-05-01", "2024-05-31"), "2024-05-01\n  [ ] Sell\n");
  EXPECT_EQ(number(db.db(), "SELECT count(*) FROM open_text_month WHERE days = "
                            "'10:2024-05-011:16:4:Sell10:2024-05-021:00:'"),
            1);
  // A list inside a caller's transaction remembers nothing.
  ASSERT_TRUE(db.db().run("UPDATE day SET body = '- [ ] Keep\n' WHERE date = '2024-05-01'"));
  ASSERT_TRUE(db.db().begin_deferred());
  EXPECT_EQ(listed(db.store(), "2024-05-01", "2024-05-31"), "2024-05-01\n  [ ] Keep\n");
  db.db().rollback_quietly();
  EXPECT_EQ(number(db.db(), "SELECT days IS NULL FROM open_text_month WHERE month = '2024-05'"), 1);
}

TEST_F(OpenTexts, TheRememberedFormKeepsEveryTextApart) {
  struct Case {
    const char* page;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"", {}},
      {"- [x] Done\n", {}},
      {"- [ ] 12:34\n- [ ] 5:\n- [ ] :\n", {"12:34", "5:", ":"}},
      {"- [ ] Zürich 日本\n- [x] b\n- [ ] 0\n", {"Zürich 日本", "0"}},
  };
  for (const auto& c : cases) {
    const std::string stored = store::encode_open_texts(md::tasks(c.page));
    std::vector<std::string_view> back;
    EXPECT_TRUE(store::decode_open_texts(stored, back)) << c.page;
    EXPECT_EQ(std::vector<std::string>(back.begin(), back.end()), c.texts) << c.page;
  }
  for (const char* broken : {"3", "3:ab", "x:a", ":a", "-1:", "2a:bb", "99999999999999999999999:a"}) {
    std::vector<std::string_view> back;
    EXPECT_FALSE(store::decode_open_texts(broken, back)) << broken;
  }
}

// A table left without its triggers (which a file handed over, or a tool,
// may leave) may hold texts of pages changed since: the list reads every
// page then, and the next open makes the table afresh.
TEST_F(OpenTexts, ATableWithoutItsTriggersIsNotTrusted) {
  TempStore db;
  ASSERT_TRUE(testing_support::put_day(db.store(), "2024-05-01", "- [ ] Call\n"));
  ASSERT_TRUE(db.db().exec("DROP TRIGGER open_text_changed"));
  ASSERT_TRUE(db.db().run("UPDATE day SET body = '- [ ] Sell\n' WHERE date = '2024-05-01'"));
  EXPECT_EQ(listed(db.store(), "2024-05-01", "2024-05-01"), "2024-05-01\n  [ ] Sell\n");
  auto reopened = db.open_again();
  ASSERT_TRUE(reopened) << reopened.error().text();
  EXPECT_EQ(number(reopened->db(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'open\\_text\\_%' ESCAPE '\\'"),
            4);
  EXPECT_EQ(listed(*reopened, "2024-05-01", "2024-05-01"), "2024-05-01\n  [ ] Sell\n");
}

TEST_F(OpenTexts, ARestoredCopyRemembersItsOwnPages) {
  TempStore live;
  TempStore backup;
  ASSERT_TRUE(testing_support::put_day(backup.store(), "2024-05-01", "- [ ] Call\n"));
  // Texts a handed-over file claims, that its pages do not bear out.
  ASSERT_TRUE(backup.db().run("UPDATE open_text_month SET days = '10:2024-05-011:16:6:forged'"));
  ASSERT_TRUE(backup.db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  testing_support::EnvScope env("CORVANE_DB", live.path().string());
  ASSERT_TRUE(store::restore_backup(backup.path().string()));
  auto reopened = live.open_again();
  ASSERT_TRUE(reopened) << reopened.error().text();
  EXPECT_EQ(listed(*reopened, "2024-05-01", "2024-05-01"), "2024-05-01\n  [ ] Call\n");
}

}  // namespace open_texts_test
}  // namespace
