// `corvane` killed in the middle of writing: SIGINT, SIGTERM or SIGKILL at a
// random moment of an add, again and again on one database. Afterwards the
// file must be whole, not left locked, and hold every task whose add was
// acknowledged (exit status 0).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace kill_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kFor = std::chrono::seconds(12);
constexpr const char* kDate = "2031-01-01";

std::string program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

testing_support::Command add(const fs::path& db, const fs::path& home, const std::string& text) {
  testing_support::Command c;
  c.argv = {program(), "add", "-d", kDate, "--literal", text};
  c.env = {{"CORVANE_DB", db.string()}, {"HOME", home.string()}, {"TZ", "UTC"}, {"CORVANE_LANG", "en"}};
  return c;
}

TEST(Killed, NeverLeavesTheDatabaseLockedOrHalfWritten) {
  testing_support::TempDir dir;
  const fs::path db = dir / "corvane.sqlite";
  const fs::path home = dir / "home";

  // How long an add takes undisturbed, once the file exists, sets the
  // window the kills fall in.
  auto first = testing_support::run(add(db, home, "Task first"));
  ASSERT_EQ(first.status, 0) << first.err;
  const auto t0 = Clock::now();
  auto second = testing_support::run(add(db, home, "Task second"));
  ASSERT_EQ(second.status, 0) << second.err;
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The window adapts so that about half the adds finish first, whatever
  // the machine's load: narrower after a finished add, wider after a kill.
  double limit = static_cast<double>(window.count());
  const int signals[] = {SIGINT, SIGTERM, SIGKILL};

  std::vector<std::string> acknowledged = {"Task first", "Task second"};
  int interrupted = 0;
  // Goes on past the planned time, up to four times as long, until at least
  // one add was interrupted and one finished: on a slow machine a few
  // unlucky draws would otherwise leave one side empty.
  const auto end = Clock::now() + kFor;
  const auto last = Clock::now() + 4 * kFor;
  const auto enough = [&] { return interrupted > 0 && acknowledged.size() > 2; };
  for (int n = 0; Clock::now() < last && (Clock::now() < end || !enough()); ++n) {
    const std::string text = "Task " + std::to_string(n);
    testing_support::Child child(add(db, home, text));
    std::uniform_int_distribution<std::int64_t> delay(0, static_cast<std::int64_t>(limit));
    ::usleep(static_cast<useconds_t>(delay(random)));
    child.kill(signals[n % 3]);
    auto finished = child.finish();
    if (finished.status == 0) {
      acknowledged.push_back(text);
      limit *= 0.9;
    } else {
      ++interrupted;
      limit *= 1.1;
    }
  }
  EXPECT_GT(interrupted, 0);
  EXPECT_GT(acknowledged.size(), 2u);
  std::printf("%zu adds acknowledged, %d interrupted\n", acknowledged.size(), interrupted);

  // Not left locked: a write lock is had at once.
  auto raw = store::Connection::open(db.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->busy_timeout(0));
  ASSERT_TRUE(raw->begin_immediate());
  raw->rollback_quietly();
  auto check = raw->prepare_once("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  auto row = check->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(check->text(0), "ok");

  auto s = testing_support::open_quiet(db);
  ASSERT_TRUE(s) << s.error().text();
  auto day = s->day(kDate);
  ASSERT_TRUE(day);
  std::vector<std::string> texts;
  for (const auto& task : day->tasks) texts.push_back(task.text);
  for (const auto& text : acknowledged)
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  auto rows = s->db().query_int("SELECT count(*) FROM task WHERE date = ?1 AND removed_at IS NULL", kDate);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->value_or(0), static_cast<std::int64_t>(texts.size()));
}

}  // namespace kill_test
}  // namespace
