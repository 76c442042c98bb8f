#include "app/sync/settings_jobs.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/sync/google_access.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/round.h"
#include "app/sync/words.h"
#include "core/base/l10n.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/keys/keys.h"
#include "core/sync/keys/keys_in_use.h"
#include "core/sync/keys/recovery.h"
#include "core/sync/carrier/sync_place.h"

namespace app::sync {

namespace {

namespace fs = std::filesystem;
using corvane::sync::Carrier;
using corvane::sync::Folder;
using Done = Expected<void, std::string>;
using Boxed = std::unique_ptr<Carrier>;

store::Error said(std::string_view english) { return store::Error::message(l10n::fill(english)); }

void note(std::string_view what, const store::Error& e) {
  std::string line = "sync: " + std::string(what) + e.text() + "\n";
  std::fputs(line.c_str(), stderr);
}

store::Status known_carrier(std::string_view carrier) {
  if (carrier != "folder" && carrier != "google") return fail(said("Choose a folder or Google."));
  return {};
}

// The folder of a "folder" place: an absolute path.
store::Result<fs::path> folder_of(std::string_view place) {
  if (place.empty() || place.front() != '/') return fail(said("Choose a folder for sync first."));
  return fs::path(place);
}

// The place sync stores for what the page sent: a folder's path, or the
// Google account (the signed-in one when none was named).
store::Result<std::string> resolve_place(std::string_view carrier, std::string_view place) {
  if (auto known = known_carrier(carrier); !known) return fail(std::move(known).error());
  if (carrier == "google") return resolve_google_place(place);
  auto folder = folder_of(place);
  if (!folder) return fail(std::move(folder).error());
  return std::string(place);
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
  CommandLock guard(app.state);
  auto status = status_of(app);
  if (!status) return fail(std::move(status).error());
  const std::string service = secrets::sync_service();
  if (status->on) {
    if (create) return fail(said("Sync is already on."));
    auto carrier = place_carrier(app.state, status->carrier, status->place, PlaceUse::InUse);
    if (!carrier) return fail(std::move(carrier).error());
    auto ran = app.db.with([&](store::Store& s) { return s.sync_run(**carrier, account_key(key)); });
    if (!ran) return fail(store::Error::message(ran.error()));
    if (auto w = write_key(service, false, &key); !w) return w;
    return write_key(service, true, nullptr);
  }
  auto place = resolve_place(args.carrier, args.place);
  if (!place) return fail(std::move(place).error());
  auto carrier = place_carrier(app.state, args.carrier, *place, create ? PlaceUse::Make : PlaceUse::Join);
  if (!carrier) return fail(std::move(carrier).error());
  auto before = read_key(service, false);
  if (!before) return fail(std::move(before).error());
  if (auto w = write_key(service, false, &key); !w) return w;
  std::string name = app.platform.computer_name();
  if (name.empty()) name = "Linux";
  // The key this device used before tells its own damaged manifest from
  // another sync's when a new sync is to take the place of one nobody can
  // read.
  auto on = app.db.with([&](store::Store& s) {
    return s.sync_on(**carrier, args.carrier, *place, name, account_key(key), create, args.replace,
                     *before ? std::optional(account_key(**before)) : std::nullopt);
  });
  if (!on) {
    if (auto back = write_key(service, false, *before ? &**before : nullptr); !back) {
      note("the key from before was not put back: ", back.error());
    }
    return fail(store::Error::message(on.error()));
  }
  auto kept = app.db.with(
      [&](store::Store& s) { return corvane::sync::keep_account_key(s.db(), **carrier, account_key(key)); });
  if (!kept) note("the key was not put beside the data, the next round tries again: ", store::Error::message(kept.error()));
  return write_key(service, true, nullptr);
}

// The account key kept at the place, waiting a little for a synced folder
// that lists the file before its bytes have arrived.
std::optional<Secret> kept_key(Carrier& carrier, bool folder) {
  for (int listings = 0;;) {
    auto key = corvane::sync::account_key(carrier);
    if (!key) return std::nullopt;
    if (*key) return std::move(**key);
    if (!folder) return std::nullopt;
    auto names = carrier.list();
    if (!names || names->empty()) return std::nullopt;
    ++listings;
    if (std::find(names->begin(), names->end(), "account.key") == names->end()) return std::nullopt;
    auto bytes = carrier.get("account.key");
    if (!bytes || *bytes) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (listings == 20) return std::nullopt;
  }
}

// A command's carrier: the place's own, asked before every operation
// whether the app quits.
class CommandCarrier final : public Carrier {
 public:
  CommandCarrier(Boxed inner, const AppState& state)
      : inner_(std::move(inner)), cut_(*inner_, [&state] { return state.quitting.load(); }) {}
  store::Result<std::vector<std::string>> list() override { return cut_.list(); }
  store::Result<std::optional<corvane::sync::Bytes>> get(std::string_view name) override { return cut_.get(name); }
  store::Status put(std::string_view name, std::span<const std::uint8_t> bytes) override {
    return cut_.put(name, bytes);
  }
  store::Status remove(std::string_view name) override { return cut_.remove(name); }

 private:
  Boxed inner_;
  Interruptible cut_;
};

std::mutex g_wrap_mutex;
CarrierWrap g_wrap;  // under g_wrap_mutex

store::Result<Boxed> bare_carrier(std::string_view carrier, std::string_view place, PlaceUse use) {
  if (carrier == "google") return google_carrier();
  auto folder = folder_of(place);
  if (!folder) return fail(std::move(folder).error());
  // The place and the folders made on the way to it are this user's
  // alone, as everything in it is.
  if (use == PlaceUse::Make) return open_folder(*folder, true);
  if (use == PlaceUse::InUse) return open_folder(*folder, false);
  // A folder named to join that is not there (or is no folder) holds no
  // sync to join, and the join says so as it always did.
  auto named = std::make_unique<Folder>(*folder);
  std::error_code ec;
  if (fs::is_directory(*folder, ec))
    if (auto held = named->hold(); !held) return fail(std::move(held).error());
  return Boxed(std::move(named));
}

}  // namespace

store::Result<Boxed> place_carrier(const AppState& state, std::string_view carrier, std::string_view place,
                                   PlaceUse use) {
  if (auto known = known_carrier(carrier); !known) return fail(std::move(known).error());
  auto made = bare_carrier(carrier, place, use);
  if (!made) return made;
  Boxed inner = std::move(*made);
  {
    std::lock_guard lock(g_wrap_mutex);
    if (g_wrap) inner = g_wrap(std::move(inner));
  }
  return Boxed(std::make_unique<CommandCarrier>(std::move(inner), state));
}

void set_carrier_wrap_for_testing(CarrierWrap wrap) {
  std::lock_guard lock(g_wrap_mutex);
  g_wrap = std::move(wrap);
}

std::string key_code(std::string_view key_id) {
  if (key_id.size() != 16) return {};
  std::string code;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = key_id[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    if (i > 0 && i % 4 == 0) code += ' ';
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return code;
}

bool code_matches(std::string_view typed, const Secret& key) {
  if (key.size() != corvane::sync::crypt::kAccountKeySize) return false;
  auto keys = corvane::sync::crypt::derive_keys(account_key(key));
  const std::string id = corvane::sync::crypt::key_id_text(keys);
  std::string digits;
  for (char c : typed) {
    if (c == ' ') continue;
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The typed text is compared over the id's whole length whatever it is.
  digits.resize(id.size() + 1, '\0');
  const bool same = sodium_memcmp(digits.data(), id.data(), id.size()) == 0;
  return same && digits[id.size()] == '\0' && typed.find('\0') == std::string_view::npos;
}

Answered probe_job(SyncApp& app, JobArgs& args) {
  if (auto known = known_carrier(args.carrier); !known) return fail(known.error().text());
  if (args.carrier == "folder") {
    auto folder = folder_of(args.place);
    if (!folder) return fail(folder.error().text());
    std::error_code ec;
    if (!fs::is_directory(*folder, ec)) return std::string("false");
  }
  auto carrier = place_carrier(app.state, args.carrier, args.place, PlaceUse::Join);
  if (!carrier) return fail(carrier.error().text());
  auto listing = (*carrier)->list();
  if (!listing) return fail(listing.error().text());
  const bool there = std::any_of(listing->begin(), listing->end(), [](const std::string& name) {
    return name == corvane::sync::kManifestFile || corvane::sync::parse_device_file(name).has_value();
  });
  if (!there) return std::string("false");
  // Sync data that nobody can read is told apart, so that the page can
  // offer a new sync in its place instead of a join that cannot work.
  std::optional<corvane::sync::crypt::KeysInUse> earlier;
  if (auto k = read_key(secrets::sync_service(), false); k && *k) earlier.emplace(account_key(**k));
  auto unreadable = corvane::sync::unreadable_sync(**carrier, *listing, earlier ? &earlier->keys : nullptr);
  if (!unreadable) return fail(unreadable.error().text());
  if (*unreadable) return std::string("\"unreadable\"");
  // A device that keeps the key at the place lets this one join by its
  // code; without the key there only the recovery words can join.
  const bool kept = std::find(listing->begin(), listing->end(), "account.key") != listing->end();
  return std::string(kept ? "\"kept\"" : "true");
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

Answered join_shared_job(SyncApp& app, JobArgs& args) {
  // The key at the place is taken only when it is the key the user's
  // other device names: whoever can write to the place could have put a
  // key (and a sync of their own) there.
  std::optional<Secret> key;
  if (auto place = resolve_place(args.carrier, args.place)) {
    if (auto carrier = place_carrier(app.state, args.carrier, *place, PlaceUse::Join)) {
      key = kept_key(**carrier, args.carrier == "folder");
    }
  }
  // Quitting cut the look at the place short: that says nothing of the key.
  if (!key && app.state.quitting.load()) return fail(interrupted_text());
  if (!key) return fail(l10n::fill("No key came with this account."));
  if (!code_matches(args.code, *key)) {
    return fail(l10n::fill("That code does not belong to the key in this place. Join with your recovery words."));
  }
  return settings_changed(app, done(start_sync(app, args, *key, false)));
}

Answered off_job(SyncApp& app, JobArgs&) {
  auto off = [&] {
    CommandLock guard(app.state);
    return app.db.with([](store::Store& s) { return s.sync_off(); });
  }();
  return settings_changed(app, off ? Done() : Done(fail(off.error())));
}

Answered forget_job(SyncApp& app, JobArgs& args) {
  auto forgot = [&] {
    CommandLock guard(app.state);
    return app.db.with([&](store::Store& s) { return s.sync_forget(args.device); });
  }();
  if (!forgot) return fail(forgot.error());
  return emit_sync_status(app);
}

Answered reset_job(SyncApp& app, JobArgs& args) {
  auto key = check_words(args.words.text(), Purpose::Reset);
  if (!key) return fail(key.error().text());
  auto reset = [&]() -> store::Status {
    CommandLock guard(app.state);
    auto status = status_of(app);
    if (!status) return fail(std::move(status).error());
    if (!status->on) return fail(said("Sync is off."));
    auto carrier = place_carrier(app.state, status->carrier, status->place, PlaceUse::InUse);
    if (!carrier) return fail(std::move(carrier).error());
    const std::string service = secrets::sync_service();
    // The successor is in the keyring before the shared data changes, so
    // a reset cut off anywhere leaves this device a key that opens it.
    if (auto w = write_key(service, true, &*key); !w) return w;
    auto r = app.db.with([&](store::Store& s) { return s.sync_reset(**carrier, account_key(*key)); });
    if (!r) return fail(store::Error::message(r.error()));
    if (auto w = write_key(service, false, &*key); !w) return w;
    auto kept = app.db.with(
        [&](store::Store& s) { return corvane::sync::keep_account_key(s.db(), **carrier, account_key(*key)); });
    if (!kept) note("the new key was not put beside the data: ", store::Error::message(kept.error()));
    return write_key(service, true, nullptr);
  };
  return settings_changed(app, done(reset()));
}

Answered switch_job(SyncApp& app, JobArgs& args) {
  auto moved = [&]() -> store::Status {
    CommandLock guard(app.state);
    auto status = status_of(app);
    if (!status) return fail(std::move(status).error());
    if (!status->on) return fail(said("Sync is off."));
    auto place = resolve_place(args.carrier, args.place);
    if (!place) return fail(std::move(place).error());
    auto carrier = place_carrier(app.state, args.carrier, *place, PlaceUse::Make);
    if (!carrier) return fail(std::move(carrier).error());
    const std::string service = secrets::sync_service();
    auto key = read_key(service, false);
    if (!key) return fail(std::move(key).error());
    if (!*key) return fail(said("The key is missing from this computer's keyring. Enter your recovery words."));
    auto next = read_key(service, true);
    if (!next) return fail(std::move(next).error());
    auto with = [&](const Secret& k) {
      return app.db.with(
          [&](store::Store& s) { return s.sync_switch(**carrier, args.carrier, *place, account_key(k)); });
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
    CommandLock guard(app.state);
    auto status = status_of(app);
    if (!status) return fail(std::move(status).error());
    if (!status->on) return fail(said("Sync is off."));
    auto carrier = place_carrier(app.state, status->carrier, status->place, PlaceUse::InUse);
    if (!carrier) return fail(std::move(carrier).error());
    auto d = app.db.with([&](store::Store& s) { return s.sync_delete_cloud(**carrier); });
    if (!d) return fail(store::Error::message(d.error()));
    if (status->carrier != "google") return {};
    // Deleting the Google copy also signs this computer out: the grant is
    // withdrawn, then the stored sign-in forgotten.
    auto token = google_token();
    store::Status withdrawn = token ? revoke_google(token->text()) : store::Status(fail(token.error()));
    if (auto gone = secrets::remove(secrets::sync_service(), kGoogleToken); !gone) return gone;
    if (!withdrawn) {
      return fail(store::Error::message(l10n::fill(
          "Corvane's files are deleted, but Google did not withdraw the access ({e}). Remove Corvane at "
          "myaccount.google.com > Security > Third-party apps.",
          {{"e", withdrawn.error().text()}})));
    }
    return {};
  };
  return settings_changed(app, done(deleted()));
}

}  // namespace app::sync
