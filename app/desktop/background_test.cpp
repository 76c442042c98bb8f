// The running app follows writes by other programs: the change signal
// refreshes the pages once, asks for a sync round and starts the ticker.
// Runs under scripts/with-display, with the database found through
// XDG_DATA_HOME: a set CORVANE_DB would stop the signal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/base/notify.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/support.h"

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int changed_count(Driven& app) {
  json got = app.js("return window.__changed");
  return got.contains("ok") && got["ok"].is_number() ? got["ok"].get<int>() : -1;
}

json background(Driven& app) {
  json got = app.ask({{"op", "background"}});
  return got.contains("ok") ? got["ok"] : got;
}

// Waits up to 20 seconds for `done`.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    pause_ms(100);
  }
  return done();
}

TEST(Background, WritesByAnotherProgramRefreshTheAppOnceEach) {
  TempDir dir;
  const std::string data = (dir.path() / "data").string();
  Driven app(dir.path(), {{"CORVANE_DB", std::nullopt}, {"XDG_DATA_HOME", data}});
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  app.js(R"(
    window.__changed = 0;
    await listen("changed", () => window.__changed++);
    return 1;)");
  const auto requests_before = background(app)["sync"].size();

  // Another program, as the command-line tool would: the store it opens
  // posts the signal after each write.
  testing_support::EnvScope no_override("CORVANE_DB", std::nullopt);
  testing_support::EnvScope same_data("XDG_DATA_HOME", data);
  auto opened = corvane::sync::open_default_store();
  ASSERT_TRUE(opened) << opened.error().text();
  store::Store& other = *opened;
  ASSERT_TRUE(other.add_task(store::today(), "From elsewhere", {}));
  // The refresh reaches the page and asks for a sync round; one signal is
  // never more than one refresh.
  ASSERT_TRUE(eventually([&] {
    return changed_count(app) >= 1 && background(app)["sync"].size() >= requests_before + 1;
  })) << app.end_and_tell();
  EXPECT_EQ(changed_count(app), 1);
  json b = background(app);
  ASSERT_EQ(b["sync"].size(), requests_before + 1) << b;
  EXPECT_EQ(b["sync"].back(), "local");
  EXPECT_EQ(b["ticker"], false);

  // A burst of ten signals, as ten quick writes raise: at least one
  // refresh, never more than one a signal. How many of them pile up into
  // one refresh is the scheduler's to decide; the watcher's own tests hold
  // a refresh to show that those that pile up come as one.
  for (int i = 0; i < 10; ++i) notify::post();
  ASSERT_TRUE(eventually([&] { return changed_count(app) >= 2; }));
  EXPECT_LE(changed_count(app), 1 + 10);

  // A focus session started elsewhere starts the ticker.
  ASSERT_TRUE(other.start_focus("Deep work", 25));
  EXPECT_TRUE(eventually([&] { return background(app)["ticker"] == true; })) << background(app);
  ASSERT_TRUE(other.stop_focus());
  EXPECT_TRUE(eventually([&] { return background(app)["ticker"] == false; })) << background(app);
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

// With CORVANE_DB set no signal passes between programs, yet the app's
// own writes still refresh its windows and ask for a sync round.
TEST(Background, OwnWritesRefreshTheAppWhileTheDatabaseIsNamed) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  app.js(R"(
    window.__changed = 0;
    await listen("changed", () => window.__changed++);
    return 1;)");
  const auto requests_before = background(app)["sync"].size();
  json added = app.js(R"(
    await invoke("add", { date: isoDate(new Date()), text: "From the panel" });
    return 1;)");
  ASSERT_TRUE(added.contains("ok")) << added;
  ASSERT_TRUE(eventually([&] { return changed_count(app) >= 1; })) << app.end_and_tell();
  ASSERT_TRUE(eventually([&] { return background(app)["sync"].size() > requests_before; })) << background(app);
  EXPECT_EQ(background(app)["sync"].back(), "local");
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

// A hidden window only notes that it is out of date; shown again, it shows
// what changed meanwhile.
TEST(Background, AWindowShownAgainShowsWhatChangedWhileItWasHidden) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  app.js(R"(
    window.__changed = 0;
    await listen("changed", () => window.__changed++);
    return 1;)");
  app.ask({{"op", "hide"}, {"window", "main"}});
  ASSERT_TRUE(eventually([&] { return app.js("return document.hidden")["ok"] == true; }));
  json added = app.js(R"(
    await invoke("add", { date: isoDate(new Date()), text: "Added while hidden" });
    return 1;)");
  ASSERT_TRUE(added.contains("ok")) << added;
  ASSERT_TRUE(eventually([&] { return changed_count(app) >= 1; })) << app.end_and_tell();
  app.ask({{"op", "show"}, {"window", "main"}});
  EXPECT_TRUE(eventually([&] {
    return app.js("return !!document.querySelector('#preview input.task[data-text=\"Added while hidden\"]')")["ok"] ==
           true;
  })) << app.js("return [document.hidden, document.getElementById('preview').textContent]");
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

}  // namespace
