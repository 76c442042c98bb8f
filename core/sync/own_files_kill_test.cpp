// A device killed while it packs and writes its files: a child process
// records edits, packs and uploads to a real folder, and kills itself with
// SIGKILL at a chosen carrier call or commit. After a restart every packed
// number is at the place once, with the bytes `last` names, and nothing
// looks like a second writer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>

#include "core/sync/kv.h"
#include "core/sync/sealed.h"
#include "core/sync/own_files.h"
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

// Counts events and dies at the chosen one, as a crash or a kill would
// stop the device there.
struct Fuse {
  long at = 0;
  long seen = 0;
  void tick() {
    if (++seen == at) std::raise(SIGKILL);
  }
};

int on_commit(void* fuse) {
  static_cast<Fuse*>(fuse)->tick();
  return 0;  // let the commit go on
}

// The folder carrier with a fuse before and after every call.
class Fused final : public sync::Carrier {
  template <class F>
  auto around(F&& call) {
    fuse_.tick();
    auto r = call();
    fuse_.tick();
    return r;
  }

 public:
  Fused(sync::Folder& inner, Fuse& fuse) : inner_(inner), fuse_(fuse) {}
  store::Result<std::vector<std::string>> list() override { return around([&] { return inner_.list(); }); }
  store::Result<std::optional<sync::Bytes>> get(std::string_view name) override {
    return around([&] { return inner_.get(name); });
  }
  store::Status put(std::string_view name, std::span<const std::uint8_t> bytes) override {
    return around([&] { return inner_.put(name, bytes); });
  }
  store::Status remove(std::string_view name) override { return around([&] { return inner_.remove(name); }); }

 private:
  sync::Folder& inner_;
  Fuse& fuse_;
};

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
  sqlite3_commit_hook(db.raw(), on_commit, &fuse);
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
  sqlite3_commit_hook(db.raw(), nullptr, nullptr);
  std::printf("events %ld\n", fuse.seen);
}

std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

struct Run {
  testing_support::TempStore store;
  testing_support::TempDir place;
  testing_support::Finished child;
};

// The child over a fresh store and folder, killed at event `at` (0: never).
std::unique_ptr<Run> run_child(long at) {
  auto r = std::make_unique<Run>();
  EXPECT_TRUE(sync::state::kv_set(r->store.db(), "device", kDev).ok());
  testing_support::Command command;
  command.argv = {self(), "--gtest_filter=OwnFilesKill.Child"};
  command.env = {{"CORVANE_KILL_DB", r->store.path().string()},
                 {"CORVANE_KILL_PLACE", r->place.path().string()},
                 {"CORVANE_KILL_AT", std::to_string(at)}};
  r->child = testing_support::run(command);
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
