// The desktop app in a Wayland session: runs under scripts/with-sway (a
// headless sway with a bar at the top, its own session bus and home), and
// reads what the compositor shows from outside, through swaymsg and grim.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

// Long enough for a sanitized app on a loaded machine: each wait ends as
// soon as what it waits for is there.
constexpr auto kLimit = std::chrono::seconds(90);

std::string program(const char* name) {
  gchar* found = g_find_program_in_path(name);
  std::string path = found ? found : name;
  g_free(found);
  return path;
}

json swaymsg(std::vector<std::string> args) {
  testing_support::Command c{{program("swaymsg"), "-r"}};
  for (auto& a : args) c.argv.push_back(std::move(a));
  const auto done = testing_support::run(c);
  json value = json::parse(done.out, nullptr, false);
  return done.status == 0 && !value.is_discarded() ? value : json();
}

// The windows sway manages (toplevels, tiled or floating), in tree order.
void collect_views(const json& node, std::vector<json>& out) {
  if (node.contains("pid") && (node.value("type", "") == "con" || node.value("type", "") == "floating_con")) {
    out.push_back(node);
  }
  for (const char* list : {"nodes", "floating_nodes"}) {
    if (node.contains(list)) {
      for (const json& child : node[list]) collect_views(child, out);
    }
  }
}

std::vector<json> views() {
  std::vector<json> out;
  collect_views(swaymsg({"-t", "get_tree"}), out);
  return out;
}

// The top of the focused workspace, in logical pixels: the bar's height.
int workspace_top() {
  for (const json& w : swaymsg({"-t", "get_workspaces"})) {
    if (w.value("focused", false)) return w["rect"]["y"].get<int>();
  }
  return -1;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool near(const Rgb& o, int slack = 2) const {
    return std::abs(r - o.r) <= slack && std::abs(g - o.g) <= slack && std::abs(b - o.b) <= slack;
  }
};

Rgb parse_colour(const std::string& hex) {
  Rgb c;
  if (hex.size() == 7 && hex[0] == '#') {
    c.r = std::stoi(hex.substr(1, 2), nullptr, 16);
    c.g = std::stoi(hex.substr(3, 2), nullptr, 16);
    c.b = std::stoi(hex.substr(5, 2), nullptr, 16);
  }
  return c;
}

struct Shot {
  GdkPixbuf* image = nullptr;
  explicit Shot(const std::string& path) {
    const auto done = testing_support::run({{program("grim"), path}});
    if (done.status == 0) image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  }
  ~Shot() {
    if (image) g_object_unref(image);
  }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  int width() const { return gdk_pixbuf_get_width(image); }
  int height() const { return gdk_pixbuf_get_height(image); }
  Rgb at(int x, int y) const {
    const guchar* p = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                      x * gdk_pixbuf_get_n_channels(image);
    return {p[0], p[1], p[2]};
  }
};

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

std::string describe(const Box& b) {
  std::ostringstream s;
  s << "(" << b.left << ", " << b.top << ") to (" << b.right << ", " << b.bottom << ")";
  return s.str();
}

// What is wrong with the panel in `shot`, or nothing: drawn over the
// empty desktop (the main window hidden), it is the one thing below the
// bar, at `want`, filled with `air` to its top edge (no title bar), and
// nothing of the desktop shows through it.
std::string panel_fault(const Shot& shot, const Box& want, int bar_bottom, const Rgb& air, double scale) {
  if (!shot.image) return "no screenshot";
  const Rgb desktop = shot.at(0, shot.height() - 1);
  Box got{shot.width(), shot.height(), 0, 0};
  for (int y = bar_bottom; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (shot.at(x, y).near(desktop, 0)) continue;
      got.left = std::min(got.left, x);
      got.top = std::min(got.top, y);
      got.right = std::max(got.right, x + 1);
      got.bottom = std::max(got.bottom, y + 1);
    }
  }
  // A fractional scale may blend the edge's pixel with the desktop.
  auto close = [](int a, int b) { return std::abs(a - b) <= 1; };
  if (!close(got.left, want.left) || !close(got.top, want.top) || !close(got.right, want.right) ||
      !close(got.bottom, want.bottom)) {
    return "the panel is drawn at " + describe(got) + ", not at " + describe(want);
  }
  for (int y = want.top + 1; y < want.bottom - 1; ++y) {
    for (int x = want.left + 1; x < want.right - 1; ++x) {
      if (shot.at(x, y).near(desktop, 0)) {
        return "the desktop shows through the panel at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
    }
  }
  const int strip = int(std::lround(8 * scale));
  for (int y = want.top + 1; y < want.top + strip; ++y) {
    for (int x = want.left + 1; x < want.right - 1; ++x) {
      if (!shot.at(x, y).near(air)) {
        return "the panel's top edge is not its page's colour at (" + std::to_string(x) + ", " + std::to_string(y) +
               "): a title bar?";
      }
    }
  }
  return "";
}

// Waits for `done` to hold, looking again at each step; false once
// `kLimit` has passed.
template <typename F>
bool eventually(F done) {
  const auto end = Clock::now() + kLimit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class Wayland : public testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK")) {
      GTEST_SKIP() << "no sway session here (run through scripts/with-sway)";
    }
    // The same logical screen, 1280 by 800, at every scale.
    std::ostringstream scale, mode;
    scale << GetParam();
    mode << std::lround(1280 * GetParam()) << "x" << std::lround(800 * GetParam());
    ASSERT_TRUE(swaymsg({"output", "*", "resolution", mode.str(), "scale", scale.str()}).is_array());
  }
};

// Where the compositor offers layer-shell, the panel is a layer surface at
// the top right, under the bar, at the margins it has under X11: no window
// of the compositor's, no title bar, and opaque; the main window is matched
// to its desktop entry by its app id.
TEST_P(Wayland, ThePanelIsAnchoredAtTheTopRightUndecoratedAndOpaque) {
  const double scale = GetParam();
  const char* id = std::getenv("CORVANE_APP_ID");
  ASSERT_NE(id, nullptr);
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(app.loaded("popover")) << app.end_and_tell();

  std::vector<json> shown;
  ASSERT_TRUE(eventually([&] {
    shown = views();
    return shown.size() == 1;
  })) << app.end_and_tell();
  EXPECT_EQ(shown[0].value("app_id", json()), id);
  EXPECT_EQ(shown[0].value("pid", 0), app.pid());

  ASSERT_EQ(desktop_testing::second_start(dir.path(), {"--toggle-panel"}).status, 0);
  json panel;
  ASSERT_TRUE(eventually([&] {
    panel = app.state()["windows"]["popover"];
    return panel.value("visible", false);
  })) << panel;
  EXPECT_EQ(panel["decorated"], false);
  // Shown, it takes the keyboard (its add field has it), and then lets a
  // click elsewhere take it.
  EXPECT_TRUE(eventually([&] {
    return app.js("return document.hasFocus() && document.activeElement.id", "popover").value("ok", json()) ==
           "add-input";
  }));
  panel = app.state()["windows"]["popover"];
  EXPECT_EQ(panel["layer"],
            json::parse(R"({"anchored": true, "layer": "overlay", "edges": ["top", "right"],
                            "margins": {"top": 4, "right": 8, "bottom": 0, "left": 0},
                            "keyboard": "on-demand"})"))
      << panel["layer"];
  // A layer surface, not a window of the compositor's: only the main one is.
  EXPECT_EQ(views().size(), 1u);

  // Another window taking the keyboard (as a click on it does) hides it;
  // shown again (past the pause after a hide, on the app's clock), it is
  // in the same place and takes the keyboard again.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  ASSERT_TRUE(app.ask({{"op", "clock"}, {"ms", now}}).contains("ok"));
  ASSERT_TRUE(swaymsg({"[pid=" + std::to_string(app.pid()) + "]", "focus"}).is_array());
  ASSERT_TRUE(eventually([&] { return !app.state()["windows"]["popover"].value("visible", true); }));
  ASSERT_TRUE(app.ask({{"op", "clock"}, {"ms", now + 1000}}).contains("ok"));
  ASSERT_EQ(desktop_testing::second_start(dir.path(), {"--toggle-panel"}).status, 0);
  EXPECT_TRUE(eventually([&] {
    const json again = app.state()["windows"]["popover"];
    return again.value("visible", false) && again["layer"] == panel["layer"] &&
           app.js("return document.hasFocus() && document.activeElement.id", "popover").value("ok", json()) ==
               "add-input";
  })) << app.state()["windows"]["popover"];

  // The desktop behind the panel, so that nothing else is below the bar.
  ASSERT_TRUE(app.ask({{"op", "hide"}, {"window", "main"}}).contains("ok"));
  ASSERT_TRUE(eventually([] { return views().empty(); }));
  const json air = app.js(R"(return getComputedStyle(document.documentElement).getPropertyValue("--air").trim())",
                          "popover");
  ASSERT_TRUE(air.contains("ok")) << air;
  ASSERT_TRUE(eventually([&] {
    panel = app.state()["windows"]["popover"];
    return panel.value("background", "") == air["ok"];
  })) << panel;
  EXPECT_EQ(panel["opaque"], true);

  const int top = workspace_top();
  ASSERT_GT(top, 0) << "the bar holds no room at the top";
  const auto px = [scale](int logical) { return int(std::lround(logical * scale)); };
  int width = 0;
  {
    Shot shot((dir / "probe.png").string());
    ASSERT_NE(shot.image, nullptr);
    width = shot.width();
  }
  const Box want{width - px(8) - px(panel["width"].get<int>()), px(top + 4), width - px(8),
                 px(top + 4) + px(panel["height"].get<int>())};
  std::string fault;
  const std::string path = (dir / "panel.png").string();
  const bool drawn = eventually([&] {
    Shot shot(path);
    fault = panel_fault(shot, want, px(top), parse_colour(air["ok"].get<std::string>()), scale);
    return fault.empty();
  });
  EXPECT_TRUE(drawn) << fault << " (scale " << scale << ")";
  if (!drawn) {
    // The last screenshot, to look at.
    const auto kept = testing::TempDir() + "corvane-wayland-panel-" + std::to_string(px(100)) + ".png";
    std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << "the screenshot is kept in " << kept;
  }
}

// The panel is drawn over a full-screen window too, as under X11: where it
// is anchored, the screen shows the panel's own page, not the window below.
TEST(WaylandFullScreen, ThePanelShowsOverAFullScreenWindow) {
  if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK")) {
    GTEST_SKIP() << "no sway session here (run through scripts/with-sway)";
  }
  ASSERT_TRUE(swaymsg({"output", "*", "resolution", "1280x800", "scale", "1"}).is_array());
  TempDir dir;
  Driven app(dir.path());
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  ASSERT_TRUE(app.loaded("popover")) << app.end_and_tell();
  ASSERT_TRUE(eventually([] { return views().size() == 1; })) << app.end_and_tell();
  const int top = workspace_top();
  ASSERT_GT(top, 0);
  ASSERT_TRUE(swaymsg({"[pid=" + std::to_string(app.pid()) + "]", "fullscreen", "enable"}).is_array());
  ASSERT_TRUE(eventually([] {
    const auto shown = views();
    return shown.size() == 1 && shown[0].value("fullscreen_mode", 0) == 1;
  }));

  ASSERT_EQ(desktop_testing::second_start(dir.path(), {"--toggle-panel"}).status, 0);
  const json air = app.js(R"(return getComputedStyle(document.documentElement).getPropertyValue("--air").trim())",
                          "popover");
  ASSERT_TRUE(air.contains("ok")) << air;
  json panel;
  ASSERT_TRUE(eventually([&] {
    panel = app.state()["windows"]["popover"];
    return panel.value("visible", false) && panel.value("background", "") == air["ok"];
  })) << panel;
  const std::string own = (dir / "own.png").string();
  ASSERT_TRUE(app.ask({{"op", "snapshot"}, {"window", "popover"}, {"path", own}}).contains("ok"));
  GdkPixbuf* page = gdk_pixbuf_new_from_file(own.c_str(), nullptr);
  ASSERT_NE(page, nullptr);
  const int width = gdk_pixbuf_get_width(page), height = gdk_pixbuf_get_height(page);
  const int left = 1280 - 8 - width, upper = top + 4;
  // The caret blinks and the scene may move: most of the panel, not all.
  double differ = 1;
  const bool over = eventually([&] {
    Shot shot((dir / "full.png").string());
    if (!shot.image) return false;
    int off = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = gdk_pixbuf_read_pixels(page) + y * gdk_pixbuf_get_rowstride(page) +
                          x * gdk_pixbuf_get_n_channels(page);
        if (!shot.at(left + x, upper + y).near({p[0], p[1], p[2]}, 8)) ++off;
      }
    }
    differ = double(off) / (width * height);
    return differ < 0.02;
  });
  g_object_unref(page);
  EXPECT_TRUE(over) << int(differ * 100) << "% of the panel's place shows something else";
}

INSTANTIATE_TEST_SUITE_P(Scales, Wayland, testing::Values(1.0, 1.5, 2.0), [](const auto& info) {
  return info.param == 1.0 ? std::string("One") : info.param == 1.5 ? std::string("OneAndAHalf") : std::string("Two");
});

}  // namespace
