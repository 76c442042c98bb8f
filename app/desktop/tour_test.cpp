// A tour of the real app as a person meets it: a realistic day, every
// screen and pane of the three windows, in English, Polish and German,
// light and dark. Each screen is measured in the page (testing/tour.js: a
// row's tools over its text, a dialog opened with its heading or main
// button out of view, a see-through panel, text squeezed to a few
// letters, faint text) and kept as WebKitGTK's own snapshot, in
// tour/<pass>/<language>-<appearance>/<screen>.png beside this program.
// The passes: the default sizes, where each screen is also walked with Tab
// alone (in light); large text at the size the window opens at and at its
// smallest (the settings window's too); the widest common screen; words longer than their boxes; and
// an empty day after days with nothing timed or focused on. Runs under
// scripts/with-display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/testing/support.h"

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Thursday 17 December 2026, 10:00 in Warsaw: a working morning.
constexpr const char* kClock = "1797498000000";

// The day a person has after a few days of use: labels, a meeting with its
// link, a web link, planned times, a reminder, notes, nested tasks, done
// ones, routines, and earlier days with tasks left open.
constexpr const char* kFill = R"JS(
const today = await invoke("get_today");
const day = (n) => addDays(today, n);
const at = (d, hh, mm) => Math.round(parseDate(d).setHours(hh, mm, 0, 0) / 1000);
await invoke("set_onboarded", { done: true });
for (const [name, color] of [["travel", "teal"], ["family", "pink"], ["home", "green"], ["work", "blue"], ["health", "red"]]) {
  await invoke("set_label", { name, color });
}
const write = async (date, body) => {
  const d = await invoke("day", { date });
  return invoke("save", { date, rev: d.rev, body });
};
await write(day(-3), "- [ ] Draft the budget for next year #work\n- [x] Fix the bike's back light\n- [ ] Return the books to the library #home\n");
await write(day(-2), "- [x] Pick up the parcel at the post office\n- [ ] Renew the library card #home\n");
await write(day(-1), "- [ ] Send the invoice to the client #work\n- [ ] Buy a birthday present for Ania #family\n- [x] Run 5 km #health\n");
await write(today, [
  "Quiet morning, then the trip planning.", "",
  "- [ ] Book the train to Kraków for the long weekend #travel #family",
  "  - [ ] Compare the morning and the evening trains",
  "  - [x] Ask Ania which day suits her",
  "- [x] Water the plants #home",
  "- [ ] Renew the passport before the trip in January; the form is on the desk #travel", "",
].join("\n"));
const task = (date, text, more = {}) => invoke("add_task", { date, text, note: "", link: "", ...more });
await task(today, "Weekly planning with the team #work", { start: 11 * 60, minutes: 45,
  note: "Agenda: the **numbers** first, then the holidays.", link: "https://meet.google.com/abc-defg-hij" });
await task(today, "Read the article on sleep and naps", { link: "https://example.org/articles/sleep" });
const d = await task(today, "Call the dentist about the appointment #health");
const dentist = d.tasks.find((t) => t.text.startsWith("Call the dentist"));
await invoke("set_reminder", { date: today, index: dentist.index, text: dentist.text, at: at(today, 14, 30) });
await task(today, "Sort the photos from the summer", { start: 16 * 60, minutes: 60 });
await task(today, "Lunch with Marek", { start: 12 * 60 + 30, minutes: 60 });
await task(today, "Answer Ola's email about the flat #home");
await task(today, "Buy coffee beans and oat milk");
await task(day(1), "Dentist appointment #health", { start: 9 * 60, minutes: 30 });
await task(day(2), "Pack for the trip #travel");
const rule = (unit, extra) => ({ unit, every: 1, weekdays: [], month_days: [], nth: [], months: [], start: day(-20), until: null, times: null, ...extra });
await invoke("save_routine", { text: "Stretch for ten minutes", rule: rule("day", {}), remind: "07:30", minutes: 15 });
await invoke("save_routine", { text: "Take out the recycling #home", rule: rule("week", { weekdays: [2] }), remind: null, minutes: 30 });
await invoke("save_routine", { text: "Pay the rent", rule: rule("month", { month_days: [1] }), remind: "09:00", minutes: 15 });
return true;
)JS";

// Words longer than a box is wide, in a task's name, a label and a
// routine: German runs to 32 letters and more, and a pasted code or a
// word of a compound language to 59.
constexpr const char* kLongWords = R"JS(
const today = await invoke("get_today");
await invoke("set_label", { name: "Steuerberatungskostenaufstellung", color: "teal" });
const task = (date, text, more = {}) => invoke("add_task", { date, text, note: "", link: "", ...more });
await task(today, "Kraftfahrzeughaftpflichtversicherungsbeitragsrückerstattung beantragen #Steuerberatungskostenaufstellung",
  { start: 15 * 60, minutes: 30 });
await task(today, "Steuerberatungskostenaufstellung an die Buchhaltung schicken #work");
await task(addDays(today, 1), "Grundstücksverkehrsgenehmigungszuständigkeit klären #Steuerberatungskostenaufstellung");
// First in the day, so that every screen that lists the day shows them in view.
const d = await invoke("day", { date: today });
const lines = d.body.split("\n");
const long = lines.filter((l) => /Kraftfahrzeug|Steuerberatungskostenaufstellung an/.test(l));
const rest = lines.filter((l) => !long.includes(l));
const first = rest.findIndex((l) => l.startsWith("- ["));
await invoke("save", { date: today, rev: d.rev, body: [...rest.slice(0, first), ...long, ...rest.slice(first)].join("\n") });
await invoke("save_routine", { text: "Haushaltsbuchführungsjahresabschluss vorbereiten #Steuerberatungskostenaufstellung",
  rule: { unit: "week", every: 1, weekdays: [4], month_days: [], nth: [], months: [], start: addDays(today, -20), until: null, times: null },
  remind: "08:00", minutes: 30 });
return true;
)JS";

// A day with nothing on it, after days of tasks done without timing one
// or keeping a focus session: the numbers have something to say, and no
// time to tell.
constexpr const char* kNothingTracked = R"JS(
await invoke("set_onboarded", { done: true });
const today = await invoke("get_today");
for (const [n, body] of [[-2, "- [x] Pick up the parcel at the post office\n"], [-1, "- [x] Water the plants\n- [x] Run 5 km\n"]]) {
  const d = await invoke("day", { date: addDays(today, n) });
  await invoke("save", { date: addDays(today, n), rev: d.rev, body });
}
return true;
)JS";

// One screen: the window it is in, how to bring it up (a page script that
// returns once it shows), the checks of its own, and how to leave it.
struct Screen {
  std::string name;
  std::string window;
  std::string open;
  std::string leave;
  std::vector<std::string> extra = {};
  // On a day with nothing on it: how it shows instead of `open` (when its
  // `open` waits for rows), or "-" when it has nothing to show then.
  std::string open_empty = "";
  // Checks of its own on that day.
  std::vector<std::string> extra_empty = {};
};

const char* const kRow = R"(#preview input.task[data-text="Book the train to Kraków for the long weekend #travel #family"])";

std::string row_tool(const std::string& tool) {
  return std::string("tour.click('") + kRow + " ~ .tools ." + tool + "')";
}

const std::vector<Screen>& screens() {
  static const std::vector<Screen> all = {
      {"review", "main", "await tour.until(() => $('review').open, 'the morning review')", "$('review').close()", {}, "-"},
      {"today", "main",
       "await tour.until(() => !document.querySelector('dialog[open]') && $('preview').querySelector('input.task'), 'the day')", "", {"column"},
       "await tour.until(() => !document.querySelector('dialog[open]') && !$('view-day').hidden, 'the day')"},
      {"day-list", "main",
       "$('preview').scrollIntoView({block: 'start'}); await tour.until(() => $('preview').getBoundingClientRect().top < innerHeight / 2, 'the list')",
       "document.querySelector('main.content').scrollTop = 0", {}, "-"},
      {"guide", "main",
       "await invoke('set_onboarded', {done: false}); await guideCheck(); await tour.until(() => !$('guide').hidden, 'the guide')",
       "tour.click('#guide-skip'); await tour.until(() => $('guide').hidden, 'the guide closing')"},
      {"add-details", "main", "tour.click('#add-details'); await tour.until(() => !$('add-extra').hidden, 'the details')",
       "tour.click('#add-details')"},
      {"date-picker", "main", "tour.click('#add-date + .pick'); await tour.until(() => document.querySelector('.pick-box'), 'the picker')",
       "document.querySelector('.pick-box').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))"},
      {"edit", "main", "tour.click('#mode-edit'); await tour.until(() => !$('editor').hidden, 'the editor')",
       "tour.click('#mode-preview'); await tour.until(() => $('editor').hidden, 'the preview')"},
      {"labels", "main", row_tool("labels") + "; await tour.until(() => !$('labeler').hidden, 'the label chooser')",
       "closePop(false)", {}, "-"},
      {"task", "main",
       std::string("tour.click(`#preview input.task[data-text=\"Weekly planning with the team #work\"] ~ .tools .edit`);") +
           " await tour.until(() => $('task').open, 'the task dialog')",
       "$('task').close()", {}, "-"},
      {"task-description", "main",
       std::string("tour.click(`#preview input.task[data-text=\"Weekly planning with the team #work\"] ~ .tools .edit`);") +
           " await tour.until(() => $('task').open, 'the task dialog'); $('t-note-view').focus();"
           " await tour.until(() => !$('t-note').hidden && document.activeElement === $('t-note'), 'the description field')",
       "$('task').close()", {}, "-"},
      {"history", "main",
       "tour.click('#history-open'); await tour.until(() => $('history').open && $('history-text').textContent, 'the history')",
       "$('history').close()", {}, "-"},
      {"focus", "main", "tour.click('#focus-open'); await tour.until(() => !$('focus-choose').hidden, 'the focus chooser')",
       "tour.click('#focus-cancel')"},
      {"unfinished", "main",
       "tour.click('#nav-unfinished'); await tour.until(() => $('unfinished-list').querySelector('li'), 'the unfinished tasks')", "", {},
       "tour.click('#nav-unfinished'); await tour.until(() => !$('view-unfinished').hidden, 'the unfinished tasks')"},
      {"search", "main",
       "const s = $('search'); s.value = 'the'; s.dispatchEvent(new Event('input', {bubbles: true}));"
       " await tour.until(() => !$('view-search').hidden && $('search-list').querySelector('li'), 'the search')",
       "$('search').value = ''; $('search').dispatchEvent(new Event('input', {bubbles: true}))", {}, "-"},
      {"calendar-week", "main", "tour.click('#nav-calendar'); await tour.until(() => document.querySelector('.cal-week .cal-block'), 'the week')",
       "", {"week"}, "tour.click('#nav-calendar'); await tour.until(() => document.querySelector('.cal-week .cal-heads'), 'the week')"},
      {"add-at-a-time", "main", "openSlot(today, 18 * 60); await tour.until(() => $('slot').open, 'the add-at-a-time dialog')",
       "$('slot').close()"},
      {"calendar-month", "main", "if ($('view-calendar').hidden) tour.click('#nav-calendar'); tour.click('#cal-month'); await tour.until(() => !document.querySelector('.cal-week'), 'the month')",
       "tour.click('#cal-week')"},
      {"routines", "main",
       "tour.click('#nav-routines'); await tour.until(() => document.querySelector('.routine-row'), 'the routines')", "", {},
       "tour.click('#nav-routines'); await tour.until(() => !$('view-routines').hidden, 'the routines')"},
      {"routine", "main",
       "if ($('view-routines').hidden) tour.click('#nav-routines');"
       " await tour.until(() => document.querySelector('.routine-row'), 'the routines');"
       " document.querySelector('.routine-row .routine-tools button:last-child').click();"
       " await tour.until(() => $('routine').open && $('r-about').textContent, 'the routine dialog')",
       "$('routine').close()", {}, "-"},
      {"panda-quests", "main", "tour.click('#nav-progress'); await tour.until(() => !$('tab-quests').hidden && $('quests').children.length, 'the quests')", ""},
      {"panda-journey", "main", "if ($('view-progress').hidden) tour.click('#nav-progress'); pickTab('journey'); await tour.until(() => !$('tab-journey').hidden && $('stops').children.length, 'the journey')", ""},
      {"panda-shop", "main", "if ($('view-progress').hidden) tour.click('#nav-progress'); pickTab('shop'); await tour.until(() => !$('tab-shop').hidden && $('shop').children.length, 'the shop')", ""},
      {"panda-numbers", "main",
       "if ($('view-progress').hidden) tour.click('#nav-progress'); pickTab('numbers'); await tour.until(() => !$('tab-numbers').hidden && $('tiles').children.length && !$('weekly-body').hidden, 'the numbers')",
       "pickTab('quests')", {}, "", {"untracked"}},
      {"evening", "main",
       "tour.click('#nav-today'); await tour.until(() => !$('view-day').hidden, 'the day'); await eveningOpen();"
       " await tour.until(() => $('evening').open, 'the close of the day')",
       "$('evening').close()"},
      {"panel", "popover", "await tour.until(() => $('list').querySelector('li'), 'the panel list')", "", {"scene"},
       "await tour.until(() => document.querySelector('svg.grove'), 'the panel')"},
      {"settings-general", "settings", "tour.click('#tab-general'); await tour.until(() => !$('pane-general').hidden, 'the pane')", ""},
      {"settings-appearance", "settings",
       "tour.click('#tab-appearance'); await tour.until(() => !$('pane-appearance').hidden && $('themes').children.length, 'the pane')", ""},
      {"settings-notifications", "settings",
       "tour.click('#tab-notifications'); await tour.until(() => !$('pane-notifications').hidden, 'the pane')", ""},
      {"settings-labels", "settings",
       "tour.click('#tab-labels'); await tour.until(() => !$('pane-labels').hidden && $('label-list').children.length, 'the pane')", "", {},
       "tour.click('#tab-labels'); await tour.until(() => !$('pane-labels').hidden, 'the pane')"},
      {"settings-sync", "settings", "tour.click('#tab-sync'); await tour.until(() => !$('pane-sync').hidden, 'the pane')", ""},
      {"settings-ai", "settings",
       "tour.click('#tab-ai'); await tour.until(() => !$('pane-ai').hidden && $('ai-apps').children.length, 'the pane')", ""},
  };
  return all;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs each of `scripts` in the main page of the app on the database of
// `folder`, so that what they write is written as the app writes it;
// empty when they did, else why not.
std::string fill(const fs::path& folder, const std::vector<std::string>& scripts) {
  Driven app(folder, {{"CORVANE_TEST_CLOCK", kClock}, {"TZ", "Europe/Warsaw"}});
  if (!app.loaded("main")) return "the main window did not load: " + app.end_and_tell();
  for (const std::string& script : scripts) {
    json filled = app.js(script);
    if (!filled.contains("ok")) return "the day could not be written: " + filled.dump() + app.end_and_tell();
  }
  app.js("await invoke('quit', {}); return true");
  const auto end = app.finish();
  if (end.status != 0) return "the app did not end well after writing the day: " + end.err;
  return "";
}

// What the tour is shown: which day, at what text scale and window size.
enum class Day { kUsed, kLongWords, kNothing };

struct Pass {
  std::string name;
  Day day = Day::kUsed;
  // GDK_DPI_SCALE: 1.5 is GTK's large text, which WebKitGTK turns into a
  // zoom of the whole page.
  std::string text_scale = "";
  // The main window's size; 0 keeps the size it opens at (980×680).
  int width = 0;
  int height = 0;
  // The settings window's size; 0 keeps the size it opens at.
  int settings_width = 0;
  int settings_height = 0;
  bool dark_too = true;
  bool keyboard = false;
};

const std::vector<Pass>& passes() {
  static const std::vector<Pass> all = {
      {.name = "default", .keyboard = true},
      {.name = "large-text", .text_scale = "1.5"},
      {.name = "large-text-smallest", .text_scale = "1.5", .width = 760, .height = 520, .settings_width = 480, .settings_height = 320},
      {.name = "widest", .width = 1920, .height = 1080},
      {.name = "long-words", .day = Day::kLongWords},
      {.name = "nothing-tracked", .day = Day::kNothing},
  };
  return all;
}

class Tour {
 public:
  Tour(const Pass& pass, const std::string& lang, bool dark, const fs::path& day, const fs::path& shots)
      : pass_(pass), lang_(lang), run_(lang + (dark ? "-dark" : "-light")), shots_(shots / pass.name / run_),
        checks_(tour_script()), keyboard_(pass.keyboard && !dark) {
    fs::create_directories(shots_);
    fs::copy(day / "db", dir_ / "db", fs::copy_options::recursive);
    // The appearance as the user's GTK settings ask for it; animations off,
    // so that what is measured is what stays on the screen.
    const fs::path config = dir_ / "config";
    fs::create_directories(config / "gtk-3.0");
    std::ofstream(config / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-application-prefer-dark-theme=" << (dark ? 1 : 0) << "\ngtk-enable-animations=0\n";
    desktop_testing::Env env{{"CORVANE_LANG", lang},
                             {"CORVANE_TEST_CLOCK", kClock},
                             {"TZ", "Europe/Warsaw"},
                             {"XDG_CONFIG_HOME", config.string()}};
    if (!pass.text_scale.empty()) env.emplace_back("GDK_DPI_SCALE", pass.text_scale);
    app_ = std::make_unique<Driven>(dir_.path(), env);
  }

  static std::string tour_script() {
    return read_text(fs::path(std::getenv("CORVANE_SOURCE_DIR")) / "app/desktop/testing/tour.js") + "\nreturn true;";
  }


  // Brings up every screen, measures it and keeps its picture.
  void walk(std::vector<std::string>& faults) {
    std::string window;
    const bool empty = pass_.day == Day::kNothing;
    for (Screen s : screens()) {
      if (empty && s.open_empty == "-") continue;
      if (empty && !s.open_empty.empty()) s.open = s.open_empty;
      if (empty) s.extra.insert(s.extra.end(), s.extra_empty.begin(), s.extra_empty.end());
      if (s.window != window) {
        std::string why = enter(s.window);
        if (!why.empty()) {
          faults.push_back(run_ + " " + s.name + ": " + why);
          continue;
        }
        window = s.window;
      }
      std::vector<std::string> seen;
      look(s, seen);
      // The page's process may end (WebKitGTK's own crashes, which the app
      // answers by loading the page again): the screen is measured once
      // more on the new page, and the end is told, not taken for a fault
      // of the screen.
      if (!alive(s.window)) {
        std::printf("%s %s %s: the page of %s ended; measured again once it was loaded again\n", pass_.name.c_str(),
                    run_.c_str(), s.name.c_str(), s.window.c_str());
        ++page_ends_;
        seen.clear();
        std::string why = enter(s.window);
        if (!why.empty()) {
          faults.push_back(run_ + " " + s.name + ": " + why);
          window.clear();
          continue;
        }
        look(s, seen);
      }
      faults.insert(faults.end(), seen.begin(), seen.end());
    }
  }

  int page_ends() const { return page_ends_; }

  void end() {
    app_->kill(SIGTERM);
    app_->finish();
  }

 private:
  // Whether the page the checks were put into is still there.
  bool alive(const std::string& window) {
    json there = app_->js("return typeof window.tour === 'object'", window);
    return there.value("ok", json(false)) == true;
  }

  // Makes `window` show with the checks in its page; empty when it did.
  std::string enter(const std::string& window) {
    if (window == "popover") app_->ask({{"op", "show"}, {"window", "popover"}});
    if (window == "settings") app_->js("await invoke('open_settings', {}); return true");
    if (!app_->loaded(window, std::chrono::seconds(30))) return "the window " + window + " did not load";
    json injected = app_->js(checks_, window);
    if (injected.value("ok", json()) != true) return "the checks could not be put into " + window + ": " + injected.dump();
    if (window == "main" && pass_.width && !resized_) return resize("main", pass_.width, pass_.height);
    if (window == "settings" && pass_.settings_width) return resize("settings", pass_.settings_width, pass_.settings_height);
    return "";
  }

  // Gives the main window the pass's size and waits until its page has
  // been laid out at that size: its width changed and held for a frame.
  std::string resize(const std::string& window, int width, int height) {
    json before = app_->js("return innerWidth", window);
    json resized = app_->ask({{"op", "resize"}, {"window", window}, {"width", width}, {"height", height}});
    if (!resized.contains("ok")) return "the window could not be resized: " + resized.dump();
    json laid = app_->js("const was = " + before.value("ok", json(0)).dump() +
                         "; await tour.until(() => innerWidth !== was, 'the new size'); return [innerWidth, innerHeight]", window);
    if (!laid.contains("ok")) return "the window did not take its new size: " + laid.dump();
    if (window == "main") resized_ = true;
    return "";
  }

  void look(const Screen& s, std::vector<std::string>& faults) {
    const std::string where = pass_.name + " " + lang_ + " " + run_.substr(lang_.size() + 1) + " " + s.name + ": ";
    json opened = app_->js(s.open + "; await tour.settle(); return true", s.window);
    if (!opened.contains("ok")) {
      faults.push_back(where + "could not be opened: " + opened.dump());
      return;
    }
    json seen = app_->js("return tour.look(" + json(s.extra).dump() + ")", s.window);
    const fs::path shot = shots_ / (s.name + ".png");
    json snapped = app_->ask({{"op", "snapshot"}, {"window", s.window}, {"path", shot.string()}});
    if (!snapped.contains("ok")) faults.push_back(where + "no snapshot: " + snapped.dump());
    if (!seen.contains("ok") || !seen["ok"].is_array()) {
      faults.push_back(where + "could not be measured: " + seen.dump());
    } else {
      for (const auto& f : seen["ok"]) faults.push_back(where + f.get<std::string>());
    }
    if (keyboard_) walk_keys(s, where, faults);
    if (!s.leave.empty()) {
      json left = app_->js(s.leave + "; await tour.settle(); return true", s.window);
      if (!left.contains("ok")) faults.push_back(where + "could not be left: " + left.dump());
    }
  }

  // Tab through the screen as a person without a mouse would, until the
  // keyboard comes round to where it began: every stop is on something
  // drawn, with a ring that shows it, and never on nothing.
  void walk_keys(const Screen& s, const std::string& where, std::vector<std::string>& faults) {
    constexpr int kPresses = 60;
    std::vector<std::string> seen;
    std::string first;
    for (int i = 1; i <= kPresses; ++i) {
      json pressed = app_->ask({{"op", "key"}, {"window", s.window}, {"key", "Tab"}});
      if (!pressed.contains("ok")) {
        faults.push_back(where + "Tab could not be pressed: " + pressed.dump());
        return;
      }
      json at = app_->js("return await tour.focused()", s.window);
      if (!at.contains("ok") || !at["ok"].is_object()) {
        faults.push_back(where + "where the keyboard is could not be read: " + at.dump());
        return;
      }
      const json& f = at["ok"];
      const std::string on = f.value("on", "");
      std::string fault;
      if (on.empty())
        fault = "Tab " + std::to_string(i) + " puts the keyboard on nothing";
      else if (!f.value("drawn", false))
        fault = "Tab " + std::to_string(i) + " puts the keyboard on " + on + ", which is not drawn";
      else if (!f.value("ring", false))
        fault = "the keyboard on " + on + " shows no ring";
      if (!fault.empty() && std::find(seen.begin(), seen.end(), fault) == seen.end()) {
        seen.push_back(fault);
        faults.push_back(where + fault);
      }
      if (i == 1) first = on;
      else if (!on.empty() && on == first) return;
    }
  }

  const Pass& pass_;
  std::string lang_;
  std::string run_;
  fs::path shots_;
  std::string checks_;
  // The keyboard's walk is the same in both appearances: taken in light.
  bool keyboard_;
  int page_ends_ = 0;
  bool resized_ = false;
  TempDir dir_;
  std::unique_ptr<Driven> app_;
};

// CORVANE_TOUR_PASSES (names, comma-separated) takes only those passes,
// for a look at one of them while mending what it shows.
bool chosen(const Pass& pass) {
  const char* only = std::getenv("CORVANE_TOUR_PASSES");
  if (!only || !*only) return true;
  std::stringstream names(only);
  for (std::string name; std::getline(names, name, ',');) {
    if (name == pass.name) return true;
  }
  return false;
}

TEST(Tour, EveryScreenLooksWholeInEveryLanguageAndAppearance) {
  const fs::path shots = fs::current_path() / "tour";
  fs::remove_all(shots);
  const auto began = std::chrono::steady_clock::now();
  TempDir used, long_words, nothing;
  ASSERT_EQ(fill(used.path(), {kFill}), "");
  ASSERT_EQ(fill(long_words.path(), {kFill, kLongWords}), "");
  ASSERT_EQ(fill(nothing.path(), {kNothingTracked}), "");
  std::vector<std::string> faults;
  std::string took;
  int page_ends = 0;
  for (const Pass& pass : passes()) {
    if (!chosen(pass)) continue;
    const auto pass_began = std::chrono::steady_clock::now();
    const fs::path& day = pass.day == Day::kUsed ? used.path() : pass.day == Day::kLongWords ? long_words.path() : nothing.path();
    for (const char* lang : {"en", "pl", "de"}) {
      for (bool dark : {false, true}) {
        if (dark && !pass.dark_too) continue;
        Tour tour(pass, lang, dark, day, shots);
        tour.walk(faults);
        page_ends += tour.page_ends();
        tour.end();
      }
    }
    took += " " + pass.name + " " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - pass_began).count()) + " s;";
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  std::string names;
  for (const Screen& s : screens()) names += (names.empty() ? "" : ", ") + s.name;
  std::printf("The tour covered %zu screens (%s) in English, Polish and German, in %lld s (%s); pages ended: %d.\n"
              "Its snapshots: %s/<pass>/<language>-<appearance>/<screen>.png\n",
              screens().size(), names.c_str(), static_cast<long long>(seconds), took.c_str(), page_ends, shots.c_str());
  std::string all;
  for (const auto& f : faults) all += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << faults.size() << " things a person would call broken:" << all;
}

}  // namespace
