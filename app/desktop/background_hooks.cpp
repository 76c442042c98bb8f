/*
 * Ties the background threads to the running app. The callbacks are registered first, start()
 * brings up the watcher, the ticker and the sync thread, and stop() takes them down. The tray is
 * reached through the app pointer in the shared state, loaded anew at each call; while it is null
 * there is no tray and titles are dropped.
 */
#include "app/desktop/background_hooks.h"
#include "app/desktop/app.h"

#include "app/sync/thread_plan.h"
#include "app/background/sync_thread.h"
#include "app/background/system_events.h"
#include "app/sync/thread.h"
#include "app/notify/push.h"
#include "shim/cv.h"
#include "shim/hop.h"

namespace app::desktop {

void DesktopSurface::post(std::function<void()> job) { shim::hop_later(std::move(job)); }
void DesktopSurface::reload_widgets() { cv_reload_widgets(); }
void DesktopSurface::sync_notifications() { notify::sync_notifications(); }

bool DesktopSurface::has_tray() {
  App* app = state_.desktop.load();
  return app && app->has_tray();
}

void DesktopSurface::set_tray_title(const std::string& title) {
  if (App* app = state_.desktop.load()) app->set_tray_title(title);
}

AppBackground::AppBackground(Shell& shell, Db& db, Platform& platform, AppState& state)
    : surface_(state), background_(shell, db, surface_, state), sync_app_{db, shell, platform, state} {}

AppBackground::~AppBackground() { stop(); }

void AppBackground::register_callbacks() {
  background::set_running(sync_app_.state, &background_);
  cv_on_sleep(background::sleep_changed);
  cv_on_day_change(background::day_changed);
}

void AppBackground::start() {
  // The notification actions' own changes get the whole refresh too.
  notify::set_after_change([this] { background_.after_change(); });
  background_.start_watcher(background::signal_source());
  background_.restart_ticker();
  sync_ = sync::watch_network(cv_on_network, sync::app_thread(background_, sync_app_));
}

void AppBackground::stop() {
  // The destructor calls this again after an explicit stop.
  if (stopped_) return;
  stopped_ = true;
  background::set_running(sync_app_.state, nullptr);
  // The hook captured `this`, so it must not outlive this object.
  notify::set_after_change(nullptr);
  sync::stop(sync_app_.state);
  const bool idle = sync::wait_for_sync();
  background_.stop();
  // Not joinable when start() never ran.
  if (!sync_.joinable()) return;
  if (idle) {
    sync_.join();
  } else {
    // Joining would hold up the exit until the round ends, and destroying a thread still joinable
    // would call std::terminate.
    sync_.detach();
  }
}

}  // namespace app::desktop
