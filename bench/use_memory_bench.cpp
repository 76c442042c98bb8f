// The desktop app's memory under use: scripted use on the shared ten-year
// database, the way a day goes, and the proportional memory (PSS) of the
// app and all its web processes. Start-up, then every screen once (the
// main window's views and dialogs, the tray's panel, each pane of the
// settings), then rounds of use until the time given is up: days of the
// ten years opened, a task added through the add field and ticked, one
// screen brought up and left, the panel shown (a task ticked and unticked
// there) and hidden, and with every window hidden in the tray the command-line
// tool changing today from outside, which the hidden pages hear as
// "changed". The figures are read after each stage, once the pages have
// been left alone for a while, as at the start.
//
// Goal: after the rounds, within 1.3 times the figure after every screen
// once ("ratio" is end / after every screen, "goal" 1.3; "own_ratio" the
// same for the pages the processes share with no other). "page_ends"
// counts the main page's ends on the way (the app loads it again, and the
// rounds go on; a page that does not come back ends them early, and
// "minutes_used" says how long they went). The arguments are the minutes
// of rounds and the seconds from one round's start to the next, 0 for one
// round straight after another. A round is a dozen steps, so a round every
// 10 s is still a step a second, quicker than anyone reads a day; back to
// back, an hour is some 3,500 rounds and 14,000 days opened, the engine's
// working memory under a load no person makes. Use/5/0 is the short run
// (about nine minutes in all), Use/60/10 the hour of use, Use/60/0 the hour
// flat out. Panel/5 and Panel/15 show the tray's panel after changes made
// from outside, over and over, and nothing else:
//   scripts/with-display build/rel/bench/use_memory_bench --benchmark_filter=Use/60/10
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/desktop/testing/driven.h"
#include "bench/app_folder.h"
#include "bench/processes.h"
#include "core/base/dates.h"
#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr double kGoal = 1.3;
// How long the app is left alone before its memory is read: the pages'
// collectors run on their own timers once the work stops.
// Longer than the web engine's look at each page's memory (every 30 s),
// and than the app's own wait before it hands freed memory back, so a
// figure is what the app keeps, not what it has yet to let go.
constexpr auto kRest = std::chrono::seconds(45);

// Waiting and clicking inside a page; prepended to every script, so they
// are there again after a page was loaded anew.
const char* const kHelpers = R"JS(
const until = async (ready, what, limit = 20000) => {
  const end = Date.now() + limit;
  while (!ready()) {
    if (Date.now() > end) throw new Error(what + " did not show in " + limit + " ms");
    await new Promise((done) => setTimeout(done, 25));
  }
};
const click = (selector) => {
  const e = document.querySelector(selector);
  if (!e) throw new Error("no " + selector + " to click");
  e.click();
};
)JS";

// A screen of the main window: how to bring it up (returns once it shows)
// and how to leave it.
struct Screen {
  const char* name;
  const char* open;
  const char* leave;
};

const std::vector<Screen>& screens() {
  static const std::vector<Screen> all = {
      {"today", "click('#nav-today'); await until(() => !$('view-day').hidden && $('preview').querySelector('input.task'), 'the day')", ""},
      {"add-details", "click('#add-details'); await until(() => !$('add-extra').hidden, 'the details')", "click('#add-details')"},
      {"date-picker", "click('#add-date + .pick'); await until(() => document.querySelector('.pick-box'), 'the picker')",
       "document.querySelector('.pick-box').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))"},
      {"edit", "click('#mode-edit'); await until(() => !$('editor').hidden, 'the editor')",
       "click('#mode-preview'); await until(() => $('editor').hidden, 'the preview')"},
      {"task", "click('#preview input.task ~ .tools .edit'); await until(() => $('task').open, 'the task dialog')", "$('task').close()"},
      {"history", "click('#history-open'); await until(() => $('history').open && ($('history-text').textContent || $('history-note').textContent), 'the history')",
       "$('history').close()"},
      {"focus", "click('#focus-open'); await until(() => !$('focus-choose').hidden, 'the focus chooser')", "click('#focus-cancel')"},
      {"unfinished", "click('#nav-unfinished'); await until(() => $('unfinished-list').querySelector('li'), 'the unfinished tasks')", ""},
      {"search",
       "const s = $('search'); s.value = 'the'; s.dispatchEvent(new Event('input', {bubbles: true}));"
       " await until(() => !$('view-search').hidden && $('search-list').querySelector('li'), 'the search')",
       "$('search').value = ''; $('search').dispatchEvent(new Event('input', {bubbles: true}))"},
      {"calendar-week", "click('#nav-calendar'); await until(() => document.querySelector('.cal-week'), 'the week')", ""},
      {"add-at-a-time", "openSlot(today, 18 * 60); await until(() => $('slot').open, 'the add-at-a-time dialog')", "$('slot').close()"},
      {"calendar-month", "click('#nav-calendar'); click('#cal-month'); await until(() => !$('view-calendar').hidden && !document.querySelector('.cal-week'), 'the month')",
       "click('#cal-week')"},
      {"routines", "click('#nav-routines'); await until(() => !$('view-routines').hidden, 'the routines')", ""},
      {"panda-quests", "click('#nav-progress'); await until(() => !$('tab-quests').hidden && $('quests').children.length, 'the quests')", ""},
      {"panda-journey",
       "click('#nav-progress'); pickTab('journey'); await until(() => !$('tab-journey').hidden && $('stops').children.length, 'the journey')",
       "pickTab('quests')"},
      {"panda-shop", "click('#nav-progress'); pickTab('shop'); await until(() => !$('tab-shop').hidden && $('shop').children.length, 'the shop')",
       "pickTab('quests')"},
      {"panda-numbers",
       "click('#nav-progress'); pickTab('numbers');"
       " await until(() => !$('tab-numbers').hidden && $('tiles').children.length && !$('weekly-body').hidden, 'the numbers')",
       "pickTab('quests')"},
      {"evening",
       "click('#nav-today'); await until(() => !$('view-day').hidden, 'the day'); await eveningOpen();"
       " await until(() => $('evening').open, 'the close of the day')",
       "$('evening').close()"},
  };
  return all;
}

const char* const kSettingsTabs[] = {"general", "appearance", "notifications", "labels", "sync", "ai"};

// The app's processes' memory, in megabytes: all of them and the largest.
struct Memory {
  double total = 0;
  double own = 0;  // the pages no other process shares
  double largest = 0;
  std::string largest_name;
  std::map<std::string, double> own_of;  // by process id
};

Memory memory_of(pid_t root, const char* told = nullptr) {
  Memory m;
  for (const auto& pid : bench_data::tree(root)) {
    const double mb = bench_data::pss_mb(pid);
    const double own = bench_data::private_mb(pid);
    if (told) {
      std::fprintf(stderr, "use_memory_bench: %s: %s %s %.1f MB (own %.1f MB)\n", told, bench_data::command_of(pid).c_str(), pid.c_str(),
                   mb, own);
    }
    m.total += mb;
    m.own += own;
    m.own_of[pid] = own;
    if (mb > m.largest) {
      m.largest = mb;
      m.largest_name = bench_data::command_of(pid) + " " + pid;
    }
  }
  return m;
}

class Use {
 public:
  Use() {
    // The app's clock stands at the start, so that a run past midnight
    // goes on with the same busy day; the command-line tool is told it.
    clock_ms_ = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count());
    day_ = store::today();
    bench_data::app_folder(dir_.path(), day_);
    // Where the app and the command-line tool look for the database when
    // none is named: only then does a write of one program reach the
    // other as a change signal.
    fs::create_directories(data_);
    fs::rename(dir_.path() / "db", data_ / "corvane");
    setenv("CORVANE_APP", CORVANE_APP_PROGRAM, 0);  // unless the caller names another build
    desktop_testing::Env app_env = env();
    app_env.push_back({"CORVANE_TEST_CLOCK", clock_ms_});
    app_ = std::make_unique<desktop_testing::Driven>(dir_.path(), app_env);
    if (!app_->loaded("main") || !app_->loaded("popover")) fail("the app did not load");
    page("await until(() => document.querySelectorAll('#preview input.task').length >= 200, 'the busy day', 60000);"
         " if ($('review').open) $('review').close(); return 1;");
    mark();
  }

  ~Use() {
    app_->kill(SIGTERM);
    // Which pages ended, and how, as the app told it.
    const auto done = app_->finish();
    std::istringstream lines(done.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("ended (") != std::string::npos) std::fprintf(stderr, "use_memory_bench: %s\n", line.c_str());
    }
  }

  pid_t pid() const { return app_->pid(); }
  int faults() const { return faults_; }
  int page_ends() const { return ends_; }
  bool broken() const { return broken_; }

  // Left alone for a while, then read.
  Memory rested(const char* stage) {
    std::this_thread::sleep_for(kRest);
    return memory_of(app_->pid(), stage);
  }

  void every_screen() {
    for (const Screen& s : screens()) screen(s);
    panel(-1);
    page("await invoke('open_settings', {}); return 1;");
    if (!app_->loaded("settings")) fail("the settings did not load");
    for (const char* tab : kSettingsTabs) {
      const std::string name = tab;
      page("click('#tab-" + name + "'); await until(() => !$('pane-" + name + "').hidden, 'the pane'); return 1;", "settings");
    }
    app_->ask({{"op", "hide"}, {"window", "settings"}});
    page("click('#nav-today'); await until(() => !$('view-day').hidden, 'the day'); return 1;");
  }

  // One round of the panel alone, numbered `n`: with every window in the
  // tray, the command-line tool adds a task to today and ticks it and
  // takes away the one of the round before; the panel, shown, brings the
  // day in, and is hidden again.
  void panel_round(int n) {
    if (broken_) return;
    if (n == 0) app_->ask({{"op", "hide"}, {"window", "main"}});
    const std::string outside = "Outside q" + std::to_string(n) + "z";
    cli({"add", "-d", day_, "--literal", outside});
    cli({"done", "-d", day_, outside});
    if (n > 0) cli({"remove", "-d", day_, "Outside q" + std::to_string(n - 1) + "z"});
    app_->ask({{"op", "show"}, {"window", "popover"}});
    page("const has = (t) => [...$('list').querySelectorAll('input.task')].some((b) => b.dataset.text === t);"
         " await until(() => has(now) && !has(before), 'the day from outside in the panel'); return 1;",
         "popover", "panel", {{"now", outside}, {"before", n > 0 ? "Outside q" + std::to_string(n - 1) + "z" : ""}});
    app_->ask({{"op", "hide"}, {"window", "popover"}});
  }

  // One round of use, numbered `n`.
  void round(int n) {
    if (broken_) return;
    const std::string task = "Errand q" + std::to_string(n) + "z";
    // Days of the ten years, then today again, and the task added and
    // ticked there.
    page(R"(
      let s = Number(n) >>> 0;
      for (let i = 0; i < 4; i++) {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        await openDay(new Date(Date.UTC(2016, 0, 1, 12) + (s % 3640) * 86400000).toISOString().slice(0, 10));
      }
      click('#nav-today');
      await until(() => !$('view-day').hidden && date === today && $('preview').querySelector('input.task'), 'today');
      const field = $('add-input');
      field.value = task;
      field.dispatchEvent(new Event('input', {bubbles: true}));
      $('add-form').requestSubmit();
      const row = () => document.querySelector('#preview input.task[data-text=' + JSON.stringify(task) + ']');
      await until(row, 'the added task');
      row().click();
      await until(() => row() && row().checked, 'the tick');
      return 1;)",
         "main", "", {{"n", std::to_string(n)}, {"task", task}});
    screen(screens()[std::size_t(n) % screens().size()]);
    panel(n);
    // With every window in the tray, today is changed from outside.
    app_->ask({{"op", "hide"}, {"window", "main"}});
    const int heard = heard_changes();
    const std::string outside = "Outside q" + std::to_string(n) + "z";
    cli({"remove", "-d", day_, task});
    cli({"add", "-d", day_, "--literal", outside});
    cli({"done", "-d", day_, outside});
    cli({"remove", "-d", day_, outside});
    // The hidden pages hear the changes (a signal may carry several).
    for (const auto until = Clock::now() + std::chrono::seconds(30); heard >= 0 && heard_changes() == heard;) {
      if (Clock::now() > until) {
        fault("the hidden page heard no change");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Shown again, the page brings today in: the errands are gone from the
    // day it holds, and from the day's rows when the day is what it shows.
    // (Another screen left up keeps the rows it hid until the day is opened
    // again, which draws them anew.)
    app_->ask({{"op", "show"}, {"window", "main"}});
    page("const texts = JSON.parse(errands);"
         " const gone = (text) => !(current.tasks || []).some((t) => t.text === text)"
         " && (view !== 'day' || !document.querySelector('#preview input.task[data-text=' + JSON.stringify(text) + ']'));"
         " try { await until(() => current.date === today && texts.every(gone), 'today without the errands'); }"
         " catch (e) { throw new Error(e.message + ': ' + JSON.stringify({ hidden: document.hidden, view, date: current.date, today,"
         " held: (current.tasks || []).filter((t) => texts.includes(t.text)).map((t) => t.text),"
         " drawn: texts.filter((t) => document.querySelector('#preview input.task[data-text=' + JSON.stringify(t) + ']')) })); }"
         " return 1;",
         "main", "", {{"errands", json::array({task, outside}).dump()}});
  }

 private:
  desktop_testing::Env env() const {
    return {{"CORVANE_DB", std::nullopt}, {"XDG_DATA_HOME", data_.string()}};
  }

  [[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "use_memory_bench: %s: %s\n", what.c_str(), app_->end_and_tell().c_str());
    std::abort();
  }

  // A step that did not go as scripted is counted and told; the rounds go
  // on (a page that ended comes back by itself), unless the app is gone.
  void fault(const std::string& what) {
    ++faults_;
    std::fprintf(stderr, "use_memory_bench: %s\n", what.c_str());
    if (app_->ended()) fail("the app ended");
    // A main page that ended is loaded anew: wait for it, and count it.
    // One loaded while its window is hidden reads its day only once shown.
    app_->ask({{"op", "show"}, {"window", "main"}});
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (app_->js("return typeof openDay === 'function' && !!date")["ok"] != true) {
      if (Clock::now() > until) {
        // The rounds end here; what was measured is still told.
        std::fprintf(stderr, "use_memory_bench: the main page did not come back; the rounds end\n");
        broken_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (app_->js("return window.useMark === 'kept'")["ok"] != true) {
      ++ends_;
      std::fprintf(stderr, "use_memory_bench: the main page ended and was loaded anew\n");
      mark();
    }
  }

  // The main page's marker (gone with a page that ended) and its count of
  // the "changed" it hears.
  void mark() {
    app_->js("window.useMark = 'kept'; window.heardChanges = 0; await listen('changed', () => window.heardChanges++); return 1;");
  }

  // The script's texts are the same in every round, and what changes comes
  // as `args`: the engine keeps each new script text for as long as the
  // page lives (20,000 of them grew a page by 37 MB), which the app itself,
  // running none, never pays.
  json page(const std::string& body, const std::string& window = "main", const std::string& step = "",
            const json& args = json::object()) {
    json got = app_->js(kHelpers + body, window, args);
    if (!got.contains("ok")) fault(window + (step.empty() ? "" : " (" + step + ")") + ": " + got.dump());
    return got;
  }

  // How many "changed" the main page heard; -1 when it cannot tell.
  int heard_changes() {
    json got = app_->js("return typeof window.heardChanges === 'number' ? window.heardChanges : -1");
    if (got.contains("ok") && got["ok"].is_number_integer() && got["ok"].get<int>() >= 0) return got["ok"].get<int>();
    return -1;
  }

  void screen(const Screen& s) {
    page(std::string(s.open) + "; return 1;", "main", s.name);
    if (*s.leave) page(std::string(s.leave) + "; return 1;", "main", std::string("leaving ") + s.name);
  }

  // The panel shown, its first task ticked there and unticked again
  // (round `n` < 0: only shown), and hidden.
  void panel(int n) {
    app_->ask({{"op", "show"}, {"window", "popover"}});
    std::string body = "await until(() => $('list').querySelector('li'), 'the panel list');";
    if (n >= 0) {
      body += R"(
        const text = $('list').querySelector('input.task').dataset.text;
        const box = () => [...$('list').querySelectorAll('input.task')].find((b) => b.dataset.text === text);
        const was = box().checked;
        box().click();
        await until(() => box() && box().checked !== was, 'the tick in the panel');
        box().click();
        await until(() => box() && box().checked === was, 'the untick in the panel');)";
    }
    page(body + " return 1;", "popover", "panel");
    app_->ask({{"op", "hide"}, {"window", "popover"}});
  }

  void cli(std::vector<std::string> args) {
    testing_support::Command c;
    c.argv = {CORVANE_PROGRAM};
    for (auto& a : args) c.argv.push_back(std::move(a));
    c.env = env();
    c.env.push_back({"CORVANE_LANG", "en"});
    const auto done = testing_support::run(c);
    if (done.status != 0) fault("corvane " + c.argv[1] + ": " + done.err);
  }

  testing_support::TempDir dir_;
  fs::path data_ = dir_.path() / "data";
  std::unique_ptr<desktop_testing::Driven> app_;
  std::string clock_ms_, day_;
  int faults_ = 0;
  int ends_ = 0;
  bool broken_ = false;
};

void UseMemory(benchmark::State& st) {
  const auto minutes = std::chrono::minutes(st.range(0));
  const auto pace = std::chrono::seconds(st.range(1));
  Use use;
  const Memory start = use.rested("at the start");
  use.every_screen();
  const Memory screens = use.rested("after every screen");
  int rounds = 0;
  double highest = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < minutes && !use.broken()) {
      const auto next = t0 + pace * (rounds + 1);
      use.round(rounds++);
      highest = std::max(highest, memory_of(use.pid()).total);
      // At a pace, the app is left on today until the next round is due.
      if (Clock::now() - t0 < minutes) std::this_thread::sleep_until(std::min(next, t0 + minutes));
    }
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    st.counters["minutes_used"] = std::chrono::duration<double>(Clock::now() - t0).count() / 60;
  }
  const Memory end = use.rested("at the end");
  std::fprintf(stderr, "use_memory_bench: largest process after every screen: %s, %.1f MB; at the end: %s, %.1f MB\n",
               screens.largest_name.c_str(), screens.largest, end.largest_name.c_str(), end.largest);
  st.counters["start_mb"] = start.total;
  st.counters["screens_mb"] = screens.total;
  st.counters["end_mb"] = end.total;
  st.counters["highest_mb"] = highest;
  st.counters["largest_screens_mb"] = screens.largest;
  st.counters["largest_end_mb"] = end.largest;
  st.counters["rounds"] = rounds;
  st.counters["pace_s"] = double(pace.count());
  st.counters["faults"] = use.faults();
  st.counters["page_ends"] = use.page_ends();
  // The proportional figures split each library's pages among every process
  // that maps it, so other programs using the web engine at the start or the
  // end move them; the processes' own pages do not depend on neighbours.
  st.counters["screens_own_mb"] = screens.own;
  st.counters["end_own_mb"] = end.own;
  st.counters["own_ratio"] = end.own / screens.own;
  st.counters["ratio"] = end.total / screens.total;
  st.counters["goal"] = kGoal;
}
BENCHMARK(UseMemory)
    ->Name("Use")
    ->Args({5, 0})
    ->Args({60, 0})
    ->Args({60, 10})
    ->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The panel shown again and again after changes from outside, for the
// minutes given, every other window in the tray: its page must not keep
// what each drawing let go. The rounds touch the panel's page alone, and
// the app's other processes would hide its growth in the sum: "ratio" is
// the own memory of the process that grew the most (the panel's), at the
// end against after every screen once, goal 1.3 as above.
void PanelMemory(benchmark::State& st) {
  const auto minutes = std::chrono::minutes(st.range(0));
  Use use;
  use.every_screen();
  const Memory screens = use.rested("after every screen");
  int rounds = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < minutes && !use.broken()) use.panel_round(rounds++);
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const Memory end = use.rested("at the end");
  double grown_from = 0, grown_to = 0;
  for (const auto& [pid, was] : screens.own_of) {
    const auto now = end.own_of.find(pid);
    if (now == end.own_of.end() || was <= 0) continue;
    if (now->second - was > grown_to - grown_from) {
      grown_from = was;
      grown_to = now->second;
    }
  }
  st.counters["screens_mb"] = screens.total;
  st.counters["end_mb"] = end.total;
  st.counters["rounds"] = rounds;
  st.counters["faults"] = use.faults();
  st.counters["screens_own_mb"] = screens.own;
  st.counters["end_own_mb"] = end.own;
  st.counters["panel_screens_own_mb"] = grown_from;
  st.counters["panel_end_own_mb"] = grown_to;
  st.counters["ratio"] = grown_from > 0 ? grown_to / grown_from : 0;
  st.counters["goal"] = kGoal;
}
BENCHMARK(PanelMemory)->Name("Panel")->Arg(5)->Arg(15)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
