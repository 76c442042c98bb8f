// A restore while other programs write: `corvane add` runs in a loop in
// several processes, and `corvane mcp` adds through its tool, while backups
// are restored over their database. Every
// add that was told it is done (exit status 0) must afterwards be in the
// live data or in one of the backups the restores made of the present data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/days.h"
#include "core/testing/process.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace restore_writers_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWriters = 3;  // the last one adds through MCP
constexpr int kRestores = 4;  // the Backups folder keeps ten: every one stays
constexpr const char* kDate = "2031-01-01";
// Far beyond what any step here takes on a loaded machine; reached only when
// what is waited for never comes.
constexpr auto kPatience = std::chrono::seconds(120);

std::string program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

// What the writers were told, and who waits for it.
struct Told {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> done;
  std::vector<int> per_writer = std::vector<int>(kWriters, 0);
  int total = 0;

  void acknowledged(int writer, std::string text) {
    std::lock_guard hold(lock);
    done.push_back(std::move(text));
    ++per_writer[writer];
    ++total;
    changed.notify_all();
  }
  // Waits until `ready` holds; false when the patience ran out first.
  template <class Ready>
  bool wait(Ready ready) {
    std::unique_lock hold(lock);
    return changed.wait_until(hold, Clock::now() + kPatience, [&] { return ready(*this); });
  }
};

Told told;
fs::path live_path;

// Whether another program could commit to the live database now: a write
// lock is had at once, or not.
bool writable_now() {
  auto db = store::Connection::open(live_path.string(), SQLITE_OPEN_READWRITE);
  if (!db || !db->busy_timeout(0)) return true;
  if (!db->begin_immediate()) return false;
  db->rollback_quietly();
  return true;
}

// Called once the present data is copied for its backup: while another
// program can still commit, the copy over the live data waits until one has
// been told an add is done, which the backup no longer holds.
store::Status after_present_copied(const fs::path&) {
  if (!writable_now()) return {};
  int seen = 0;
  {
    std::lock_guard hold(told.lock);
    seen = told.total;
  }
  told.wait([&](Told& t) { return t.total > seen; });
  return {};
}

bool holds(const fs::path& db, const std::string& text) {
  auto conn = store::Connection::open(db.string(), SQLITE_OPEN_READONLY);
  if (!conn) return false;
  auto n = conn->query_int("SELECT count(*) FROM day WHERE instr(body, ?1) > 0", "] " + text + "\n");
  auto m = conn->query_int("SELECT count(*) FROM day WHERE body LIKE '%] ' || ?1", text);
  return (n && n->value_or(0) > 0) || (m && m->value_or(0) > 0);
}

TEST(RestoreBesideWriters, LosesNoAcknowledgedAdd) {
  corvane::sync::install_store_hook();
  testing_support::TempDir dir;
  live_path = dir / "data" / "corvane.sqlite";
  const fs::path backup = dir / "backup.sqlite";
  const fs::path home = dir / "home";
  testing_support::EnvScope db_env("CORVANE_DB", live_path.string());
  {
    auto s = testing_support::open_quiet(live_path);
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_TRUE(testing_support::put_day(*s, "2024-05-01", "- [ ] here before"));
    auto b = testing_support::open_quiet(backup);
    ASSERT_TRUE(b) << b.error().text();
    ASSERT_TRUE(testing_support::put_day(*b, "2024-04-01", "- [ ] from the backup"));
  }

  std::atomic<bool> stop = false;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        const std::string text = "writer " + std::to_string(w) + " add " + std::to_string(i) + " end";
        testing_support::Command c;
        c.env = {{"CORVANE_DB", live_path.string()}, {"HOME", home.string()}, {"TZ", "UTC"}, {"CORVANE_LANG", "en"}};
        if (w + 1 < kWriters) {
          c.argv = {program(), "add", "-d", kDate, "--literal", text};
          if (testing_support::run(c).status == 0) told.acknowledged(w, text);
          continue;
        }
        c.argv = {program(), "mcp"};
        c.input = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"add_tasks","arguments":)"
                  R"({"date":")" + std::string(kDate) + R"(","tasks":[")" + text + "\"]}}}\n";
        const auto answer = testing_support::run(c);
        if (answer.status == 0 && answer.out.find(R"("isError":false)") != std::string::npos)
          told.acknowledged(w, text);
      }
    });
  const auto every_writer_past = [](std::vector<int> marks) {
    return [marks](Told& t) {
      for (int w = 0; w < kWriters; ++w)
        if (t.per_writer[w] <= marks[w]) return false;
      return true;
    };
  };
  EXPECT_TRUE(told.wait(every_writer_past(std::vector<int>(kWriters, 0))));

  store::set_backup_hook(after_present_copied);
  for (int r = 0; r < kRestores; ++r) {
    auto done = store::restore_backup(backup.string());
    EXPECT_TRUE(done) << done.error().text();
  }
  store::set_backup_hook(nullptr);
  // Adds that come after the last restore count too.
  std::vector<int> marks;
  {
    std::lock_guard hold(told.lock);
    marks = told.per_writer;
  }
  EXPECT_TRUE(told.wait(every_writer_past(marks)));
  stop = true;
  for (auto& t : writers) t.join();

  std::vector<fs::path> places = {live_path};
  for (const auto& e : fs::directory_iterator(live_path.parent_path() / "Backups")) places.push_back(e.path());
  ASSERT_EQ(places.size(), 1u + kRestores);
  int lost = 0;
  for (const std::string& text : told.done) {
    bool found = false;
    for (const auto& place : places) found = found || holds(place, text);
    if (!found) {
      ++lost;
      ADD_FAILURE() << "acknowledged and lost: " << text;
    }
  }
  std::printf("%zu adds acknowledged, %d lost\n", told.done.size(), lost);
  EXPECT_GT(told.done.size(), static_cast<std::size_t>(kWriters));
}

}  // namespace restore_writers_test
}  // namespace
