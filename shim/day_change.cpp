#include "shim/day_change.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "shim/cv.h"
#include "shim/log.h"
#include "shim/sleep.h"

namespace shim::day {

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now() override { return static_cast<std::int64_t>(::time(nullptr)); }
  int open_timer() override { return ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC); }
  bool arm(int fd, std::int64_t at) override {
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(at);
    return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
  }
  Tick read(int fd) override {
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return Tick::Midnight;
    // The clock was set: the kernel cancels the timer and says so here.
    return errno == ECANCELED ? Tick::Stepped : Tick::Nothing;
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::int64_t next_midnight(std::int64_t now) {
  const time_t t = static_cast<time_t>(now);
  tm local{};
  ::localtime_r(&t, &local);
  local.tm_mday += 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  // A zone that skips midnight on the day its clocks change gives the
  // first moment of that day; mktime normalises the gap forward.
  const time_t midnight = ::mktime(&local);
  return midnight > t ? static_cast<std::int64_t>(midnight) : now + 1;
}

class Watch {
 public:
  Clock* clock = nullptr;
  std::function<void()> changed;
  std::string zone_name;
  int timer = -1;
  int zone = -1;
  guint timer_source = 0;
  guint zone_source = 0;
  bool stopped = false;

  void rearm() {
    if (timer >= 0 && !clock->arm(timer, next_midnight(clock->now()))) log("day change", "the midnight timer cannot be set");
  }
  void fire() {
    if (stopped) return;
    rearm();
    changed();
  }
};

namespace {

gboolean on_timer(gint, GIOCondition, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (w->clock->read(w->timer) != Tick::Nothing) w->fire();
  return G_SOURCE_CONTINUE;
}

gboolean on_zone(gint fd, GIOCondition, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  alignas(inotify_event) char buf[4096];
  bool ours = false;
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if (e->len > 0 && w->zone_name == e->name) ours = true;
      p += sizeof(inotify_event) + e->len;
    }
  }
  if (ours) {
    // The C library keeps the zone it read; make it read the new one.
    ::tzset();
    w->fire();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::shared_ptr<Watch> watch(Clock& clock, const std::filesystem::path& zone_file, std::function<void()> changed) {
  auto w = std::make_shared<Watch>();
  w->clock = &clock;
  w->changed = std::move(changed);
  w->zone_name = zone_file.filename().string();
  w->timer = clock.open_timer();
  if (w->timer < 0) {
    log("day change", "no midnight timer");
  } else {
    w->rearm();
    w->timer_source = g_unix_fd_add(w->timer, G_IO_IN, on_timer, w.get());
  }
  // The folder, not the file: a new zone replaces the file (often a
  // symbolic link) by renaming, which a watch on the old file never sees.
  w->zone = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const auto folder = zone_file.parent_path();
  if (w->zone >= 0 && ::inotify_add_watch(w->zone, folder.c_str(),
                                          IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB) >= 0) {
    w->zone_source = g_unix_fd_add(w->zone, G_IO_IN, on_zone, w.get());
  } else {
    log("day change", "the time zone file cannot be watched");
  }
  std::weak_ptr<Watch> weak = w;
  sleep::listen([weak](bool sleeping) {
    if (auto live = weak.lock(); live && !sleeping) live->fire();
  });
  return w;
}

void stop(const std::shared_ptr<Watch>& w) {
  w->stopped = true;
  if (w->timer_source) g_source_remove(w->timer_source);
  if (w->zone_source) g_source_remove(w->zone_source);
  if (w->timer >= 0) ::close(w->timer);
  if (w->zone >= 0) ::close(w->zone);
  w->timer_source = w->zone_source = 0;
  w->timer = w->zone = -1;
}

}  // namespace shim::day

extern "C" void cv_on_day_change(void (*callback)(void)) {
  if (!callback) return;
  // Kept for the life of the process: the app calls this once.
  static std::vector<std::shared_ptr<shim::day::Watch>>* watches = new std::vector<std::shared_ptr<shim::day::Watch>>();
  watches->push_back(shim::day::watch(shim::day::system_clock(), "/etc/localtime", [callback] { callback(); }));
}
