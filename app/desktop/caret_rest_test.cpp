// The caret of a field with the keyboard in it, read off the page's
// pictures: it blinks while the app is used, rests shown once nobody has
// touched the app for GTK's blink timeout, and the next key is typed at
// once and makes it blink again. Runs under scripts/with-display.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

// A blink every 200 ms (shown 100 ms, hidden 100 ms), at rest after two
// seconds without input, unless `settings` says otherwise.
class CaretRest : public ::testing::Test {
 protected:
  void start(const std::string& settings = "gtk-cursor-blink-time=200\ngtk-cursor-blink-timeout=2\n") {
    const fs::path config = dir_.path() / "config";
    fs::create_directories(config / "gtk-3.0");
    std::ofstream(config / "gtk-3.0" / "settings.ini") << "[Settings]\n" << settings;
    app_ = std::make_unique<Driven>(dir_.path(), desktop_testing::Env{{"XDG_CONFIG_HOME", config.string()}});
    ASSERT_TRUE(app_->loaded("main")) << app_->end_and_tell();
    json field = app_->js(R"(
      // Nothing over the field: the first start's guide is skipped, as a
      // person skips it, once it has come up. (Marking the start as done
      // from here instead races the page's own look at it: on a busy
      // machine the guide came up after the field had the keyboard, and
      // took it.)
      const until = performance.now() + 60000;
      while ($("guide").hidden && performance.now() < until) await new Promise((r) => setTimeout(r, 20));
      if ($("guide").hidden) return "the first start's guide never came up";
      $("guide-skip").click();
      while (!$("guide").hidden && performance.now() < until) await new Promise((r) => setTimeout(r, 20));
      const f = $("add-input");
      // Only the caret is drawn where it stands.
      f.placeholder = "";
      f.focus();
      while (!document.hasFocus() && performance.now() < until) await new Promise((r) => setTimeout(r, 20));
      const r = f.getBoundingClientRect();
      return document.activeElement === f && document.hasFocus() ? [r.left, r.top, r.width, r.height] : null;)");
    ASSERT_TRUE(field["ok"].is_array()) << field << app_->end_and_tell();
    left_ = field["ok"][0].get<double>();
    middle_ = field["ok"][1].get<double>() + field["ok"][3].get<double>() / 2;
  }

  void TearDown() override {
    if (!app_) return;
    app_->kill(SIGTERM);
    app_->finish();
  }

  // The darkness (765 less the sum of red, green and blue) of each of the
  // field's first 160 columns on its middle row, in a picture of the page.
  // The field is found again for each picture: what arrives after the
  // start (the scene, a banner) may move it.
  std::vector<int> row() {
    json at = app_->js(R"(
      const r = $("add-input").getBoundingClientRect();
      return [r.left, r.top + r.height / 2];)");
    if (at["ok"].is_array()) {
      left_ = at["ok"][0].get<double>();
      middle_ = at["ok"][1].get<double>();
    }
    const std::string path = (dir_.path() / "shot.png").string();
    json got = app_->ask({{"op", "snapshot"}, {"path", path}});
    EXPECT_TRUE(got.contains("ok")) << got;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    std::vector<int> out;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      const unsigned char* data = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      const int y = int(middle_);
      for (int x = int(left_) + 1; x < int(left_) + 161 && x < cairo_image_surface_get_width(s); ++x) {
        const unsigned char* p = data + y * stride + x * 4;  // native-endian ARGB32
        out.push_back(765 - (p[0] + p[1] + p[2]));
      }
    }
    cairo_surface_destroy(s);
    return out;
  }

  // Pictures until one with the caret and one without it were taken (the
  // caret blinks); learns the caret's column. The pictures are taken at
  // uneven steps, so that their pace cannot keep time with the blink, and
  // a key that types nothing every 4 s keeps the caret from resting
  // meanwhile (by time, not by pictures: each key shows the caret again,
  // and on a busy machine a few slow pictures would otherwise never see
  // it hidden). False when no picture of a whole minute told them apart:
  // a loaded machine may take a second or more for each.
  bool blinks() {
    std::vector<int> first = row();
    auto pressed = Clock::now();
    const auto until = Clock::now() + std::chrono::seconds(60);
    for (int i = 0; Clock::now() < until; ++i) {
      if (Clock::now() - pressed > std::chrono::seconds(4)) {
        app_->ask({{"op", "key"}, {"key", "Shift_L"}});
        pressed = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(i * 37 % 90));
      std::vector<int> next = row();
      if (next.size() != first.size() || next.empty()) return false;
      for (std::size_t x = 0; x < next.size(); ++x) {
        const int change = next[x] - first[x];
        if (change > 200 || change < -200) {
          column_ = int(x);
          drawn_ = std::max(next[x], first[x]);
          return true;
        }
      }
    }
    return false;
  }

  bool caret_shown() {
    std::vector<int> r = row();
    return column_ >= 0 && std::size_t(column_) < r.size() && r[std::size_t(column_)] > drawn_ - 100;
  }

  bool resting() { return app_->state()["caret_resting"] == true; }

  bool wait_for(bool want_resting) {
    for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
      if (resting() == want_resting) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The caret, looked at for at least a few of its blinks: shown in each
  // picture.
  void stays_shown() {
    for (int i = 0; i < 8; ++i) {
      const auto next = Clock::now() + std::chrono::milliseconds(150);
      EXPECT_TRUE(caret_shown()) << "picture " << i;
      std::this_thread::sleep_until(next);
    }
  }

  TempDir dir_;
  std::unique_ptr<Driven> app_;
  double left_ = 0, middle_ = 0;
  int column_ = -1, drawn_ = 0;
};

TEST_F(CaretRest, RestsShownAfterTheTimeoutAndTheNextKeyTypesAndBlinksAgain) {
  start();
  // Keys keep it blinking.
  ASSERT_TRUE(app_->ask({{"op", "key"}, {"key", "Shift_L"}}).contains("ok"));
  ASSERT_TRUE(blinks()) << "the caret did not blink";
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(wait_for(true)) << "the caret never rested";
    // Whatever the blink showed when the rest came, the caret rests shown
    // (the rhythm alone would leave it hidden about every other time),
    // once the page has set it again.
    // A count of pictures is no bound on a busy machine, where the page
    // may set it again only after many quick ones: half a minute is.
    bool back = false;
    for (const auto until = Clock::now() + std::chrono::seconds(30); !back && Clock::now() < until;) back = caret_shown();
    ASSERT_TRUE(back) << "the caret did not come back";
    stays_shown();
    // The keyboard is still in the field: the first key is typed.
    ASSERT_TRUE(app_->ask({{"op", "key"}, {"key", "a"}}).contains("ok"));
    json typed = app_->js(R"(
      const f = $("add-input");
      const until = performance.now() + 20000;
      while (f.value.length < )" + std::to_string(round + 1) + R"( && performance.now() < until) await new Promise((r) => setTimeout(r, 20));
      return [f.value, document.activeElement === f];)");
    EXPECT_EQ(typed["ok"], json::array({std::string(std::size_t(round + 1), 'a'), true})) << typed;
    EXPECT_FALSE(resting());
    EXPECT_TRUE(blinks()) << "the caret did not blink again after a key";
  }
}

TEST_F(CaretRest, AUserWhoTurnedBlinkingOffHasAStillCaretFromTheStart) {
  start("gtk-cursor-blink=false\n");
  EXPECT_TRUE(resting());
  ASSERT_TRUE(app_->ask({{"op", "key"}, {"key", "Shift_L"}}).contains("ok"));
  EXPECT_TRUE(resting());
  // The caret is there (once the page has set it again after the rhythm
  // was changed: it lets the field's selection go for a moment), and no
  // blink shows in a row of pictures. A caret between two columns of
  // pixels shares its darkness between them, so it is told as a blink is:
  // more than 200 darker than nothing.
  // It is taken where two pictures in a row agree: on a busy machine one
  // picture can catch the field while the page is still setting it again.
  int before = -1;
  for (int i = 0; i < 100 && drawn_ <= 200; ++i) {
    std::vector<int> first = row();
    ASSERT_FALSE(first.empty());
    int darkest = 0;
    for (std::size_t x = 0; x < first.size(); ++x) {
      if (first[x] > first[std::size_t(darkest)]) darkest = int(x);
    }
    const bool agreed = darkest == before;
    before = first[std::size_t(darkest)] > 200 ? darkest : -1;
    if (!agreed) continue;
    column_ = darkest;
    drawn_ = first[std::size_t(darkest)];
  }
  EXPECT_GT(drawn_, 200) << "no caret in the field";
  stays_shown();
}

}  // namespace
