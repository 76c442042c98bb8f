// The tray as a panel sees it: a stand-in status notifier watcher on the
// test's session bus takes the app's item, reads its properties and its
// menu (the layout a panel draws) and clicks items. Runs under
// scripts/with-display.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;

// GDBus parses this text into the interface description under which the watcher's object is
// exported, and uses it to match incoming calls and property reads to the two handlers. A method
// or property has to stand here before its handler can be reached.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// The stand-in watcher: it records the item that registers (its bus name
// and object path) and says a host is there, so the app shows a status
// notifier item instead of an XEmbed icon.
class Watcher {
 public:
  // The object is exported before the name is asked for, so whoever sees the name appear finds an
  // object behind it. Owning a name is asynchronous and no callbacks are given, so the constructor
  // pumps the main context until the bus daemon confirms an owner.
  Watcher() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The setter slot is null because the XML declares its properties read-only.
    static const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
    pump_until([&] { return owned(); });
  }
  // Undoes the constructor in reverse: the name goes first, so no newcomer is led to an object
  // that is already gone, and the connection is released last because both earlier steps use it.
  ~Watcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }

  // Runs the default main context (the watcher answers there) until
  // `done` or the limit.
  static bool pump_until(const std::function<bool()>& done, int limit_ms = 20000) {
    // `done` is tested before the deadline, so a condition that already holds succeeds whatever
    // the limit. A slow call inside `done` is not interrupted; the limit is looked at only between
    // rounds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // FALSE keeps the iteration from blocking when nothing is pending, so the loop drains what
      // is queued and gets back to the deadline.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Holds from the first registration on, because `call` fills the bus name only then.
  bool registered() const { return !item_bus_.empty(); }

  // Returns a value the caller must unref, or null when the call fails or takes over 5 s. The
  // synchronous call does not run the default main context, so the watcher answers nobody while it
  // waits.
  GVariant* item_property(const char* name) {
    GVariant* answer = g_dbus_connection_call_sync(
        bus_, item_bus_.c_str(), item_path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (!answer) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    g_variant_unref(answer);
    return value;
  }

  // A failed read and a value of another type get their own marker texts, so a test that expects
  // an empty label cannot pass just because the property could not be read.
  std::string text_property(const char* name) {
    GVariant* v = item_property(name);
    if (!v) return "<none>";
    std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "<type>";
    g_variant_unref(v);
    return out;
  }

  // Asked anew for each menu call, so the path is the one the item names at that moment. The
  // string getter also accepts a D-Bus object path, and the copy outlives the variant.
  std::string menu_path() {
    GVariant* v = item_property("Menu");
    if (!v) return "";
    std::string out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
  }

  // The menu as a panel would draw it: labels, "-" for a separator, a
  // submenu's items in brackets after its label; with each item's id.
  struct Layout {
    // The number the app's menu server gives with a layout; two equal numbers show that the menu
    // was not replaced in between.
    unsigned revision = 0;
    json items = json::array();
    // Submenu entries share this one map with the top level, so "10 min" is found directly; of two
    // equal labels the later one wins.
    std::map<std::string, int> ids;  // label -> id
  };

  // Asks for the tree from the root (id 0) to full depth (-1), and the empty name list requests
  // all properties. A failed call gives the empty layout with revision 0, which lets
  // `menu_becomes` simply try again.
  Layout layout() {
    Layout out;
    GVariant* answer = g_dbus_connection_call_sync(
        bus_, item_bus_.c_str(), menu_path().c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!answer) return out;
    GVariant* root = nullptr;
    // The "@" hands the root over as one variant instead of unpacking it, in the shape `children`
    // expects.
    g_variant_get(answer, "(u@(ia{sv}av))", &out.revision, &root);
    out.items = children(root, out.ids);
    g_variant_unref(root);
    g_variant_unref(answer);
    return out;
  }

  // Sends the event a panel sends on a click. A failed call is dropped silently, so a test has to
  // look for the click's effect.
  void click(int id) {
    GVariant* answer = g_dbus_connection_call_sync(
        bus_, item_bus_.c_str(), menu_path().c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (answer) g_variant_unref(answer);
  }

 private:
  // Asks the bus daemon itself; a failed call counts as "not yet", and the constructor's wait asks
  // again.
  bool owned() {
    GVariant* answer = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner",
                                                   g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                   G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (answer) {
      g_variant_get(answer, "(b)", &has);
      g_variant_unref(answer);
    }
    return has;
  }

  // A node is (id, properties, children), with each child boxed in a variant. The walk is depth
  // first and adds to the same `ids` at each level.
  static json children(GVariant* node, std::map<std::string, int>& ids) {
    json out = json::array();
    GVariant* kids = g_variant_get_child_value(node, 2);
    for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
      GVariant* boxed = g_variant_get_child_value(kids, i);
      GVariant* kid = g_variant_get_variant(boxed);
      gint32 id = 0;
      g_variant_get_child(kid, 0, "i", &id);
      GVariant* props = g_variant_get_child_value(kid, 1);
      const char* label = nullptr;
      const char* type = nullptr;
      // dbusmenu leaves out properties that have their default value, and a lookup that finds
      // nothing leaves its variable untouched. These initial values therefore stand for the
      // defaults: shown, no label, an ordinary item.
      gboolean shown = TRUE;
      // "&s" borrows the text from `props`, so `label` and `type` must not be used after the unref
      // at the end of the loop body.
      g_variant_lookup(props, "label", "&s", &label);
      g_variant_lookup(props, "type", "&s", &type);
      g_variant_lookup(props, "visible", "b", &shown);
      // A hidden item is left out together with its submenu, and gets no entry in `ids`.
      if (shown) {
        if (type && std::string(type) == "separator") {
          out.push_back("-");
        } else {
          const std::string text = label ? label : "";
          ids[text] = id;
          out.push_back(text);
          json sub = children(kid, ids);
          // The submenu follows its label as a nested array: "Take a Break", then ["5 min", "10
          // min", "15 min"]. An item without children adds nothing more.
          if (!sub.empty()) out.push_back(sub);
        }
      }
      g_variant_unref(props);
      g_variant_unref(kid);
      g_variant_unref(boxed);
    }
    g_variant_unref(kids);
    return out;
  }

  // GDBus calls this from the default main context, so it runs inside `pump_until` on the test's
  // own thread and the fields need no lock. A later registration replaces the earlier one.
  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // The item names either its object path (on the caller's bus name)
      // or a bus name (at the usual path).
      if (service[0] == '/') {
        // The sender is the caller's unique bus name: "/x/item" sent by ":1.7" is kept as ":1.7"
        // and "/x/item".
        self->item_bus_ = sender;
        self->item_path_ = service;
      } else {
        self->item_bus_ = service;
        self->item_path_ = "/StatusNotifierItem";
      }
    }
    // Each method gets an empty reply, host registration included; without one the caller would
    // wait until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // GDBus takes over the returned value. After the two names tested here, the last return serves
  // the one property left in the XML, the list of items.
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const std::string n(name);
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    // One entry is bus name and path run together, such as ":1.7/StatusNotifierItem".
    const std::string item = self->item_bus_ + self->item_path_;
    const char* items[] = {item.c_str(), nullptr};
    return g_variant_new_strv(self->registered() ? items : nullptr, self->registered() ? 1 : 0);
  }

  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  // Empty until an item registers; `registered` relies on that.
  std::string item_bus_;
  std::string item_path_;
};

// The seconds of a "M:SS" clock; -1 for another text (such as the
// "Break 10:00" a busy machine may still show when the next look comes).
int clock_seconds(const std::string& text) {
  // Exactly two characters must follow the colon, so "1:05" gives 65 and "0/3" gives -1. "Break
  // 10:00" passes this length test but fails on the digits before the colon.
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || text.size() != colon + 3) return -1;
  const auto digits = [](const std::string& part) {
    return std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  const std::string minutes = text.substr(0, colon), seconds = text.substr(colon + 1);
  // At most four digits of minutes keep `stoi` and the multiplication well within an int.
  if (!digits(minutes) || !digits(seconds) || minutes.size() > 4) return -1;
  return std::stoi(minutes) * 60 + std::stoi(seconds);
}

// The tail that every expected menu ends with, whether or not a session runs.
const json kAlways = {"Add Task…", "Open Corvane", "-", "Settings…", "-", "Quit Corvane"};

// Builds the whole expected menu around the session's items. `{}` arrives as a null json, which
// counts as empty and yields no elements, so the result is "Show Panel", one separator and the
// fixed tail; a session's items bring a second separator after them.
json with_focus(json focus) {
  json out = {"Show Panel", "-"};
  for (auto& f : focus) out.push_back(f);
  if (!focus.empty()) out.push_back("-");
  for (const auto& a : kAlways) out.push_back(a);
  return out;
}

// The watcher is a member and so exists before `SetUp` starts the app, which therefore finds a
// status notifier host when it looks for one.
struct TrayTest : ::testing::Test {
  void SetUp() override {
    app = std::make_unique<Driven>(dir.path());
    ASSERT_TRUE(app->loaded("main")) << app->end_and_tell();
    ASSERT_TRUE(Watcher::pump_until([&] { return watcher.registered(); })) << "no item registered";
  }

  // Runs a command in the main page, then lets the tray catch up.
  json invoke(const std::string& cmd, const json& args = json::object()) {
    // `dump` turns the command into a quoted JavaScript string and the arguments into an object
    // literal.
    json got = app->js("return await invoke(" + json(cmd).dump() + ", " + args.dump() + ")");
    refresh();
    return got;
  }
  void refresh() {
    app->ask({{"op", "tray"}});
    // A condition that never holds makes this a fixed 300 ms of pumping, so its false result means
    // nothing.
    Watcher::pump_until([] { return false; }, 300);
  }
  // Waits until the menu is `want` (or the limit); the last layout.
  Watcher::Layout menu_becomes(const json& want) {
    Watcher::Layout got;
    Watcher::pump_until([&] {
      got = watcher.layout();
      return got.items == want;
    }, 10000);
    return got;
  }
  std::string label_becomes(const std::string& want) {
    std::string got;
    Watcher::pump_until([&] { return (got = watcher.text_property("XAyatanaLabel")) == want; }, 10000);
    return got;
  }

  // Members are destroyed in reverse order: the app's driver first, then the watcher, then the
  // directory the app's files lie in.
  TempDir dir;
  Watcher watcher;
  std::unique_ptr<Driven> app;
};

// Follows one app through no session, a timed one, its break, an open-ended one and none again,
// checking the menu at each stage and the title while a session runs.
TEST_F(TrayTest, TheMenuFollowsTheFocusSessionAndIsNotReplacedWithoutAChange) {
  EXPECT_EQ(menu_becomes(with_focus({})).items, with_focus({}));
  const json fixed = {"Take a Break", {"5 min", "10 min", "15 min"}, "Give Up Focus"};
  invoke("start_focus", {{"text", "Write"}, {"minutes", 25}});
  auto layout = menu_becomes(with_focus(fixed));
  EXPECT_EQ(layout.items, with_focus(fixed));
  // The title counts down to the second.
  std::string label;
  // Above zero skips both the -1 of a text that is no clock and a label that is still empty.
  Watcher::pump_until([&] { return clock_seconds(label = watcher.text_property("XAyatanaLabel")) > 0; }, 10000);
  // The 30 s allowance, 1470 to 1500, covers the time a busy machine takes before the first
  // reading.
  EXPECT_GE(clock_seconds(label), 25 * 60 - 30) << label;
  EXPECT_LE(clock_seconds(label), 25 * 60) << label;
  // Second by second, not in steps of several: a change of the title
  // that takes one second off the clock.
  int last = clock_seconds(label);
  bool stepped_one = false;
  Watcher::pump_until([&] {
    const int now = clock_seconds(watcher.text_property("XAyatanaLabel"));
    // Polling may miss a second: from 1495 to 1492 the difference is 3, which does not count, but
    // `last` moves on so the next step can. Texts that are no clock are skipped.
    if (now >= 0 && now != last) {
      stepped_one = stepped_one || last - now == 1;
      last = now;
    }
    return stepped_one;
  }, 30000);
  EXPECT_TRUE(stepped_one) << "the title last read " << last;

  // Refreshes without a change keep the menu.
  const int menus = app->state()["tray_menus"];
  refresh();
  refresh();
  EXPECT_EQ(app->state()["tray_menus"], menus);
  EXPECT_EQ(watcher.layout().revision, layout.revision);

  invoke("break_focus", {{"minutes", 10}});
  EXPECT_EQ(menu_becomes(with_focus({"Resume Focus", "Give Up Focus"})).items,
            with_focus({"Resume Focus", "Give Up Focus"}));
  // Only the start of the text is checked, since the break may have counted below 10:00 before the
  // first look; the wait then runs out and returns the later reading.
  EXPECT_EQ(label_becomes("Break 10:00").rfind("Break ", 0), 0u);
  invoke("stop_focus");
  invoke("start_focus", {{"text", "Read"}});
  const json open = {"Take a Break", {"5 min", "10 min", "15 min"}, "Stop Focus"};
  EXPECT_EQ(menu_becomes(with_focus(open)).items, with_focus(open));
  std::string up;
  // Four characters means "M:SS", so a leftover "24:50" of the earlier timed session is not taken
  // for the new clock, which counts up from 0:00.
  Watcher::pump_until([&] { return clock_seconds(up = watcher.text_property("XAyatanaLabel")) >= 0 && up.size() == 4; }, 10000);
  EXPECT_GE(clock_seconds(up), 0) << up;
  EXPECT_LE(clock_seconds(up), 30) << up;
  invoke("stop_focus");
  EXPECT_EQ(menu_becomes(with_focus({})).items, with_focus({}));
  app->kill(SIGTERM);
  app->finish();
}

// Goes through what the title can show, from nothing to the task count, tracked time and a focus
// clock, by writing to the store beside the running app.
TEST_F(TrayTest, TheTitleCountsTasksAndTheTooltipSaysWhatIsLeft) {
  EXPECT_EQ(label_becomes(""), "");
  EXPECT_EQ(watcher.text_property("Title"), "Corvane: nothing planned today");
  // Another program writes the day; the tray reads it at its next refresh.
  auto store = testing_support::open_quiet(desktop_testing::database(dir.path()));
  ASSERT_TRUE(store) << store.error().text();
  const std::string today = store::today();
  ASSERT_TRUE(store->add_tasks(today, {"one", "two", "three"}, {}));
  refresh();
  EXPECT_EQ(label_becomes("0/3"), "0/3");
  EXPECT_EQ(watcher.text_property("Title"), "Corvane: 3 left today");
  // The task is named by both its index and its text, so the list repeats the texts added above in
  // the same order.
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(store->set_done(today, i, std::vector<std::string>{"one", "two", "three"}[i], true));
  refresh();
  EXPECT_EQ(label_becomes("3/3"), "3/3");
  EXPECT_EQ(watcher.text_property("Title"), "Corvane: everything done today");
  EXPECT_EQ(watcher.text_property("IconAccessibleDesc"), "Corvane: everything done today");
  // The count can be switched off.
  invoke("set_setting", {{"key", "count"}, {"on", false}});
  EXPECT_EQ(label_becomes(""), "");
  // Time tracked on a task: hours and minutes, the finished stretches
  // included.
  ASSERT_TRUE(store->start_tracking(today, 0, "one"));
  ASSERT_TRUE(store->stop_tracking());
  auto stretches = store->stretches(today, 0, "one");
  ASSERT_TRUE(stretches && !stretches->empty());
  const std::int64_t now = store::now_ms() / 1000;
  // The stretch begins two hours ago and lasts 3900 s, which is 1 h 5 min. The one started next
  // adds only seconds, so the title stays "1:05" as long as less than a minute of it has passed.
  ASSERT_TRUE(store->edit_stretch(stretches->front().id, now - 7200, now - 7200 + 3900));
  ASSERT_TRUE(store->start_tracking(today, 0, "one"));
  refresh();
  EXPECT_EQ(label_becomes("1:05"), "1:05");
  // A focus session wins over tracking.
  invoke("start_focus", {{"text", "Write"}, {"minutes", 5}});
  std::string focused;
  // The tracked "1:05" would read as 65 here, so the bound of 240 waits for the focus clock, which
  // starts at 300.
  Watcher::pump_until([&] { return clock_seconds(focused = watcher.text_property("XAyatanaLabel")) >= 4 * 60; }, 10000);
  EXPECT_LE(clock_seconds(focused), 5 * 60) << focused;
  EXPECT_GE(clock_seconds(focused), 5 * 60 - 30) << focused;
  app->kill(SIGTERM);
  app->finish();
}

TEST_F(TrayTest, OnlyMenubarOffHidesTheIcon) {
  auto store = testing_support::open_quiet(desktop_testing::database(dir.path()));
  ASSERT_TRUE(store) << store.error().text();
  // "off" comes first and last, so the icon is hidden, brought back by a text that merely
  // resembles it, and hidden once more.
  for (const char* stored : {"off", "OFF", "", "on", "off"}) {
    // The stored text itself, as another program may have written it.
    ASSERT_TRUE(store->set_setting("menubar", stored));
    refresh();
    const std::string want = std::string(stored) == "off" ? "Passive" : "Active";
    std::string status;
    Watcher::pump_until([&] { return (status = watcher.text_property("Status")) == want; }, 10000);
    EXPECT_EQ(status, want) << '"' << stored << '"';
  }
  app->kill(SIGTERM);
  app->finish();
}

// Waiting for the full menu first makes sure that the labels looked up in `ids` are there; an
// absent one would give 0, the id of the menu's root.
TEST_F(TrayTest, ClicksReachTheMenuHandler) {
  auto layout = menu_becomes(with_focus({}));
  watcher.click(layout.ids["Show Panel"]);
  Watcher::pump_until([&] { return app->state()["windows"]["popover"]["visible"] == true; }, 10000);
  EXPECT_EQ(app->state()["windows"]["popover"]["visible"], true);
  // A break while no session runs: the store's refusal on standard error.
  app->ask({{"op", "menu"}, {"id", "break-10"}});
  // The click itself has to end the app, so unlike the other tests this one sends no SIGTERM.
  watcher.click(layout.ids["Quit Corvane"]);
  auto end = app->finish();
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_NE(end.err.find("focus: "), std::string::npos) << end.err;
}

}  // namespace
