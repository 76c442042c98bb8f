// The folder watch on inotify: one thread per watch waits on the inotify
// descriptor and a wake-up descriptor, gathers events for `latency` and
// calls back once.
#include "core/sync/carrier/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace corvane::sync {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDevices = "devices";
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int real_add_watch(int fd, const char* path, unsigned mask) { return inotify_add_watch(fd, path, mask); }
std::atomic<AddWatchCall> add_watch_call{&real_add_watch};

// Sync operations of this process running now, and when the last one ended.
std::atomic<int> own_running{0};
std::atomic<Clock::rep> own_ended{Clock::duration::min().count()};

bool own_writes_expected(std::chrono::milliseconds quiet) {
  if (own_running.load() > 0) return true;
  const Clock::rep ended = own_ended.load();
  if (ended == Clock::duration::min().count()) return false;  // none ended yet
  return Clock::now() - Clock::time_point(Clock::duration(ended)) < quiet;
}

bool is_device_id(std::string_view s) {
  return s.size() == 16 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_temporary(std::string_view name) { return name.starts_with(".corvane-") && name.ends_with(".tmp"); }

bool out_of_watches(int error) { return error == ENOSPC || error == ENOMEM || error == EMFILE || error == ENFILE; }

void no_watch_line() {
  std::fprintf(stderr, "sync: the sync folder is not watched: the system has no inotify watches to spare; "
                       "rounds come from the timer only\n");
}

}  // namespace

OwnWrites::OwnWrites() { ++own_running; }
OwnWrites::~OwnWrites() {
  own_ended.store(Clock::now().time_since_epoch().count());
  --own_running;
}

struct FolderWatch::Running {
  enum class Role { Root, Devices, Device };
  int fd = -1;
  int wake = -1;
  std::filesystem::path root;
  std::function<void()> on_change;
  std::chrono::milliseconds latency, quiet;
  std::map<int, Role> roles;
  std::atomic<bool> alive{true};
  std::thread thread;

  ~Running() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  // Adds a watch; false only when the system is out of watches. A folder
  // that went away meanwhile is simply not watched.
  bool add(const std::filesystem::path& path, Role role) {
    const int wd = add_watch_call.load()(fd, path.c_str(), kFolderMask);
    if (wd >= 0) {
      roles[wd] = role;
      return true;
    }
    return !out_of_watches(errno);
  }

  // The devices folder and every device folder already there.
  bool add_devices(const std::filesystem::path& devices) {
    if (!add(devices, Role::Devices)) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (is_device_id(name) && it->is_directory(ec) && !it->is_symlink(ec) && !add(it->path(), Role::Device))
        return false;
    }
    return true;
  }

  // Follows one event; false when a new folder could not be watched.
  bool follow(const inotify_event& e, bool& report) {
    if (e.mask & IN_IGNORED) {
      roles.erase(e.wd);
      return true;
    }
    if (e.mask & IN_Q_OVERFLOW) {
      report = true;
      return true;
    }
    auto role = roles.find(e.wd);
    if (role == roles.end()) return true;
    const std::string_view name = e.len ? std::string_view(e.name) : std::string_view();
    if (is_temporary(name)) return true;
    report = true;
    const bool new_folder = (e.mask & IN_ISDIR) && (e.mask & (IN_CREATE | IN_MOVED_TO));
    if (!new_folder) return true;
    if (role->second == Role::Root && name == kDevices) return add_devices(root / kDevices);
    if (role->second == Role::Devices && is_device_id(name)) return add(root / kDevices / name, Role::Device);
    return true;
  }

  // Reads what is there; false when the watch has to end.
  bool drain(bool& report) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) return errno == EAGAIN || errno == EINTR;
      if (got == 0) return true;
      for (ssize_t at = 0; at < got;) {
        // The kernel pads each event so that the next one is aligned.
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (!follow(*e, report)) return false;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  void loop() {
    std::optional<Clock::time_point> due;
    for (;;) {
      int timeout = -1;
      if (due) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
        timeout = static_cast<int>(std::max<long long>(0, left));
      }
      pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents) break;
      if (ready > 0 && fds[1].revents) {
        bool report = false;
        if (!drain(report)) {
          no_watch_line();
          break;
        }
        // Read after the write: an own write is noticed while its scope is
        // alive or during the quiet time after it.
        if (report && !due && !own_writes_expected(quiet)) due = Clock::now() + latency;
      }
      if (due && Clock::now() >= *due) {
        due.reset();
        on_change();
      }
    }
    alive = false;
  }
};

FolderWatch::FolderWatch() = default;
FolderWatch::~FolderWatch() { stop(); }

bool FolderWatch::start(const std::filesystem::path& root, std::function<void()> on_change) {
  stop();
  auto r = std::make_unique<Running>();
  r->root = root;
  r->on_change = std::move(on_change);
  r->latency = latency;
  r->quiet = quiet;
  r->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  r->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (r->fd < 0 || r->wake < 0) {
    no_watch_line();
    return false;
  }
  const int wd = add_watch_call.load()(r->fd, root.c_str(), kFolderMask);
  if (wd < 0) {
    if (out_of_watches(errno)) no_watch_line();
    return false;
  }
  r->roles[wd] = Running::Role::Root;
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(root / kDevices, ec)) &&
      !r->add_devices(root / kDevices)) {
    no_watch_line();
    return false;
  }
  Running* raw = r.get();
  r->thread = std::thread([raw] { raw->loop(); });
  running_ = std::move(r);
  return true;
}

void FolderWatch::stop() {
  if (!running_) return;
  const std::uint64_t one = 1;
  (void)!::write(running_->wake, &one, sizeof one);
  running_->thread.join();
  running_.reset();
}

bool FolderWatch::active() const { return running_ && running_->alive; }

void set_add_watch_for_testing(AddWatchCall call) { add_watch_call = call ? call : &real_add_watch; }

}  // namespace corvane::sync
