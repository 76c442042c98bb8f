// The page channel in the running app: calls go through it once a page is
// up, answer as script messages do, keep to their own window, survive
// reloads and ended web processes, keep events in order with answers, and
// a bad frame closes it without losing a call. Runs under
// scripts/with-display.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/testing/support.h"

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;

json channel_of(Driven& app, const std::string& window) { return app.state()["windows"][window]["channel"]; }

// Waits until the page of `window` switched to its channel.
bool switched(Driven& app, const std::string& window = "main") {
  for (int i = 0; i < 600; ++i) {
    json c = channel_of(app, window);
    if (c.is_object() && c["switched"] == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::int64_t calls(Driven& app, const std::string& window = "main") {
  return channel_of(app, window)["calls"].get<std::int64_t>();
}

// The same call as the page's invoke and as a bare script message, each
// answer as {"ok": value} or {"err": sentence}, and whether the two are
// the same text in the page (keys in the same order).
json both_ways(Driven& app, const std::string& cmd, const std::string& args) {
  return app.js(R"(
    const cmd = )" + json(cmd).dump() + R"(, args = )" + args + R"(;
    let through;
    try { through = { ok: await invoke(cmd, args) }; } catch (e) { through = { err: e }; }
    const handler = window.webkit.messageHandlers.corvane;
    const direct = JSON.parse(await handler.postMessage(JSON.stringify({ cmd, args })));
    return [through, direct, JSON.stringify(through) === JSON.stringify(direct)];)");
}

TEST(Channel, CallsGoThroughItAndAnswerAsScriptMessagesDo) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(switched(app)) << app.state().dump();
  json saved = app.js(R"(
    await invoke("save", {date: "2026-03-04", rev: 0, body: "- [ ] Buy milk\n- [x] Call Ann #home\n"});
    await invoke("save", {date: "2026-03-05", rev: 0, body: "- [ ] " + "long line ".repeat(99990) + "\n"});
    return 1)");
  ASSERT_TRUE(saved.contains("ok")) << saved;

  const struct {
    const char* cmd;
    const char* args;
  } table[] = {
      {"day", R"({date: "2026-03-04"})"},
      {"day", R"({date: "2026-03-05"})"},  // an answer over 1 MB
      {"search", R"({query: "milk"})"},
      {"calendar", R"({from: "2026-03-01", to: "2026-03-31"})"},
      {"revisions", R"({date: "2026-03-04"})"},
      {"day", R"({date: 5})"},
      {"no_such_command", "{}"},
  };
  for (const auto& row : table) {
    const std::int64_t before = calls(app);
    json got = both_ways(app, row.cmd, row.args);
    ASSERT_TRUE(got.contains("ok")) << row.cmd << " " << got.dump().substr(0, 300);
    EXPECT_EQ(got["ok"][0], got["ok"][1]) << row.cmd << " " << row.args;
    EXPECT_EQ(got["ok"][2], true) << row.cmd << " " << row.args;
    EXPECT_GT(calls(app), before) << row.cmd;
  }
  json big = app.js(R"(return JSON.stringify(await invoke("day", {date: "2026-03-05"})).length)");
  EXPECT_GT(big["ok"].get<std::int64_t>(), 1 << 20);
  json refused = app.js(R"(try { await invoke("no_such_command", {}); } catch (e) { return e; })");
  EXPECT_EQ(refused["ok"], "There is no command named “no_such_command”.");
  // An answer is the page's own value: its objects and arrays are the
  // page's, and the page may change them.
  json own = app.js(R"(
    const a = await invoke("day", {date: "2026-03-04"});
    a.tasks.push(1);
    a.extra = 2;
    return [Object.getPrototypeOf(a) === Object.prototype, Array.isArray(a.tasks) && a.tasks instanceof Array,
            a.extra === 2 && a.tasks.length > 1];)");
  EXPECT_EQ(own["ok"], json::array({true, true, true})) << own;

  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(Channel, AWindowsCallsKeepToItsOwnLabel) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(switched(app));
  EXPECT_TRUE(app.js(R"(await invoke("open_settings", {}); return 1)").contains("ok"));
  ASSERT_TRUE(app.loaded("settings")) << app.end_and_tell();
  ASSERT_TRUE(switched(app, "settings"));
  const std::int64_t settings_calls = calls(app, "settings");
  const std::string main_title = app.state()["windows"]["main"]["title"];
  EXPECT_TRUE(app.js(R"(await window.__CORVANE__.window.setTitle("Panes"); return 1)", "settings").contains("ok"));
  json s = app.state();
  EXPECT_EQ(s["windows"]["settings"]["title"], "Panes");
  EXPECT_EQ(s["windows"]["main"]["title"], main_title);
  EXPECT_GT(calls(app, "settings"), settings_calls);
  // The page has no way to the channel but its own bridge.
  EXPECT_EQ(app.js(R"(return typeof window.__corvaneChannel)")["ok"], "undefined");
  EXPECT_EQ(app.js(R"(return typeof window.__CORVANE__.window.close)")["ok"], "undefined");

  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(Channel, AReloadAndAnEndedWebProcessBringANewChannel) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(switched(app));
  const std::string day = R"(return (await invoke("day", {date: "2026-03-04"})).date)";
  const struct {
    const char* name;
    json request;
  } cases[] = {
      {"reload", {{"op", "js"}, {"window", "main"}, {"body", "setTimeout(() => location.reload(), 10); return 1"}}},
      {"end", {{"op", "end-page"}, {"window", "main"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app.js("window.__before = true; return 1").contains("ok")) << c.name;
    ASSERT_TRUE(app.ask(c.request).contains("ok")) << c.name;
    // Until the new document is there, the old one (or none) answers.
    bool fresh = false;
    for (int i = 0; i < 600 && !fresh; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fresh = app.js("return window.__before === undefined")["ok"] == true;
    }
    ASSERT_TRUE(fresh) << c.name;
    ASSERT_TRUE(app.loaded("main")) << c.name << app.end_and_tell();
    ASSERT_TRUE(switched(app)) << c.name << app.state().dump();
    const std::int64_t before = calls(app);
    EXPECT_EQ(app.js(day)["ok"], "2026-03-04") << c.name;
    EXPECT_GT(calls(app), before) << c.name;  // the page may call too
  }
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(Channel, EventsKeepTheirOrderWithAnswers) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(switched(app));
  // Kept for the page until it listens: its listen settles first, then
  // they arrive in the order sent.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(app.ask({{"op", "event"}, {"window", "main"}, {"name", "tick"}, {"payload", i}}).contains("ok"));
  }
  json got = app.js(R"(
    const got = [];
    await listen("tick", (e) => got.push(e.payload));
    got.push("listened");
    await new Promise((r) => setTimeout(r, 200));
    await invoke("day", {date: "2026-03-04"});
    got.push("answered");
    return got;)");
  EXPECT_EQ(got["ok"], json::array({"listened", 1, 2, 3, "answered"})) << got;
  EXPECT_GT(calls(app), 0);

  // An event sent while calls are under way arrives whole, in order.
  app.js(R"(window.__ticks = []; await listen("tock", (e) => window.__ticks.push(e.payload)); return 1)");
  for (int i = 1; i <= 20; ++i) app.ask({{"op", "event"}, {"window", "main"}, {"name", "tock"}, {"payload", i}});
  json ticks = app.js(R"(
    for (let i = 0; i < 20; ++i) await invoke("day", {date: "2026-03-04"});
    return window.__ticks;)");
  json want = json::array();
  for (int i = 1; i <= 20; ++i) want.push_back(i);
  EXPECT_EQ(ticks["ok"], want);
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(Channel, ACommandsEventsArriveBeforeItsAnswer) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(switched(app));
  // The event goes through the main thread, the answer could leave from
  // the worker at once: the page must still see the event first.
  json got = app.js(R"(
    const seen = [];
    await listen("label-renamed", (e) => seen.push(e.payload.to));
    await invoke("set_label", {name: "n0", color: "blue"});
    for (let i = 1; i <= 30; ++i) {
      await invoke("rename_label", {from: "n" + (i - 1), to: "n" + i});
      seen.push("answered " + i);
    }
    return seen;)");
  json want = json::array();
  for (int i = 1; i <= 30; ++i) {
    want.push_back("n" + std::to_string(i));
    want.push_back("answered " + std::to_string(i));
  }
  EXPECT_EQ(got["ok"], want);
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(Channel, AFrameOverTheLimitClosesItAndNoCallIsLost) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(switched(app));
  json got = app.js(R"(
    const huge = invoke("save", {date: "2026-03-04", rev: 0, body: "x".repeat(17 << 20)});
    const after = invoke("day", {date: "2026-03-04"});
    const settled = await Promise.allSettled([huge, after]);
    const later = await invoke("day", {date: "2026-03-04"});
    return [settled.map((s) => s.status === "fulfilled" ? "ok" : s.reason), later.date];)");
  ASSERT_TRUE(got.contains("ok")) << got;
  EXPECT_EQ(got["ok"][0][0], "Something went wrong. Try again.");
  EXPECT_EQ(got["ok"][1], "2026-03-04");
  json c = channel_of(app, "main");
  EXPECT_EQ(c["open"], false) << c;
  EXPECT_EQ(c["switched"], false) << c;
  app.kill(SIGTERM);
  auto end = app.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_NE(end.err.find("over the limit"), std::string::npos) << end.err;
}

// A hidden window's page lets go of what it no longer holds, though no
// more script runs there to make the engine collect: something held
// through many young collections goes only with a full one.
TEST(Channel, AHiddenPageLetsGoOfWhatItDropped) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  json held = app.js(R"(
    let held = { rows: Array.from({ length: 2000 }, (_, i) => ({ i, text: "row " + i })) };
    window.dropped = new WeakRef(held);
    let churn = 0;
    for (let i = 0; i < 300000; i++) churn += [i, { i }].length;
    const kept = window.dropped.deref() === held;
    held = null;
    return churn > 0 && kept;)");
  ASSERT_EQ(held["ok"], true) << held;
  const auto rests = [&app] { return app.state()["windows"]["main"].value("rests", std::int64_t(0)); };
  const std::int64_t before = rests();
  app.ask({{"op", "hide"}, {"window", "main"}});
  bool rested = false;
  for (int i = 0; i < 600 && !rested; ++i) {
    rested = rests() > before;
    if (!rested) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(rested) << app.state().dump();
  EXPECT_EQ(app.js("return window.dropped.deref() === undefined")["ok"], true);
}

}  // namespace
