// The two seams between the command layer and the world around it.
//
// Shell: what the desktop shell does for the commands: UI events to the
// pages, the windows, the ticker, the tray title and quitting. The desktop
// app gives the real one; the headless host writes events as lines and
// keeps windows as flags.
//
// Platform: the system services the bodies call (sounds, update checks,
// the folder chooser, place search, login item, notifications permission,
// the dock icon, starting programs such as the link opener). The real form
// comes with the platform shim; the host's acts on nothing.
//
// Both are called from worker threads and the delivering thread at once,
// so implementations are thread-safe. No caller holds the Db lock while
// calling either.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends the UI event `name` with `payload` (JSON text) to the window
  // labelled `window`, or to every window for "*". Failures are ignored.
  virtual void emit(std::string_view name, std::string_view window, std::string_view payload) = 0;
  // Whether the window is shown; false when it cannot be told.
  virtual bool visible(std::string_view window) = 0;
  virtual void show(std::string_view window) = 0;  // shows and focuses
  virtual void hide(std::string_view window) = 0;
  // Opens or focuses the settings window on `pane` (none: as it was).
  virtual void open_settings(const std::optional<std::string>& pane) = 0;
  // Starts the ticker when a focus session or tracking is live.
  virtual void restart_ticker() = 0;
  virtual void refresh_tray_title() = 0;
  // Asks the app to end with `status` once the running calls answered.
  virtual void quit(int status) = 0;
  // Clears a quit the menu asked for and is waiting on the pages.
  virtual void cancel_quit() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual void check_updates() = 0;
  virtual void play_sound(std::string_view name) = 0;
  // 1 (Monday) to 7 (Sunday).
  virtual int first_weekday() = 0;
  // The place search's JSON answer (an array of places); none for no answer.
  virtual std::optional<std::string> search_places(std::string_view query) = 0;
  // The folder the user chose; none when cancelled.
  virtual std::optional<std::filesystem::path> choose_folder() = 0;
  // The folder the user chose for sync to go through; none when cancelled
  // (and where no chooser can be shown).
  virtual std::optional<std::filesystem::path> choose_sync_folder() { return std::nullopt; }
  // Starts the system's opener with `target` (a link or a settings
  // address); the system's error text when it cannot be started.
  virtual std::optional<std::string> open(std::string_view target) = 0;
  // Starts a program by its argument list (argv[0] found on PATH), never
  // through a shell, without waiting for it; the system's error text when
  // it cannot be started.
  virtual std::optional<std::string> start(const std::vector<std::string>& argv) = 0;
  // 0 off, 1 on, 2 needs approval.
  virtual int login_status() = 0;
  virtual bool login_set(bool on) = 0;
  virtual void open_login_settings() = 0;
  // Notification permission: 0 not asked, 1 allowed, 2 denied.
  virtual int notify_status() = 0;
  // -1 when there is no update service, else whether checks are automatic.
  virtual int updates_auto() = 0;
  virtual void updates_set_auto(bool on) = 0;
  virtual void set_dock_icon(std::string_view name) = 0;
  // Registers the global hot key (a parsed shortcut text); the system's
  // refusal text when it cannot be had.
  virtual std::optional<std::string> set_hot_key(std::string_view keys) = 0;
  // Asks the owner of this computer to confirm (their password), showing
  // `reason`; blocks until answered. 1 confirmed, 0 not (or cancelled),
  // -1 when no check can be made here.
  virtual int confirm_owner(std::string_view /*reason*/) { return -1; }
  // Withdraws the checks confirm_owner is waiting on, so that their
  // password prompts go away; each then answers 0.
  virtual void cancel_owner() {}
  // Puts a secret on the clipboard, kept from clipboard managers and
  // cleared later unless something else was copied meanwhile.
  virtual void copy_secret(std::string_view /*text*/) {}
  // The name this device shows the user's other devices; "Linux" when the
  // system gives none.
  virtual std::string computer_name() { return "Linux"; }
  // Opens an https address in the user's browser (an argument list, never
  // a shell); false when no browser could be started.
  virtual bool browse(std::string_view /*url*/) { return false; }
};

// A notice the shell queued for the main page while no page could show
// it: a message (already translated, sent as "core-error"), or a sleep
// while a task was timed (sent as "slept").
struct Notice {
  std::string text;
  std::optional<std::int64_t> from;  // set for a sleep: when it began
  std::optional<std::int64_t> to;    // and when the machine woke
  bool sleep() const { return from.has_value(); }
};

// The process-wide notice queue. Only get_today from the visible main
// window empties it.
class Notices {
 public:
  void push(Notice notice);
  std::vector<Notice> take_all();
  std::size_t size();

 private:
  std::mutex mutex_;
  std::vector<Notice> queue_;
};

Notices& notices();
// Queues a notice, then sends "changed" to every window, so the main page
// refreshes and asks for it.
void push_notice(Shell& shell, Notice notice);

}  // namespace app
