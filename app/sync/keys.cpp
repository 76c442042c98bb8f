/*
 * Runs sync rounds with the account key from the keyring and settles which key stays when a
 * successor is stored beside it. Both keys are read before the first round; the current one is
 * tried first, the successor only if that round fails. The key whose round succeeds ends up as the
 * current one, and the successor item is then deleted. The first successful round of the process
 * also puts the key beside the synced data.
 */
#include "app/sync/keys.h"

#include <cstdio>
#include <string>

#include "core/base/l10n.h"
#include "core/sync/carrier/sync_place.h"

namespace app::sync {

namespace {

namespace crypt = corvane::sync::crypt;

// Set by the first successful round of the process whose upkeep worked.
std::atomic<bool> upkeep_done{false};

std::string_view account_of(bool next) { return next ? kKeyNext : kKey; }

// The text is joined without a separator, so `what` has to end with its own ": ". One fputs call
// keeps the line whole when several threads write.
void note(std::string_view what, const store::Error& e) {
  std::string line = "sync: " + std::string(what) + e.text() + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

store::Result<std::optional<Secret>> read_key(std::string_view service, bool next) {
  auto got = secrets::get(service, account_of(next));
  if (!got) return fail(std::move(got).error());
  if (!*got) return std::optional<Secret>();
  // A wrong length, zero included, is an error and not "no key", so callers can tell a damaged
  // item from a missing one.
  if ((*got)->size() != crypt::kAccountKeySize) {
    return fail(store::Error::message(l10n::fill("The key in the keyring can't be read. Enter your recovery words.")));
  }
  return std::move(*got);
}

// A null key deletes the item, and deleting one that is already gone succeeds.
store::Status write_key(std::string_view service, bool next, const Secret* key) {
  if (!key) return secrets::remove(service, account_of(next));
  return secrets::set(service, account_of(next), key->span());
}

store::Result<corvane::sync::RoundReport> run_and_keep(store::Store& store, corvane::sync::Carrier& carrier,
                                                       const corvane::sync::SyncStatus&, AccountKey key) {
  auto report = store.sync_run(carrier, key);
  if (!report) return report;
  // The exchange claims the upkeep in one step, so of two rounds that finish together only one
  // does it. A failure clears the flag for a later round to try again, and the round itself still
  // counts as successful.
  if (upkeep_done.exchange(true)) return report;
  if (auto kept = corvane::sync::keep_account_key(store.db(), carrier, key); !kept) {
    note("the key was not put beside the data: ", kept.error());
    upkeep_done = false;
  }
  // No keyring here carries the key to the user's other computers, so
  // there is no shared copy to bring up to date.
  return report;
}

store::Result<corvane::sync::RoundReport> run_with_keys(std::string_view service, store::Store& store,
                                                        corvane::sync::Carrier& carrier,
                                                        const corvane::sync::SyncStatus& status) {
  auto key = read_key(service, false);
  if (!key) return fail(std::move(key).error());
  if (!*key) {
    return fail(store::Error::message(
        l10n::fill("The key is missing from this computer's keyring. Enter your recovery words.")));
  }
  auto next = read_key(service, true);
  if (!next) return fail(std::move(next).error());

  auto first = run_and_keep(store, carrier, status, account_key(**key));
  if (first) {
    if (*next) {
      // The current key works, so the successor is dropped. If the delete fails, the caller gets
      // that error although the round succeeded.
      if (auto gone = write_key(service, true, nullptr); !gone) return fail(std::move(gone).error());
    }
    return first;
  }
  // Any failure of the first round leads to the second try, not just one caused by the key. If
  // both fail, the caller sees the first error.
  if (!*next) return first;

  auto second = run_and_keep(store, carrier, status, account_key(**next));
  if (!second) return first;  // the successor's error is dropped
  // Store the successor as the current key before deleting its own item. If the process stops
  // between the two steps, both items hold the working key, and the next run succeeds with the
  // first and deletes the second; the reverse order could lose it.
  if (auto kept = write_key(service, false, &**next); !kept) return fail(std::move(kept).error());
  if (auto gone = write_key(service, true, nullptr); !gone) return fail(std::move(gone).error());
  return second;
}

// A failed save is only noted on stderr, so the caller is not told that the token was not stored.
void keep_token(std::string_view token) {
  auto kept = secrets::set(secrets::sync_service(), kGoogleToken,
                           std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
  if (!kept) note("the refreshed sign-in was not kept: ", kept.error());
}

void reset_upkeep_for_testing() { upkeep_done = false; }

}  // namespace app::sync
