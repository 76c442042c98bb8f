// The desktop app in its windows, driven through its control socket: runs
// under scripts/with-display (own X server, session bus and home).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/support.h"

// The X headers last: they define names (Status, None) that other
// headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;

// The panel draws no title bar and shows nothing through it, with a
// compositor or without: its window is filled with its page's own colour.
TEST(Desktop, ThePanelIsUndecoratedAndOpaqueInItsPagesColour) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("popover")) << app.end_and_tell();
  ASSERT_TRUE(app.ask({{"op", "show"}, {"window", "popover"}}).contains("ok"));
  const json air = app.js(R"(return getComputedStyle(document.documentElement).getPropertyValue("--air").trim())",
                          "popover");
  ASSERT_TRUE(air.contains("ok")) << air;
  json panel;
  for (int i = 0; i < 600; ++i) {
    panel = app.state()["windows"]["popover"];
    if (panel.value("background", "") == air["ok"]) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(panel["visible"], true);
  EXPECT_EQ(panel["decorated"], false);
  EXPECT_EQ(panel["opaque"], true);
  EXPECT_EQ(panel["background"], air["ok"]);
  EXPECT_EQ(app.state()["windows"]["main"]["decorated"], true);
}

// The main window's header bar holds its buttons and moves it: its page
// keeps no band at the top of its columns for them, while the undecorated
// panel is told it has no title bar.
TEST(Desktop, TheMainPageKeepsNoBandUnderTheWindowsOwnTitleBar) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(app.loaded("popover")) << app.end_and_tell();
  const json main = app.js(R"(return {
    titled: document.documentElement.classList.contains("titled"),
    told: window.__CORVANE__.window.titleBar,
    strips: [...document.querySelectorAll(".drag")].map((e) => [e.getBoundingClientRect().height, getComputedStyle(e).position]),
  })");
  ASSERT_TRUE(main.contains("ok")) << main;
  EXPECT_EQ(main["ok"]["titled"], true);
  EXPECT_EQ(main["ok"]["told"], true);
  ASSERT_EQ(main["ok"]["strips"].size(), 2u) << main;
  for (const json& strip : main["ok"]["strips"]) {
    EXPECT_LE(strip[0].get<double>(), 12.0) << main;
    EXPECT_EQ(strip[1], "static") << main;
  }
  const json panel = app.js(R"(return window.__CORVANE__.window.titleBar)", "popover");
  EXPECT_EQ(panel.value("ok", json()), false) << panel;
}

TEST(Desktop, TheMainWindowShowsItsPageAndADayRoundTripsThroughTheBridge) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  json s = app.state();
  EXPECT_EQ(s["windows"]["main"]["visible"], true);
  EXPECT_EQ(s["windows"]["main"]["uri"], "corvane-ui://app/index.html");
  EXPECT_EQ(s["windows"]["main"]["width"], 980);
  EXPECT_EQ(s["windows"]["popover"]["visible"], false);
  // The panel's page follows the main page's unasked, hidden.
  ASSERT_TRUE(app.loaded("popover")) << app.end_and_tell();
  s = app.state();
  EXPECT_EQ(s["windows"]["popover"]["visible"], false);
  EXPECT_EQ(s["windows"]["popover"]["uri"], "corvane-ui://app/popover.html");

  json day = app.js(R"(return await invoke("save", {date: "2026-03-04", rev: 0, body: "- [ ] Buy milk\n"}))");
  ASSERT_TRUE(day.contains("ok")) << day;
  json got = app.js(R"(return await invoke("day", {date: "2026-03-04"}))");
  ASSERT_TRUE(got.contains("ok")) << got;
  EXPECT_EQ(got["ok"]["date"], "2026-03-04");
  EXPECT_EQ(got["ok"]["body"], "- [ ] Buy milk\n");
  EXPECT_EQ(got["ok"]["tasks"].size(), 1u);

  // Refusals reject with the sentence itself, arguments checked first.
  const struct {
    const char* call;
    const char* refusal;
  } refused[] = {
      {R"(invoke("no_such_command", {}))", "There is no command named “no_such_command”."},
      {R"(invoke("day", {}))", nullptr},
      {R"(invoke("day", {date: 5}))", nullptr},
  };
  for (const auto& r : refused) {
    json a = app.js(std::string("try { await ") + r.call + "; return 'resolved'; } catch (e) { return e; }");
    ASSERT_TRUE(a.contains("ok")) << a;
    ASSERT_TRUE(a["ok"].is_string()) << r.call << " " << a;
    if (r.refusal) {
      EXPECT_EQ(a["ok"], r.refusal);
    }
    EXPECT_NE(a["ok"], "resolved") << r.call;
  }

  // The calling window is the page's own, whatever the message says.
  json popover = app.js(R"(return window.__CORVANE__.window.label)", "popover");
  EXPECT_EQ(popover["ok"], "popover");

  EXPECT_EQ(app.js(R"(await invoke("quit", {}); return 1)").value("ok", json()), json());
  auto end = app.finish();
  EXPECT_EQ(end.status, 0) << end.err;
}

TEST(Desktop, PagesKeepTheirPolicyTheirPlaceAndTheirGrants) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  // An inline script and an inline style are refused; a property set
  // through the object model works.
  json inline_script = app.js(R"(
    const s = document.createElement("script");
    s.textContent = "window.ranInline = true";
    document.body.appendChild(s);
    await new Promise((r) => setTimeout(r, 100));
    return window.ranInline === true;)");
  EXPECT_EQ(inline_script["ok"], false) << inline_script;
  json inline_style = app.js(R"(
    const d = document.createElement("div");
    d.setAttribute("style", "width: 123px");
    document.body.appendChild(d);
    const blocked = getComputedStyle(d).width !== "123px";
    d.style.width = "45px";
    return [blocked, getComputedStyle(d).width];)");
  EXPECT_EQ(inline_style["ok"], json::array({true, "45px"})) << inline_style;
  json no_eval = app.js(R"(try { eval("1"); return "ran"; } catch (e) { return "refused"; })");
  EXPECT_EQ(no_eval["ok"], "refused");
  json no_fetch = app.js(R"(try { await fetch("corvane-ui://app/common.js"); return "fetched"; } catch (e) { return "refused"; })");
  EXPECT_EQ(no_fetch["ok"], "refused");

  // Web navigation and new windows are refused: the page stays.
  app.js(R"(location.href = "https://example.org/"; return 1)");
  json opened = app.js(R"(return window.open("corvane-ui://app/settings.html") === null)");
  EXPECT_EQ(opened["ok"], true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  json s = app.state();
  EXPECT_EQ(s["windows"]["main"]["uri"], "corvane-ui://app/index.html");
  EXPECT_FALSE(s["windows"].contains("settings"));

  // Window operations by the grant table: the main page may not close
  // itself; the settings page may set its title and close its window.
  json close_main = app.js(R"(return typeof window.__CORVANE__.window.close)");
  EXPECT_EQ(close_main["ok"], "undefined");
  json forged = app.js(R"(
    try { await window.webkit.messageHandlers.corvane.postMessage('{"op":"close"}').then(JSON.parse).then((a) => { if (a.err) throw a.err; }); return "closed"; }
    catch (e) { return e; })");
  EXPECT_EQ(forged["ok"], "This window may not do “close”.");
  EXPECT_TRUE(app.js(R"(await invoke("open_settings", {}); return 1)").contains("ok"));
  ASSERT_TRUE(app.loaded("settings")) << app.end_and_tell();
  EXPECT_TRUE(app.js(R"(await window.__CORVANE__.window.setTitle("Panes"); return 1)", "settings").contains("ok"));
  EXPECT_EQ(app.state()["windows"]["settings"]["title"], "Panes");
  // The window may be gone before the page's promise settles.
  app.js(R"(await window.__CORVANE__.window.close(); return 1)", "settings");
  for (int i = 0; i < 50 && app.state()["windows"].contains("settings"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(app.state()["windows"].contains("settings"));

  // A page whose web process ended is loaded again.
  EXPECT_TRUE(app.ask({{"op", "end-page"}, {"window", "main"}}).contains("ok"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  EXPECT_EQ(app.js(R"(return typeof window.__CORVANE__.invoke)")["ok"], "function");

  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(Desktop, TheSettingsWindowOpensCentredOnTheMainWindowAndCanBeMadeWider) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  EXPECT_TRUE(app.js(R"(await invoke("open_settings", {}); return 1)").contains("ok"));
  ASSERT_TRUE(app.loaded("settings")) << app.end_and_tell();
  json s = app.state();
  const json& main = s["windows"]["main"];
  const json& settings = s["windows"]["settings"];
  const auto middle = [](const json& w, const char* at, const char* size) {
    return w[at].get<int>() + w[size].get<int>() / 2;
  };
  // Centred within a few pixels (the frames' sizes differ).
  EXPECT_NEAR(middle(settings, "x", "width"), middle(main, "x", "width"), 24) << s;
  EXPECT_NEAR(middle(settings, "y", "height"), middle(main, "y", "height"), 24) << s;
  // Wider than it opens, for large text.
  EXPECT_TRUE(app.ask({{"op", "resize"}, {"window", "settings"}, {"width", 900}, {"height", 600}}).contains("ok"));
  for (int i = 0; i < 50 && app.state()["windows"]["settings"]["width"] != 900; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(app.state()["windows"]["settings"]["width"], 900);
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

// Shift+Tab from the settings window's first stop comes round to its last,
// as Tab from the last comes to the first: the keyboard never leaves the
// page for nothing.
TEST(Desktop, TheSettingsWindowsTabOrderIsARing) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  EXPECT_TRUE(app.js(R"(await invoke("open_settings", {}); return 1)").contains("ok"));
  ASSERT_TRUE(app.loaded("settings")) << app.end_and_tell();
  const auto on = [&] {
    json got = app.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                      " const e = document.activeElement; return e && e !== document.body ? (e.id || e.tagName) : ''",
                      "settings");
    return got.value("ok", json("")).get<std::string>();
  };
  const auto until = [](auto done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  app.js("document.getElementById('tab-general').focus(); return 1", "settings");
  ASSERT_TRUE(until([&] { return on() == "tab-general"; }));
  app.ask({{"op", "key"}, {"window", "settings"}, {"key", "Tab"}, {"shift", true}});
  ASSERT_TRUE(until([&] { return !on().empty() && on() != "tab-general"; })) << on();
  const std::string last = on();
  json drawn = app.js("const r = document.activeElement.getBoundingClientRect(); return r.width > 0 && r.height > 0", "settings");
  EXPECT_EQ(drawn["ok"], true) << last;
  app.ask({{"op", "key"}, {"window", "settings"}, {"key", "Tab"}});
  EXPECT_TRUE(until([&] { return on() == "tab-general"; })) << on();
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

// Ctrl+Z through the window as a key press: the app takes no such key, so
// the page undoes the removal from a task, and in a text field the typing.
TEST(Desktop, ControlZUndoesTheRemovalFromATaskAndTheTypingInAField) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  const auto tasks = [&] {
    json got = app.js(R"(return (await invoke("day", {date: await invoke("get_today")})).tasks.length)");
    return got.contains("ok") ? got["ok"].get<int>() : -1;
  };
  const auto until = [](auto done) {
    for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  app.js(R"(const t = await invoke("get_today"); const d = await invoke("day", {date: t});
    await invoke("save", {date: t, rev: d.rev, body: "- [ ] Call Ann\n- [ ] Post letter\n"});
    return 1)");
  ASSERT_TRUE(until([&] { return app.js(R"(return document.querySelectorAll("#preview input.task").length)")["ok"] == 2; }));
  const auto key = [&](const char* name, bool control = false) {
    app.ask({{"op", "key"}, {"window", "main"}, {"key", name}, {"control", control}});
  };
  app.js(R"(document.querySelector("#preview input.task").focus(); return 1)");
  key("Delete");
  ASSERT_TRUE(until([&] { return tasks() == 1; }));
  // The keyboard goes on to the next task, where Ctrl+Z undoes.
  ASSERT_TRUE(until([&] { return app.js(R"(return document.activeElement.matches("input.task"))")["ok"] == true; }));
  key("z", true);
  EXPECT_TRUE(until([&] { return tasks() == 2; }));

  ASSERT_TRUE(until([&] { return app.js("return removing")["ok"] == false; }));
  app.js(R"(document.querySelector("#preview input.task").focus(); return 1)");
  key("Delete");
  ASSERT_TRUE(until([&] { return tasks() == 1; }));
  ASSERT_TRUE(until([&] { return app.js(R"(return document.activeElement.matches("input.task"))")["ok"] == true; }));
  app.js(R"(document.getElementById("add-input").focus(); return 1)");
  for (const char* k : {"b", "u", "y"}) key(k);
  ASSERT_TRUE(until([&] { return app.js(R"(return document.getElementById("add-input").value)")["ok"] == "buy"; }));
  key("z", true);
  EXPECT_TRUE(until([&] { return app.js(R"(return document.getElementById("add-input").value)")["ok"] == ""; }));
  EXPECT_EQ(tasks(), 1);

  // The day's last task removed: the keyboard lands in the add field,
  // which holds nothing of its own to undo, and Ctrl+Z brings the task back.
  ASSERT_TRUE(until([&] { return app.js("return removing")["ok"] == false; }));
  app.js(R"(document.querySelector("#preview input.task").focus(); return 1)");
  key("Delete");
  ASSERT_TRUE(until([&] { return tasks() == 0; }));
  ASSERT_TRUE(until([&] { return app.js(R"(return document.activeElement.id)")["ok"] == "add-input"; }));
  key("z", true);
  EXPECT_TRUE(until([&] { return tasks() == 1; }));
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(Desktop, EveryPageHasTheMessageTableOfTheLanguage) {
  const struct {
    const char* lang;
    const char* settings_title;
  } cases[] = {{"pl", "Ustawienia"}, {"de", "Einstellungen"}, {"en", "Settings"}};
  for (const auto& c : cases) {
    TempDir dir;
    Driven app(dir.path(), {{"CORVANE_LANG", c.lang}});
    ASSERT_TRUE(app.loaded("main")) << app.end_and_tell() << c.lang;
    json table = app.js(R"(return [window.__L10N__.lang, typeof window.__L10N__.strings])");
    EXPECT_EQ(table["ok"], json::array({c.lang, "object"})) << c.lang;
    json refusal = app.js(R"(try { await invoke("nope", {}); } catch (e) { return e; })");
    if (std::string(c.lang) == "pl") {
      EXPECT_EQ(refusal["ok"], "Nie ma polecenia o nazwie „nope”.");
    }
    EXPECT_TRUE(app.js(R"(await invoke("open_settings", {}); return 1)").contains("ok"));
    ASSERT_TRUE(app.loaded("settings")) << app.end_and_tell();
    EXPECT_EQ(app.state()["windows"]["settings"]["title"], c.settings_title) << c.lang;
    app.kill(SIGTERM);
    EXPECT_EQ(app.finish().status, 0);
  }
}

// The title bars follow the pages: GTK's dark variant while the theme in
// use is always dark, its light one again for a theme with light colours.
TEST(Desktop, TheWindowsFramesTakeGtksDarkVariantWhileTheThemeIsAlwaysDark) {
  TempDir dir;
  {
    auto store = corvane::sync::open_store(desktop_testing::database(dir.path()));
    ASSERT_TRUE(store) << store.error().text();
    ASSERT_TRUE(store->set_setting("chosen_theme", "night"));
  }
  Driven app(dir.path());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  EXPECT_EQ(app.state()["dark_variant"], true);
  auto variant_becomes = [&](bool dark) {
    for (int i = 0; i < 100; ++i) {
      if (app.state()["dark_variant"] == dark) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  for (const auto& [theme, dark] : {std::pair{"bamboo", false}, std::pair{"night", true}, std::pair{"paper", false}}) {
    json set = app.js(std::string(R"(return (await invoke("set_theme", {id: ")") + theme + R"("})).theme)");
    ASSERT_EQ(set.value("ok", json()), theme) << set;
    EXPECT_TRUE(variant_becomes(dark)) << theme;
  }
  EXPECT_EQ(app.js(R"(await invoke("quit", {}); return 1)").value("ok", json()), json());
}

// Long days whose finished rows hold sub-tasks, opened in turn. The rows
// out of sight get their tools a chunk a frame after the day is drawn, and
// taking such rows out of the page again (opening the other day) once
// ended the page's process within a few turns.
TEST(Desktop, LongDaysOfFinishedRowsWithSubTasksOpenInTurnAndThePageLives) {
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app.js("return typeof openDay === 'function' && !!date")["ok"] != true) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << app.end_and_tell();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Each turn is a call of its own, bound by what one turn may take on a
  // busy machine: thirty of them in one call outlasted any one bound there.
  const std::chrono::seconds turn_limit(120);
  json written = app.ask({{"op", "js"}, {"window", "main"}, {"body", R"(
    for (const [date, word] of [["2030-01-01", "Alpha"], ["2030-01-02", "Beta"]]) {
      let body = "";
      for (let i = 0; i < 300; i++) body += `- [${i % 2 ? "x" : " "}] ${word} ${i}\n  - [ ] Sub ${word} ${i}\n`;
      const day = await invoke("day", { date });
      await invoke("save", { date, rev: day.rev, body });
    }
    return true;)"}}, turn_limit);
  ASSERT_EQ(written.value("ok", json()), true) << written;
  for (int n = 0; n < 30; ++n) {
    json turn = app.ask({{"op", "js"}, {"window", "main"}, {"body", std::string(R"(
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      await openDay(")") + (n % 2 ? "2030-01-02" : "2030-01-01") + R"(");
      // Every row and sub-task with its tools.
      while (document.querySelectorAll("#preview .tools").length < 600) await frame();
      return true;)"}}, turn_limit);
    ASSERT_EQ(turn.value("ok", json()), true) << "turn " << n << ": " << turn << "\n" << app.end_and_tell();
  }
  // Ended from outside: a page that ended may not be back to ask it.
  app.kill(SIGTERM);
  const std::string said = app.finish().err;
  EXPECT_EQ(said.find("the page of \"main\" ended"), std::string::npos) << said;
}

// A dock matches the window to the desktop entry named for the app id: the
// window's class (and under Wayland its app id) is that id.
TEST(Desktop, TheWindowsClassIsTheDesktopEntrysName) {
  const char* id = std::getenv("CORVANE_APP_ID");
  ASSERT_NE(id, nullptr);
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  const auto xid = app.state()["windows"]["main"]["xid"].get<std::int64_t>();
  ASSERT_NE(xid, 0);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(display, Window(xid), &hint), 0);
  EXPECT_STREQ(hint.res_name, id);
  EXPECT_STREQ(hint.res_class, id);
  XFree(hint.res_name);
  XFree(hint.res_class);
  XCloseDisplay(display);
}

}  // namespace
