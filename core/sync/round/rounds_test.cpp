// Sync rounds among simulated devices: a clock far ahead, a purge meeting
// an edit, and random edit scripts that must leave every device showing the
// same pages, task rows and settings.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/rules/routine.h"
#include "core/store/day.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/devices.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {

namespace state = corvane::sync::state;
using testing_support::ClockScope;
using testing_support::Device;

constexpr std::int64_t kNow = 1'750'000'000'000;
constexpr std::int64_t kDayMs = 86'400'000;

std::string setting(Device& d, const std::string& key) {
  auto q = d.db().prepare("SELECT value FROM setting WHERE key = ?1");
  q->bind(1, key);
  std::string v = *q->step() ? q->text(0) : "";
  q->reset();
  return v;
}

// A device whose clock runs 61 days ahead loses to a current value; a
// value of its own that stands alone is kept demoted until the clock check
// finds it within 60 days of the local clock, and then takes its stamp back.
TEST(Rounds, AClockFarAheadLosesUntilItIsInRange) {
  ClockScope clock{kNow};
  Device ahead{"00000000000000aa"}, here{"00000000000000bb"}, other{"00000000000000cc"};
  ASSERT_TRUE(other.store().set_setting("panda_name", "1").ok());
  other.publish();
  const std::int64_t future = kNow + 61 * kDayMs;
  clock.set(future);
  ASSERT_TRUE(ahead.store().set_setting("panda_name", "2").ok());
  ASSERT_TRUE(ahead.store().set_setting("view", "dark").ok());
  ahead.publish();

  clock.set(kNow + 1000);
  here.receive(other);
  here.receive(ahead);
  here.take_in();
  EXPECT_EQ(setting(here, "panda_name"), "1");
  EXPECT_EQ(setting(here, "view"), "dark");
  auto theme = state::read_reg(here.db(), "s", "view", "v");
  ASSERT_TRUE(theme.ok() && *theme);
  EXPECT_LT((*theme)->ms, 0);  // loses to anything written since
  EXPECT_EQ(*state::kv_get(here.db(), "ahead"), "1");

  // Two days on, the other clock is 59 days ahead: in range.
  clock.set(kNow + 2 * kDayMs);
  here.take_in();
  theme = state::read_reg(here.db(), "s", "view", "v");
  ASSERT_TRUE(theme.ok() && *theme);
  EXPECT_GE((*theme)->ms, future);
  EXPECT_EQ(setting(here, "view"), "dark");
  // Nothing is ahead any more: the check stops looking.
  here.take_in();
  EXPECT_FALSE(*state::kv_get(here.db(), "ahead"));
}

// A task purged on one device while another edits its text: once they have
// exchanged their changes, neither holds the text in any register, and the
// edit does not bring it back in later rounds.
TEST(Rounds, APurgedTextNeverComesBack) {
  ClockScope clock{kNow};
  Device purger{"00000000000000aa"}, editor{"00000000000000bb"};
  const std::string date = "2025-06-15";
  {
    auto day = purger.store().day(date);
    ASSERT_TRUE(day.ok());
    ASSERT_TRUE(purger.store().save(date, day->rev, "- [ ] secret plan\n\nother\n").ok());
  }
  purger.publish();
  editor.receive(purger);
  editor.take_in();
  std::string uid;
  std::int64_t id = 0;
  {
    auto q = purger.db().prepare("SELECT uid, id FROM task WHERE text = 'secret plan'");
    ASSERT_TRUE(*q->step());
    uid = q->text(0);
    id = q->int64(1);
    q->reset();
  }

  // At the same time: removed and purged there, its text edited here.
  clock.set(kNow + 1000);
  ASSERT_TRUE(purger.store().remove_task(date, 0, "secret plan").ok());
  ASSERT_TRUE(purger.store().purge_task(id).ok());
  clock.set(kNow + 2000);
  {
    auto w = state::writer(editor.db());
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(editor.db().begin_immediate().ok());
    ASSERT_TRUE(state::set_reg(*w, false, kNow + 2000, "t", uid, "s", "- [ ] secret plan, more secret", nullptr).ok());
    ASSERT_TRUE(state::set_reg(*w, false, kNow + 2000, "t", uid, "note", "secret note", "").ok());
    ASSERT_TRUE(editor.db().commit().ok());
  }
  for (int pass = 0; pass < 3; ++pass) {
    clock.set(kNow + 3000 + pass * 1000);
    purger.round({&editor});
    editor.round({&purger});
  }
  for (Device* d : {&purger, &editor}) {
    SCOPED_TRACE(d->id());
    for (const state::Reg& r : testing_support::registers(d->db()))
      EXPECT_EQ(r.val.find("secret"), std::string::npos) << r.kind << " " << r.uid << " " << r.field << " " << r.val;
    EXPECT_TRUE(state::is_purged_drop(testing_support::value_of(d->db(), "t", uid, "drop")));
  }
  EXPECT_EQ(purger.page(date).find("secret"), std::string::npos);
}

// A task removed and purged on one device while another renames it (once
// or twice, or not at all) before it hears of the purge: afterwards no kept
// version of the day on either device holds any text the task had.
TEST(Rounds, APurgeCleansTheHistoryOfATaskRenamedElsewhere) {
  const std::vector<std::vector<std::string>> renames = {
      {}, {"secret plan, renamed"}, {"secret plan, renamed", "secret plan, twice"}};
  for (const auto& names : renames) {
    SCOPED_TRACE(std::to_string(names.size()) + " renames");
    ClockScope clock{kNow};
    Device purger{"00000000000000aa"}, editor{"00000000000000bb"};
    const std::string date = "2025-06-15";
    {
      auto day = purger.store().day(date);
      ASSERT_TRUE(day.ok());
      ASSERT_TRUE(purger.store().save(date, day->rev, "- [ ] keep me\n- [ ] secret plan\n\nother\n").ok());
    }
    purger.publish();
    editor.receive(purger);
    editor.take_in();
    auto id = purger.db().query_int("SELECT id FROM task WHERE text = 'secret plan'");
    ASSERT_TRUE(id.ok() && *id);

    clock.set(kNow + 1000);
    ASSERT_TRUE(purger.store().remove_task(date, 1, "secret plan").ok());
    ASSERT_TRUE(purger.store().purge_task(**id).ok());
    std::string text = "secret plan";
    for (const std::string& name : names) {
      clock.set(kNow + 2000);
      ASSERT_TRUE(editor.store().edit_task(date, 1, text, name, std::nullopt, std::nullopt).ok());
      text = name;
    }
    for (int pass = 0; pass < 3; ++pass) {
      clock.set(kNow + 3000 + pass * 1000);
      purger.round({&editor});
      editor.round({&purger});
    }
    for (Device* d : {&purger, &editor}) {
      SCOPED_TRACE(d->id());
      for (const std::string& body : testing_support::column(d->db(), "SELECT body FROM revision"))
        EXPECT_EQ(body.find("secret"), std::string::npos) << body;
      EXPECT_NE(d->page(date).find("keep me"), std::string::npos);
    }
  }
}

// Every byte a database holds outside the shared document, one row value
// after another: the tables, the search index's own tables included.
std::string all_but_the_document(store::Connection& db) {
  std::string all;
  for (const std::string& table : testing_support::column(
           db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sync_doc' AND sql NOT LIKE "
               "'CREATE VIRTUAL%'")) {
    auto q = db.prepare("SELECT * FROM \"" + table + "\"");  // a name the schema itself gave
    EXPECT_TRUE(q.ok()) << table;
    if (!q.ok()) continue;
    for (;;) {
      auto row = q->step();
      EXPECT_TRUE(row.ok()) << table;
      if (!row.ok() || !*row) break;
      for (int c = 0; c < q->columns(); ++c) {
        const std::vector<std::uint8_t> bytes = q->blob(c);
        all.append(bytes.begin(), bytes.end());
        all += '\n';
      }
    }
  }
  return all;
}

// A purge of a task that sync had shared: its text leaves every table of
// both devices, and the purge says where it is still kept (the history of
// changes the shared document keeps). A task that never went out in a
// change is purged without that sentence.
TEST(Rounds, APurgeSaysWhereSyncStillKeepsTheText) {
  ClockScope clock{kNow};
  Device purger{"00000000000000aa"}, other{"00000000000000bb"};
  const std::string date = "2025-06-15";
  ASSERT_TRUE(purger.store().save(date, 0, "- [ ] keep me\n- [ ] secret plan\n").ok());
  purger.round({&other});
  other.round({&purger});
  ASSERT_NE(other.page(date).find("secret plan"), std::string::npos);
  // Added and removed between two rounds: it never went out.
  ASSERT_TRUE(purger.store().save(date, purger.store().day(date)->rev,
                                  "- [ ] keep me\n- [ ] secret plan\n- [ ] private draft\n")
                  .ok());

  clock.set(kNow + 1000);
  auto shared = purger.store().remove_task(date, 1, "secret plan");
  auto kept_here = purger.store().remove_task(date, 1, "private draft");
  ASSERT_TRUE(shared.ok() && kept_here.ok());
  auto unshared = purger.store().purge_task(*kept_here);
  ASSERT_TRUE(unshared.ok()) << unshared.error().text();
  EXPECT_EQ(*unshared, (store::Purged{1, 0, false}));
  EXPECT_EQ(unshared->said(), "Deleted 1 for good.");
  auto purged = purger.store().purge_task(*shared);
  ASSERT_TRUE(purged.ok()) << purged.error().text();
  EXPECT_EQ(*purged, (store::Purged{1, 0, true}));
  EXPECT_EQ(purged->said(),
            "Deleted 1 for good. Sync keeps the history of every change it shares: its copy in this database and on "
            "each of your other devices still holds their text.");
  for (int pass = 0; pass < 3; ++pass) {
    clock.set(kNow + 2000 + pass * 1000);
    purger.round({&other});
    other.round({&purger});
  }
  for (Device* d : {&purger, &other}) {
    SCOPED_TRACE(d->id());
    ASSERT_TRUE(d->db().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    const std::string bytes = all_but_the_document(d->db());
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
    EXPECT_EQ(bytes.find("private draft"), std::string::npos);
    EXPECT_NE(bytes.find("keep me"), std::string::npos);
  }
}

// ---- Random edit scripts ----

const char* const kDates[] = {"2025-06-14", "2025-06-15", "2025-06-16"};

std::vector<std::string> split(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = body.find('\n', at);
    lines.push_back(body.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? body.size() : end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& l : lines) body += l + "\n";
  return body;
}

// One random edit on a device: a page changed line by line, a task ticked
// or removed, a synced setting, a routine.
void edit(Device& d, std::mt19937& rng, int n) {
  const std::string date = kDates[rng() % 3];
  const std::string tag = d.id().substr(14) + "-" + std::to_string(n);
  switch (rng() % 8) {
    case 0:
    case 1:
    case 2: {
      auto day = d.store().day(date);
      ASSERT_TRUE(day.ok());
      std::vector<std::string> lines = split(day->body);
      const std::size_t at = lines.empty() ? 0 : rng() % (lines.size() + 1);
      switch (lines.empty() ? 0 : rng() % 4) {
        case 0: lines.insert(lines.begin() + at, "- [ ] task " + tag); break;
        case 1: lines.insert(lines.begin() + at, rng() % 2 ? "note " + tag : "  - [ ] step " + tag); break;
        case 2: lines.erase(lines.begin() + std::min(at, lines.size() - 1)); break;
        default: lines[std::min(at, lines.size() - 1)] += " " + tag; break;
      }
      auto saved = d.store().save(date, day->rev, join_lines(lines));
      ASSERT_TRUE(saved.ok()) << saved.error().text();
      break;
    }
    case 3:
    case 4: {
      auto day = d.store().day(date);
      ASSERT_TRUE(day.ok());
      if (day->tasks.empty()) break;
      const md::Task& t = day->tasks[rng() % day->tasks.size()];
      if (rng() % 3 == 0) {
        ASSERT_TRUE(d.store().remove_task(date, t.index, t.text).ok());
      } else {
        ASSERT_TRUE(d.store().set_done(date, t.index, t.text, !t.done).ok());
      }
      break;
    }
    case 5:
    case 6:
      ASSERT_TRUE(d.store().set_setting(rng() % 2 ? "panda_name" : "view", "v " + tag).ok());
      break;
    default: {
      auto rule = ::routine::Rule::read(R"({"unit":"day","every":2,"start":"2025-06-01"})");
      ASSERT_TRUE(rule);
      ASSERT_TRUE(d.store().save_routine(std::nullopt, "routine " + tag, *rule, std::nullopt, 30).ok());
      break;
    }
  }
}

// What every device must end up holding alike: the registers (key and
// winning value), each day as its registers give it, the settings that
// sync.
std::string shared_state(Device& d) {
  std::string out;
  std::set<std::string> days;
  for (const state::Reg& r : testing_support::registers(d.db())) {
    out += r.kind + " " + r.uid + " " + r.field + " " + std::to_string(r.ms) + " " + r.dev + " " + r.val + "\n";
    if (r.home) days.insert(*r.home);
  }
  for (const char* date : kDates) days.insert(date);
  for (const std::string& date : days) out += date + ":\n" + testing_support::rebuilt_day(d.db(), date);
  out += "panda_name=" + setting(d, "panda_name") + " view=" + setting(d, "view") + "\n";
  return out;
}

TEST(Rounds, RandomEditsConvergeInAnyOrder) {
  std::mt19937 rng(std::random_device{}());
  const unsigned seed = rng();
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng.seed(seed);
  for (int script = 0; script < 3; ++script) {
    SCOPED_TRACE("script " + std::to_string(script));
    ClockScope clock{kNow};
    std::int64_t now = kNow;
    const std::size_t count = 2 + script % 2;
    std::vector<std::unique_ptr<Device>> owned;
    std::vector<Device*> devices;
    for (std::size_t i = 0; i < count; ++i) {
      owned.push_back(std::make_unique<Device>("00000000000000a" + std::to_string(i)));
      devices.push_back(owned.back().get());
    }
    for (int step = 0; step < 14; ++step) {
      clock.set(now += 1 + rng() % 5000);
      Device& d = *devices[rng() % count];
      if (rng() % 3) {
        edit(d, rng, step);
      } else {
        // Hand one device's changes to another, in random order.
        Device& to = *devices[rng() % count];
        if (&to == &d) continue;
        d.publish();
        to.receive(d);
        to.take_in();
      }
    }
    clock.set(now += 1000);
    for (int pass = 0; pass < 3; ++pass) {
      for (Device* d : devices) d->publish();
      for (Device* to : devices)
        for (Device* from : devices)
          if (to != from) to->receive(*from);
      for (Device* d : devices) d->take_in();
    }
    const std::string first = shared_state(*devices[0]);
    for (std::size_t i = 1; i < count; ++i) EXPECT_EQ(shared_state(*devices[i]), first) << "device " << i;
  }
}

}  // namespace
