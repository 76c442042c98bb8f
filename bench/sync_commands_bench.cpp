// "Sync now" through a running command host on a folder place with
// nothing new (this device and three others, 64 files each, on tmpfs when
// there is one), in turns with the app's round (sync_round) called
// directly in this process on the host's database, followed by the sync
// status read that "sync now" answers with (read_store_view). What the
// host adds beyond that work (the pipe both ways, handing the call to the
// sync thread and back, and the JSON of the answer and of its status
// event) must stay small. Goal: at most 1.2 times.
//
// The yardstick was once the round alone, against a goal of 1.1: the
// status read the answer carries and the host's own part are each about a
// twentieth of a quiet round of 7 to 9 ms, fixed costs that do not grow
// with the data, so a round that got faster made the same host look
// slower.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/round.h"
#include "app/sync/view.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/open_store.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kOthers = 3;
constexpr int kFilesEach = 64;

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "sync_commands_bench: %s\n", why.c_str());
  std::abort();
}

// The answer line of call `id` (events before it are skipped).
std::string answer(testing_support::Pipe& host, int id) {
  const std::string start = "{\"id\":" + std::to_string(id) + ",";
  while (auto line = host.line()) {
    if (line->starts_with(start)) return *line;
  }
  give_up("the host ended");
}

std::string ok(testing_support::Pipe& host, int id, const std::string& line) {
  host.send(line);
  std::string a = answer(host, id);
  if (a.find("\"ok\":") == std::string::npos) give_up(line + " answered " + a);
  return a;
}

corvane::sync::crypt::Secret the_key() {
  corvane::sync::crypt::Secret key(32);
  std::size_t n = 0;
  sodium_hex2bin(key.data(), key.size(), kKeyHex, 64, nullptr, &n, nullptr);
  return key;
}

// Another device joins the place and writes its files, one per round.
void other_device(const fs::path& db, const fs::path& place, int n) {
  auto opened = corvane::sync::open_store(db);
  if (!opened) give_up(opened.error().text());
  store::Store& s = *opened;
  corvane::sync::Folder folder(place);
  auto key = the_key();
  const std::span<const std::uint8_t, 32> k(key.data(), 32);
  if (auto on = s.sync_on(folder, "folder", place.string(), "Other " + std::to_string(n), k, false); !on) {
    give_up(on.error().text());
  }
  for (int i = 0; i < kFilesEach; ++i) {
    if (auto added = s.add_task("2026-03-02", "task " + std::to_string(n) + "." + std::to_string(i), {}); !added) {
      give_up(added.error().text());
    }
    if (auto ran = s.sync_run(folder, k); !ran) give_up(ran.error().text());
  }
}

fs::path scratch_root() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
  return fs::temp_directory_path();
}

void SyncNow(benchmark::State& st) {
  const fs::path root = scratch_root() / ("corvane-sync-now-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const fs::path place = root / "place";
  const fs::path a_db = root / "a.sqlite";
  {
    testing_support::Pipe host({CORVANE_HOST_PROGRAM, "--db", a_db.string()}, {{"CORVANE_LANG", "en"}});
    ok(host, 1, R"({"id":1,"host":"keyring","put":"key","hex":")" + std::string(kKeyHex) + R"("})");
    ok(host, 2, R"({"id":2,"host":"sync_on","place":")" + place.string() + R"(","hex":")" + kKeyHex + R"("})");
    ok(host, 3, R"({"id":3,"cmd":"sync_now"})");
    for (int n = 1; n <= kOthers; ++n) other_device(root / ("o" + std::to_string(n) + ".sqlite"), place, n);
    ok(host, 4, R"({"id":4,"cmd":"sync_now"})");
    ok(host, 5, R"({"id":5,"cmd":"sync_now"})");

    // The yardstick: the same round on a second connection, keys from an
    // in-memory keyring as the host's.
    auto keyring = std::make_shared<app::secrets::MemoryKeyring>();
    auto key = the_key();
    keyring->put(app::secrets::sync_service(), "key", key.span());
    app::secrets::use_keyring(keyring);
    app::sync::RoundApp round_app;
    round_app.database = a_db;

    Clock::duration in_host{}, yardstick{};
    int id = 10;
    for (auto _ : st) {
      const std::string call = "{\"id\":" + std::to_string(++id) + ",\"cmd\":\"sync_now\"}";
      auto t0 = Clock::now();
      host.send(call);
      std::string a = answer(host, id);
      auto t1 = Clock::now();
      auto ran = app::sync::sync_round(round_app, app::sync::Request::Soon, [] { return false; });
      auto store = app::sync::sync_store(a_db);
      if (!store) give_up(store.error().text());
      auto seen = app::sync::read_store_view(**store);
      auto t2 = Clock::now();
      if (a.find("\"ok\":") == std::string::npos || ran.kind != app::sync::Outcome::Done || !seen) {
        give_up("a round failed: " + a + " / " + ran.text);
      }
      benchmark::DoNotOptimize(seen->status.on);
      in_host += t1 - t0;
      yardstick += t2 - t1;
    }
    st.counters["ratio"] = static_cast<double>(in_host.count()) / static_cast<double>(yardstick.count());
    st.counters["goal"] = 1.2;
    app::secrets::use_keyring(nullptr);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(SyncNow)->Unit(benchmark::kMillisecond);

}  // namespace
