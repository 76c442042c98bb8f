#include "core/base/notify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace notify {
namespace {

constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO;

struct Here {
  std::mutex mutex;
  std::condition_variable posted;
  std::uint64_t count = 0;
  std::vector<int> watches;
};

Here& here() {
  // Never destroyed: a detached thread may still post while the process ends.
  static Here* h = new Here();
  return *h;
}

}  // namespace

void post_here() {
  Here& h = here();
  {
    std::lock_guard lock(h.mutex);
    ++h.count;
    for (int fd : h.watches) ::eventfd_write(fd, 1);
  }
  h.posted.notify_all();
}

HereWatch::HereWatch() {
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) return;
  Here& h = here();
  std::lock_guard lock(h.mutex);
  h.watches.push_back(fd_);
}

HereWatch::~HereWatch() {
  if (fd_ < 0) return;
  Here& h = here();
  {
    std::lock_guard lock(h.mutex);
    std::erase(h.watches, fd_);
  }
  ::close(fd_);
}

bool HereWatch::drain() {
  eventfd_t posts = 0;
  return fd_ >= 0 && ::eventfd_read(fd_, &posts) == 0 && posts > 0;
}

std::uint64_t wait_here(std::uint64_t seen, std::chrono::milliseconds timeout) {
  Here& h = here();
  std::unique_lock lock(h.mutex);
  h.posted.wait_for(lock, timeout, [&] { return h.count != seen; });
  return h.count;
}

std::string name() { return std::string(CORVANE_GROUP) + ".changed"; }

bool private_dir(const std::filesystem::path& dir) {
  bool made = ::mkdir(dir.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return false;
  // Opened without following a final symbolic link, then judged by what was
  // opened, so nothing can be swapped in between the check and its use.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A umask may have taken bits off the mode we asked for.
  if (made) ::fchmod(fd, 0700);
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 0777) == 0700;
  ::close(fd);
  return ok;
}

std::optional<std::filesystem::path> runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  std::filesystem::path dir =
      std::filesystem::path("/tmp") / (std::string(CORVANE_GROUP) + "-" + std::to_string(::geteuid()));
  if (!private_dir(dir)) return std::nullopt;
  return dir;
}

void post() {
  std::optional<std::filesystem::path> dir = runtime_dir();
  if (!dir) return;
  std::filesystem::path file = *dir / name();
  // Closing a file opened for writing is the signal (IN_CLOSE_WRITE); no
  // byte needs to be written. O_NONBLOCK keeps a stray FIFO from hanging us.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

Watch::Watch() {
  std::optional<std::filesystem::path> dir = runtime_dir();
  if (!dir) return;
  dir_ = *dir;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && !add_watch()) {
    ::close(fd_);
    fd_ = -1;
  }
}

Watch::~Watch() {
  if (fd_ >= 0) ::close(fd_);
}

// The folder is watched rather than the file: the file may not exist yet,
// and a file replaced by a new one would silently end a watch on it.
bool Watch::add_watch() {
  wd_ = ::inotify_add_watch(fd_, dir_.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
  return wd_ >= 0;
}

bool Watch::drain() {
  if (fd_ < 0) return false;
  const std::string file = name();
  bool changed = false, lost = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const char* ev_name = buf + at + sizeof ev;
      if (ev.mask & IN_Q_OVERFLOW) changed = true;
      if (ev.mask & IN_IGNORED) lost = true;
      if ((ev.mask & kEvents) && ev.len > 0 && file == ev_name) changed = true;
      at += static_cast<ssize_t>(sizeof ev + ev.len);
    }
  }
  // The folder went away (a cleaner emptied /tmp, say). Watch its
  // successor, and report a change: whatever was missed is unknown.
  if (lost || wd_ < 0) {
    std::optional<std::filesystem::path> dir = runtime_dir();
    if (dir) dir_ = *dir;
    if (lost) changed = true;
    add_watch();
  }
  return changed;
}

bool Watch::wait(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  // Anything beyond a year is "for ever"; it also keeps the deadline sum
  // from overflowing.
  if (timeout > std::chrono::hours(24 * 366)) timeout = std::chrono::milliseconds(-1);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (drain()) return true;
    int ms = -1;
    if (timeout.count() >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      ms = static_cast<int>(std::min<std::int64_t>(left, 60'000));
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace notify
