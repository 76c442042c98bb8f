// Keys as the X server delivers them: the application menu's accelerators
// and the global shortcut grabbed on the root window. Runs under
// scripts/with-display (no window manager: the test gives the window the
// keyboard itself).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/menus.h"
#include "app/desktop/testing/driven.h"
#include "core/testing/support.h"

// The X headers last: they define names (Status, None) that other
// headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool wait_for(const std::function<bool()>& done, int limit_ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    pause_ms(50);
  }
  return true;
}

// The test's own connection to the display: it presses keys and can hold
// a key combination the way another program would.
class Keyboard {
 public:
  Keyboard() : d_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (d_) XCloseDisplay(d_);
  }
  bool open() const { return d_ != nullptr; }

  // Presses an accelerator written as GTK writes them ("<Primary>comma").
  void press(const std::string& accel) {
    std::vector<KeySym> held;
    std::size_t at = 0;
    while (at < accel.size() && accel[at] == '<') {
      const std::size_t end = accel.find('>', at);
      const std::string tag = accel.substr(at + 1, end - at - 1);
      if (tag == "Primary" || tag == "Control") held.push_back(XK_Control_L);
      if (tag == "Shift") held.push_back(XK_Shift_L);
      if (tag == "Alt") held.push_back(XK_Alt_L);
      if (tag == "Super") held.push_back(XK_Super_L);
      at = end + 1;
    }
    const KeySym k = XStringToKeysym(accel.substr(at).c_str());
    for (KeySym m : held) key(m, true);
    key(k, true);
    key(k, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, false);
    XSync(d_, False);
  }

  void tap(KeySym k) {
    key(k, true);
    key(k, false);
    XSync(d_, False);
  }

  // Types `text` (lower-case letters and spaces) key by key.
  void type(const std::string& text) {
    for (char c : text) tap(c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str()));
  }

  void focus(unsigned long window) {
    XRaiseWindow(d_, window);
    XSetInputFocus(d_, window, RevertToParent, CurrentTime);
    XSync(d_, False);
  }

  // Grabs Control+Alt+`k` as another program would; whether it got it.
  bool grab(KeySym k) {
    failed_ = false;
    auto old = XSetErrorHandler([](Display*, XErrorEvent*) -> int {
      failed_ = true;
      return 0;
    });
    XGrabKey(d_, XKeysymToKeycode(d_, k), ControlMask | Mod1Mask, DefaultRootWindow(d_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(d_, False);
    XSetErrorHandler(old);
    return !failed_;
  }
  void ungrab(KeySym k) {
    XUngrabKey(d_, XKeysymToKeycode(d_, k), ControlMask | Mod1Mask, DefaultRootWindow(d_));
    XSync(d_, False);
  }

 private:
  void key(KeySym k, bool down) { XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), down ? True : False, 0); }

  Display* d_;
  static inline bool failed_ = false;
};

bool visible(Driven& app, const std::string& window) { return app.state()["windows"][window]["visible"] == true; }

void give_focus(Driven& app, Keyboard& keys, const std::string& window = "main") {
  keys.focus(app.state()["windows"][window]["xid"].get<unsigned long>());
  pause_ms(200);
}

json settings_view(Driven& app, const std::string& keys) {
  json got = app.js("return await invoke(\"set_shortcut\", {keys: " + json(keys).dump() + "})");
  return got.contains("ok") ? got["ok"] : got;
}

TEST(Accelerators, EveryMenuIdReachesThePageAndControlCommaOpensTheSettings) {
  TempDir dir;
  Keyboard keys;
  ASSERT_TRUE(keys.open());
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  // The page's own answers are taken away: only the ids are recorded.
  app.js(R"(for (const k of Object.keys(MENU)) MENU[k] = () => {};
    window.__got = [];
    await listen("menu", (e) => window.__got.push(e.payload));
    return 1;)");
  json want = json::array();
  give_focus(app, keys);
  for (const auto& line : app::desktop::app_menu_lines()) {
    if (!line.id || std::string(line.id) == "settings") continue;
    for (const char* accel : line.accels) {
      keys.press(accel);
      want.push_back(line.id);
      if (std::string(line.id) == "quit") {
        // The quit waits for the page, which does not answer: cancelled.
        wait_for([&] { return app.state()["quit_pending"] == true; });
        app.js(R"(await invoke("cancel_quit", {}); return 1)");
      }
    }
  }
  json got;
  wait_for([&] {
    got = app.js("return window.__got")["ok"];
    return got.size() >= want.size();
  });
  EXPECT_EQ(got, want);

  // Control+comma from the panel: the settings open, the panel closes.
  app.ask({{"op", "menu"}, {"id", "show-panel"}});
  ASSERT_TRUE(wait_for([&] { return visible(app, "popover"); }));
  give_focus(app, keys, "popover");
  keys.press("<Primary>comma");
  EXPECT_TRUE(wait_for([&] { return visible(app, "settings"); }));
  EXPECT_FALSE(visible(app, "popover"));
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

// The first start's guide is skipped as a person skips it, once it came
// up: nothing then stands over the day.
bool skip_guide(Driven& app) {
  json done = app.js(R"(const until = performance.now() + 60000;
    const settle = () => new Promise((r) => setTimeout(r, 20));
    while ($("guide").hidden && performance.now() < until) await settle();
    $("guide-skip").click();
    while (!$("guide").hidden && performance.now() < until) await settle();
    return $("guide").hidden;)");
  return done["ok"] == true;
}

// The main window takes the keyboard, as a window manager gives it.
bool take_keyboard(Driven& app, Keyboard& keys) {
  keys.focus(app.state()["windows"]["main"]["xid"].get<unsigned long>());
  return wait_for([&] { return app.state()["windows"]["main"]["active"] == true; });
}

// The menu item the keyboard stands on once `key` is pressed.
bool select_by_key(Driven& app, Keyboard& keys, KeySym key, const std::string& item) {
  keys.tap(key);
  return wait_for([&] {
    json menu = app.state()["menu"];
    return menu["open"] == true && menu["selected"] == item;
  });
}

// The menu is closed, the page has the window's keyboard and its own is on
// the element with `id`.
bool page_has_keyboard(Driven& app, const std::string& id) {
  return wait_for([&] {
    json s = app.state();
    if (s["menu"]["open"] != false || s["windows"]["main"]["focus"] != "WebKitWebView") return false;
    return app.js("return document.activeElement ? document.activeElement.id : ''")["ok"] == id;
  });
}

bool added_today(Driven& app, const std::string& text) {
  return wait_for([&] {
    json got = app.js(R"(const d = await invoke("get_today", {});
      return (await invoke("day", {date: d})).tasks.map((t) => t.text))")["ok"];
    return got.is_array() && std::find(got.begin(), got.end(), text) != got.end();
  });
}

// F10 opens the menu on its first item; whatever closes it (a command or
// Escape), the keys after it reach what the page shows.
TEST(MenuByKeyboard, TheMenuBarKeyOpensTheMenuAndItsCommandsLeaveTheKeyboardToThePage) {
  TempDir dir;
  Keyboard keys;
  ASSERT_TRUE(keys.open());
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(skip_guide(app)) << app.end_and_tell();
  ASSERT_TRUE(take_keyboard(app, keys));

  // File → New Task, then the task typed.
  ASSERT_TRUE(select_by_key(app, keys, XK_F10, "Corvane")) << app.state()["menu"];
  ASSERT_TRUE(select_by_key(app, keys, XK_Down, "File"));
  ASSERT_TRUE(select_by_key(app, keys, XK_Right, "New Task"));
  keys.tap(XK_Return);
  EXPECT_TRUE(page_has_keyboard(app, "add-input")) << app.state()["windows"]["main"];
  keys.type("oat milk");
  keys.tap(XK_Return);
  EXPECT_TRUE(added_today(app, "oat milk"));

  // The menu opened and closed unused, then Control+N.
  ASSERT_TRUE(select_by_key(app, keys, XK_F10, "Corvane"));
  keys.tap(XK_Escape);
  EXPECT_TRUE(wait_for([&] { return app.state()["menu"]["open"] == false; }));
  EXPECT_EQ(app.state()["windows"]["main"]["focus"], "WebKitWebView");
  keys.press("<Primary>n");
  EXPECT_TRUE(page_has_keyboard(app, "add-input"));
  keys.type("rye bread");
  keys.tap(XK_Return);
  EXPECT_TRUE(added_today(app, "rye bread"));

  // View → Close the Day…: its dialog has the keyboard, and Escape, the
  // next key, closes it rather than opening the menu again.
  ASSERT_TRUE(select_by_key(app, keys, XK_F10, "Corvane"));
  for (const char* item : {"File", "Edit", "View"}) ASSERT_TRUE(select_by_key(app, keys, XK_Down, item));
  ASSERT_TRUE(select_by_key(app, keys, XK_Right, "Edit Markdown"));
  for (const char* item : {"Go to Today", "Close the Day…"}) ASSERT_TRUE(select_by_key(app, keys, XK_Down, item));
  keys.tap(XK_Return);
  EXPECT_TRUE(page_has_keyboard(app, "evening-close"));
  keys.tap(XK_Escape);
  EXPECT_TRUE(wait_for([&] { return app.js(R"(return $("evening").open)")["ok"] == false; }));
  EXPECT_EQ(app.state()["menu"]["open"], false);

  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

TEST(GlobalShortcut, APressWithNumLockOnTogglesThePanelAndAHeldKeyIsTold) {
  TempDir dir;
  Keyboard keys;
  ASSERT_TRUE(keys.open());
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  json view = settings_view(app, "Ctrl+Alt+K");
  EXPECT_EQ(view["shortcut"], "Ctrl+Alt+K") << view;
  EXPECT_TRUE(view["shortcut_error"].is_null()) << view;
  // Held by this app now: another program cannot have it.
  EXPECT_FALSE(keys.grab(XK_k));

  keys.tap(XK_Num_Lock);
  keys.press("<Control><Alt>k");
  EXPECT_TRUE(wait_for([&] { return visible(app, "popover"); }));
  keys.tap(XK_Num_Lock);
  pause_ms(300);  // the panel's own rule: no reopening within 250 ms
  keys.press("<Control><Alt>k");
  EXPECT_TRUE(wait_for([&] { return !visible(app, "popover"); }));

  // A combination another program holds: told, and still saved.
  ASSERT_TRUE(keys.grab(XK_j));
  view = settings_view(app, "Ctrl+Alt+J");
  EXPECT_EQ(view["shortcut"], "Ctrl+Alt+J") << view;
  EXPECT_EQ(view["shortcut_error"], "Your desktop or another app already uses this shortcut. Choose another one.");
  // The earlier key was released.
  EXPECT_TRUE(keys.grab(XK_k));
  keys.ungrab(XK_k);
  keys.ungrab(XK_j);
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);

  // The next start grabs the saved shortcut again.
  Driven next(dir.path());
  ASSERT_TRUE(next.loaded("main")) << next.end_and_tell();
  EXPECT_FALSE(keys.grab(XK_j));
  EXPECT_TRUE(next.state()["shortcut_problem"].is_null());
  next.kill(SIGTERM);
  EXPECT_EQ(next.finish().status, 0);
}

TEST(GlobalShortcut, UnderWaylandNothingIsGrabbedAndTheX11SentenceShows) {
  TempDir dir;
  Keyboard keys;
  ASSERT_TRUE(keys.open());
  Driven app(dir.path(), {{"WAYLAND_DISPLAY", "wayland-test"}});
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  json view = settings_view(app, "Ctrl+Alt+K");
  EXPECT_EQ(view["shortcut"], "Ctrl+Alt+K") << view;
  EXPECT_EQ(view["shortcut_error"],
            "Global shortcuts need an X11 session here. In your desktop's keyboard settings, add one that runs: "
            "corvane-app --toggle-panel");
  EXPECT_TRUE(keys.grab(XK_k));
  keys.ungrab(XK_k);
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

}  // namespace
