// The app as a screen reader meets it: the accessibility bus of the
// test's own session on before the app starts, its tree read through that
// bus as a screen reader reads it, the keyboard moved through every screen
// and each move's focus event taken as it comes.
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/testing/driven.h"
#include "core/testing/support.h"

// The library that reads the accessibility bus keeps some of what it
// allocates while it hands out an event during a call of its own, until
// the process ends: its leaks, not the test's. Only it is left out of the
// leak check, which needs each allocation's whole stack (the libraries
// under it keep no frame pointers). Read where the sanitizers are built
// in; unused elsewhere.
extern "C" const char* __lsan_default_suppressions() { return "leak:libatspi.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

// Bounds that hold on a busy machine: each is waited out only when what
// it waits for never comes.
constexpr auto kBusBound = std::chrono::seconds(60);
constexpr auto kEventBound = std::chrono::seconds(30);

std::string text_of(gchar* owned) {
  std::string out = owned ? owned : "";
  g_free(owned);
  return out;
}

// The accessibility bus of the test's session, from its launcher. Its
// output goes nowhere: the bus it starts would otherwise hold the test's
// output open.
class AccessBus {
 public:
  AccessBus()
      : launcher_(testing_support::Command{
            {"/bin/sh", "-c", "exec /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1"},
            {{"NO_AT_BRIDGE", std::nullopt}, {"AT_SPI_BUS_ADDRESS", std::nullopt}}}) {
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
  }
  ~AccessBus() {
    if (started_) atspi_exit();
    launcher_.kill(SIGTERM);
    launcher_.finish();
  }
  AccessBus(const AccessBus&) = delete;
  AccessBus& operator=(const AccessBus&) = delete;

  static bool present() { return ::access("/usr/libexec/at-spi-bus-launcher", X_OK) == 0; }

  // Connects once the launcher answers on the session bus.
  bool start() {
    const auto until = Clock::now() + kBusBound;
    while (Clock::now() < until) {
      GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (!session) return false;
      GVariant* owner = g_dbus_connection_call_sync(session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner",
                                                    g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"),
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      gboolean has = FALSE;
      if (owner) {
        g_variant_get(owner, "(b)", &has);
        g_variant_unref(owner);
      }
      g_object_unref(session);
      if (has) {
        started_ = atspi_init() >= 0;
        return started_;
      }
      if (launcher_.ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  testing_support::Child launcher_;
  bool started_ = false;
};

// The app's accessible, once it is on the bus.
AtspiAccessible* app_object(pid_t pid) {
  const auto until = Clock::now() + kBusBound;
  while (Clock::now() < until) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint n = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < n; ++i) {
      AtspiAccessible* a = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (!a) continue;
      if (pid_t(atspi_accessible_get_process_id(a, nullptr)) == pid) {
        g_object_unref(desktop);
        return a;
      }
      g_object_unref(a);
    }
    g_object_unref(desktop);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

// The words of `object` as a screen reader puts them together: its text,
// with each embedded object's mark replaced by that object's words.
std::string words_of(AtspiAccessible* object, int depth = 0) {
  if (!object || depth > 20) return "";
  std::string text;
  if (AtspiText* iface = atspi_accessible_get_text_iface(object)) {
    text = text_of(atspi_text_get_text(iface, 0, -1, nullptr));
    g_object_unref(iface);
  }
  const std::string mark = "\xef\xbf\xbc";  // U+FFFC, an embedded object
  if (!text.empty() && text.find(mark) == std::string::npos) return text;
  std::string out;
  const gint n = atspi_accessible_get_child_count(object, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
    const std::string more = words_of(child, depth + 1);
    if (child) g_object_unref(child);
    if (more.empty()) continue;
    if (!out.empty()) out += " ";
    out += more;
  }
  return out;
}

// The value of attribute `key` of `object`, empty when it has none.
std::string attribute(AtspiAccessible* object, const char* key) {
  std::string out;
  if (GHashTable* attributes = atspi_accessible_get_attributes(object, nullptr)) {
    if (const char* value = static_cast<const char*>(g_hash_table_lookup(attributes, key))) out = value;
    g_hash_table_unref(attributes);
  }
  return out;
}

bool in_live_region(AtspiAccessible* object) {
  for (const char* key : {"live", "container-live"}) {
    const std::string value = attribute(object, key);
    if (!value.empty() && value != "off") return true;
  }
  return false;
}

struct Focus {
  std::string name;
  std::string role;
  std::string description;
  std::shared_ptr<AtspiAccessible> object;
};

// The focus events of the app, in order, as a screen reader hears them.
class Listener {
 public:
  // Registered before the app starts, as a screen reader that runs from
  // the start of the session: the page's process learns which events are
  // listened for when it starts, and its sandbox keeps later news of that
  // from it.
  Listener() {
    listener_ = atspi_event_listener_new(&Listener::heard, this, nullptr);
    atspi_event_listener_register(listener_, "object:state-changed:focused", nullptr);
    atspi_event_listener_register(listener_, "object:text-changed", nullptr);
    atspi_event_listener_register(listener_, "object:children-changed", nullptr);
  }
  ~Listener() {
    atspi_event_listener_deregister(listener_, "object:state-changed:focused", nullptr);
    atspi_event_listener_deregister(listener_, "object:text-changed", nullptr);
    atspi_event_listener_deregister(listener_, "object:children-changed", nullptr);
    g_object_unref(listener_);
  }

  void follow() { following_ = true; }

  // Waits for the next focus event after those taken already.
  std::optional<Focus> next_focus() {
    const auto until = Clock::now() + kEventBound;
    while (taken_ >= focus_.size() && Clock::now() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (taken_ >= focus_.size()) return std::nullopt;
    return focus_[taken_++];
  }
  // Takes every event that has come, and forgets the focus events so far.
  void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    taken_ = focus_.size();
  }
  // Waits for the `times`th change of text in a live region to hold `words`.
  bool live_text(const std::string& words, int times = 1) {
    const auto until = Clock::now() + kEventBound;
    while (Clock::now() < until) {
      int n = 0;
      for (const std::string& t : live_) n += t.find(words) != std::string::npos;
      if (n >= times) return true;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<std::string> live() const { return live_; }

 private:
  static void heard(AtspiEvent* event, void* data) {
    auto* self = static_cast<Listener*>(data);
    AtspiAccessible* source = event->source;
    // The app's own objects and those of its pages' processes; nothing
    // else in the test's session is on the bus.
    if (!self->following_) {
    } else if (source && std::string(event->type).rfind("object:state-changed:focused", 0) == 0) {
      if (event->detail1 == 1) {
        self->focus_.push_back({text_of(atspi_accessible_get_name(source, nullptr)),
                                text_of(atspi_accessible_get_role_name(source, nullptr)),
                                text_of(atspi_accessible_get_description(source, nullptr)),
                                std::shared_ptr<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(source)),
                                                                 g_object_unref)});
      }
    } else if (source && std::string(event->type).rfind("object:text-changed:insert", 0) == 0) {
      // Spoken only where the object is a live region or sits in one
      // (the engine marks what is inside one as "container-live").
      if (in_live_region(source)) {
        AtspiText* text = atspi_accessible_get_text_iface(source);
        if (text) {
          self->live_.push_back(text_of(atspi_text_get_text(text, 0, -1, nullptr)));
          g_object_unref(text);
        }
      }
    } else if (source && std::string(event->type).rfind("object:children-changed:add", 0) == 0) {
      // An element added to a live region is spoken too: the whole region
      // where it speaks as one ("container-atomic"), else the new element.
      if (in_live_region(source)) {
        AtspiAccessible* added = G_VALUE_HOLDS_OBJECT(&event->any_data)
                                     ? static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data))
                                     : nullptr;
        self->live_.push_back(words_of(attribute(source, "container-atomic") == "true" || !added ? source : added));
      }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  bool following_ = false;
  AtspiEventListener* listener_ = nullptr;
  std::vector<Focus> focus_;
  std::vector<std::string> live_;
  std::size_t taken_ = 0;
};

// Asks every text object under `root` for its line and its word at offset
// 0, as a screen reader does on arriving; answers how many it asked.
int ask_texts(AtspiAccessible* root, int depth = 0) {
  if (!root || depth > 60) return 0;
  int asked = 0;
  if (AtspiText* text = atspi_accessible_get_text_iface(root)) {
    for (AtspiTextGranularity g : {ATSPI_TEXT_GRANULARITY_LINE, ATSPI_TEXT_GRANULARITY_WORD}) {
      AtspiTextRange* range = atspi_text_get_string_at_offset(text, 0, g, nullptr);
      if (range) {
        g_free(range->content);
        g_free(range);
      }
    }
    g_object_unref(text);
    ++asked;
  }
  const gint n = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr);
    asked += ask_texts(child, depth + 1);
    if (child) g_object_unref(child);
  }
  return asked;
}

std::uint64_t page_ends(Driven& app) {
  std::uint64_t ends = 0;
  const json state = app.state();
  if (!state.contains("windows")) return 1;  // the app is gone
  for (const auto& [label, w] : state["windows"].items()) ends += w.value("page_ends", std::uint64_t(0));
  return ends;
}

bool wait_for(Driven& app, const std::string& condition, const std::string& window = "main") {
  const json answer = app.js("for (let i = 0; i < 600; ++i) { if (" + condition +
                                 ") return true; await new Promise((r) => setTimeout(r, 50)); } return false;",
                             window);
  return answer.value("ok", false);
}

// Tabs `tabs` times in `window`, each time waiting for the focus to land;
// answers the focus events that carried no name.
std::vector<std::string> tab_through(Driven& app, Listener& heard, const std::string& window,
                                     int tabs) {
  std::vector<std::string> unnamed;
  for (int i = 0; i < tabs; ++i) {
    EXPECT_TRUE(app.ask({{"op", "key"}, {"window", window}, {"key", "Tab"}}).contains("ok"));
    const std::optional<Focus> focus = heard.next_focus();
    if (!focus) {
      ADD_FAILURE() << window << ": Tab " << i + 1 << " moved no focus that was told; " << app.state().dump();
      break;
    }
    if (focus->name.empty()) unnamed.push_back(window + " Tab " + std::to_string(i + 1) + ": " + focus->role);
    // What a screen reader reads of each place the keyboard lands.
    ask_texts(focus->object.get());
    if (page_ends(app) != 0) {
      ADD_FAILURE() << window << ": a page ended at Tab " << i + 1;
      break;
    }
  }
  return unnamed;
}

class Access : public ::testing::Test {
 protected:
  // One bus for all the tests: the library that reads it starts once in a
  // process.
  static void SetUpTestSuite() {
    if (!AccessBus::present()) return;
    bus_ = new AccessBus();
    if (!bus_->start()) {
      delete bus_;
      bus_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override {
    if (!AccessBus::present()) GTEST_SKIP() << "at-spi2-core is not installed: no accessibility bus to test with.";
    ASSERT_NE(bus_, nullptr) << "the accessibility bus did not start";
    heard_.emplace();
    app_.emplace(dir_.path(), desktop_testing::Env{{"NO_AT_BRIDGE", std::nullopt}, {"AT_SPI_BUS_ADDRESS", std::nullopt}});
    ASSERT_TRUE(app_->loaded("main")) << app_->end_and_tell();
    ASSERT_TRUE(app_->loaded("popover")) << app_->end_and_tell();
    root_ = app_object(app_->pid());
    ASSERT_NE(root_, nullptr) << "the app never came on the accessibility bus";
    heard_->follow();
  }
  void TearDown() override {
    heard_.reset();
    if (root_) g_object_unref(root_);
    app_.reset();
  }

  static inline AccessBus* bus_ = nullptr;
  TempDir dir_;
  std::optional<Driven> app_;
  AtspiAccessible* root_ = nullptr;
  std::optional<Listener> heard_;
};

TEST_F(Access, EveryScreenIsReadByLineAndWordAndEveryTabLandsOnSomethingNamed) {
  Driven& app = *app_;
  // The first start's guide is read too, then skipped as a person skips it.
  ASSERT_TRUE(wait_for(app, R"(!$("guide").hidden)"));
  EXPECT_GT(ask_texts(root_), 10);
  ASSERT_TRUE(app.js(R"($("guide-skip").click(); return 1)").contains("ok"));
  ASSERT_TRUE(wait_for(app, R"($("guide").hidden)"));
  ASSERT_TRUE(app.js(R"(const day = await invoke("get_today"); const d = await invoke("day", {date: day});
      await invoke("save", {date: day, rev: d.rev, body: "- [ ] Call the dentist\n- [ ] Write the report #work\n"});
      await openDay(day); return 1)")
                  .contains("ok"));
  ASSERT_TRUE(wait_for(app, R"(document.querySelectorAll("#preview input.task").length === 2)"));
  EXPECT_GT(ask_texts(root_), 10);
  EXPECT_EQ(page_ends(app), 0u);

  std::vector<std::string> unnamed;
  auto add = [&](std::vector<std::string> more) { unnamed.insert(unnamed.end(), more.begin(), more.end()); };

  ASSERT_TRUE(app.js(R"($("add-input").focus(); return 1)").contains("ok"));
  heard_->drain();
  add(tab_through(app, *heard_, "main", 40));

  ASSERT_TRUE(app.js(R"(openTask(current.tasks[0], current.date); return 1)").contains("ok"));
  ASSERT_TRUE(wait_for(app, R"($("task").open)"));
  ask_texts(root_);
  heard_->drain();
  add(tab_through(app, *heard_, "main", 28));
  ASSERT_TRUE(app.js(R"($("task").close(); return 1)").contains("ok"));

  ASSERT_TRUE(wait_for(app, R"(!document.querySelector("dialog[open]"))"))
      << app.js(R"(return [...document.querySelectorAll("dialog[open]")].map((d) => d.id))");
  ASSERT_EQ(app.js(R"(await openEvening(); return $("evening").open)"), json({{"ok", true}}));
  ask_texts(root_);
  heard_->drain();
  add(tab_through(app, *heard_, "main", 20));
  ASSERT_TRUE(app.js(R"($("evening").close(); return 1)").contains("ok"));

  ASSERT_TRUE(app.js(R"(await invoke("open_settings", {}); return 1)").contains("ok"));
  ASSERT_TRUE(app.loaded("settings")) << app.end_and_tell();
  ask_texts(root_);
  heard_->drain();
  add(tab_through(app, *heard_, "settings", 26));

  heard_->drain();
  ASSERT_TRUE(app.ask({{"op", "show"}, {"window", "popover"}}).contains("ok"));
  // The first focus as the panel comes up is named too.
  const std::optional<Focus> shown = heard_->next_focus();
  ASSERT_TRUE(shown.has_value());
  EXPECT_NE(shown->name, "") << shown->role;
  ask_texts(root_);
  heard_->drain();
  add(tab_through(app, *heard_, "popover", 21));

  EXPECT_EQ(page_ends(app), 0u) << app.end_and_tell();
  EXPECT_TRUE(unnamed.empty()) << testing::PrintToString(unnamed);
}

// Every toast the page shows is spoken: a live region of the page tells
// the screen reader its words as it comes, from adding a task through
// ticking and removing one to undoing the removal.
TEST_F(Access, EveryToastIsSpoken) {
  Driven& app = *app_;
  ASSERT_TRUE(wait_for(app, R"(!$("guide").hidden)"));
  ASSERT_TRUE(app.js(R"($("guide-skip").click(); return 1)").contains("ok"));
  ASSERT_TRUE(wait_for(app, R"($("guide").hidden)"));
  ASSERT_TRUE(app.js(R"(const day = await invoke("get_today"); const d = await invoke("day", {date: day});
      await invoke("save", {date: day, rev: d.rev, body: "- [ ] Call the dentist\n- [ ] Write the report #work\n"});
      await openDay(day); return 1)")
                  .contains("ok"));
  ASSERT_TRUE(wait_for(app, R"(document.querySelectorAll("#preview input.task").length === 2)"));
  // The page read once, as a screen reader reads the page it arrives at:
  // the engine tells only of objects a reader has met.
  EXPECT_GT(ask_texts(root_), 10);
  // Every text the toast line shows, however briefly.
  ASSERT_TRUE(app.js(R"(window.shown = []; const line = $("toast");
      new MutationObserver(() => { if (!line.hidden && line.textContent) window.shown.push(line.textContent.replace(/\s+/g, " ").trim()); })
        .observe(line, { childList: true, subtree: true, characterData: true, attributes: true }); return 1)")
                  .contains("ok"));

  struct Step {
    std::string what;
    std::string ready;  // the page's script that readies the keys
    std::string key;
    bool control;
    std::string done;  // true in the page once the step has had its effect
  };
  const std::string removed = R"(document.querySelectorAll('#preview input.task[data-text="Write the report #work"]').length)";
  const std::vector<Step> steps = {
      {"adding a task", R"($("add-input").focus(); $("add-input").value = "Buy bread"; return 1)", "Return", false,
       R"(document.querySelectorAll("#preview input.task").length === 3 && window.shown.length > 0)"},
      {"ticking a task", R"(window.shown = []; document.querySelector('#preview input.task[data-text="Call the dentist"]').focus(); return 1)",
       "space", false, R"(window.shown.length > 0)"},
      {"removing a task", R"(window.shown = []; document.querySelector('#preview input.task[data-text="Write the report #work"]').focus(); return 1)",
       "Delete", false, removed + R"( === 0 && window.shown.some((t) => t.includes("Undo")))"},
      {"undoing the removal", R"(window.shown = []; document.querySelector("#preview input.task").focus(); return 1)", "z", true,
       removed + " === 1"},
  };
  int toasts = 0;
  int spoken = 0;
  for (const Step& step : steps) {
    ASSERT_TRUE(app.js(step.ready).contains("ok")) << step.what;
    ASSERT_TRUE(app.ask({{"op", "key"}, {"window", "main"}, {"key", step.key}, {"control", step.control}}).contains("ok"));
    ASSERT_TRUE(wait_for(app, step.done)) << step.what << ": " << app.js("return window.shown").dump();
    // Each toast shown is heard before the next step, as a person
    // listening waits for it.
    const json shown = app.js("return window.shown");
    ASSERT_TRUE(shown.contains("ok")) << shown.dump();
    for (const auto& each : shown["ok"]) {
      const std::string words = each.get<std::string>();
      ++toasts;
      if (heard_->live_text(words)) {
        ++spoken;
      } else {
        ADD_FAILURE() << step.what << ": the toast \"" << words << "\" was not spoken; heard "
                      << testing::PrintToString(heard_->live());
      }
    }
  }
  EXPECT_GE(toasts, 3);
  EXPECT_EQ(spoken, toasts);
  EXPECT_EQ(page_ends(app), 0u) << app.end_and_tell();
}

// Where the keyboard lands as a window comes up or the day changes, as a
// screen reader hears it: after the engine's word for the web view itself
// (the app's own process), a named control of the page (the page's
// process), never nothing.
std::optional<Focus> page_focus(Listener& heard, pid_t app_pid, std::vector<Focus>& before) {
  for (;;) {
    std::optional<Focus> focus = heard.next_focus();
    if (!focus) return std::nullopt;
    if (pid_t(atspi_accessible_get_process_id(focus->object.get(), nullptr)) != app_pid) return focus;
    before.push_back(*focus);
  }
}

TEST_F(Access, TheKeyboardLandsOnSomethingNamedAsAWindowComesUpAndTheDayChanges) {
  Driven& app = *app_;
  ASSERT_TRUE(wait_for(app, R"(!$("guide").hidden)"));
  ASSERT_TRUE(app.js(R"($("guide-skip").click(); return 1)").contains("ok"));
  ASSERT_TRUE(wait_for(app, R"($("guide").hidden)"));
  ASSERT_TRUE(app.js(R"(const day = await invoke("get_today"); const d = await invoke("day", {date: day});
      await invoke("save", {date: day, rev: d.rev, body: "- [ ] Call the dentist\n- [ ] Write the report #work\n"});
      await openDay(day); return 1)")
                  .contains("ok"));
  ASSERT_TRUE(wait_for(app, R"(document.querySelectorAll("#preview input.task").length === 2)"));
  std::vector<Focus> engine;

  // Next Day from a row, which goes with the day it stood in: the new
  // day's heading, said with its date.
  ASSERT_TRUE(app.js(R"(document.querySelector("#preview input.task").focus(); return 1)").contains("ok"));
  ASSERT_TRUE(heard_->next_focus().has_value());
  heard_->drain();
  ASSERT_TRUE(app.ask({{"op", "key"}, {"window", "main"}, {"key", "Page_Down"}, {"control", true}}).contains("ok"));
  std::optional<Focus> day = page_focus(*heard_, app.pid(), engine);
  ASSERT_TRUE(day.has_value()) << "Next Day left the keyboard nowhere";
  EXPECT_EQ(day->name, "Tomorrow");
  EXPECT_EQ(day->role, "heading");
  EXPECT_NE(day->description, "") << "the heading says no date";

  struct Coming {
    std::string window;
    std::string name;  // of the page's control the keyboard lands on
  };
  // The main window shown again: the control that held the keyboard.
  ASSERT_TRUE(app.js(R"($("add-input").focus(); return 1)").contains("ok"));
  ASSERT_TRUE(heard_->next_focus().has_value());
  ASSERT_TRUE(app.ask({{"op", "hide"}, {"window", "main"}}).contains("ok"));
  ASSERT_TRUE(wait_for(app, "!document.hasFocus()")) << "the hidden window kept the keyboard";
  heard_->drain();
  ASSERT_TRUE(app.ask({{"op", "show"}, {"window", "main"}}).contains("ok"));
  std::optional<Focus> main = page_focus(*heard_, app.pid(), engine);
  ASSERT_TRUE(main.has_value()) << "the main window came up with no control of its page told";
  EXPECT_EQ(main->name, "Add a task");

  // The panel, and Settings as it opens: a named control of each page.
  heard_->drain();
  ASSERT_TRUE(app.ask({{"op", "show"}, {"window", "popover"}}).contains("ok"));
  std::optional<Focus> panel = page_focus(*heard_, app.pid(), engine);
  ASSERT_TRUE(panel.has_value()) << "the panel came up with no control of its page told";
  EXPECT_NE(panel->name, "") << panel->role;
  ASSERT_TRUE(app.ask({{"op", "hide"}, {"window", "popover"}}).contains("ok"));

  heard_->drain();
  ASSERT_TRUE(app.js(R"(await invoke("open_settings", {}); return 1)").contains("ok"));
  std::optional<Focus> settings = page_focus(*heard_, app.pid(), engine);
  ASSERT_TRUE(settings.has_value()) << "Settings opened with nothing focused in it";
  EXPECT_EQ(settings->name, "General");
  EXPECT_EQ(settings->role, "page tab");

  // What the engine tells of the web view itself before the page's word
  // is named after its window.
  for (const Focus& f : engine) EXPECT_NE(f.name, "") << f.role;
  EXPECT_EQ(page_ends(app), 0u) << app.end_and_tell();
}

}  // namespace
