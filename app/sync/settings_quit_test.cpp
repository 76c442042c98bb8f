// Quitting while a sync command waits on a slow place: each command's
// first file operation blocks until let go; the app quits meanwhile. The
// exit's wait gives up within its 0.9 s as it does for a round, the
// blocked operation ends, the next one fails with "Sync was interrupted."
// without reaching the place, and the keyring, the store and the place
// are as they were before the command (a reset leaves only its successor
// key, which the next round drops).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/sync/commands.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/round.h"
#include "app/sync/settings_jobs.h"
#include "app/sync/thread.h"
#include "app/testing/commands.h"
#include "app/testing/device_calls.h"
#include "core/store/day.h"
#include "core/testing/support.h"

namespace {
namespace settings_quit_test {

namespace fs = std::filesystem;
using app::secrets::MemoryKeyring;
using app::sync::Secret;
using corvane::sync::Carrier;
using nlohmann::json;
using Boxed = std::unique_ptr<Carrier>;

// The gate of the slow place: once armed, the next operation waits until
// let go.
struct Gate {
  std::atomic<bool> armed{false}, in{false}, go{false};
  std::atomic<int> reached{0};  // operations that reached the place since armed
  void arm() {
    in = false;
    go = false;
    reached = 0;
    armed = true;
  }
};
Gate& gate() {
  static Gate g;
  return g;
}

class Slow final : public Carrier {
 public:
  explicit Slow(Boxed inner) : inner_(std::move(inner)) {}
  store::Result<std::vector<std::string>> list() override {
    pass();
    return inner_->list();
  }
  store::Result<std::optional<corvane::sync::Bytes>> get(std::string_view n) override {
    pass();
    return inner_->get(n);
  }
  store::Status put(std::string_view n, std::span<const std::uint8_t> b) override {
    pass();
    return inner_->put(n, b);
  }
  store::Status remove(std::string_view n) override {
    pass();
    return inner_->remove(n);
  }

 private:
  void pass() {
    ++gate().reached;
    if (!gate().armed.exchange(false)) return;
    gate().in = true;
    while (!gate().go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Boxed inner_;
};

std::string rows(store::Connection& db, const std::string& sql) {
  auto q = db.prepare_once(sql);
  EXPECT_TRUE(q.ok());
  auto r = q->texts();
  EXPECT_TRUE(r.ok());
  std::string out;
  for (const auto& line : *r) out += line + "\n";
  return out;
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files[it->path().lexically_relative(root).string()] = testing_support::read_file(it->path());
  }
  return files;
}

struct Device : app::testing::DeviceCalls<Device> {
  Device() { app::register_sync_commands(t.table); }
  app::Answer run(const std::string& name, json args = json::object()) {
    app::secrets::use_keyring(keyring);
    return t.run(name, std::move(args));
  }
  std::optional<Secret> key(std::string_view account) { return keyring->value(app::secrets::sync_service(), account); }
  // The store's sync state and the user's data, as text (when the last
  // backup was made aside).
  std::string state() {
    return t.db.raw([](store::Store& s) {
      return testing_support::snapshot(s.db()) + rows(s.db(), "SELECT key || '=' || value FROM sync_kv WHERE key <> 'backup_at' ORDER BY key") +
             rows(s.db(), "SELECT id || ' ' || pos FROM sync_device ORDER BY id") +
             rows(s.db(), "SELECT count(*) FROM sync_out") + rows(s.db(), "SELECT count(*) FROM sync_reg");
    });
  }
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  app::testing::Commands t;
};

bool same(const std::optional<Secret>& a, const std::optional<Secret>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

class SettingsQuit : public ::testing::Test {
 protected:
  void SetUp() override {
    app::sync::reset_for_tests();
    app::sync::reset_round_for_tests();
    app::sync::set_carrier_wrap_for_testing([](Boxed inner) { return Boxed(std::make_unique<Slow>(std::move(inner))); });
  }
  void TearDown() override {
    gate().go = true;
    app::sync::set_carrier_wrap_for_testing(nullptr);
    app::secrets::use_keyring(nullptr);
    app::sync::reset_round_for_tests();
    app::sync::reset_for_tests();
  }
  // Runs `name` on `d`, blocked at its first file operation, quits, and
  // answers what the command answered.
  // `locked`: the command holds the round lock while it waits, so the
  // exit's wait runs out; joining by code only reads the place, unlocked.
  app::Answer quit_during(Device& d, const std::string& name, json args, bool locked = true) {
    gate().arm();
    app::Answer answer = app::Answer::error("");
    std::thread command([&] { answer = d.run(name, args); });
    for (int i = 0; i < 2000 && !gate().in; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(gate().in) << name << " never reached its place";
    app::sync::stop(d.t.state);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(app::sync::wait_for_sync(), !locked);
    const auto waited = std::chrono::steady_clock::now() - t0;
    if (locked) {
      EXPECT_GE(waited, std::chrono::milliseconds(850));
    }
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    gate().go = true;
    command.join();
    // The blocked operation was the only one that reached the place.
    EXPECT_EQ(gate().reached.load(), 1) << name;
    EXPECT_TRUE(app::sync::wait_for_sync());
    return answer;
  }
  std::string place(const std::string& name = "sync") { return (places / name).string(); }
  testing_support::TempDir places;
};

TEST_F(SettingsQuit, ACommandBlockedOnItsPlaceIsCutAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<json(Device&)> setup;  // the arguments, after the device is made ready
    const char* answer;
  };
  int made = 0;
  auto turned_on = [&](Device& d) {
    const std::string own = place("on" + std::to_string(++made));
    auto on = d.run("sync_create", {{"carrier", "folder"}, {"place", own}, {"words", d.words("sync_new_words")}});
    ASSERT_TRUE(on.ok) << on.text;
  };
  const std::string interrupted = "Sync was interrupted.";
  const Case cases[] = {
      {"sync_create",
       [&](Device& d) {
         return json{{"carrier", "folder"}, {"place", place("fresh")}, {"words", d.words("sync_new_words")}};
       },
       interrupted.c_str()},
      {"sync_join",
       [&](Device& d) {
         Device other;
         const std::string words = other.words("sync_new_words");
         EXPECT_TRUE(other.run("sync_create", {{"carrier", "folder"}, {"place", place("other")}, {"words", words}}).ok);
         // A key from before stays exactly as it was.
         d.keyring->put(app::secrets::sync_service(), "key", std::vector<std::uint8_t>(32, 9));
         return json{{"carrier", "folder"}, {"place", place("other")}, {"words", words}};
       },
       interrupted.c_str()},
      {"sync_join_shared",
       [&](Device&) {
         fs::create_directories(place("by-code"));
         return json{{"carrier", "folder"}, {"place", place("by-code")}, {"code", "0000 0000 0000 0000"}};
       },
       interrupted.c_str()},
      {"sync_switch",
       [&](Device& d) {
         turned_on(d);
         return json{{"carrier", "folder"}, {"place", place("moved")}};
       },
       interrupted.c_str()},
      {"sync_reset",
       [&](Device& d) {
         turned_on(d);
         return json{{"words", d.words("sync_reset_words")}};
       },
       interrupted.c_str()},
      {"sync_delete_cloud",
       [&](Device& d) {
         turned_on(d);
         return json::object();
       },
       interrupted.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::sync::reset_for_tests();
    Device d;
    gate().armed = false;
    json args = c.setup(d);
    const std::string before = d.state();
    const auto key = d.key("key");
    const auto files = tree(places.path());
    app::Answer a = quit_during(d, c.name, args, std::string(c.name) != "sync_join_shared");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.answer);
    EXPECT_EQ(d.state(), before);
    EXPECT_TRUE(same(d.key("key"), key));
    EXPECT_EQ(tree(places.path()), files);
    if (std::string(c.name) == "sync_reset") {
      // The successor went in before the place was touched; the next
      // round finds the key in use still opens the data and drops it.
      ASSERT_TRUE(d.key("key-next"));
      app::sync::reset_for_tests();
      app::sync::reset_round_for_tests();
      d.t.state.quitting.store(false);
      auto now = d.run("sync_now");
      EXPECT_TRUE(now.ok) << now.text;
      EXPECT_TRUE(same(d.key("key"), key));
      EXPECT_FALSE(d.key("key-next"));
    } else {
      EXPECT_FALSE(d.key("key-next"));
    }
  }
}

// Sync now: the round's own carrier is cut the same way.
TEST_F(SettingsQuit, SyncNowBlockedOnItsPlaceEndsAtTheNextOperation) {
  Device d;
  const fs::path root = place("google");
  fs::create_directories(root);
  Secret key(32);
  for (std::size_t i = 0; i < 32; ++i) key.data()[i] = std::uint8_t(3 * i + 1);
  ASSERT_TRUE(d.t.db.raw([&](store::Store& s) {
    corvane::sync::Folder f(root);
    return s.sync_on(f, "google", "me@example.com", "Here", app::sync::account_key(key), true).ok() &&
           s.add_task("2026-12-17", "Pack the tent", {}).ok();
  }));
  d.keyring->put(app::secrets::sync_service(), "key", key.span());
  app::sync::set_google_carrier([root](std::string_view) -> store::Result<Boxed> {
    return Boxed(std::make_unique<Slow>(std::make_unique<corvane::sync::Folder>(root)));
  });
  const std::string before = d.state();
  const auto files = tree(root);
  app::Answer a = quit_during(d, "sync_now", json::object());
  // The round ended as interrupted: the view answers, nothing was sent,
  // and the store notes only why the round ended.
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(tree(root), files);
  std::string after = d.state();
  const std::string noted = "error=Sync was interrupted.\n";
  ASSERT_NE(after.find(noted), std::string::npos) << after;
  after.erase(after.find(noted), noted.size());
  EXPECT_EQ(after, before);
}

}  // namespace settings_quit_test
}  // namespace
