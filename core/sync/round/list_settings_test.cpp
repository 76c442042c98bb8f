// Synced settings changed on two devices before they meet, through a real
// folder: the label list keeps what each device did to it, the switches
// keep the later value.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/store/label_list.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/round/round.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {
namespace list_settings_test {

namespace sync = corvane::sync;
using testing_support::account_key;
using testing_support::TempDir;
using testing_support::TempStore;

struct ListSettings : ::testing::Test {
  void SetUp() override { sync::set_pauses_for_testing(false); }
  void TearDown() override { sync::set_pauses_for_testing(true); }
};

void run(TempStore& s, sync::Folder& place) {
  auto r = s->sync_run(place, account_key());
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// Two devices at one folder that have met and settled.
struct Pair {
  TempDir dir;
  sync::Folder place{dir.path()};
  TempStore a, b;
  void start() {
    auto on = a->sync_on(place, "folder", dir.path().string(), "A", account_key(), true);
    ASSERT_TRUE(on.ok()) << on.error().text();
    run(a, place);
    on = b->sync_on(place, "folder", dir.path().string(), "B", account_key(), false);
    ASSERT_TRUE(on.ok()) << on.error().text();
    for (int i = 0; i < 2; ++i) {
      run(b, place);
      run(a, place);
    }
  }
  void rounds() {
    for (int i = 0; i < 3; ++i) {
      run(a, place);
      run(b, place);
    }
  }
};

// The list as "name color" words, in list order.
std::vector<std::string> kept(TempStore& s) {
  auto list = labels::load_list(s.store());
  EXPECT_TRUE(list.ok()) << list.error().text();
  std::vector<std::string> out;
  if (list)
    for (const auto& e : *list) out.push_back(e.name + " " + e.color);
  return out;
}

std::string setting(TempStore& s, const std::string& key) {
  auto v = s->setting(key);
  EXPECT_TRUE(v.ok());
  return v && *v ? **v : "";
}

TEST_F(ListSettings, ConcurrentChangesOfTheLabelListKeepBoth) {
  using Change = std::function<void(store::Store&)>;
  auto set = [](const char* name, const char* color) -> Change {
    return [=](store::Store& s) { ASSERT_TRUE(s.set_label(name, color).ok()); };
  };
  auto drop = [](const char* name) -> Change {
    return [=](store::Store& s) { ASSERT_TRUE(s.delete_label(name, false).ok()); };
  };
  struct Case {
    const char* name;
    std::vector<Change> before;  // on A, settled on both before the changes
    Change on_a, on_b;
    std::vector<std::string> want;
  } cases[] = {
      {"two new labels", {}, set("alpha", "red"), set("beta", "blue"),
       {"work blue", "private green", "alpha red", "beta blue"}},
      {"a colour and a new label", {}, set("work", "red"), set("beta", "blue"),
       {"work red", "private green", "beta blue"}},
      {"a removal and a new label", {}, drop("private"), set("beta", "blue"), {"work blue", "beta blue"}},
      {"two colours of different labels", {set("alpha", "red")}, set("work", "pink"), set("alpha", "teal"),
       {"work pink", "private green", "alpha teal"}},
      {"an addition and a removal", {set("alpha", "red")}, set("gamma", "gray"), drop("work"),
       {"private green", "alpha red", "gamma gray"}},
  };
  for (const Case& c : cases) {
    // Whichever device changes last writes the winning value.
    for (bool b_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (b_first ? ", B first" : ", A first"));
      Pair p;
      p.start();
      for (const Change& before : c.before) before(p.a.store());
      p.rounds();
      if (b_first) c.on_b(p.b.store());
      c.on_a(p.a.store());
      if (!b_first) c.on_b(p.b.store());
      p.rounds();
      EXPECT_EQ(kept(p.a), c.want);
      EXPECT_EQ(kept(p.b), c.want);
    }
  }
}

// The same label given two colours at once: one colour everywhere.
TEST_F(ListSettings, TheSameLabelChangedOnBothEndsTheSameEverywhere) {
  Pair p;
  p.start();
  ASSERT_TRUE(p.a->set_label("alpha", "red").ok());
  ASSERT_TRUE(p.b->set_label("alpha", "blue").ok());
  p.rounds();
  EXPECT_EQ(kept(p.a), kept(p.b));
  EXPECT_EQ(kept(p.a).size(), 3u);
}

// The habit and check-in settings are single switches: each keeps the
// value written last, and two switches changed on two devices both hold.
TEST_F(ListSettings, SwitchesChangedOnTwoDevicesBothHold) {
  Pair p;
  p.start();
  ASSERT_TRUE(p.a->set_setting("habits", "off").ok());
  ASSERT_TRUE(p.b->set_setting("checkins", "off").ok());
  p.rounds();
  for (TempStore* s : {&p.a, &p.b}) {
    EXPECT_EQ(setting(*s, "habits"), "off");
    EXPECT_EQ(setting(*s, "checkins"), "off");
  }
}

}  // namespace list_settings_test
}  // namespace
