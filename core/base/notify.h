// The change signal between programs: after a write commits, a program
// posts it and every other program that watches wakes and reloads. On
// Linux it is a file, <runtime>/<group>.changed, that posting opens for
// writing and closes; watchers hold an inotify descriptor on its folder.
// The signal carries no payload and watchers coalesce what piles up.
//
// `post` may be called from any thread and keeps no state; a `Watch`
// belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace notify {

// The signal's name: the app-group identifier followed by ".changed".
std::string name();

// The folder that holds the signal file: $XDG_RUNTIME_DIR when set to an
// absolute path, else /tmp/<group>-<uid>, made private to this user.
// Nothing when no safe folder can be had.
std::optional<std::filesystem::path> runtime_dir();

// Makes `dir` (when missing) as a folder only this user can enter, and
// answers whether it is now exactly that: a real folder, not a symbolic
// link, owned by this user, mode 0700. Anything else is refused, because
// another user could otherwise watch or fake the signal.
bool private_dir(const std::filesystem::path& dir);

// Raises the signal once. Never waits and never reports: a program that
// cannot post still wrote its data, and the others catch up on their next
// reload.
void post();

// The same signal inside this process only, for a store that posts none
// between programs (its database named by CORVANE_DB): the program's own
// windows still follow its own writes. `post_here` never waits;
// `wait_here` blocks until the count of posts differs from `seen` or
// `timeout` ends, and answers the count (0 before the first post).
void post_here();
std::uint64_t wait_here(std::uint64_t seen, std::chrono::milliseconds timeout);

// Watches the signal inside this process, for a caller's poll loop: the
// descriptor turns readable after a post, and drain() consumes that. Each
// watch has a descriptor of its own, so two watches never take each
// other's posts.
class HereWatch {
 public:
  HereWatch();
  ~HereWatch();
  HereWatch(const HereWatch&) = delete;
  HereWatch& operator=(const HereWatch&) = delete;

  // False when the system gave no descriptor.
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Consumes what is pending without blocking; true when something was posted.
  bool drain();

 private:
  int fd_ = -1;
};

// Watches the signal. Open one before reading the state it guards, so that
// no change between the read and the watch is lost.
class Watch {
 public:
  Watch();
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // False when the signal cannot be watched (no safe folder, no inotify).
  bool ok() const { return fd_ >= 0; }
  // Readable when something may have changed; for a caller's poll loop,
  // which then calls drain().
  int fd() const { return fd_; }

  // Blocks until the signal was posted at least once since the last call,
  // or until `timeout` ends (a negative timeout waits for ever). Every post
  // that piled up is consumed: true means "something changed".
  bool wait(std::chrono::milliseconds timeout);
  // Consumes what is pending without blocking; true when the signal was
  // among it.
  bool drain();

 private:
  bool add_watch();

  int fd_ = -1;
  int wd_ = -1;
  std::filesystem::path dir_;
};

}  // namespace notify
