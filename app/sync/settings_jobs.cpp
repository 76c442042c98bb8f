#include "app/sync/settings_jobs.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/words.h"
#include "core/l10n.h"
#include "core/store/store.h"
#include "core/sync/folder.h"
#include "core/sync/recovery.h"
#include "core/sync/sync_place.h"

namespace app::sync {

namespace {

namespace fs = std::filesystem;
using corvane::sync::Folder;
using Done = Expected<void, std::string>;

store::Error said(std::string_view english) { return store::Error::message(l10n::fill(english)); }

void note(std::string_view what, const store::Error& e) {
  std::string line = "sync: " + std::string(what) + e.text() + "\n";
  std::fputs(line.c_str(), stderr);
}

// The folder of a "folder" place: an absolute path. Google's place has no
// carrier in this build; any other carrier is refused.
store::Result<fs::path> folder_of(std::string_view carrier, std::string_view place) {
  if (carrier == "google") return fail(store::Error::message(not_available()));
  if (carrier != "folder") return fail(said("Choose a folder or Google."));
  if (place.empty() || place.front() != '/') return fail(said("Choose a folder for sync first."));
  return fs::path(place);
}

// The carrier of a folder place; with `create` the folder is made with its
// parents.
store::Result<Folder> carrier_of(std::string_view carrier, std::string_view place, bool create) {
  auto folder = folder_of(carrier, place);
  if (!folder) return fail(std::move(folder).error());
  if (create) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return fail(store::Error::file(ec.value()));
  }
  return Folder(*folder);
}

Done done(const store::Status& s) {
  if (!s) return fail(s.error().text());
  return {};
}

store::Result<corvane::sync::SyncStatus> status_of(SyncApp& app) {
  auto s = app.db.with([](store::Store& st) { return st.sync_status(); });
  if (!s) return fail(store::Error::message(s.error()));
  return std::move(*s);
}

// Turns sync on (or, while on, takes the typed key after checking it opens
// the shared data). The keyring holds the new key before the store turns
// sync on, and gets its earlier key back when that fails.
store::Status start_sync(SyncApp& app, const JobArgs& args, const Secret& key, bool create) {
  auto status = status_of(app);
  if (!status) return fail(std::move(status).error());
  const std::string service = secrets::sync_service();
  if (status->on) {
    if (create) return fail(said("Sync is already on."));
    auto carrier = carrier_of(status->carrier, status->place, false);
    if (!carrier) return fail(std::move(carrier).error());
    auto ran = app.db.with([&](store::Store& s) { return s.sync_run(*carrier, account_key(key)); });
    if (!ran) return fail(store::Error::message(ran.error()));
    if (auto w = write_key(service, false, &key); !w) return w;
    return write_key(service, true, nullptr);
  }
  auto carrier = carrier_of(args.carrier, args.place, create);
  if (!carrier) return fail(std::move(carrier).error());
  auto before = read_key(service, false);
  if (!before) return fail(std::move(before).error());
  if (auto w = write_key(service, false, &key); !w) return w;
  std::string name = app.platform.computer_name();
  if (name.empty()) name = "Linux";
  auto on = app.db.with([&](store::Store& s) {
    return s.sync_on(*carrier, args.carrier, args.place, name, account_key(key), create);
  });
  if (!on) {
    if (auto back = write_key(service, false, *before ? &**before : nullptr); !back) {
      note("the key from before was not put back: ", back.error());
    }
    return fail(store::Error::message(on.error()));
  }
  auto kept = app.db.with(
      [&](store::Store& s) { return corvane::sync::keep_account_key(s.db(), *carrier, account_key(key)); });
  if (!kept) note("the key was not put beside the data, the next round tries again: ", store::Error::message(kept.error()));
  return write_key(service, true, nullptr);
}

}  // namespace

Answered probe_job(SyncApp&, JobArgs& args) {
  auto folder = folder_of(args.carrier, args.place);
  if (!folder) return fail(folder.error().text());
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return std::string("false");
  Folder carrier(*folder);
  auto there = corvane::sync::exists(carrier);
  if (!there) return fail(there.error().text());
  return std::string(*there ? "true" : "false");
}

Answered create_job(SyncApp& app, JobArgs& args) {
  auto key = check_words(args.words.text(), Purpose::New);
  if (!key) return fail(key.error().text());
  return settings_changed(app, done(start_sync(app, args, *key, true)));
}

Answered join_job(SyncApp& app, JobArgs& args) {
  auto key = corvane::sync::crypt::parse_recovery_key(args.words.text());
  if (!key) return fail(key.error().text());
  return settings_changed(app, done(start_sync(app, args, *key, false)));
}

Answered off_job(SyncApp& app, JobArgs&) {
  auto off = app.db.with([](store::Store& s) { return s.sync_off(); });
  return settings_changed(app, off ? Done() : Done(fail(off.error())));
}

Answered forget_job(SyncApp& app, JobArgs& args) {
  auto forgot = app.db.with([&](store::Store& s) { return s.sync_forget(args.device); });
  if (!forgot) return fail(forgot.error());
  return emit_sync_status(app);
}

Answered reset_job(SyncApp& app, JobArgs& args) {
  auto key = check_words(args.words.text(), Purpose::Reset);
  if (!key) return fail(key.error().text());
  auto reset = [&]() -> store::Status {
    auto status = status_of(app);
    if (!status) return fail(std::move(status).error());
    if (!status->on) return fail(said("Sync is off."));
    auto carrier = carrier_of(status->carrier, status->place, false);
    if (!carrier) return fail(std::move(carrier).error());
    const std::string service = secrets::sync_service();
    // The successor is in the keyring before the shared data changes, so
    // a reset cut off anywhere leaves this device a key that opens it.
    if (auto w = write_key(service, true, &*key); !w) return w;
    auto r = app.db.with([&](store::Store& s) { return s.sync_reset(*carrier, account_key(*key)); });
    if (!r) return fail(store::Error::message(r.error()));
    if (auto w = write_key(service, false, &*key); !w) return w;
    auto kept = app.db.with(
        [&](store::Store& s) { return corvane::sync::keep_account_key(s.db(), *carrier, account_key(*key)); });
    if (!kept) note("the new key was not put beside the data: ", store::Error::message(kept.error()));
    return write_key(service, true, nullptr);
  };
  return settings_changed(app, done(reset()));
}

Answered switch_job(SyncApp& app, JobArgs& args) {
  auto moved = [&]() -> store::Status {
    auto status = status_of(app);
    if (!status) return fail(std::move(status).error());
    if (!status->on) return fail(said("Sync is off."));
    auto carrier = carrier_of(args.carrier, args.place, true);
    if (!carrier) return fail(std::move(carrier).error());
    const std::string service = secrets::sync_service();
    auto key = read_key(service, false);
    if (!key) return fail(std::move(key).error());
    if (!*key) return fail(said("The key is missing from this computer's keyring. Enter your recovery words."));
    auto next = read_key(service, true);
    if (!next) return fail(std::move(next).error());
    auto with = [&](const Secret& k) {
      return app.db.with(
          [&](store::Store& s) { return s.sync_switch(*carrier, args.carrier, args.place, account_key(k)); });
    };
    auto first = with(**key);
    if (first) return *next ? write_key(service, true, nullptr) : store::Status();
    if (!*next || !with(**next)) return fail(store::Error::message(first.error()));
    if (auto w = write_key(service, false, &**next); !w) return w;
    return write_key(service, true, nullptr);
  };
  return settings_changed(app, done(moved()));
}

Answered delete_cloud_job(SyncApp& app, JobArgs&) {
  auto deleted = [&]() -> store::Status {
    auto status = status_of(app);
    if (!status) return fail(std::move(status).error());
    if (!status->on) return fail(said("Sync is off."));
    auto carrier = carrier_of(status->carrier, status->place, false);
    if (!carrier) return fail(std::move(carrier).error());
    auto d = app.db.with([&](store::Store& s) { return s.sync_delete_cloud(*carrier); });
    if (!d) return fail(store::Error::message(d.error()));
    return {};
  };
  return settings_changed(app, done(deleted()));
}

}  // namespace app::sync
