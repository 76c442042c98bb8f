// A device killed while it packs and writes its files: a child process
// records edits, packs and uploads to a real folder, and kills itself with
// SIGKILL at a chosen carrier call or commit. After a restart every packed
// number is at the place once, with the bytes `last` names, and nothing
// looks like a second writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>

#include "core/sync/state/kv.h"
#include "core/sync/keys/sealed.h"
#include "core/sync/round/own_files.h"
#include "core/testing/fuse.h"
#include "core/testing/outbox.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"

namespace {

namespace sync = corvane::sync;
namespace crypt = corvane::sync::crypt;
namespace doc = corvane::sync::doc;
using testing_support::kv;

constexpr const char* kDev = "0123456789abcdef";
constexpr int kRounds = 6;

using testing_support::Fuse;
using testing_support::Fused;

// The child's side: runs only when the parent below starts this program.
TEST(OwnFilesKill, Child) {
  const char* db_path = std::getenv("CORVANE_KILL_DB");
  const char* folder = std::getenv("CORVANE_KILL_PLACE");
  const char* at = std::getenv("CORVANE_KILL_AT");
  if (!db_path || !folder || !at) GTEST_SKIP() << "started by the kill test only";
  auto store = testing_support::open_quiet(db_path);
  ASSERT_TRUE(store.ok());
  store::Connection& db = store->db();
  Fuse fuse{std::atol(at)};
  testing_support::fuse_commits(db, fuse);
  const crypt::Keys keys = testing_support::sync_keys(1);
  auto loaded = doc::load(db);
  ASSERT_TRUE(loaded.ok());
  sync::Folder place{std::filesystem::path(folder)};
  Fused fused(place, fuse);
  for (int round = 0; round < kRounds; ++round) {
    testing_support::record(db, *loaded, {testing_support::title_reg(round, "edit " + std::to_string(round))});
    ASSERT_TRUE(testing_support::pack_now(db, keys, *loaded, round == 3).ok());
    auto listing = fused.list();
    ASSERT_TRUE(listing.ok());
    auto up = sync::upload(db, fused, keys, *listing);
    ASSERT_TRUE(up.ok());
    ASSERT_FALSE(up->conflict);
  }
  testing_support::unfuse_commits(db);
  std::printf("events %ld\n", fuse.seen);
}

struct Run {
  testing_support::TempStore store;
  testing_support::TempDir place;
  testing_support::Finished child;
};

// The child over a fresh store and folder, killed at event `at` (0: never).
std::unique_ptr<Run> run_child(long at) {
  auto r = std::make_unique<Run>();
  EXPECT_TRUE(sync::state::kv_set(r->store.db(), "device", kDev).ok());
  r->child = testing_support::run_self("OwnFilesKill.Child", {{"CORVANE_KILL_DB", r->store.path().string()},
                                                              {"CORVANE_KILL_PLACE", r->place.path().string()},
                                                              {"CORVANE_KILL_AT", std::to_string(at)}});
  return r;
}

TEST(OwnFilesKill, EveryPackedNumberArrivesOnceAfterAKill) {
  // One whole run counts the events a kill can fall on.
  long events = 0;
  {
    auto whole = run_child(0);
    ASSERT_EQ(whole->child.status, 0) << whole->child.out << whole->child.err;
    const auto at = whole->child.out.find("events ");
    ASSERT_NE(at, std::string::npos) << whole->child.out;
    events = std::atol(whole->child.out.c_str() + at + 7);
    ASSERT_GT(events, 5 * kRounds);
  }
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // One kill in each of six stretches of the run, at a random event of it.
  std::vector<long> fuses;
  for (long part = 0; part < 6; ++part) {
    fuses.push_back(std::uniform_int_distribution<long>(part * events / 6 + 1, (part + 1) * events / 6)(random));
  }
  for (long at : fuses) {
    SCOPED_TRACE("killed at event " + std::to_string(at) + " of " + std::to_string(events));
    auto r = run_child(at);
    EXPECT_TRUE(r->child.signalled) << r->child.out << r->child.err;
    testing_support::TempStore& s = r->store;
    testing_support::TempDir& dir = r->place;

    // The restart: the same store writes what is still queued.
    const crypt::Keys keys = testing_support::sync_keys(1);
    sync::Folder place(dir.path());
    auto listing = place.list();
    ASSERT_TRUE(listing.ok());
    auto up = sync::upload(s.db(), place, keys, *listing);
    ASSERT_TRUE(up.ok()) << up.error().text();
    EXPECT_FALSE(up->conflict);
    EXPECT_TRUE(testing_support::outbox(s.db()).empty());

    auto n = sync::state::kv_int(s.db(), "n");
    ASSERT_TRUE(n.ok());
    const std::int64_t packed = n->value_or(0);
    auto names = place.list();
    ASSERT_TRUE(names.ok());
    std::vector<std::int64_t> own;
    for (const std::string& name : *names) {
      if (auto f = sync::parse_device_file(name)) own.push_back(f->n);
    }
    std::sort(own.begin(), own.end());
    std::vector<std::int64_t> want(static_cast<std::size_t>(packed));
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(own, want);
    for (std::int64_t i = 1; i <= packed; ++i) {
      auto bytes = place.get(sync::file_name(kDev, i));
      ASSERT_TRUE(bytes.ok() && bytes->has_value()) << i;
      EXPECT_TRUE(testing_support::open_file(keys, sync::file_name(kDev, i), **bytes)) << i;
      if (i == packed) {
        EXPECT_EQ(kv(s.db(), "last"), std::to_string(i) + ":" + crypt::digest_text(**bytes));
      }
    }
    if (packed == 0) {
      EXPECT_EQ(kv(s.db(), "last"), "");
    }
    auto verified = sync::verify_own(s.db(), place, keys, own);
    ASSERT_TRUE(verified.ok());
    EXPECT_FALSE(*verified);
  }
}

}  // namespace
