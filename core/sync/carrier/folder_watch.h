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
// next one would never rest. It does not say which process made a change,
// so the folder carrier announces each change it is about to make (a file
// renamed into place, a file removed, a folder made: OwnChange), and the
// watch takes the one event each raises for its own (a process runs one
// watch on a place; a second one would hear the first one's share). Every other event is
// another writer's, however close in time to this process's writes: two
// devices that sync at the same moment each hear the other. Events for the
// temporary files of a put (".corvane-*.tmp") are never reports.
//
// A folder that appears is watched from the moment its event is read;
// what another writer put into it before then is reported at once.
//
// When the system has no inotify instance or watch to spare, the watch
// writes one "sync: " line to standard error and watches nothing; rounds
// then come from their timer only.
//
// The callback runs on the watch's own thread; it must not start, stop or
// destroy the watch that calls it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace corvane::sync {

// A change this process is about to make at a place, made known to every
// watch of the process before it is made. `dir` is an open handle on the
// folder that holds `name`; a file renamed into place is known by its
// inode (the temporary file's, which the rename keeps).
class OwnChange {
 public:
  enum class Kind { Placed, Removed, Folder };
  OwnChange(int dir, std::string_view name, Kind kind, ino_t placed = 0);
  // The change was not made after all (its call failed): forgotten.
  void not_made();

 private:
  std::uint64_t ticket_ = 0;
};

class FolderWatch {
 public:
  // How long changes gather into one report. Tests shorten it.
  std::chrono::milliseconds latency{1000};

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
