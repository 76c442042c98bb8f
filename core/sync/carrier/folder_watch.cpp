// The folder watch on inotify: one thread per watch waits on the inotify
// descriptor and a wake-up descriptor, gathers events for `latency` and
// calls back once.
#include "core/sync/carrier/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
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

// The changes this process announced and no watch has taken yet, oldest
// first. The watch takes the one its event stands for; the rest (no watch
// running, or a watch that saw the folder only after the change) go after
// a minute, and the list never grows past a bound. An event read later
// than that is reported: a round too many, never one missed.
struct Announced {
  std::uint64_t ticket;
  dev_t dev;
  ino_t dir;
  std::string name;
  OwnChange::Kind kind;
  ino_t placed;
  Clock::time_point at;
};
constexpr std::size_t kMostAnnounced = 1024;
constexpr auto kAnnouncedFor = std::chrono::minutes(1);

struct Announcements {
  std::mutex mutex;
  std::deque<Announced> list;  // under mutex
  std::uint64_t last = 0;      // the last ticket given, under mutex

  // The caller holds the mutex.
  void forget_old(Clock::time_point now) {
    while (!list.empty() && (list.size() > kMostAnnounced || list.front().at < now - kAnnouncedFor)) list.pop_front();
  }
};

// Never destroyed: a watch's thread may still read it while the process exits.
Announcements& announcements() {
  static auto* a = new Announcements();
  return *a;
}

// A watched folder: its role, its path, and its device and inode, by which
// the carrier's announcements name it.
struct Watched {
  enum class Role { Root, Devices, Device };
  Role role;
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;
};

Watched identified(const std::filesystem::path& path, Watched::Role role) {
  Watched folder{role, path};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    folder.dev = st.st_dev;
    folder.ino = st.st_ino;
  }
  return folder;
}

// What an entry of a watched folder is now: nothing when it is gone.
struct Entry {
  bool there = false;
  bool folder = false;
  ino_t ino = 0;
};

Entry entry_now(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return Entry{true, S_ISDIR(st.st_mode), st.st_ino};
}

// Whether the event `mask` on `name` in `in` is the one an announced change
// raises; that announcement is then taken. Several puts of one name raise
// their events in order, so the oldest announcement for the name goes with
// each; a file that is not the one put there last is another writer's.
bool own_event(const Watched& in, std::string_view name, std::uint32_t mask) {
  OwnChange::Kind kind;
  if (mask & IN_MOVED_TO) {
    kind = OwnChange::Kind::Placed;
  } else if ((mask & IN_DELETE) && !(mask & IN_ISDIR)) {
    kind = OwnChange::Kind::Removed;
  } else if ((mask & IN_CREATE) && (mask & IN_ISDIR)) {
    kind = OwnChange::Kind::Folder;
  } else {
    return false;  // a file made or written in place, or moved away: never a put of ours
  }
  const Entry now = kind == OwnChange::Kind::Placed ? entry_now(in.path / std::string(name)) : Entry{};
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  a.forget_old(Clock::now());
  auto oldest = a.list.end();
  bool current = false;
  for (auto it = a.list.begin(); it != a.list.end(); ++it) {
    if (it->dev != in.dev || it->dir != in.ino || it->name != name || it->kind != kind) continue;
    if (oldest == a.list.end()) oldest = it;
    if (kind != OwnChange::Kind::Placed || !now.there || (!now.folder && it->placed == now.ino)) current = true;
  }
  if (oldest == a.list.end()) return false;
  a.list.erase(oldest);
  return current;
}

// Whether an entry found in a folder that was just watched is one this
// process made; the announcement stays for the event that may follow.
bool own_entry(const Watched& in, std::string_view name, const Entry& entry) {
  const OwnChange::Kind kind = entry.folder ? OwnChange::Kind::Folder : OwnChange::Kind::Placed;
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  a.forget_old(Clock::now());
  return std::any_of(a.list.begin(), a.list.end(), [&](const Announced& o) {
    return o.dev == in.dev && o.dir == in.ino && o.name == name && o.kind == kind &&
           (entry.folder || o.placed == entry.ino);
  });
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

OwnChange::OwnChange(int dir, std::string_view name, Kind kind, ino_t placed) {
  struct stat st;
  if (::fstat(dir, &st) != 0) return;  // no watch can name the folder either
  const Clock::time_point now = Clock::now();
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  ticket_ = ++a.last;
  a.list.push_back(Announced{ticket_, st.st_dev, st.st_ino, std::string(name), kind, placed, now});
  a.forget_old(now);
}

void OwnChange::not_made() {
  if (ticket_ == 0) return;
  Announcements& a = announcements();
  std::lock_guard lock(a.mutex);
  const auto it = std::find_if(a.list.begin(), a.list.end(), [&](const Announced& o) { return o.ticket == ticket_; });
  if (it != a.list.end()) a.list.erase(it);
  ticket_ = 0;
}

struct FolderWatch::Running {
  using Role = Watched::Role;
  int fd = -1;
  int wake = -1;
  std::filesystem::path root;
  std::function<void()> on_change;
  std::chrono::milliseconds latency;
  std::map<int, Watched> folders;
  std::atomic<bool> alive{true};
  std::thread thread;

  ~Running() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  // Adds a watch; false only when the system is out of watches. A folder
  // that went away meanwhile is simply not watched. With `report`, what
  // another writer already put into the folder is reported.
  bool add(const std::filesystem::path& path, Role role, bool* report) {
    const int wd = add_watch_call.load()(fd, path.c_str(), kFolderMask);
    if (wd < 0) return !out_of_watches(errno);
    const Watched folder = identified(path, role);
    folders[wd] = folder;
    if (report && role == Role::Device) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_temporary(name)) continue;
        if (!own_entry(folder, name, entry_now(it->path()))) *report = true;
      }
    }
    return true;
  }

  // The devices folder and every device folder already there.
  bool add_devices(const std::filesystem::path& devices, bool* report) {
    if (!add(devices, Role::Devices, report)) return false;
    const Watched in = identified(devices, Role::Devices);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!is_device_id(name) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
      if (report && !own_entry(in, name, entry_now(it->path()))) *report = true;
      if (!add(it->path(), Role::Device, report)) return false;
    }
    return true;
  }

  // Follows one event; false when a new folder could not be watched.
  bool follow(const inotify_event& e, bool& report) {
    if (e.mask & IN_IGNORED) {
      folders.erase(e.wd);
      return true;
    }
    if (e.mask & IN_Q_OVERFLOW) {
      report = true;
      return true;
    }
    auto at = folders.find(e.wd);
    if (at == folders.end()) return true;
    const Watched folder = at->second;
    const std::string_view name = e.len ? std::string_view(e.name) : std::string_view();
    if (is_temporary(name)) return true;
    if (name.empty() || !own_event(folder, name, e.mask)) report = true;
    const bool new_folder = (e.mask & IN_ISDIR) && (e.mask & (IN_CREATE | IN_MOVED_TO));
    if (!new_folder) return true;
    if (folder.role == Role::Root && name == kDevices) return add_devices(root / kDevices, &report);
    if (folder.role == Role::Devices && is_device_id(name)) return add(root / kDevices / name, Role::Device, &report);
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
        if (report && !due) due = Clock::now() + latency;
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
  r->folders[wd] = identified(root, Watched::Role::Root);
  std::error_code ec;
  // What is there at the start is the first round's to read, not news.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(root / kDevices, ec)) &&
      !r->add_devices(root / kDevices, nullptr)) {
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
