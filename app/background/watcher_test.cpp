#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/background/background_testing.h"
#include "core/base/notify.h"

namespace app::background {
namespace {

using testing::Rig;

constexpr std::int64_t kT = 1'780'000'000;

// A change signal driven by the test.
struct FakeSource : ChangeSource {
  std::function<std::optional<std::string>()> opened = [] { return std::nullopt; };
  std::function<std::optional<std::string>(Stop&)> token;
  std::optional<std::string> open() override { return opened(); }
  std::optional<std::string> next(Stop& stop) override { return token(stop); }
  void close() override {}
};

TEST(Backoff, WaitsGrowAndTellOnce) {
  struct Step {
    std::int64_t lasted_ms;
    std::int64_t wait_s;
    bool tell;
  };
  const Step steps[] = {
      {0, 1, false},      {10, 5, false},  {0, 30, true},   {0, 300, false}, {0, 300, false},
      {61'000, 1, false},  // a registration that held for over a minute starts again
      {0, 5, false},      {0, 30, true},   {60'000, 300, false},
  };
  Backoff backoff;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.lasted_ms);
    const Backoff::Step got = backoff.failed(s.lasted_ms);
    EXPECT_EQ(got.wait_s, s.wait_s);
    EXPECT_EQ(got.tell, s.tell);
  }
}

TEST(Watcher, ASignalThatFailsAtOnceWaitsLongerAndTellsOnce) {
  Rig rig(kT * 1000);
  Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
  FakeSource source;
  source.opened = [] { return std::optional<std::string>("no signal here"); };
  rig.clock.on_sleep = [&](std::size_t n) {
    if (n == 6) b.stop_signal().raise();
  };
  ::testing::internal::CaptureStderr();
  b.watch_shared_changes(source);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.clock.taken(), (std::vector<std::int64_t>{1'000, 5'000, 30'000, 300'000, 300'000, 300'000}));
  EXPECT_NE(err.find("change notifications stopped: no signal here\n"), std::string::npos);
  const std::vector<Notice> told = notices().take_all();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text,
            "Changes made outside Corvane may not show up on their own (no signal here). Corvane keeps trying.");
  // After every wait but the stopped last one, one refresh for what may
  // have been missed; plus the notice's own "changed".
  EXPECT_EQ(rig.trace.taken().size(), 5u);
  EXPECT_EQ(rig.count_events("changed"), 5 + 1);
}

TEST(Watcher, ARegistrationThatHeldOverAMinuteStartsTheWaitsAgain) {
  Rig rig(kT * 1000);
  Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
  FakeSource source;
  int opens = 0;
  source.opened = [&]() -> std::optional<std::string> {
    return ++opens == 2 ? std::nullopt : std::optional<std::string>("refused");
  };
  source.token = [&](Stop&) -> std::optional<std::string> {
    rig.clock.advance(61'000);
    return std::string("lost");
  };
  rig.clock.on_sleep = [&](std::size_t n) {
    if (n == 4) b.stop_signal().raise();
  };
  ::testing::internal::CaptureStderr();
  b.watch_shared_changes(source);
  ::testing::internal::GetCapturedStderr();
  // refused (1 s), held 61 s then lost (1 s again), refused (5 s), refused (30 s).
  EXPECT_EQ(rig.clock.taken(), (std::vector<std::int64_t>{1'000, 1'000, 5'000, 30'000}));
  EXPECT_EQ(notices().take_all().size(), 1u);
}

TEST(Watcher, EveryTokenRefreshesEverythingOnce) {
  Rig rig(kT * 1000);
  Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
  FakeSource source;
  int tokens = 0;
  source.token = [&](Stop& stop) -> std::optional<std::string> {
    if (++tokens > 3) stop.raise();
    return std::nullopt;
  };
  b.watch_shared_changes(source);
  EXPECT_EQ(rig.count_events("changed"), 3);
  EXPECT_EQ(rig.count_did("tray"), 3);
  EXPECT_EQ(rig.trace.taken(), (std::vector<std::string>{"local", "local", "local"}));
  EXPECT_EQ(rig.surface.done(), (std::vector<std::string>{"widgets", "notifications", "widgets", "notifications",
                                                          "widgets", "notifications"}));
  EXPECT_TRUE(rig.clock.taken().empty());
}

TEST(Watcher, AFocusSessionStartedElsewhereStartsOneTicker) {
  Rig rig(kT * 1000);
  rig.clock.block = true;
  Background b(rig.shell, rig.db, rig.surface, rig.state, rig.clock);
  ASSERT_TRUE(rig.db.with([](store::Store& s) { return s.start_focus("Elsewhere", 25); }));
  auto source = std::make_unique<FakeSource>();
  std::atomic<int> tokens{0};
  source->token = [&](Stop& stop) -> std::optional<std::string> {
    if (++tokens <= 3) return std::nullopt;
    stop.wait_ms(60'000);
    return std::nullopt;
  };
  b.start_watcher(std::move(source));
  // Three refreshes and one pass of the ticker, which then sleeps.
  for (int i = 0; i < 3000 && !(tokens.load() > 3 && rig.count_did("tray") >= 3 + 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(b.ticker_running());
  // One ticker: a second would have made a pass of its own.
  EXPECT_EQ(rig.count_did("tray"), 3 + 1);
  b.stop();
  EXPECT_FALSE(b.ticker_running());
}

// The signal between programs, and the one inside this process that stands
// in for it while the database is named by CORVANE_DB.
struct SourceCase {
  const char* name;
  bool named_database;
  void (*post)();
};
const SourceCase kSources[] = {
    {"between programs", false, notify::post},
    {"inside this process", true, notify::post_here},
};

// A runtime folder of the test's own, and the database named or not as the
// case asks, for as long as the case runs.
struct SourceScope {
  explicit SourceScope(const SourceCase& c)
      : runtime(),
        env("XDG_RUNTIME_DIR", owned(runtime.path()).string()),
        db("CORVANE_DB", c.named_database ? std::optional<std::string>((runtime.path() / "db").string()) : std::nullopt) {}
  static const std::filesystem::path& owned(const std::filesystem::path& p) {
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  }
  testing_support::TempDir runtime;
  testing_support::EnvScope env;
  testing_support::EnvScope db;
};

TEST(Watcher, TheRealSignalReachesTheWatcher) {
  for (const SourceCase& c : kSources) {
    SCOPED_TRACE(c.name);
    SourceScope scope(c);
    Rig rig(kT * 1000);
    Background b(rig.shell, rig.db, rig.surface, rig.state);
    b.start_watcher(signal_source());
    // The watch is in place once the first poll runs; post until it is seen.
    for (int i = 0; i < 300 && rig.count_events("changed") == 0; ++i) {
      c.post();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(rig.count_events("changed"), 1);
    b.stop();
  }
}

// Whether a thread of this process is blocked waiting on two descriptors
// with no time limit, as /proc tells its system call and arguments.
bool a_thread_blocks_on_two_descriptors() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "syscall");
    std::string number;
    if (!(in >> number)) continue;
    std::string args[6];
    for (auto& a : args) in >> a;
    const long call = std::strtol(number.c_str(), nullptr, 10);
    const unsigned long count = std::strtoul(args[1].c_str(), nullptr, 16);
    const unsigned long limit = std::strtoul(args[2].c_str(), nullptr, 16);
#ifdef SYS_poll
    if (call == SYS_poll && count == 2 && static_cast<int>(limit) == -1) return true;
#endif
    if (call == SYS_ppoll && count == 2 && limit == 0) return true;
  }
  return false;
}

// An idle app wakes for nothing: the watcher sleeps until the signal or
// the stop, not in short rounds, and the stop still ends it.
TEST(Watcher, WaitsOnTheSignalAndTheStopWithoutATimeLimit) {
  for (const SourceCase& c : kSources) {
    SCOPED_TRACE(c.name);
    SourceScope scope(c);
    Rig rig(kT * 1000);
    Background b(rig.shell, rig.db, rig.surface, rig.state);
    b.start_watcher(signal_source());
    bool blocked = false;
    for (int i = 0; i < 500 && !blocked; ++i) {
      blocked = a_thread_blocks_on_two_descriptors();
      if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(blocked);
    b.stop();
    EXPECT_TRUE(b.stopped());
  }
}

TEST(Stop, ItsDescriptorTurnsReadableWhenRaised) {
  Stop stop;
  ASSERT_GE(stop.fd(), 0);
  pollfd p{stop.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  stop.raise();
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_EQ(::poll(&p, 1, 0), 1);
}

// A surface whose notification step, the last of a refresh and run on the
// watcher's own thread, waits while the test holds it.
struct HeldSurface : testing::RecordingSurface {
  void sync_notifications() override {
    std::unique_lock lock(mutex_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
  }
  // Waits up to `limit` until `n` refreshes have reached this step.
  bool reached(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return entered_ >= n; });
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool held_ = true;
};

TEST(Watcher, SignalsPostedDuringARefreshComeAsOneMore) {
  testing_support::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  testing_support::EnvScope env("XDG_RUNTIME_DIR", runtime.path().string());
  Rig rig(kT * 1000);
  HeldSurface surface;
  Background b(rig.shell, rig.db, surface, rig.state);
  b.start_watcher(signal_source());
  // The watch is in place once the first poll runs; post until a refresh
  // begins. It is held there.
  for (int i = 0; i < 3000 && !surface.reached(1, std::chrono::milliseconds(10)); ++i) notify::post();
  ASSERT_EQ(surface.entered(), 1);
  // Ten signals pile up behind it, however the threads are scheduled.
  for (int i = 0; i < 10; ++i) notify::post();
  surface.release();
  ASSERT_TRUE(surface.reached(2, std::chrono::seconds(60)));
  // The second refresh took in the whole pile before it began: the next
  // signal is the third refresh, and nothing is left for a fourth.
  notify::post();
  ASSERT_TRUE(surface.reached(3, std::chrono::seconds(60)));
  b.stop();
  EXPECT_EQ(surface.entered(), 3);
}

}  // namespace
}  // namespace app::background
