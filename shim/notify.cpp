// cv_notify_init, cv_notify_sync, cv_notify_status and the schedule kept
// on the main thread (see shim/notify.h).
#include "shim/notify.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <libnotify/notify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "shim/beside.h"
#include "shim/cv.h"
#include "shim/hop.h"
#include "shim/log.h"
#include "shim/reminders.h"

namespace shim::notify {

namespace {

namespace r = reminders;

std::atomic<void (*)(int64_t, int32_t)> g_act{nullptr};

std::mutex g_file_mutex;
std::optional<std::filesystem::path> g_file;

// One notification on screen. The entry in State::delivered owns the reference to `note`; whoever
// erases the entry drops it.
struct Shown {
  std::int64_t id = 0;
  NotifyNotification* note = nullptr;
};

// Main thread only.
struct State {
  bool started = false;      // libnotify set up, the file read
  bool reconciled = false;   // the first hand-over ran: timers may fire
  bool server_seen = false;  // a server answered; asked again after a failure
  bool markup = false;       // the server reads bodies as markup
  r::Schedule schedule;
  std::map<std::string, Shown> delivered;
  int timer = -1;
};

State& state() {
  static State* s = new State();  // lives as long as the process
  return *s;
}

std::string read_file(const std::filesystem::path& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// Full flush: a temporary file flushed, renamed over the name, the folder
// flushed; so a crash leaves the old schedule or the new one.
void save() {
  const std::filesystem::path file = schedule_file();
  if (file.empty()) return;
  const std::string text = r::encode_schedule(state().schedule);
  const std::filesystem::path part = file.string() + ".part";
  // O_TRUNC clears what a crash may have left in the .part file. The 0600 given at creation is the
  // mode the schedule ends up with, as the rename carries it over.
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Each step runs only if the one before worked: a failed write or flush never reaches the
  // rename, and the old file stays.
  bool ok = fd >= 0 && write_all(fd, text) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ok = ok && ::rename(part.c_str(), file.c_str()) == 0;
  if (!ok) {
    shim::log("reminders", std::string("the schedule could not be written: ") + std::strerror(errno));
    ::unlink(part.c_str());
    return;
  }
  int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void load() {
  const std::filesystem::path file = schedule_file();
  if (file.empty()) return;
  const std::string text = read_file(file);
  if (text.empty()) return;
  auto schedule = r::decode_schedule(text);
  if (!schedule) return shim::log("reminders", "the saved schedule is unreadable; it starts empty");
  state().schedule = std::move(*schedule);
}

// The app's clock in whole seconds, rounded down also below zero, where plain division would round
// up: 1999 ms gives 1, -1 ms gives -1 (not 0), -1001 ms gives -2.
std::int64_t now_seconds() {
  const std::int64_t ms = store::now_ms();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Runs when a notification is gone, whether the user or a close from here ended it. It searches by
// pointer, since the signal carries no key; a note that is not in the map is not released.
void on_closed(NotifyNotification* note, gpointer) {
  auto& delivered = state().delivered;
  for (auto it = delivered.begin(); it != delivered.end(); ++it) {
    if (it->second.note == note) {
      delivered.erase(it);
      g_object_unref(note);
      return;
    }
  }
}

// Handler of the click and of each button. An action key without a code is ignored; the id comes
// from the data show() attached.
void on_action(NotifyNotification* note, char* action, gpointer) {
  auto code = r::code_of(action ? action : "");
  if (!code) return;
  const auto* id = static_cast<const std::int64_t*>(g_object_get_data(G_OBJECT(note), "corvane-id"));
  if (auto act = g_act.load()) act(id ? *id : 0, *code);
}

void set_sound(NotifyNotification* note, const std::string& sound) {
  const std::string chosen = notification_sound(sound);
  if (chosen == "none") {
    notify_notification_set_hint(note, "suppress-sound", g_variant_new_boolean(TRUE));
  } else if (chosen == "default") {
    notify_notification_set_hint(note, "sound-name", g_variant_new_string("message-new-instant"));
  } else {
    notify_notification_set_hint(note, "sound-file", g_variant_new_string(chosen.c_str()));
  }
}

// Shows one request now; false (with the log line) when the server
// refused it.
bool show(const std::string& key, const r::Pending& p) {
  State& s = state();
  // The earlier notification is closed but its entry is not erased here: the closed signal may
  // remove it, so the entry is looked up afresh after the new one is shown.
  if (auto old = s.delivered.find(key); old != s.delivered.end()) {
    notify_notification_close(old->second.note, nullptr);
  }
  // Only a server that reads markup gets the text escaped; another would show the entities
  // literally.
  const std::string body = s.markup ? r::escape_markup(p.text) : p.text;
  NotifyNotification* note = notify_notification_new(p.title.c_str(), body.c_str(), nullptr);
  g_object_set_data_full(G_OBJECT(note), "corvane-id", new std::int64_t(p.id),
                         [](gpointer data) { delete static_cast<std::int64_t*>(data); });
  set_sound(note, p.sound);
  notify_notification_add_action(note, "default", l10n::fill("Open").c_str(), on_action, nullptr, nullptr);
  for (const r::Action& a : r::actions(r::category(p.id, p.link))) {
    notify_notification_add_action(note, a.key.c_str(), l10n::fill(a.title).c_str(), on_action, nullptr, nullptr);
  }
  g_signal_connect(note, "closed", G_CALLBACK(on_closed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(note, &error)) {
    shim::log("reminder", error ? error->message : "the notification server refused it");
    if (error) g_error_free(error);
    g_object_unref(note);
    // The next hand-over then asks for the server and its capabilities again, as another one may
    // have taken over.
    s.server_seen = false;
    return false;
  }
  if (auto old = s.delivered.find(key); old != s.delivered.end()) {
    g_object_unref(old->second.note);
    s.delivered.erase(old);
  }
  s.delivered[key] = Shown{p.id, note};
  return true;
}

void arm();

// Shows what is due by the app's clock and takes it out of the schedule.
void show_due() {
  State& s = state();
  if (!s.reconciled) return;
  const std::int64_t now = now_seconds();
  bool changed = false;
  for (auto it = s.schedule.begin(); it != s.schedule.end();) {
    // A request is due from its very second on: with now at 2000, at = 2000 shows and 2001 waits.
    // Only kept entries advance the iterator; otherwise erase() returns the next one.
    if (it->second.at > now) {
      ++it;
      continue;
    }
    show(it->first, it->second);
    it = s.schedule.erase(it);
    changed = true;
  }
  if (changed) save();
  arm();
}

gboolean on_timer(gint fd, GIOCondition, gpointer) {
  // The count itself is not used. It is read because an expired timer left unread stays readable,
  // and the main loop would call straight back.
  std::uint64_t ticks = 0;
  // ECANCELED: the clock was set; the due times are looked at again.
  [[maybe_unused]] ssize_t n = ::read(fd, &ticks, sizeof ticks);
  show_due();
  return G_SOURCE_CONTINUE;
}

// Arms the timer at the earliest due time. A time the real clock already
// passed is never armed (it would fire at once, again and again, while a
// test's clock stands before it); it is looked at when that clock moves.
void arm() {
  State& s = state();
  if (s.timer < 0) return;
  // All zero disarms the timer, which is what remains when the schedule is empty, nothing was
  // handed over yet or no branch below sets a time.
  itimerspec when{};
  std::int64_t earliest = INT64_MAX;
  for (const auto& [key, p] : s.schedule) earliest = std::min(earliest, p.at);
  if (earliest != INT64_MAX && s.reconciled) {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    // Three cases. Due by the app's clock: shown from an idle call, not from in here, since
    // show_due() itself ends in arm(). Ahead of both clocks: the timer is set. Between the two:
    // disarmed, as in a test with the app's clock at 1000, the request at 2000 and the real clock
    // far beyond both; clock_moved() then brings it up.
    if (earliest <= now_seconds()) {
      g_idle_add([](gpointer) -> gboolean { show_due(); return G_SOURCE_REMOVE; }, nullptr);
    } else if (earliest > real.tv_sec) {
      when.it_value.tv_sec = earliest;
    }
  }
  timerfd_settime(s.timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
}

// Called from cv_notify_init and again from each hand-over; the flag makes the later calls do
// nothing, so the file is read only once and can't overwrite newer state.
void start() {
  State& s = state();
  if (s.started) return;
  s.started = true;
  if (!notify_is_initted()) notify_init("Corvane");
  load();
  s.timer = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (s.timer >= 0) g_unix_fd_add(s.timer, G_IO_IN, on_timer, nullptr);
}

void sweep(const std::vector<std::int64_t>& live) {
  std::map<std::string, std::int64_t> ids;
  for (const auto& [key, shown] : state().delivered) ids[key] = shown.id;
  // withdrawals() works on a copy of the ids, as closing may change `delivered`. Entries are not
  // erased here; on_closed does that when the signal comes.
  for (const std::string& key : r::withdrawals(ids, live)) {
    auto it = state().delivered.find(key);
    if (it != state().delivered.end()) notify_notification_close(it->second.note, nullptr);
  }
}

bool apply(const r::Plan& plan, std::int64_t now) {
  State& s = state();
  bool changed = false;
  bool ok = true;
  // erase() has to stand left of the ||: the other way round, one removal would short-circuit the
  // later ones. show() stands left of the && below for the same reason, so a refusal doesn't hold
  // back the rest.
  for (const std::string& key : plan.remove) changed = s.schedule.erase(key) > 0 || changed;
  for (const r::Pending& p : plan.add) {
    const std::string key = r::request_id(p.id, p.at);
    if (p.due) {
      changed = s.schedule.erase(key) > 0 || changed;
      ok = show(key, p) && ok;
    } else if (p.at < now) {
      // A time that passed without "due" is never shown late, as a
      // calendar trigger of the past never fires.
      changed = s.schedule.erase(key) > 0 || changed;
    } else {
      // Reached for p.at equal to now as well: with now at 1000, 999 is dropped while 1000 is
      // filed here and arm() queues it at once.
      s.schedule[key] = p;
      changed = true;
    }
  }
  // Set before arm(), which sets no timer until the first hand-over has been applied.
  s.reconciled = true;
  if (changed) save();
  arm();
  return ok;
}

void read_caps() {
  State& s = state();
  s.markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c; c = c->next) {
    if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) s.markup = true;
  }
  g_list_free_full(caps, g_free);
}

// Exactly one answer per hand-over, also when quitting drops the work.
struct Once {
  // Users hold a Once through a pointer: a copy would carry its own `done` and answer a second
  // time.
  std::function<void(bool)> done;
  void operator()(bool ok) {
    // Emptied before the call, so a second call, or the destructor after a normal answer, finds
    // nothing to do.
    if (auto d = std::exchange(done, nullptr)) d(ok);
  }
  ~Once() { (*this)(false); }
};

struct Work {
  r::Sync sync;
  std::shared_ptr<Once> once;
};

void reconcile(Work& w) {
  State& s = state();
  const std::int64_t now = now_seconds();
  // The last argument tells the planner that this is the first hand-over; it has to be read before
  // apply() sets the flag. Plan and apply share one `now`, so both judge the same times as past.
  const r::Plan plan = r::reconcile(w.sync.list, s.schedule, now, !s.reconciled);
  (*w.once)(apply(plan, now));
}

void on_server(GObject* bus, GAsyncResult* result, gpointer data) {
  // Takes back the Work that hand_over() released. Without a reply the schedule is left as it is
  // and server_seen stays false, so the next hand-over asks again.
  std::unique_ptr<Work> w(static_cast<Work*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return (*w->once)(false);
  g_variant_unref(reply);
  state().server_seen = true;
  read_caps();
  reconcile(*w);
}

// The server is asked once (and again after a show failed): an unchanged
// hand-over then costs no call on the bus.
void hand_over(std::unique_ptr<Work> w) {
  // A hand-over may come without cv_notify_init; the saved schedule has to be loaded before it is
  // compared.
  start();
  if (w->sync.live) sweep(*w->sync.live);
  if (state().server_seen) return reconcile(*w);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return (*w->once)(false);
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_server, w.release());
  g_object_unref(bus);
}

}  // namespace

void sync(std::string text, std::function<void(bool)> done) {
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  auto decoded = r::decode(text);
  if (!decoded) {
    std::fputs("Corvane: unreadable reminders\n", stderr);
    return (*once)(false);
  }
  // The shared_ptr around the unique_ptr keeps the closure copyable. If the closure is dropped
  // unrun, the Work goes with it and its Once answers false.
  auto work = std::make_shared<std::unique_ptr<Work>>(std::make_unique<Work>(Work{std::move(*decoded), once}));
  once.reset();
  shim::hop_later([work] { hand_over(std::move(*work)); });
}

void notice(const std::string& title, const std::string& body, std::function<void(bool)> done) {
  auto* once = new Once{std::move(done)};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    delete once;  // answers false
    return;
  }
  // The body is sent as plain text: a server that reads markup would take
  // nothing of it for a tag, as it holds none.
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new consumes both builders, left empty: no actions, no hints. 0 replaces no earlier
  // notification, -1 leaves the timeout to the server.
  GVariant* args =
      g_variant_new("(susssasa{sv}i)", "Corvane", 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1);
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* from, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Once> once(static_cast<Once*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(from), result, &error);
        if (!reply) {
          shim::log("notice", error ? error->message : "no notification server answered");
          if (error) g_error_free(error);
          return (*once)(false);
        }
        g_variant_unref(reply);
        (*once)(true);
      },
      once);
  g_object_unref(bus);
}

void clock_moved() {
  shim::hop_later([] {
    if (state().started) show_due();
  });
}

void set_schedule_file(std::filesystem::path file) {
  std::lock_guard lock(g_file_mutex);
  g_file = std::move(file);
}

std::filesystem::path schedule_file() {
  std::lock_guard lock(g_file_mutex);
  if (g_file) return *g_file;
  auto db = store::default_path();
  // An empty path makes load() and save() return without touching anything.
  if (!db) return {};
  return db->string() + ".reminders.json";
}

std::filesystem::path sound_folder() {
  if (const char* env = std::getenv("CORVANE_SOUNDS"); env && *env) return env;
  return shim::beside::sounds();
}

std::string notification_sound(const std::string& sound) {
  if (sound == "none") return "none";
  // Checked before the name becomes part of a path, so "../x" or "a/b" can't point outside the
  // sound folder.
  if (!r::plain_sound_name(sound)) return "default";
  const std::filesystem::path file = sound_folder() / (sound + ".wav");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return "default";
  return file.string();
}

}  // namespace shim::notify

extern "C" {

void cv_notify_init(void (*callback)(int64_t, int32_t)) {
  shim::notify::g_act.store(callback);
  shim::hop([] { shim::notify::start(); });
}

void cv_notify_sync(const char* text, void (*on_synced)(bool)) {
  shim::notify::sync(text ? text : "", [on_synced](bool ok) {
    if (on_synced) on_synced(ok);
  });
}

int32_t cv_notify_status(void) {
  // Asks on the calling thread and waits up to two seconds for the reply; it touches no State, so
  // it needs no hop to the main thread.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "GetServerInformation", nullptr,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return 0;
  g_variant_unref(reply);
  return 1;
}

}  // extern "C"
