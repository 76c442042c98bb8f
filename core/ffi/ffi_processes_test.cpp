// Programs outside the app share the database with each other and with the
// app: two of them tick tasks and read today in loops while a third adds
// tasks. Every call answers 1 or 0 (a database kept busy too long gives 0),
// every write answered as done is there exactly once, nothing crashes.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"

namespace {

using testing_support::Command;
using testing_support::Child;
using testing_support::TempStore;

constexpr int kTasks = 25;

// (kind, k) -> answer, from the lines "tick k r" / "add k r".
std::map<std::pair<std::string, int>, int> answers(const std::string& out, int& todays, int& nulls) {
  std::map<std::pair<std::string, int>, int> got;
  std::istringstream lines(out);
  std::string kind;
  while (lines >> kind) {
    if (kind == "today") {
      std::string how;
      lines >> how;
      ++todays;
      nulls += how == "null";
      continue;
    }
    int k = 0, r = 0;
    lines >> k >> r;
    got[{kind, k}] = r;
  }
  return got;
}

TEST(Processes, TickReadAndAddAtOnce) {
  TempStore t;
  const std::string date = store::today();
  std::vector<std::string> texts;
  for (const char* prefix : {"A", "B"})
    for (int k = 0; k < kTasks; ++k) texts.push_back(std::string(prefix) + " " + std::to_string(k));
  ASSERT_TRUE(t->add_tasks(date, texts, {}));
  const std::string db = t.path().string();
  const std::vector<std::pair<std::string, std::string>> env = {{"CORVANE_DB", db}};
  auto command = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), CORVANE_FFI_LOOP);
    Command c;
    c.argv = std::move(argv);
    for (const auto& [k, v] : env) c.env.emplace_back(k, v);
    return c;
  };
  const std::string n = std::to_string(kTasks);
  Child a(command({"tick", db, date, "A", n}));
  Child b(command({"tick", db, date, "B", n}));
  Child w(command({"add", db, "W", n}));
  const auto fa = a.finish(), fb = b.finish(), fw = w.finish();
  for (const auto* f : {&fa, &fb, &fw}) {
    EXPECT_EQ(f->status, 0) << f->err;
    EXPECT_FALSE(f->signalled);
  }

  auto day = t->day(date);
  ASSERT_TRUE(day);
  std::map<std::string, int> count;
  std::map<std::string, bool> done;
  for (const auto& task : day->tasks) {
    ++count[task.text];
    done[task.text] = task.done;
  }
  int todays = 0, nulls = 0;
  for (const auto& [prefix, f] : {std::pair{"A", &fa}, std::pair{"B", &fb}}) {
    const auto got = answers(f->out, todays, nulls);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kTasks)) << f->out;
    for (const auto& [key, r] : got) {
      const std::string text = std::string(prefix) + " " + std::to_string(key.second);
      EXPECT_TRUE(r == 0 || r == 1);
      EXPECT_EQ(count[text], 1) << text;
      if (r == 1) {
        EXPECT_TRUE(done[text]) << text << " was answered as ticked";
      }
    }
  }
  EXPECT_EQ(todays, 2 * kTasks);
  const auto added = answers(fw.out, todays, nulls);
  ASSERT_EQ(added.size(), static_cast<std::size_t>(kTasks)) << fw.out;
  for (const auto& [key, r] : added) {
    const std::string text = "W " + std::to_string(key.second);
    EXPECT_EQ(count[text], r) << text << (r ? " was answered as added" : " was refused");
  }
}

}  // namespace
