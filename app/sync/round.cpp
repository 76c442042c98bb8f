#include "app/sync/round.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/sync/google_access.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "core/base/l10n.h"
#include "core/sync/open_store.h"

namespace app::sync {

namespace fs = std::filesystem;
using corvane::sync::Carrier;

namespace {

store::Error said(std::string_view english) { return store::Error::message(l10n::fill(english)); }

// The signed-in account decides a Google place; the stored place only
// names it.
GoogleCarrier signed_in_google() {
  return [](std::string_view) { return google_carrier(); };
}

// The process-wide pieces. None is ever destroyed: the sync thread may be
// inside a round, holding the lock and using the store, while the process
// runs its exit.
struct Shared {
  std::mutex round;
  std::optional<store::Store> store;  // under `round`
  fs::path store_path;                // under `round`
  std::mutex settings;
  RoundApp app;               // under `settings`
  GoogleCarrier google = signed_in_google();  // under `settings`
};

Shared& shared() {
  static Shared* s = new Shared();
  return *s;
}

}  // namespace

std::mutex& round_lock() { return shared().round; }

CommandLock::CommandLock(AppState& state) : state_(state) {
  state_.waiting_commands.fetch_add(1);
  lock_ = std::unique_lock(round_lock());
  state_.waiting_commands.fetch_sub(1);
}

CommandLock::~CommandLock() = default;

store::Result<store::Store*> sync_store(const fs::path& database) {
  Shared& s = shared();
  fs::path path = database;
  if (path.empty()) {
    auto d = store::default_path();
    if (!d) return fail(std::move(d).error());
    path = std::move(*d);
  }
  if (s.store && s.store_path == path) return &*s.store;
  s.store.reset();
  auto opened = corvane::sync::open_store(path);
  if (!opened) return fail(std::move(opened).error());
  s.store.emplace(std::move(*opened));
  s.store_path = std::move(path);
  return &*s.store;
}

void set_round_app(RoundApp app) {
  std::lock_guard lock(shared().settings);
  shared().app = std::move(app);
}

RoundApp round_app() {
  std::lock_guard lock(shared().settings);
  return shared().app;
}

void set_google_carrier(GoogleCarrier make) {
  std::lock_guard lock(shared().settings);
  shared().google = std::move(make);
}

void reset_round_for_tests() {
  {
    std::lock_guard lock(round_lock());
    shared().store.reset();
    shared().store_path.clear();
  }
  std::lock_guard lock(shared().settings);
  shared().app = RoundApp{};
  shared().google = signed_in_google();
}

// ---- The daily backup ----

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "corvane-YYYYMMDD-HHMMSS-mmm.sqlite"
bool backup_name(std::string_view n) {
  return n.size() == 34 && n.substr(0, 8) == "corvane-" && digits(n.substr(8, 8)) && n[16] == '-' &&
         digits(n.substr(17, 6)) && n[23] == '-' && digits(n.substr(24, 3)) && n.substr(27) == ".sqlite";
}

// Whether the folder holds one of our backups made less than a day
// before `now_ms` (and not after it).
bool recent_backup(const fs::path& folder, std::int64_t now_ms) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!backup_name(p.filename().string())) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t made = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    if (made > now_ms) continue;  // the clock was set back: no proof of today's copy
    if (now_ms - made < kDayMs) return true;
  }
  return false;
}

}  // namespace

store::Result<bool> daily_backup(const fs::path& database, std::int64_t now_ms) {
  if (recent_backup(database.parent_path() / "Backups", now_ms)) return false;
  auto made = store::write_backup(database);
  if (!made) return fail(std::move(made).error());
  return made->has_value();
}

// ---- Carriers ----

std::string folder_gone_text() { return corvane::sync::folder_missing_text(); }

store::Result<fs::path> folder_path(std::string_view place) {
  if (place.empty() || place.front() != '/') return fail(said("Choose a folder for sync first."));
  if (place.find('\0') != std::string_view::npos) return fail(said("This folder's name can't be used."));
  return fs::path(place);
}

store::Error folder_error(int errno_value) {
  switch (errno_value) {
    case EACCES:
    case EPERM:
    case EROFS:
      return said("Corvane may not use that folder. Check its permissions.");
    case ENOSPC:
    case EDQUOT:
      return said("This computer's disk is full, so nothing could be synced.");
    default:
      return store::Error::file(errno_value);
  }
}

namespace {

// Makes the folder and its missing parents, each only for this user.
int make_folders(const fs::path& path) {
  fs::path so_far;
  for (const fs::path& part : path) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return errno;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

store::Result<std::unique_ptr<Carrier>> open_folder(const fs::path& path, bool create) {
  if (create) {
    if (int e = make_folders(path)) return fail(folder_error(e));
  } else {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return fail(store::Error::message(folder_gone_text()));
      return fail(folder_error(errno));
    }
  }
  // The folder found now is the place from here on: a drive pulled out
  // while the carrier is in use fails its calls instead of taking what
  // they write into the bare mount point.
  auto folder = std::make_unique<corvane::sync::Folder>(path);
  if (auto held = folder->hold(); !held) return fail(std::move(held).error());
  return std::unique_ptr<Carrier>(std::move(folder));
}

store::Result<std::unique_ptr<Carrier>> make_carrier(std::string_view carrier, std::string_view place, bool create) {
  if (carrier == "folder") {
    auto path = folder_path(place);
    if (!path) return fail(std::move(path).error());
    return open_folder(*path, create);
  }
  if (carrier == "google") {
    GoogleCarrier make;
    {
      std::lock_guard lock(shared().settings);
      make = shared().google;
    }
    if (!make) return fail(said("Google sign-in is not set up in this build of Corvane."));
    return make(place);
  }
  return fail(said("Choose a folder or Google."));
}

store::Status check_cloud_copy(Carrier& carrier, std::string_view kind, bool ran_before) {
  if (!ran_before) return {};
  auto listed = carrier.list();
  if (!listed) return fail(std::move(listed).error());
  if (kind == "folder") {
    // A folder that synced before always holds its manifest: one without
    // is not the place (a drive not connected, or files a round wrote
    // into the bare mount point while the drive was out).
    const bool manifest =
        std::find(listed->begin(), listed->end(), std::string(corvane::sync::kManifestFile)) != listed->end();
    if (manifest) return {};
    return fail(store::Error::message(folder_gone_text()));
  }
  if (!listed->empty()) return {};
  return fail(said(
      "The cloud copy is gone. Everything is still on this computer, and nothing was changed. To make a new copy, "
      "turn sync off and on again."));
}

std::optional<std::string> pick_folder(Platform& platform) {
  auto chosen = platform.choose_sync_folder();
  if (!chosen || chosen->empty()) return std::nullopt;
  std::error_code ec;
  fs::path absolute = fs::absolute(*chosen, ec);
  if (ec) return std::nullopt;
  return absolute.lexically_normal().string();
}

// ---- The round ----

Outcome failed_outcome(const store::Error& error, const std::function<bool()>& stop) {
  if (stop && stop()) return Outcome{Outcome::Interrupted, 0, error.text()};
  if (error.asks_sign_in()) return Outcome{Outcome::NeedsSignIn, 0, error.text()};
  return Outcome{Outcome::Failed, 0, error.text()};
}

namespace {

std::int64_t wall_ms() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Steps 2 to 10 under the round lock: the outcome, or the error that ended
// the round.
store::Result<Outcome> locked_round(const RoundApp& app, Request kind, const std::function<bool()>& stop) {
  auto opened = sync_store(app.database);
  if (!opened) return fail(std::move(opened).error());
  store::Store& store = **opened;
  auto status = store.sync_status();
  if (!status) return fail(std::move(status).error());
  if (!status->on) return Outcome{Outcome::Off, 0, {}};
  if (kind == Request::Local && status->waiting_out == 0) return Outcome{Outcome::Skipped, 0, {}};
  if (status->carrier == "google" && app.state && !app.state->online.load()) return Outcome{Outcome::Skipped, 0, {}};

  // Nothing is synced without a copy of the day's database first.
  fs::path database = app.database;
  if (database.empty()) {
    auto d = store::default_path();
    if (!d) return fail(std::move(d).error());
    database = std::move(*d);
  }
  if (auto b = daily_backup(database, wall_ms()); !b) {
    return fail(store::Error::message(
        l10n::fill("The daily backup could not be made, so nothing was synced. {e}", {{"e", b.error().text()}})));
  }

  auto inner = make_carrier(status->carrier, status->place, false);
  if (!inner) return fail(std::move(inner).error());
  Interruptible carrier(**inner, stop);
  if (auto c = check_cloud_copy(carrier, status->carrier, status->last.has_value()); !c) return fail(c.error());
  const std::string service = app.service.empty() ? secrets::sync_service() : app.service;
  auto report = run_with_keys(service, store, carrier, *status);
  if (!report) return fail(std::move(report).error());
  return Outcome{Outcome::Done, report->read, {}};
}

}  // namespace

Outcome sync_round(const RoundApp& app, Request kind, const std::function<bool()>& stop) {
  Outcome outcome;
  {
    std::lock_guard lock(round_lock());
    auto r = locked_round(app, kind, stop);
    outcome = r ? std::move(*r) : failed_outcome(r.error(), stop);
    // A failure before the engine ran is kept where the engine keeps its
    // own, for the status of every program (the command line, a process
    // started later). Best effort: the round has failed either way.
    if (!r && outcome.kind != Outcome::Interrupted) {
      if (auto opened = sync_store(app.database)) (void)(*opened)->sync_keep_error(outcome.text);
    }
  }
  if (outcome.kind == Outcome::Done && outcome.taken_in != 0) {
    if (app.after_taken_in) {
      app.after_taken_in();
    } else {
      request_sync(Request::Local);
    }
  }
  return outcome;
}

Outcome run_round_now(AppState& state) {
  RoundApp app = round_app();
  app.state = &state;
  Outcome outcome = sync_round(app, Request::Soon, [&state] { return state.quitting.load(); });
  report_outcome(outcome);
  return outcome;
}

}  // namespace app::sync
