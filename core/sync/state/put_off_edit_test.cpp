// Local edits of days whose rebuild a merge of another device's changes
// put off. Device B changes tasks on more days than one take-in rebuilds;
// A merges them, sometimes takes in once (rebuilding a few days and
// putting the rest off), and then ticks, unticks, renames, adds, removes
// and moves tasks through its store while most of its pages still show the
// older text. Each of A's edits either reports an error (the task it named
// is no longer there as named) or is a write that must last: after the
// devices settle, every task field ends with its latest write, on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/store/tasks.h"
#include "core/testing/devices.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using testing_support::ClockScope;
using testing_support::Device;

constexpr int kDays = 12;

std::string date_of(int n) { return "2025-03-" + std::string(n + 1 < 10 ? "0" : "") + std::to_string(n + 1); }

// What the latest writes say: one entry per task ever made, by its own
// unique text (renames keep texts unique too).
struct Task {
  int day = 0;
  std::string text;
  bool done = false;
  bool live = true;
};

struct Model {
  std::vector<Task> tasks;
  int made = 0;

  std::string fresh(const char* who) { return std::string(who) + " task " + std::to_string(made++); }
  Task* find(int day, const std::string& text) {
    for (Task& t : tasks)
      if (t.live && t.day == day && t.text == text) return &t;
    return nullptr;
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const Task& t : tasks)
      if (t.live) out.push_back(date_of(t.day) + " | " + t.text + " | " + (t.done ? "done" : "open"));
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::vector<std::string> rows_of(store::Connection& db) {
  std::vector<std::string> out;
  for (const std::string& r :
       testing_support::column(db, "SELECT date || ' | ' || text || ' | ' || CASE WHEN done_at IS NULL THEN 'open' "
                                   "ELSE 'done' END FROM task WHERE removed_at IS NULL AND date <> ''"))
    out.push_back(r);
  std::sort(out.begin(), out.end());
  return out;
}

enum class Edit { Tick, Untick, Rename, Add, Remove, Move };

// One random edit through `s` of a task its page shows now (for A, possibly
// an older page than the day's registers hold). Answers a description;
// the model follows only when the store answered success.
std::string edit(store::Store& s, Model& model, std::mt19937& rng, const char* who, int day_from, int day_span) {
  const int day = day_from + static_cast<int>(rng() % day_span);
  const std::string date = date_of(day);
  auto view = s.day(date);
  EXPECT_TRUE(view.ok()) << view.error().text();
  const Edit kind = static_cast<Edit>(rng() % 6);
  if (kind == Edit::Add || view->tasks.empty()) {
    const std::string text = model.fresh(who);
    auto added = s.add_task(date, text, {});
    EXPECT_TRUE(added.ok()) << added.error().text();
    if (added.ok()) model.tasks.push_back({day, text, false, true});
    return "add " + text + " to " + date;
  }
  const md::Task& t = view->tasks[rng() % view->tasks.size()];
  std::string what;
  bool ok = false;
  // None when the page is older than the day: the other device renamed,
  // removed or moved the task.
  Task* const m = model.find(day, t.text);
  switch (kind) {
    case Edit::Tick:
    case Edit::Untick: {
      const bool done = kind == Edit::Tick;
      ok = s.set_done(date, t.index, t.text, done).ok();
      if (ok && m) m->done = done;
      what = std::string(done ? "tick " : "untick ");
      break;
    }
    case Edit::Rename: {
      const std::string name = model.fresh(who);
      ok = s.edit_task(date, t.index, t.text, name, std::nullopt, std::nullopt).ok();
      if (ok && m) m->text = name;
      what = "rename to " + name + ": ";
      break;
    }
    case Edit::Remove:
      ok = s.remove_task(date, t.index, t.text).ok();
      if (ok && m) m->live = false;
      what = "remove ";
      break;
    case Edit::Move: {
      const int to = (day + 1 + static_cast<int>(rng() % (kDays - 1))) % kDays;
      ok = s.carry(date, t.index, t.text, date_of(to)).ok();
      if (ok && m) m->day = to;
      what = "move to " + date_of(to) + ": ";
      break;
    }
    case Edit::Add: break;
  }
  // Refused exactly when the task is no longer there as the caller saw it.
  EXPECT_EQ(ok, m != nullptr) << what << t.text << " on " << date << ", page:\n" << view->body;
  return what + t.text + " on " + date + (ok ? "" : " (refused)");
}

TEST(PutOffEdit, EveryFieldEndsWithItsLatestWrite) {
  for (unsigned seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::int64_t now = 1'750'000'000'000;
    ClockScope clock(now);
    const auto tick = [&] { clock.set(now += 1000); };
    Device a("00000000000000aa"), b("00000000000000bb");
    Model model;
    for (int day = 0; day < kDays; ++day)
      for (int k = 0; k < 3; ++k) {
        tick();
        const std::string text = model.fresh("first");
        ASSERT_TRUE(a.store().add_task(date_of(day), text, {}).ok());
        model.tasks.push_back({day, text, false, true});
        if (rng() % 2) {
          ASSERT_TRUE(a.store().set_done(date_of(day), 0, text, true).ok() ||
                      a.store().set_done(date_of(day), k, text, true).ok());
          model.tasks.back().done = true;
        }
      }
    testing_support::settle({&a, &b});
    ASSERT_EQ(rows_of(b.db()), model.rows());

    // B changes every day, more than one take-in rebuilds; A takes the
    // changes in, rebuilding some days and putting the rest off.
    std::vector<std::string> script;
    for (int day = 0; day < kDays; ++day) {
      tick();
      script.push_back("B: " + edit(b.store(), model, rng, "B", day, 1));
    }
    b.publish();
    a.receive(b);
    a.take_in();
    for (int n = 0; n < 16; ++n) {
      tick();
      script.push_back("A: " + edit(a.store(), model, rng, "A", 0, kDays));
    }
    tick();
    testing_support::settle({&a, &b});
    std::string story;
    for (const std::string& line : script) story += line + "\n";
    EXPECT_EQ(rows_of(a.db()), model.rows()) << story;
    EXPECT_EQ(rows_of(b.db()), model.rows()) << story;
    EXPECT_EQ(testing_support::visible(a.db()), testing_support::visible(b.db())) << story;
  }
}

}  // namespace
