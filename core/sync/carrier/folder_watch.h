// A watch on a folder place: calls back when another process changes the
// files of the place, so that a round can take the change in soon.
//
// Linux reports changes through inotify, which watches single folders: the
// watch covers the place's root, its "devices" folder and each device's
// folder in it, adding the latter two as they appear. Changes that arrive
// within one second are reported by one call, about a second after the
// first.
//
// inotify reports this process's own writes too, and a round that wakes the
// next one would never rest. Events are therefore dropped while a sync
// operation of this process runs (an OwnWrites scope is alive) and for two
// seconds after it ends, and events for the temporary files of a put
// (".corvane-*.tmp") are never reports.
//
// When the system has no inotify instance or watch to spare, the watch
// writes one "sync: " line to standard error and watches nothing; rounds
// then come from their timer only.
//
// The callback runs on the watch's own thread; it must not start, stop or
// destroy the watch that calls it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace corvane::sync {

// Marks a sync operation of this process for every watch of the process.
// Scopes may overlap, also across threads.
class OwnWrites {
 public:
  OwnWrites();
  ~OwnWrites();
  OwnWrites(const OwnWrites&) = delete;
  OwnWrites& operator=(const OwnWrites&) = delete;
};

class FolderWatch {
 public:
  // How long changes gather into one report, and how long after a sync
  // operation of this process its own changes are still expected. Tests
  // shorten them.
  std::chrono::milliseconds latency{1000};
  std::chrono::milliseconds quiet{2000};

  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Stops any earlier watch, then watches `root`. False when nothing could
  // be watched (the "sync: " line is written then).
  bool start(const std::filesystem::path& root, std::function<void()> on_change);
  // Stops the watch; no call comes after it returns.
  void stop();
  bool active() const;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

// The system call that adds a watch, with inotify_add_watch's contract.
// Tests replace it to see the system run out of watches; nullptr puts the
// real one back.
using AddWatchCall = int (*)(int fd, const char* path, unsigned mask);
void set_add_watch_for_testing(AddWatchCall call);

}  // namespace corvane::sync
