// The folder thread's services: the one watch on the sync folder (the
// sync layer's inotify watch, reporting on its own thread) and network
// reachability over GNetworkMonitor, reported on a thread that runs a GLib
// main context of its own, so neither waits for the main thread.
#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/sync/carrier/folder_watch.h"
#include "shim/cv.h"

namespace {

std::mutex watch_lock;

corvane::sync::FolderWatch& folder_watch() {
  static auto* watch = new corvane::sync::FolderWatch();  // lives as long as the process
  return *watch;
}

std::atomic<void (*)(bool)> network_callback{nullptr};

void report_network(GNetworkMonitor*, gboolean available, gpointer) {
  if (auto* callback = network_callback.load()) callback(available != FALSE);
}

// The network thread: its own context, made thread-default before the
// monitor is first taken, so the monitor's signals arrive here.
void start_network_thread() {
  std::thread([] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    g_signal_connect(monitor, "network-changed", G_CALLBACK(report_network), nullptr);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
  }).detach();
}

}  // namespace

extern "C" {

void cv_watch(const char* folder, void (*callback)(void)) {
  // One watch at a time: a new folder (or the same again) replaces it.
  std::lock_guard<std::mutex> guard(watch_lock);
  auto& watch = folder_watch();
  watch.stop();
  if (!folder || !callback) return;
  watch.start(folder, [callback] { callback(); });
}

void cv_on_network(void (*callback)(bool)) {
  static std::once_flag started;
  network_callback.store(callback);
  std::call_once(started, start_network_thread);
}

}
