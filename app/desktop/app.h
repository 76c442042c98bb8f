// The running desktop app: its windows, the bridge from the pages to the
// command dispatcher, the run events (links, reopening, text and panel
// requests handed over by a second start) and quitting.
//
// One instance per app group: the GtkApplication's id is made from the
// bundle id and CORVANE_GROUP, so a second start finds the first on the
// session bus and hands it its command line:
//   corvane-app                    reopen: shows the main window
//   corvane-app corvane://today    links: opens today / the new-task field
//   corvane-app --add-text TEXT    TEXT (- : standard input) becomes a task
//   corvane-app --toggle-panel     shows or hides the panel
//   corvane-app --autostart        the autostart entry's start
// The second start ends with the running app's answer.
//
// Everything here runs on the main thread unless a comment says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/commands/table.h"
#include "app/desktop/at_rest.h"
#include "app/desktop/background_hooks.h"
#include "app/desktop/bridge.h"
#include "app/desktop/dark_variant.h"
#include "app/desktop/platform.h"
#include "app/desktop/scheme.h"
#include "app/desktop/tray.h"
#include "app/desktop/windows.h"

namespace app::desktop {

class App;

// What a program built on the app may change: the pages it serves, and a
// step run once the app is set up (the test-driven program starts its
// control socket there).
struct Hooks {
  Serve serve = pages::serve;
  void (*ready)(App& app) = nullptr;
};

// The Shell of the command layer in the running app: called from worker
// threads and the main thread; everything it does happens on the main
// thread.
class DesktopShell : public Shell {
 public:
  explicit DesktopShell(App& app) : app_(app) {}
  void emit(std::string_view name, std::string_view window, std::string_view payload) override;
  bool visible(std::string_view window) override;
  void show(std::string_view window) override;
  void hide(std::string_view window) override;
  void open_settings(const std::optional<std::string>& pane) override;
  void restart_ticker() override;
  void refresh_tray_title() override;
  void quit(int status) override;
  void cancel_quit() override;

 private:
  App& app_;
};

class App {
 public:
  // `state` is the app's shared state, made once at start-up; its quit
  // flag is true from a menu quit until the pages answer it (or it is
  // cancelled).
  App(GtkApplication* gtk, Db& db, Draft& draft, AppState& state, const Hooks& hooks);
  ~App();

  // The setup of the running app; the failure's text when it cannot run.
  std::optional<std::string> setup();
  // A command line of this or a second start; its exit status.
  int command_line(GApplicationCommandLine* line);

  void show_main_window();
  void hide_popover();
  // Shows the panel at its place, or hides it when shown.
  void toggle_popover();
  void open_settings_window();
  void urls_opened(const std::vector<std::string>& urls);

  // The menu's quit: asks the pages first and ends the app 8 seconds
  // later unless a page cancelled.
  void begin_quit();
  // The main window was closed (and only hidden): the first time, a notice
  // says that the app goes on in the tray and how to quit it.
  void tell_still_running();
  // How many such notices this run asked for.
  int still_running_notices() const { return still_running_notices_; }
  // Brings the tray in line with the store. Any thread: the store is read
  // on the caller's thread, the tray changed on the main thread without
  // waiting for it; changes that pile up meanwhile collapse into the
  // latest.
  void refresh_tray_title();
  // Whether the tray is up, and its title alone from any thread (the
  // ticker's clock): shown on the main thread over the last state.
  bool has_tray() const { return tray_ready_.load(); }
  void set_tray_title(const std::string& title);
  // After a change the shell made itself (the tray's focus items): the
  // tray, "changed" to every page, the widgets, the ticker.
  void after_change();
  Tray* tray() { return tray_.get(); }
  // Brings the windows' frames in line with the appearance in the store.
  void follow_appearance();
  // Whether GTK was last asked for its dark variant.
  bool dark_variant() const { return dark_ && dark_->dark(); }

  // Ends the loop; the exit steps run after it.
  void quit(int status);
  int status() const { return status_; }
  // After the loop: no hop runs any more, every call answered, then the
  // pending edit saved or journalled.
  void exit_steps();

  Windows& windows() { return *windows_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  Shell& shell() { return shell_; }
  AppBackground& background() { return *background_; }
  Db& db() { return db_; }
  Draft& draft() { return draft_; }
  AppState& state() { return state_; }
  GtkApplication* gtk() { return gtk_; }

 private:
  // Starts the panel's page `ms` from now (at once when it is shown
  // earlier), replacing a start already waiting.
  void load_panel_after(guint ms);
  // After the main page finished loading, when its own script draws the
  // day; and at the latest, when the main page never finishes.
  static constexpr guint kPanelAfterMainMs = 1500;
  static constexpr guint kPanelAtLatestMs = 20000;

  GtkApplication* gtk_;
  Db& db_;
  Draft& draft_;
  AppState& state_;
  Hooks hooks_;
  Table table_;
  DesktopShell shell_;
  DesktopPlatform platform_;
  std::unique_ptr<Dispatcher> dispatcher_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<Windows> windows_;
  std::unique_ptr<Bridge> bridge_;
  AtRest at_rest_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<DarkVariant> dark_;
  std::atomic<bool> tray_ready_{false};
  std::mutex tray_mutex_;
  std::optional<TrayState> tray_latest_;  // under tray_mutex_
  std::atomic<bool> tray_posted_{false};
  std::unique_ptr<AppBackground> background_;
  std::int64_t popover_hidden_at_ = 0;  // ms; 0 at start
  bool telling_ = false;                 // a still-running notice on its way
  int still_running_notices_ = 0;
  guint panel_load_ = 0;                 // the panel's page load waiting, if any
  std::thread first_push_;               // the first reminders push of this run
  int status_ = 0;
  bool first_line_ = true;
  std::vector<guint> signal_sources_;
};

// The process: one instance per group, the store, drafts put back, the
// app set up and run until it quits; the exit status.
int app_main(int argc, char** argv, const Hooks& hooks = {});

}  // namespace app::desktop
