// The headless command host: the command layer without the desktop app,
// for tests, benchmarks and pages in a headless browser. It reads call
// lines (lines.h), runs each through the dispatcher and writes the answers
// and the UI events as lines. Its Shell keeps windows as flags and writes
// events; its Platform acts on nothing (with tracing, what the app would
// have done is written as {"did": ...} lines).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/context.h"
#include "app/commands/dispatch.h"
#include "app/commands/table.h"
#include "app/host/delayer.h"
#include "app/host/lines.h"
#include "app/host/test_browser.h"

namespace app::host {

struct Options {
  std::optional<std::filesystem::path> db;  // else the default database
  bool serial = false;                      // answer each call before reading the next
  std::optional<std::int64_t> clock_ms;     // a fixed clock
  bool trace = false;                       // {"did"} lines for platform calls
  std::optional<std::filesystem::path> export_folder;  // the folder chooser's answer
  std::optional<std::filesystem::path> places;         // the place search's answer
  std::optional<std::filesystem::path> sync_folder;    // the sync folder chooser's answer
  bool system_keyring = false;  // the keyring the program chose, else one in memory
  // Test builds: a loopback Google ("https://127.0.0.1:<port>") and the
  // authority (a PEM file) its certificate is trusted by.
  std::optional<std::string> google_endpoints;
  std::optional<std::string> google_client;  // the OAuth client to sign in as
  std::optional<std::filesystem::path> google_ca;
  bool sync_thread = false;     // runs the app's sync thread (rounds, "sync" events)
};

// Reads the options; the message of the first bad one.
Expected<Options, std::string> parse_options(int argc, char** argv);

// Where lines go: one whole line at a time, from any thread.
class Out {
 public:
  virtual ~Out() = default;
  virtual void line(std::string_view text) = 0;
  // The line answer_line(id, a) gives; a sink may write it without
  // putting the line together first.
  virtual void answer(std::string_view id, const Answer& a) { line(answer_line(id, a)); }
};

// Writes each line with its newline in one system call, so that a reader
// waiting for the line is woken once, when the whole line is there.
class FileOut : public Out {
 public:
  explicit FileOut(std::FILE* f) : f_(f) {}
  void line(std::string_view text) override;
  // The answer's text is written where it stands, not copied into a line.
  void answer(std::string_view id, const Answer& a) override;

 private:
  std::mutex mutex_;
  std::FILE* f_;
};

class StringOut : public Out {
 public:
  void line(std::string_view text) override;
  std::string take();

 private:
  std::mutex mutex_;
  std::string text_;
};

class HostShell : public Shell {
 public:
  explicit HostShell(Out& out, bool trace = false) : out_(out), trace_(trace) {}
  void emit(std::string_view name, std::string_view window, std::string_view payload) override;
  bool visible(std::string_view window) override;
  void show(std::string_view window) override;
  void hide(std::string_view window) override;
  void open_settings(const std::optional<std::string>& pane) override;
  // Traced as {"did":"restart_ticker"}: the host runs no ticker.
  void restart_ticker() override;
  void refresh_tray_title() override {}
  void quit(int status) override;
  void cancel_quit() override { quitting_ = false; }

  bool quitting() const { return quitting_; }

 private:
  Out& out_;
  bool trace_;
  std::mutex mutex_;
  std::set<std::string, std::less<>> shown_{"main"};
  std::atomic<bool> quitting_{false};
};

class HostPlatform : public Platform {
 public:
  // The test browser follows addresses only when the host talks to a
  // loopback Google; otherwise no browser opens.
  HostPlatform(Out& out, const Options& options) : out_(out), options_(options) {
    browser.set_mode(options.google_endpoints ? BrowserMode::Follow : BrowserMode::Fail);
  }
  void check_updates() override;
  void play_sound(std::string_view name) override;
  int first_weekday() override { return 1; }
  std::optional<std::string> search_places(std::string_view query) override;
  std::optional<std::filesystem::path> choose_folder() override;
  std::optional<std::filesystem::path> choose_sync_folder() override;
  std::optional<std::string> open(std::string_view target) override;
  std::optional<std::string> start(const std::vector<std::string>& argv) override;
  int login_status() override { return 0; }
  bool login_set(bool) override { return false; }
  void open_login_settings() override;
  int notify_status() override { return 0; }
  int updates_auto() override { return -1; }
  void updates_set_auto(bool) override {}
  void set_dock_icon(std::string_view name) override;
  std::optional<std::string> set_hot_key(std::string_view keys) override;
  // The owner check answers `owner` (set by the "owner" request); copying
  // a secret is traced without its text.
  int confirm_owner(std::string_view reason) override;
  void cancel_owner() override;
  void copy_secret(std::string_view text) override;
  // The test browser takes the address (traced without it: it carries the
  // sign-in's state).
  bool browse(std::string_view url) override;

  std::atomic<int> owner{-1};
  TestBrowser browser;

 private:
  void did(std::string_view what, std::optional<std::string_view> with = std::nullopt);
  Out& out_;
  const Options& options_;
};

// A request to the host itself ({"host": name, ...}); answers like a body.
using Request = std::function<Answer(Context&, const nlohmann::json& line)>;
// Adds a request other parts of the program answer (for example
// "notifications"); call before a host runs. A name registered twice keeps
// the later one.
void add_request(std::string name, Request request);

class Host {
 public:
  Host(const Options& options, Db& db, const Table& table, Out& out, AppState& state);
  ~Host();

  // Handles one line (without its newline); answers may come later unless
  // serial. False once the host should stop reading (quit).
  bool handle(std::string_view text, bool too_long = false);
  // Reads and handles lines until the end of input or a quit, on threads
  // of the host's own that take turns: the one that reads a sync-family
  // call hands the reading to another and runs the call itself, so the
  // call starts at once instead of after a sleeping pool thread wakes.
  // Calls still running go on after it returns. A serial host reads on
  // the calling thread.
  void serve(LineReader& reader);
  // The end: every running call answers, a pending edit is saved.
  void finish();

  Draft& draft() { return draft_; }
  HostShell& shell() { return shell_; }
  Platform& platform() { return platform_; }
  AppState& state() { return state_; }

 private:
  Answer request(const HostLine& line);
  // handle(); with `work`, a sync-family call comes back there to run on
  // the calling thread.
  bool handle(std::string_view text, bool too_long, std::function<void()>* work);
  // One reading thread's turns: wait for the reading, read until a call
  // to run here (handing the reading on first) or the end.
  void take_turns(LineReader& reader);
  // Ends the turns and joins their threads (running calls answer first).
  void end_turns();

  Options options_;
  Db& db_;
  Out& out_;
  AppState& state_;
  Draft draft_;
  HostShell shell_;
  HostPlatform platform_;
  Delayer delayer_;  // outlives the dispatcher, whose calls it may hold
  Dispatcher dispatcher_;

  // The reading threads' turns.
  std::mutex turns_mutex_;
  std::condition_variable turns_;  // the reading was handed on, or it ended
  std::condition_variable ended_;  // the reading ended
  bool reading_free_ = false;  // the reading waits for a thread
  bool reading_ended_ = false;
  std::size_t waiting_readers_ = 0;
  std::vector<std::thread> readers_;
};

// What the program runs beside the commands when started with
// --sync-thread (the sync thread and its background); answers the stop,
// called at the end before running calls finish. Set before main.
using Background = std::function<std::function<void()>(Shell&, Db&, Platform&, AppState&, const Options&)>;
void set_background(Background start);

// Makes the pipe behind `f` (if it is one) large enough for a big answer.
void widen_pipe(std::FILE* f);
// Keeps large allocations in the heap instead of mapping each afresh.
void keep_big_answers_in_the_heap();

// The program: options, store, table, then lines from `in` until the end
// of input or quit. The exit status.
int main(int argc, char** argv, std::FILE* in, std::FILE* out);

}  // namespace app::host
