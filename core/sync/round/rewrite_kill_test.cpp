// Resets and switches that die halfway: three devices share a real folder;
// one of them replaces the key, or moves the sync to another folder, in a
// child process killed with SIGKILL after a chosen step of the rewrite or
// at a random carrier call or commit. Then rounds run as the app runs them
// after an interruption (the key in use first, then the new one): the
// change either never happened or completes, every file at the place opens
// with the key in use, no file of a given-up device id stays, and all
// three devices end up showing the same plan.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <random>
#include <set>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/state/kv.h"
#include "core/sync/round/rewrite.h"
#include "core/sync/round/round.h"
#include "core/testing/devices.h"
#include "core/testing/fuse.h"
#include "core/testing/outbox.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace sync = corvane::sync;
namespace fs = std::filesystem;
using AccountKey = std::array<std::uint8_t, 32>;
using testing_support::column;
using testing_support::kv;

using testing_support::account_key;
const AccountKey kOld = account_key(1);
const AccountKey kNew = account_key(101);

using testing_support::Fuse;
using testing_support::Fused;

std::string g_kill_step;
store::Status kill_at_step(std::string_view step) {
  if (step == g_kill_step) std::raise(SIGKILL);
  return {};
}

// The child's side: runs only when a test below starts this program. It
// resets the key or switches to CORVANE_REWRITE_TO, killed after the step
// CORVANE_REWRITE_STEP or at the event CORVANE_REWRITE_AT.
TEST(RewriteKill, Child) {
  const char* db_path = std::getenv("CORVANE_REWRITE_DB");
  const char* folder = std::getenv("CORVANE_REWRITE_PLACE");
  if (!db_path || !folder) GTEST_SKIP() << "started by the kill tests only";
  sync::set_pauses_for_testing(false);
  auto store = testing_support::open_quiet(db_path);
  ASSERT_TRUE(store.ok());
  if (const char* step = std::getenv("CORVANE_REWRITE_STEP")) {
    g_kill_step = step;
    sync::set_rewrite_hook_for_testing(kill_at_step);
  }
  Fuse fuse{std::getenv("CORVANE_REWRITE_AT") ? std::atol(std::getenv("CORVANE_REWRITE_AT")) : 0};
  testing_support::fuse_commits(store->db(), fuse);
  store::Status done;
  if (const char* to = std::getenv("CORVANE_REWRITE_TO")) {
    sync::Folder target{fs::path(to)};
    Fused fused(target, fuse);
    done = store->sync_switch(fused, "folder", to, kOld);
  } else {
    sync::Folder place{fs::path(folder)};
    Fused fused(place, fuse);
    done = store->sync_reset(fused, kNew);
  }
  testing_support::unfuse_commits(store->db());
  std::printf("events %ld\n", fuse.seen);
  // A refused switch (a place of an unknown key) is an answer, not a fault.
  if (!done) std::printf("refused %s\n", done.error().text().c_str());
}

store::Status run(store::Store& s, sync::Carrier& place, const AccountKey& key) {
  auto r = s.sync_run(place, key);
  return r ? store::Status() : store::Status(r.error());
}

// Three devices that have read each other, each with a task of its own.
struct Three {
  testing_support::TempDir place_dir;
  std::vector<std::unique_ptr<testing_support::TempDir>> dirs;
  std::vector<fs::path> paths;

  Three() {
    sync::set_pauses_for_testing(false);
    sync::Folder place(place_dir.path());
    for (int d = 0; d < 3; ++d) {
      dirs.push_back(std::make_unique<testing_support::TempDir>());
      paths.push_back(dirs.back()->path() / ("device" + std::to_string(d) + ".sqlite"));
      auto s = testing_support::open_quiet(paths.back());
      EXPECT_TRUE(s.ok());
      auto on = s->sync_on(place, "folder", place_dir.path().string(), "Device " + std::to_string(d), kOld, d == 0);
      EXPECT_TRUE(on.ok()) << on.error().text();
      EXPECT_TRUE(s->add_task("2026-03-0" + std::to_string(d + 1), "Task of device " + std::to_string(d), {}).ok());
      EXPECT_TRUE(run(*s, place, kOld).ok());
    }
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& p : paths) {
        auto s = testing_support::open_quiet(p);
        EXPECT_TRUE(run(*s, place, kOld).ok());
      }
  }

  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& p : paths) {
      auto s = testing_support::open_quiet(p);
      out.push_back(kv(s->db(), "device"));
    }
    return out;
  }

  testing_support::Finished child(testing_support::EnvChanges env) const {
    env.emplace_back("CORVANE_REWRITE_DB", paths[0].string());
    env.emplace_back("CORVANE_REWRITE_PLACE", place_dir.path().string());
    return testing_support::run_self("RewriteKill.Child", std::move(env));
  }
};

// The device files at a folder: (name, bytes).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> device_files(const fs::path& folder) {
  sync::Folder place(folder);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  auto names = place.list();
  EXPECT_TRUE(names.ok());
  for (const auto& name : *names) {
    if (!sync::parse_device_file(name)) continue;
    auto bytes = place.get(name);
    EXPECT_TRUE(bytes.ok() && *bytes) << name;
    out.emplace_back(name, **bytes);
  }
  return out;
}

// Rounds of every device at its place until a whole pass sends nothing;
// then every device shows the same registers and plan.
void settle(std::vector<store::Store>& stores, sync::Carrier& place, const AccountKey& key) {
  int passes = 0;
  for (bool sent = true; sent && passes < 6; ++passes) {
    sent = false;
    for (std::size_t d = 0; d < stores.size(); ++d) {
      auto r = stores[d].sync_run(place, key);
      ASSERT_TRUE(r.ok()) << "device " << d << ": " << r.error().text();
      sent = sent || r->written > 0;
    }
  }
  EXPECT_LT(passes, 6) << "the devices never settled";
  const std::string regs = "SELECT kind || ' ' || uid || ' ' || field || ' ' || ms || ' ' || dev || ' ' || val"
                           " FROM sync_reg ORDER BY kind, uid, field";
  const auto first = column(stores[0].db(), regs);
  const std::string shown = testing_support::visible(stores[0].db());
  for (std::size_t d = 0; d < stores.size(); ++d) {
    SCOPED_TRACE("device " + std::to_string(d));
    EXPECT_EQ(column(stores[d].db(), regs), first);
    EXPECT_EQ(testing_support::visible(stores[d].db()), shown);
    EXPECT_EQ(kv(stores[d].db(), "error"), "");
    EXPECT_EQ(stores[d].db().query_int("SELECT count(*) FROM sync_out")->value_or(-1), 0);
  }
  for (int d = 0; d < 3; ++d)
    EXPECT_NE(shown.find("Task of device " + std::to_string(d)), std::string::npos) << shown;
}

TEST(RewriteKill, AResetKilledAfterAnyStepNeverHappenedOrCompletesOnThreeDevices) {
  for (const char* step : {"pack", "litter", "file", "manifest", "adopt", ""}) {
    SCOPED_TRACE(std::string("killed after ") + (*step ? step : "nothing"));
    Three three;
    const auto old_ids = three.ids();
    auto child = three.child({{"CORVANE_REWRITE_STEP", std::string(step)}});
    ASSERT_EQ(child.signalled, *step != 0) << child.out << child.err;

    std::vector<store::Store> stores;
    for (const auto& p : three.paths) {
      auto s = testing_support::open_quiet(p);
      ASSERT_TRUE(s.ok());
      stores.push_back(std::move(*s));
    }
    sync::Folder place(three.place_dir.path());
    // The app's key choice after an interruption: the key in use, then the new one.
    for (int i = 0; i < 2; ++i)
      if (!run(stores[0], place, kOld).ok()) {
        auto r = run(stores[0], place, kNew);
        ASSERT_TRUE(r.ok()) << r.error().text();
      }
    const bool done = kv(stores[0].db(), "key") == sync::crypt::key_id_text(sync::crypt::derive_keys(kNew));
    EXPECT_EQ(done, std::string(step) == "manifest" || std::string(step) == "adopt" || !*step);

    // Every file at the place opens with the key in use: nothing sealed
    // with a key not adopted went up, and none of the given-up one stays.
    const auto keys = sync::crypt::derive_keys(done ? kNew : kOld);
    for (const auto& [name, bytes] : device_files(three.place_dir.path())) {
      EXPECT_TRUE(sync::crypt::open_sealed(keys, name, bytes).ok()) << name;
      if (done) {
        for (const auto& id : old_ids) EXPECT_EQ(name.find(id), std::string::npos) << name;
      }
    }
    if (done) {
      // The others find their key given up and join again with the new one.
      for (int d = 1; d < 3; ++d) {
        ASSERT_FALSE(run(stores[d], place, kOld).ok());
        ASSERT_TRUE(stores[d].sync_off().ok());
        auto on = stores[d].sync_on(place, "folder", three.place_dir.path().string(),
                                    "Device " + std::to_string(d), kNew, false);
        ASSERT_TRUE(on.ok()) << on.error().text();
      }
    }
    settle(stores, place, done ? kNew : kOld);
    EXPECT_EQ(kv(stores[0].db(), "litter"), "");
    EXPECT_EQ(kv(stores[0].db(), "litter_next"), "");
  }
}

// Switches to four kinds of target, killed at a random carrier call or
// commit, then taken up again: until the switch is adopted the device
// syncs at the old place; afterwards only at the new one, where the
// others, moving too, list it once.
TEST(RewriteKill, ASwitchKilledAtRandomIsTakenUpAgain) {
  const unsigned seed = std::getenv("CORVANE_SEED") ? static_cast<unsigned>(std::atol(std::getenv("CORVANE_SEED")))
                                                    : std::random_device()();
  SCOPED_TRACE("CORVANE_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  enum Target { kEmpty, kSameKey, kUnknownKey };
  for (Target target : {kEmpty, kSameKey, kUnknownKey}) {
    SCOPED_TRACE("target " + std::to_string(target));
    Three three;
    testing_support::TempDir to_dir;
    sync::Folder to(to_dir.path());
    if (target != kEmpty) {
      // Another plan already syncing there.
      testing_support::TempStore other;
      const AccountKey key = target == kSameKey ? kOld : account_key(60);
      ASSERT_TRUE(other->sync_on(to, "folder", to_dir.path().string(), "Other", key, true).ok());
      ASSERT_TRUE(run(other.store(), to, key).ok());
    }
    const auto before = device_files(to_dir.path());
    const long at = std::uniform_int_distribution<long>(1, 60)(random);
    auto child = three.child({{"CORVANE_REWRITE_TO", to_dir.path().string()},
                              {"CORVANE_REWRITE_AT", std::to_string(at)}});
    ASSERT_TRUE(child.signalled || child.status == 0) << child.out << child.err;

    auto a = testing_support::open_quiet(three.paths[0]);
    ASSERT_TRUE(a.ok());
    sync::Folder from(three.place_dir.path());
    if (target == kUnknownKey) {
      // Refused before anything is written there; the device stays.
      EXPECT_EQ(kv(a->db(), "place"), three.place_dir.path().string());
      EXPECT_EQ(device_files(to_dir.path()), before);
      ASSERT_TRUE(run(*a, from, kOld).ok());
      continue;
    }
    // Until adopted, the device syncs where it was; then the switch is
    // taken up again and completes.
    if (kv(a->db(), "place") != to_dir.path().string()) {
      ASSERT_TRUE(run(*a, from, kOld).ok());
      auto again = a->sync_switch(to, "folder", to_dir.path().string(), kOld);
      ASSERT_TRUE(again.ok()) << again.error().text();
    }
    EXPECT_EQ(kv(a->db(), "place"), to_dir.path().string());
    const auto from_files = device_files(three.place_dir.path());
    ASSERT_TRUE(run(*a, to, kOld).ok());
    EXPECT_EQ(device_files(three.place_dir.path()), from_files) << "a round after the switch wrote to the old place";

    // The others move too; each lists the device once.
    std::vector<store::Store> stores;
    stores.push_back(std::move(*a));
    for (int d = 1; d < 3; ++d) {
      auto s = testing_support::open_quiet(three.paths[d]);
      ASSERT_TRUE(s.ok());
      auto moved = s->sync_switch(to, "folder", to_dir.path().string(), kOld);
      ASSERT_TRUE(moved.ok()) << moved.error().text();
      stores.push_back(std::move(*s));
    }
    settle(stores, to, kOld);
    const std::string id = kv(stores[0].db(), "device");
    for (std::size_t d = 1; d < stores.size(); ++d) {
      auto listed = stores[d].db().query_int("SELECT count(*) FROM sync_device WHERE id = ?1", id);
      ASSERT_TRUE(listed.ok());
      EXPECT_EQ(listed->value_or(0), 1) << "device " << d;
    }
  }
}

}  // namespace
