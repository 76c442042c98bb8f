// The app's background threads in the running desktop app: the change
// watcher, the ticker, day change, sleep and wake, and the sync thread,
// over the platform layer.
#pragma once

#include <thread>

#include "app/background/background.h"
#include "app/sync/view.h"

namespace app::desktop {

// Jobs for the main thread go through the hop queue and are dropped once
// the app quits; the tray is filled in by the app's tray.
class DesktopSurface : public background::Surface {
 public:
  explicit DesktopSurface(AppState& state) : state_(state) {}
  void post(std::function<void()> job) override;
  void reload_widgets() override;
  void sync_notifications() override;
  // The running app's tray: the ticker's clock reaches it every second.
  bool has_tray() override;
  void set_tray_title(const std::string& title) override;

 private:
  AppState& state_;
};

class AppBackground {
 public:
  AppBackground(Shell& shell, Db& db, Platform& platform, AppState& state);
  ~AppBackground();

  // The sleep and day-change callbacks, registered before the services
  // callback at setup.
  void register_callbacks();
  // The change watcher, the ticker when something is live, then the
  // network callback and the sync thread.
  void start();
  // At exit, after hops stopped: the sync thread is told to stop and a
  // running round gets up to 0.9 s to end; then every background thread
  // ends. The sync thread is joined when no round was running, else left
  // to end on its own (what it uses is never destroyed).
  void stop();

  background::Background& get() { return background_; }

 private:
  DesktopSurface surface_;
  background::Background background_;
  sync::SyncApp sync_app_;
  std::thread sync_;
  bool stopped_ = false;
};

}  // namespace app::desktop
