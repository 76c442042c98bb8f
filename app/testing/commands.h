// Test helpers of the command layer: seams that record what the bodies
// asked of the shell and the platform, and a fixture that runs call lines
// in place against a fresh store:
//
//   app::testing::Commands t;                 // fresh database, empty table
//   app::register_day_commands(t.table);
//   auto a = t.call(R"({"cmd":"day","args":{"date":"2026-01-05"}})");
//   EXPECT_TRUE(a.ok);  // a.text is the answer's JSON text
//   t.shell.events      // {"event","window","payload"} lines sent meanwhile
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/dispatch.h"
#include "app/host/lines.h"
#include "app/host/test_browser.h"
#include "core/testing/store_fixture.h"

namespace app::testing {

// A shell that keeps windows as flags and records events and requests.
struct RecordingShell : Shell {
  void emit(std::string_view name, std::string_view window, std::string_view payload) override {
    std::lock_guard lock(mutex);
    events.push_back(host::event_line(name, window, payload));
  }
  bool visible(std::string_view window) override {
    std::lock_guard lock(mutex);
    for (const auto& w : shown) {
      if (w == window) return true;
    }
    return false;
  }
  void show(std::string_view window) override {
    std::lock_guard lock(mutex);
    if (!visible_locked(window)) shown.emplace_back(window);
    did.push_back("show " + std::string(window));
  }
  void hide(std::string_view window) override {
    std::lock_guard lock(mutex);
    std::erase(shown, std::string(window));
    did.push_back("hide " + std::string(window));
  }
  void open_settings(const std::optional<std::string>& pane) override {
    std::lock_guard lock(mutex);
    did.push_back("settings " + pane.value_or("-"));
  }
  void restart_ticker() override {
    std::lock_guard lock(mutex);
    did.push_back("ticker");
  }
  void refresh_tray_title() override {
    std::lock_guard lock(mutex);
    did.push_back("tray");
  }
  void quit(int status) override {
    std::lock_guard lock(mutex);
    did.push_back("quit " + std::to_string(status));
  }
  void cancel_quit() override {
    std::lock_guard lock(mutex);
    did.push_back("cancel_quit");
  }

  std::mutex mutex;
  std::vector<std::string> shown{"main"};
  std::vector<std::string> events;  // event lines, as the host writes them
  std::vector<std::string> did;     // window and shell requests, in order

 private:
  bool visible_locked(std::string_view window) const {
    for (const auto& w : shown) {
      if (w == window) return true;
    }
    return false;
  }
};

// A platform that acts on nothing, records each call, and answers what the
// test put in its fields.
struct RecordingPlatform : Platform {
  void check_updates() override { note("check_updates"); }
  void play_sound(std::string_view name) override { note("play_sound " + std::string(name)); }
  int first_weekday() override { return weekday; }
  std::optional<std::string> search_places(std::string_view query) override {
    note("search_places " + std::string(query));
    return places;
  }
  std::optional<std::filesystem::path> choose_folder() override {
    note("choose_folder");
    return folder;
  }
  std::optional<std::filesystem::path> choose_sync_folder() override {
    note("choose_sync_folder");
    return sync_folder;
  }
  std::optional<std::string> open(std::string_view target) override {
    note("open " + std::string(target));
    return open_error;
  }
  std::optional<std::string> start(const std::vector<std::string>& argv) override {
    std::string words = "start";
    for (const std::string& a : argv) words += " " + a;
    note(words);
    return open_error;
  }
  int login_status() override { return 0; }
  bool login_set(bool on) override {
    note(on ? "login on" : "login off");
    return login_ok;
  }
  void open_login_settings() override { note("open_login_settings"); }
  int notify_status() override { return 0; }
  int updates_auto() override { return updates; }
  void updates_set_auto(bool on) override { note(on ? "updates on" : "updates off"); }
  void set_dock_icon(std::string_view name) override { note("dock_icon " + std::string(name)); }
  std::optional<std::string> set_hot_key(std::string_view keys) override {
    note("hot_key " + std::string(keys));
    return hot_key_error;
  }

  int confirm_owner(std::string_view reason) override {
    note("confirm_owner " + std::string(reason));
    return owner;
  }
  void cancel_owner() override { note("cancel_owner"); }
  void copy_secret(std::string_view text) override {
    std::lock_guard lock(mutex);
    calls.push_back("copy_secret");
    copied.emplace_back(text);
  }

  // The test browser when one is set; else no browser opens.
  bool browse(std::string_view url) override {
    note("browse");
    return browser ? browser->open(url) : false;
  }

  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  int weekday = 1;
  std::optional<std::string> places;
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> sync_folder;
  std::optional<std::string> open_error;
  std::optional<std::string> hot_key_error;
  bool login_ok = false;
  int updates = -1;
  int owner = 1;                    // the owner check's answer
  std::vector<std::string> copied;  // texts given to copy_secret
  host::TestBrowser* browser = nullptr;
};

// Whether another thread can take the store lock within five seconds: a
// probe shell asks it to prove a body released Db before calling out.
inline bool db_free(Db& db) {
  auto took = std::async(std::launch::async, [&db] { return db.raw([](store::Store&) { return true; }); });
  return took.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// A fresh store with the managed state and recording seams around it.
struct Commands {
  Commands() : db(fixture.open_again().value()) {}

  // Runs one call line in place (its mode aside) and answers it. A line
  // that is no call fails the test.
  Answer call(std::string_view line) {
    auto parsed = host::parse_line(line);
    auto* c = std::get_if<host::CallLine>(&parsed);
    if (!c) {
      ADD_FAILURE() << "not a call line: " << line;
      return Answer::error("");
    }
    Context cx{db, draft, shell, platform, state, c->call.window};
    return run_now(table, cx, c->call);
  }
  // Runs the command `name` with `args` from the main window, through
  // `via` when a test brings a shell of its own.
  Answer run(const std::string& name, nlohmann::json args, Shell* via = nullptr) {
    Context cx{db, draft, via ? *via : shell, platform, state, "main"};
    return run_now(table, cx, Call{name, std::move(args), {}, "main"});
  }
  // Every row of the user's data, to prove a refused call wrote nothing.
  std::string snapshot() { return db.raw([](store::Store& s) { return testing_support::snapshot(s.db()); }); }

  testing_support::TempStore fixture;
  Db db;
  Draft draft;
  RecordingShell shell;
  RecordingPlatform platform;
  AppState state;
  Table table;
};

}  // namespace app::testing
