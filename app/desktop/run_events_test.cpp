// Run events of the desktop app: links, a second start handing over its
// command line, the menu's quit and the signals that end the app. Runs
// under scripts/with-display.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/store/day.h"
#include "core/base/dates.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"
#include "shim/testing/fake_notifications.h"

namespace {

using desktop_testing::Driven;
using desktop_testing::second_start;
using nlohmann::json;
using testing_support::TempDir;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Makes the page of `window` keep every "menu" and "popover-shown" event.
void record_events(Driven& app, const std::string& window = "main") {
  app.js(R"(
    window.__got = [];
    await listen("menu", (e) => window.__got.push(e.payload));
    await listen("popover-shown", () => window.__got.push("popover-shown"));
    return 1;)",
         window);
}

json events(Driven& app, const std::string& window = "main") {
  json got = app.js("return window.__got.splice(0)", window);
  return got.contains("ok") ? got["ok"] : got;
}

bool visible(Driven& app, const std::string& window) { return app.state()["windows"][window]["visible"] == true; }

// Waits up to 30 seconds for `done`.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    pause_ms(50);
  }
  return done();
}

// Every event the page of `window` kept up to now: a marker goes after
// them, and as a page gets its events in the order they were sent, all
// that came before it are in once it is.
json events_so_far(Driven& app, const std::string& window = "main") {
  const char* const marker = "events-so-far";
  app.ask({{"op", "event"}, {"window", window}, {"name", "menu"}, {"payload", marker}});
  json got = json::array();
  bool ended = false;
  eventually([&] {
    json more = events(app, window);
    if (!more.is_array()) return true;
    for (const json& e : more) {
      if (e == marker) ended = true;
      if (!ended) got.push_back(e);
    }
    return ended;
  });
  if (!ended) got.push_back("(the marker never came)");
  return got;
}

std::string body_at(const std::filesystem::path& database, const char* date) {
  auto s = testing_support::open_quiet(database);
  if (!s) return "<" + s.error().text() + ">";
  auto d = s->day(date);
  return d ? d->body : "<" + d.error().text() + ">";
}

// Holds the database's write lock, as another program in the middle of a
// long write would: saves fail once their busy wait ends.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& database) {
    sqlite3_open(database.c_str(), &db_);
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  ~WriteLock() { release(); }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::vector<std::filesystem::path> drafts(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().find(".draft-") != std::string::npos) out.push_back(e.path());
  }
  return out;
}

TEST(RunEvents, LinksOpenTodayOrItsNewTaskFieldAndOtherSchemesNothing) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  record_events(app);
  // The page's own answers are taken away: only the ids are recorded.
  app.js("for (const k of Object.keys(MENU)) MENU[k] = () => {}; return 1");
  const struct {
    const char* link;
    json got;
  } cases[] = {
      {"corvane://today", json::array({"today"})},
      {"corvane://add", json::array({"new-today"})},
      {"corvane:", json::array({"new-today"})},
      {"corvane://Today", json::array({"new-today"})},
      {"https://example.org/", json::array()},
  };
  for (const auto& c : cases) {
    app.ask({{"op", "hide"}, {"window", "main"}});
    auto second = second_start(dir.path(), {c.link});
    EXPECT_EQ(second.status, 0) << c.link << second.err;
    EXPECT_EQ(events_so_far(app), c.got) << c.link;
    EXPECT_EQ(visible(app, "main"), !c.got.empty()) << c.link;
  }
  // A plain second start reopens the main window.
  app.ask({{"op", "hide"}, {"window", "main"}});
  EXPECT_EQ(second_start(dir.path(), {}).status, 0);
  EXPECT_TRUE(eventually([&] { return visible(app, "main"); }));
  auto bad = second_start(dir.path(), {"--no-such-option"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "Corvane takes a corvane:// link, --add-text TEXT or --toggle-panel.\n");
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(RunEvents, EventsSentBeforeThePageListensArriveOnceItDoesInOrder) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  for (int n : {1, 2, 3}) app.ask({{"op", "event"}, {"window", n == 2 ? "*" : "main"}, {"name", "ping"}, {"payload", n}});
  app.ask({{"op", "event"}, {"window", "main"}, {"name", "other"}, {"payload", 9}});
  // Listens to `name` into window.__seen[slot], and waits (up to 30
  // seconds) until `n` payloads are in.
  const auto listen_and_wait = [&](const char* name, int slot, int n) {
    return app.js("window.__seen = window.__seen || [];"
                  "const seen = window.__seen[" + std::to_string(slot) + "] = [];"
                  "await listen(\"" + name + "\", (e) => seen.push(e.payload));"
                  "const until = Date.now() + 30000;"
                  "while (seen.length < " + std::to_string(n) + " && Date.now() < until)"
                  "  await new Promise((r) => setTimeout(r, 20));"
                  "return seen;")["ok"];
  };
  EXPECT_EQ(listen_and_wait("ping", 0, 3), json::array({1, 2, 3}));
  // Delivered once: a second listener hears only what comes after, while
  // the first hears that too.
  EXPECT_EQ(listen_and_wait("ping", 1, 0), json::array());
  app.ask({{"op", "event"}, {"window", "main"}, {"name", "ping"}, {"payload", 4}});
  EXPECT_EQ(app.js(R"(const until = Date.now() + 30000;
    while ((window.__seen[0].length < 4 || window.__seen[1].length < 1) && Date.now() < until)
      await new Promise((r) => setTimeout(r, 20));
    return window.__seen;)")["ok"], json::array({json::array({1, 2, 3, 4}), json::array({4})}));
  EXPECT_EQ(listen_and_wait("other", 2, 1), json::array({9}));
  // A page loaded again listens anew: what is sent meanwhile waits for it.
  // (Ending the page marks it unloaded before the answer comes.)
  app.ask({{"op", "end-page"}, {"window", "main"}});
  app.ask({{"op", "event"}, {"window", "main"}, {"name", "ping"}, {"payload", 5}});
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  EXPECT_EQ(listen_and_wait("ping", 0, 1), json::array({5}));
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

// With large text the panel's page is zoomed: its window grows by the
// same, and still opens at the screen's right edge.
TEST(RunEvents, ThePanelGrowsWithTheTextScale) {
  TempDir dir;
  Driven app(dir.path(), {{"GDK_DPI_SCALE", "1.5"}});
  ASSERT_TRUE(app.loaded("popover")) << app.end_and_tell();
  EXPECT_EQ(second_start(dir.path(), {"--toggle-panel"}).status, 0);
  EXPECT_TRUE(eventually([&] {
    json s = app.state()["windows"]["popover"];
    return s["visible"] == true && s["width"] == 510 && s["height"] == 660 && s["x"] == 1280 - 510 - 8;
  })) << app.state();
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(RunEvents, ASecondStartTogglesThePanelAndHandsOverText) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("popover")) << app.end_and_tell();
  record_events(app, "popover");
  EXPECT_EQ(second_start(dir.path(), {"--toggle-panel"}).status, 0);
  // Without the tray icon's place: top right of the 1280-wide screen.
  EXPECT_TRUE(eventually([&] {
    json s = app.state();
    return s["windows"]["popover"]["visible"] == true && s["windows"]["popover"]["x"] == 1280 - 348;
  })) << app.state();
  EXPECT_EQ(events_so_far(app, "popover"), json::array({"popover-shown"}));
  EXPECT_EQ(second_start(dir.path(), {"--toggle-panel"}).status, 0);
  EXPECT_FALSE(visible(app, "popover"));
  pause_ms(300);  // the panel's own rule: no reopening within 250 ms
  EXPECT_EQ(second_start(dir.path(), {"--toggle-panel"}).status, 0);
  EXPECT_TRUE(visible(app, "popover"));

  auto added = second_start(dir.path(), {"--add-text", "Buy milk"});
  EXPECT_EQ(added.status, 0) << added.err;
  auto piped = second_start(dir.path(), {"--add-text", "-"}, "Call Anna\n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  json today = app.js(R"(const d = await invoke("get_today", {}); return (await invoke("day", {date: d})).tasks.map((t) => t.text))");
  EXPECT_EQ(today["ok"], json::array({"Buy milk", "Call Anna"})) << today;
  auto empty = second_start(dir.path(), {"--add-text", "  "});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "There is no text or link here to make a task of.\n");
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(Quitting, TheMenuAsksThePageWhichSavesAndQuitsOrCancels) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  // A page that cancels: the app stays past the 8 seconds. The main page's
  // own answer (save, then quit) is taken away, so only the test's runs.
  app.js(R"(MENU.quit = () => {};
    await listen("menu", async (e) => { if (e.payload === "quit") await invoke("cancel_quit", {}); });
    return 1)");
  app.ask({{"op", "hide"}, {"window", "main"}});
  app.ask({{"op", "menu"}, {"id", "quit"}});
  pause_ms(9000);
  json s = app.state();
  EXPECT_EQ(s["quit_pending"], false) << s;
  EXPECT_EQ(s["windows"]["main"]["visible"], true) << "cancelling shows the main window";
  // A page that saves its edit, then quits.
  app.js(R"(
    await invoke("draft", {date: "2026-03-04", rev: 0, body: "- [ ] typed\n"});
    await listen("menu", async (e) => {
      if (e.payload !== "quit") return;
      await invoke("save_draft", {});
      await invoke("quit", {});
    });
    return 1;)");
  app.ask({{"op", "menu"}, {"id", "quit"}});
  auto end = app.finish();
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(body_at(desktop_testing::database(dir.path()), "2026-03-04"), "- [ ] typed\n");
  EXPECT_TRUE(drafts(desktop_testing::database(dir.path()).parent_path()).empty());
}

std::optional<std::string> setting_at(const std::filesystem::path& database, const char* key) {
  auto s = testing_support::open_quiet(database);
  if (!s) return "<" + s.error().text() + ">";
  auto v = s->setting(key);
  return v ? *v : std::optional<std::string>("<" + v.error().text() + ">");
}

// Closing the main window only hides it: the first close says so, with the
// way back and the way to quit, and no later one; nor a close while a
// quit is under way.
TEST(Closing, TheFirstCloseOfTheMainWindowSaysTheAppGoesOnAndHowToQuitOnce) {
  shim_testing::FakeNotifications server;
  ASSERT_TRUE(server.owned());
  TempDir dir;
  const auto database = desktop_testing::database(dir.path());
  {
    Driven app(dir.path());
    ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
    // A quit the page does not answer yet: a close meanwhile says nothing.
    app.js(R"(MENU.quit = () => {}; return 1)");
    app.ask({{"op", "menu"}, {"id", "quit"}});
    ASSERT_TRUE(eventually([&] { return app.state()["quit_pending"] == true; }));
    app.ask({{"op", "close"}, {"window", "main"}});
    ASSERT_TRUE(eventually([&] { return !visible(app, "main"); }));
    EXPECT_EQ(app.state()["still_running_notices"], 0);
    app.js(R"(await invoke("cancel_quit", {}); return 1)");
    ASSERT_TRUE(eventually([&] { return visible(app, "main"); }));

    app.ask({{"op", "close"}, {"window", "main"}});
    ASSERT_TRUE(server.wait_notified(1, [] { pause_ms(20); }, std::chrono::seconds(30))) << app.end_and_tell();
    const auto note = server.notified().front();
    EXPECT_EQ(note.title, "Corvane is still running");
    EXPECT_EQ(note.body,
              "Closing the window keeps Corvane running, so your reminders still come. Open it again from its icon in "
              "the tray; to quit, choose “Quit Corvane” in the icon's menu or press Ctrl+Q.");
    EXPECT_FALSE(visible(app, "main"));
    ASSERT_TRUE(eventually([&] { return setting_at(database, "told_still_running") == "1"; }));
    // Closed again: nothing more.
    app.ask({{"op", "show"}, {"window", "main"}});
    ASSERT_TRUE(eventually([&] { return visible(app, "main"); }));
    app.ask({{"op", "close"}, {"window", "main"}});
    ASSERT_TRUE(eventually([&] { return !visible(app, "main"); }));
    EXPECT_EQ(app.state()["still_running_notices"], 1);
    app.kill(SIGTERM);
    app.finish();
  }
  // Nor in a later run of the same install.
  Driven again(dir.path());
  ASSERT_TRUE(again.loaded("main")) << again.end_and_tell();
  again.ask({{"op", "close"}, {"window", "main"}});
  ASSERT_TRUE(eventually([&] { return !visible(again, "main"); }));
  EXPECT_EQ(again.state()["still_running_notices"], 0);
  EXPECT_EQ(server.notified().size(), 1u);
  again.kill(SIGTERM);
  again.finish();
}

TEST(Quitting, AFrozenPageEndsTheAppAfterEightSecondsWithItsEditSaved) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  // The main page would save and quit at once: this one never answers.
  app.js(R"(MENU.quit = () => {};
    await invoke("draft", {date: "2026-03-04", rev: 0, body: "- [ ] last words\n"});
    return 1)");
  const auto asked = std::chrono::steady_clock::now();
  app.ask({{"op", "menu"}, {"id", "quit"}});
  // A second quit while the first waits changes nothing.
  app.ask({{"op", "menu"}, {"id", "quit"}});
  auto end = app.finish();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_GE(took, std::chrono::milliseconds(7900));
  EXPECT_EQ(body_at(desktop_testing::database(dir.path()), "2026-03-04"), "- [ ] last words\n");
}

TEST(Quitting, ASignalWhileTheDatabaseIsLockedKeepsTheEditForTheNextStart) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    const auto database = desktop_testing::database(dir.path());
    {
      Driven app(dir.path());
      ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
      // The lock comes first: nothing the page does meanwhile (a reloaded
      // page settling what the shell holds) can save the edit before the
      // signal.
      WriteLock lock(database);
      app.js(R"(await invoke("draft", {date: "2026-03-04", rev: 0, body: "- [ ] kept\n"}); return 1)");
      app.kill(sig);
      auto end = app.finish();
      EXPECT_EQ(end.status, 0) << sig;
      EXPECT_NE(end.err.find("last edit not saved ("), std::string::npos) << end.err;
      auto kept = drafts(database.parent_path());
      ASSERT_EQ(kept.size(), 1u) << sig;
      EXPECT_EQ((std::filesystem::status(kept[0]).permissions() & std::filesystem::perms::all),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    Driven next(dir.path());
    ASSERT_TRUE(next.loaded("main")) << next.end_and_tell();
    EXPECT_EQ(body_at(database, "2026-03-04"), "- [ ] kept\n") << sig;
    EXPECT_TRUE(drafts(database.parent_path()).empty()) << sig;
    next.kill(SIGTERM);
    next.finish();
  }
}

TEST(Quitting, AKillWhileSavesFailLosesAtMostTheLastSecond) {
  TempDir dir;
  const auto database = desktop_testing::database(dir.path());
  {
    Driven app(dir.path());
    ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
    WriteLock lock(database);
    app.js(R"(await invoke("draft", {date: "2026-03-04", rev: 0, body: "- [ ] typed before the kill\n"}); return 1)");
    // The live file follows within a second or so; a loaded machine may
    // take longer.
    const auto written = [&] {
      for (const auto& d : drafts(database.parent_path()))
        if (d.extension() == ".json") return true;
      return false;
    };
    for (int i = 0; i < 200 && !written(); ++i) pause_ms(100);
    app.kill(SIGKILL);
    app.finish();
  }
  EXPECT_EQ(drafts(database.parent_path()).size(), 1u);
  Driven next(dir.path());
  ASSERT_TRUE(next.loaded("main")) << next.end_and_tell();
  EXPECT_EQ(body_at(database, "2026-03-04"), "- [ ] typed before the kill\n");
  EXPECT_TRUE(drafts(database.parent_path()).empty());
  next.kill(SIGTERM);
  EXPECT_EQ(next.finish().status, 0);
}

TEST(StartUp, ADatabaseThatCannotOpenIsToldWithItsTextsAsTheyAreAndExits1) {
  TempDir dir;
  // Another program's database in a folder whose name holds quotes and a
  // backslash: the store's sentence names it.
  const auto folder = dir / "a \"quoted\" \\ folder";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "corvane.sqlite").string();
  sqlite3* other = nullptr;
  sqlite3_open(path.c_str(), &other);
  sqlite3_exec(other, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  testing_support::Command c;
  c.argv = {desktop_testing::plain_program()};
  c.env = desktop_testing::app_env(dir.path());
  c.env.push_back({"CORVANE_DB", path});
  c.env.push_back({"DISPLAY", std::nullopt});
  auto end = testing_support::run(c);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.err.rfind("Corvane can't start: Corvane could not open its database, so it did not start. ", 0), 0u)
      << end.err;
  EXPECT_NE(end.err.find("“" + path + "” is another program's database"), std::string::npos) << end.err;
}

}  // namespace
