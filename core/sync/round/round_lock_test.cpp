// The sync lock between two processes on one database: while one program's
// round is in the middle of talking to the place, a second program's
// round, switch or reset fails at once with the lock message and leaves
// `error` alone; once the first finishes, or dies holding the lock, the
// second goes ahead.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/round/round.h"
#include "core/testing/fuse.h"
#include "core/testing/outbox.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"

namespace {
namespace round_lock_test {

namespace sync = corvane::sync;
namespace fs = std::filesystem;
using AccountKey = std::array<std::uint8_t, 32>;
using testing_support::kv;

using testing_support::account_key;

const std::string kLock = "Another Corvane program is syncing right now. Try again in a moment.";

// The folder carrier that, at its first call, says so with the file
// `ready` and then waits until the file `go` appears.
class Held final : public sync::Carrier {
 public:
  Held(sync::Folder& inner, fs::path ready, fs::path go) : inner_(inner), ready_(std::move(ready)), go_(std::move(go)) {}
  store::Result<std::vector<std::string>> list() override {
    hold();
    return inner_.list();
  }
  store::Result<std::optional<sync::Bytes>> get(std::string_view name) override {
    hold();
    return inner_.get(name);
  }
  store::Status put(std::string_view name, std::span<const std::uint8_t> bytes) override {
    hold();
    return inner_.put(name, bytes);
  }
  store::Status remove(std::string_view name) override {
    hold();
    return inner_.remove(name);
  }

 private:
  void hold() {
    if (held_) return;
    held_ = true;
    std::ofstream(ready_) << "ready\n";
    while (!fs::exists(go_)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sync::Folder& inner_;
  fs::path ready_, go_;
  bool held_ = false;
};

// The other program: one round that stops at its first carrier call until
// told to go on. Runs only when the test below starts this program.
TEST(RoundLock, Child) {
  const char* db_path = std::getenv("CORVANE_LOCK_DB");
  const char* folder = std::getenv("CORVANE_LOCK_PLACE");
  const char* signals = std::getenv("CORVANE_LOCK_SIGNALS");
  if (!db_path || !folder || !signals) GTEST_SKIP() << "started by the lock test only";
  sync::set_pauses_for_testing(false);
  auto store = testing_support::open_quiet(db_path);
  ASSERT_TRUE(store.ok());
  sync::Folder place{fs::path(folder)};
  Held held(place, fs::path(signals) / "ready", fs::path(signals) / "go");
  auto report = store->sync_run(held, account_key());
  ASSERT_TRUE(report.ok()) << report.error().text();
}

// A database with sync on at a real folder, and the folders the two
// programs signal each other through.
struct Shared {
  testing_support::TempDir dir;
  fs::path db = dir.path() / "plan.sqlite";
  fs::path place = dir.path() / "place";
  fs::path signals = dir.path() / "signals";

  Shared() {
    sync::set_pauses_for_testing(false);
    fs::create_directories(place);
    fs::create_directories(signals);
    auto s = testing_support::open_quiet(db);
    EXPECT_TRUE(s.ok());
    sync::Folder folder(place);
    auto on = s->sync_on(folder, "folder", place.string(), "Laptop", account_key(), true);
    EXPECT_TRUE(on.ok()) << on.error().text();
  }

  // Starts the other program and waits until it is inside its round,
  // holding the lock; null if it never gets there.
  std::unique_ptr<testing_support::Child> start_holding() const {
    auto child = std::make_unique<testing_support::Child>(
        testing_support::self_command("RoundLock.Child", {{"CORVANE_LOCK_DB", db.string()},
                                                          {"CORVANE_LOCK_PLACE", place.string()},
                                                          {"CORVANE_LOCK_SIGNALS", signals.string()}}));
    for (int i = 0; i < 6000; ++i) {
      if (fs::exists(signals / "ready")) return child;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  void go() const { std::ofstream(signals / "go") << "go\n"; }
};

// Every sync operation this program may try while the other holds the lock.
struct Attempt {
  const char* name;
  std::function<store::Status(store::Store&, sync::Folder&, const fs::path&)> run;
};

std::vector<Attempt> attempts() {
  return {
      {"round",
       [](store::Store& s, sync::Folder& place, const fs::path&) -> store::Status {
         auto r = s.sync_run(place, account_key());
         return r ? store::Status() : store::Status(r.error());
       }},
      {"switch",
       [](store::Store& s, sync::Folder&, const fs::path& elsewhere) {
         sync::Folder other(elsewhere);
         return s.sync_switch(other, "folder", elsewhere.string(), account_key());
       }},
      {"reset",
       [](store::Store& s, sync::Folder& place, const fs::path&) {
         const AccountKey next = account_key(77);
         return s.sync_reset(place, next);
       }},
      {"off", [](store::Store& s, sync::Folder&, const fs::path&) { return s.sync_off(); }},
  };
}

TEST(RoundLock, ASecondProgramIsTurnedAwayWhileTheFirstSyncs) {
  Shared shared;
  auto child = shared.start_holding();
  ASSERT_TRUE(child) << "the other program never reached the place";

  auto s = testing_support::open_quiet(shared.db);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(sync::state::kv_set(s->db(), sync::kv::kError, "before").ok());
  sync::Folder place(shared.place);
  const fs::path elsewhere = shared.dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const auto started = std::chrono::steady_clock::now();
  for (const Attempt& a : attempts()) {
    SCOPED_TRACE(a.name);
    auto result = a.run(*s, place, elsewhere);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), kLock);
    EXPECT_EQ(kv(s->db(), "error"), "before");
    EXPECT_EQ(kv(s->db(), "on"), "1");
  }
  // Turned away at once, not after waiting for the other program.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(fs::is_empty(elsewhere));

  shared.go();
  auto finished = child->finish();
  ASSERT_EQ(finished.status, 0) << finished.out << finished.err;
  auto after = s->sync_run(place, account_key());
  ASSERT_TRUE(after.ok()) << after.error().text();
}

TEST(RoundLock, ALockDiesWithTheProgramHoldingIt) {
  Shared shared;
  auto child = shared.start_holding();
  ASSERT_TRUE(child) << "the other program never reached the place";
  auto s = testing_support::open_quiet(shared.db);
  ASSERT_TRUE(s.ok());
  sync::Folder place(shared.place);
  auto refused = s->sync_run(place, account_key());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), kLock);

  child->kill(SIGKILL);
  auto finished = child->finish();
  EXPECT_TRUE(finished.signalled);
  auto after = s->sync_run(place, account_key());
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ(kv(s->db(), "on"), "1");
}

}  // namespace round_lock_test
}  // namespace
