// The desktop app left alone with a window shown and focused: the CPU time
// and the wake-ups of the app and all its web processes, measured from the
// processes' own figures over a stretch that starts once nobody has touched
// the app for 30 s. A bare WebKitGTK window showing a still page runs
// beside it on the same display and is measured over the same stretch, the
// floor any web view costs. The day shown is the busy 200-task day of the
// shared ten-year database, so the scene has its most stalks.
//
// The main window is measured three times: as start-up leaves it, with the
// keyboard in the add field (whose caret the engine blinks); with the
// keyboard on a task's box, as after ticking one; and with a focus session
// running, its time left told each second (the page's own clock, whose
// budget is a bare page's redrawing a clock each second: 40 wake-ups).
// That case measures a bare page telling a clock beside it, drawn as the
// app draws, instead of the still page ("clock_cpu_pct", "clock_wakeups").
//
// Goal: at most 0.5 % of a core and at most 20 wake-ups a second; "ratio"
// is the larger of the two shares of that budget (goal 1). With every
// window hidden (the app in the tray) the wake-ups' budget is 1 a second.
// Needs a display:
//   scripts/with-display build/rel/bench/idle_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/testing/driven.h"
#include "bench/app_folder.h"
#include "bench/processes.h"
#include "core/base/dates.h"
#include "core/testing/process.h"
#include "core/testing/support.h"

// The X headers last: they define names (Status, None) that other headers
// use.
#include <X11/Xlib.h>

namespace {

using bench_data::numbered;
using bench_data::stat_fields;
using bench_data::tree;
using Clock = std::chrono::steady_clock;

constexpr auto kQuiet = std::chrono::seconds(30);
constexpr auto kMeasured = std::chrono::seconds(20);
constexpr double kCpuGoalPct = 0.5;

struct Use {
  // User and system time of each process, its ended threads included.
  std::map<std::string, double> cpu_s;
  // Times each thread was put on a core.
  std::map<std::string, std::uint64_t> runs;
};

Use use_of(pid_t root) {
  Use u;
  const double tick = double(::sysconf(_SC_CLK_TCK));
  for (const auto& pid : tree(root)) {
    auto f = stat_fields(pid);
    if (f.size() > 12) u.cpu_s[pid] = (std::stod(f[11]) + std::stod(f[12])) / tick;
    for (const auto& tid : numbered("/proc/" + pid + "/task")) {
      std::ifstream in("/proc/" + pid + "/task/" + tid + "/schedstat");
      std::uint64_t ran = 0, waited = 0, slices = 0;
      if (in >> ran >> waited >> slices) u.runs[tid] = slices;
    }
  }
  return u;
}

// What happened between two looks: a process or thread that began
// meanwhile counts whole, one that ended counts up to the first look
// (its last moments are lost, a small part of a long stretch).
template <class T>
T grown(const std::map<std::string, T>& before, const std::map<std::string, T>& after) {
  T sum{};
  for (const auto& [id, now] : after) {
    auto was = before.find(id);
    const T from = was == before.end() ? T{} : was->second;
    if (now > from) sum += now - from;
  }
  return sum;
}

void give_focus(unsigned long window) {
  if (!window) return;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "idle_bench: no display\n");
    std::abort();
  }
  XRaiseWindow(d, window);
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

bool focused(desktop_testing::Driven& app, const std::string& window) {
  return app.js("return document.visibilityState === 'visible' && document.hasFocus()", window)["ok"] == true;
}

// The app shows `window` (the main window on the busy day, or the tray's
// panel) with the keyboard in it, or no window when `window` is empty; both
// processes are measured once it has been left alone for kQuiet.
void Idle(benchmark::State& st, const std::string& window, double wake_goal, const std::string& keyboard = "",
          const std::string& before = "", const std::string& bare = "--stay") {
  testing_support::TempDir dir;
  bench_data::app_folder(dir.path(), store::today());
  setenv("CORVANE_APP", CORVANE_APP_PROGRAM, 0);  // unless the caller names another build
  desktop_testing::Driven app(dir.path());
  if (!app.loaded("main") || !app.loaded("popover")) {
    std::fprintf(stderr, "idle_bench: the app did not load: %s\n", app.end_and_tell().c_str());
    std::abort();
  }
  auto drawn = app.js(R"(
    const until = performance.now() + 60000;
    while (document.querySelectorAll("input.task").length < 200) {
      if (performance.now() > until) return -1;
      await new Promise((r) => setTimeout(r, 20));
    }
    return 1;)");
  if (drawn["ok"] != 1) {
    std::fprintf(stderr, "idle_bench: the day did not show: %s\n", app.end_and_tell().c_str());
    std::abort();
  }
  if (!before.empty() && app.js(before)["ok"] != true) {
    std::fprintf(stderr, "idle_bench: the page could not be made ready: %s\n", app.end_and_tell().c_str());
    std::abort();
  }
  if (window.empty()) app.ask({{"op", "hide"}, {"window", "main"}});
  else if (window != "main") app.ask({{"op", "show"}, {"window", window}});
  testing_support::Child still({{CORVANE_BARE_VIEW, bare}});
  const auto xid = window.empty() ? 0 : app.state()["windows"][window]["xid"].get<unsigned long>();
  const auto until = Clock::now() + std::chrono::seconds(30);
  for (give_focus(xid); !window.empty() && !focused(app, window); give_focus(xid)) {
    if (Clock::now() > until) {
      std::fprintf(stderr, "idle_bench: the %s window did not take the focus\n", window.c_str());
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!keyboard.empty() && app.js("const e = document.querySelector(" + nlohmann::json(keyboard).dump() +
                                   "); e.focus(); return document.activeElement === e")["ok"] != true) {
    std::fprintf(stderr, "idle_bench: %s did not take the keyboard\n", keyboard.c_str());
    std::abort();
  }
  double app_cpu = 0, still_cpu = 0, app_wake = 0, still_wake = 0, seconds = 0;
  for (auto _ : st) {
    std::this_thread::sleep_for(kQuiet);
    const Use a0 = use_of(app.pid()), s0 = use_of(still.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kMeasured);
    const Use a1 = use_of(app.pid()), s1 = use_of(still.pid());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    seconds += s;
    app_cpu += grown(a0.cpu_s, a1.cpu_s);
    still_cpu += grown(s0.cpu_s, s1.cpu_s);
    app_wake += double(grown(a0.runs, a1.runs));
    still_wake += double(grown(s0.runs, s1.runs));
    st.SetIterationTime(s);
  }
  // A window that lost the keyboard meanwhile rested, and the figures
  // would not be of a focused window.
  if (!window.empty() && !focused(app, window)) {
    std::fprintf(stderr, "idle_bench: the %s window lost the focus\n", window.c_str());
    std::abort();
  }
  still.kill(SIGTERM);
  still.finish();
  app.kill(SIGTERM);
  app.finish();
  const double cpu_pct = 100 * app_cpu / seconds;
  const double wake = app_wake / seconds;
  st.counters["cpu_pct"] = cpu_pct;
  st.counters["wakeups"] = wake;
  const std::string beside = bare == "--clock" ? "clock" : "still";
  st.counters[beside + "_cpu_pct"] = 100 * still_cpu / seconds;
  st.counters[beside + "_wakeups"] = still_wake / seconds;
  st.counters["ratio"] = std::max(cpu_pct / kCpuGoalPct, wake / wake_goal);
  st.counters["goal"] = 1.0;
}

BENCHMARK_CAPTURE(Idle, MainWindow, std::string("main"), 20.0)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(Idle, MainWindowOnATask, std::string("main"), 20.0, std::string("#preview input.task"))
    ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
// A 25-minute session on no task, as the focus chooser starts one, and the
// keyboard on the day's first task.
constexpr const char* kFocusing = R"JS(
  setWorld(await invoke("start_focus", { text: "", minutes: 25 }));
  showRun();
  const until = performance.now() + 10000;
  while ($("focus-run").hidden || !$("focus-time").textContent) {
    if (performance.now() > until) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;)JS";
BENCHMARK_CAPTURE(Idle, MainWindowFocusing, std::string("main"), 40.0, std::string("#preview input.task"), std::string(kFocusing),
                  std::string("--clock"))
    ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(Idle, TrayPanel, std::string("popover"), 20.0)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(Idle, Hidden, std::string(), 1.0)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
