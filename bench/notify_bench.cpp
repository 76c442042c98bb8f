// Handing the reminder schedule over after a change: with 500 pending
// requests already taken, a hand-over in which one of them changed, against
// only decoding that same text. Goal: within 3x, since an unchanged request
// costs one comparison, with no call on the bus and no write of its own;
// the one change rewrites the saved schedule (on tmpfs here) once.
//
// Run it under scripts/with-display: the server it talks to is a fake on
// that session bus. Both run in turns in the same iteration; the time
// column is the hand-over's alone.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "shim/cv.h"
#include "shim/notify.h"
#include "shim/reminders.h"
#include "shim/testing/fake_notifications.h"

namespace {

constexpr int kPending = 500;
constexpr std::int64_t kFirst = 4'000'000'000;  // far ahead: nothing fires

std::string schedule(int changed_to) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < kPending; ++i) {
    const std::string text = i == kPending / 2 ? "Changed " + std::to_string(changed_to) : "Task " + std::to_string(i);
    list.push_back({{"id", i + 1},       {"title", "Reminder"}, {"sound", "chime"}, {"link", ""},
                    {"date", "2096-10-02"}, {"text", text},       {"at", kFirst + i}, {"due", false},
                    {"shown", false},    {"kind", "reminder"}});
  }
  nlohmann::json live = nlohmann::json::array();
  for (int i = 0; i < kPending; ++i) live.push_back(i + 1);
  return nlohmann::json{{"list", list}, {"live", live}}.dump();
}

bool g_answered = false;

double hand_over(const std::string& text) {
  g_answered = false;
  const auto t0 = std::chrono::steady_clock::now();
  cv_notify_sync(text.c_str(), [](bool) { g_answered = true; });
  while (!g_answered) g_main_context_iteration(nullptr, TRUE);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double decode(const std::string& text) {
  const auto t0 = std::chrono::steady_clock::now();
  auto sync = shim::reminders::decode(text);
  benchmark::DoNotOptimize(sync);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_HandOverOneChange(benchmark::State& state) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    state.SkipWithError("run under scripts/with-display");
    return;
  }
  shim_testing::FakeNotifications server;
  const std::filesystem::path folder = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  const std::filesystem::path file = folder / ("corvane-notify-bench-" + std::to_string(::getpid()) + ".json");
  shim::notify::set_schedule_file(file);
  cv_notify_init(nullptr);
  const std::string texts[2] = {schedule(0), schedule(1)};
  hand_over(texts[0]);
  double subject = 0, yardstick = 0;
  int turn = 0;
  for (auto _ : state) {
    turn ^= 1;
    yardstick += decode(texts[turn]);
    const double t = hand_over(texts[turn]);
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 3;
  std::filesystem::remove(file);
}
BENCHMARK(BM_HandOverOneChange)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
