/*
 * Makes random account keys, keeps the latest in a slot shared by the whole process, and compares
 * typed words with it as keys. The slot's key and purpose change together under its mutex. The
 * remaining functions don't touch the slot: they turn the owner check's answer into a sentence and
 * the stored key into words.
 */
#include "app/sync/words.h"

#include <mutex>
#include <string>

#include "app/sync/keys.h"
#include "core/base/l10n.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/keys/recovery.h"

namespace app::sync {

namespace {

namespace crypt = corvane::sync::crypt;

struct Pending {
  std::mutex mutex;
  Secret key;
  Purpose purpose = Purpose::None;
};

Pending& pending() {
  static Pending p;
  return p;
}

store::Error not_shown() {
  return store::Error::message(l10n::fill("These are not the words that were shown. Start again."));
}

}  // namespace

// The slot is written last, so when the random fill fails the key pending before stays valid.
store::Result<Secret> new_words(Purpose purpose) {
  Secret key(crypt::kAccountKeySize);
  if (auto filled = crypt::random_fill(key.span()); !filled) return fail(std::move(filled).error());
  Secret words = crypt::format_recovery_key(account_key(key));
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  p.key = std::move(key);
  p.purpose = purpose;
  return words;
}

store::Result<Secret> check_words(std::string_view typed, Purpose purpose) {
  auto key = crypt::parse_recovery_key(typed);
  if (!key) return fail(std::move(key).error());
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  // None is tested by itself because an emptied slot has that purpose, and a call asking for None
  // would otherwise get past the purpose comparison.
  if (p.purpose == Purpose::None || p.purpose != purpose || !(p.key == *key)) return fail(not_shown());
  return std::move(*key);
}

void forget_words() {
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  p.key.wipe();
  p.purpose = Purpose::None;
}

// The two known refusals have their own sentences; other values, such as -1 or 7, fall through to
// the last one.
std::optional<store::Error> owner_refusal(int answer) {
  if (answer == 1) return std::nullopt;
  if (answer == 0) return store::Error::message(l10n::fill("The words are shown only after you enter your password."));
  if (answer == kNoAgent) {
    return store::Error::message(l10n::fill(
        "No password prompt is running, so the words stay hidden: this computer has no polkit authentication "
        "agent. Install one, such as polkit-gnome or lxpolkit, start it with your session, then try again."));
  }
  return store::Error::message(l10n::fill(
      "This computer can't ask for your password, so the words stay hidden: polkit is not running, or Corvane's "
      "password check is not installed. Install Corvane from its package, then try again."));
}

std::string owner_reason() {
  std::string reason = l10n::fill("show your recovery words");
  if (reason.find('\0') != std::string::npos) return "";
  return reason;
}

store::Result<Secret> words_of_key(std::string_view service) {
  auto key = read_key(service, false);
  if (!key) return fail(std::move(key).error());
  // Two levels: the outer result fails when the keyring can't be read, the inner one is empty when
  // it was read but holds no key.
  if (!*key) return fail(store::Error::message(l10n::fill("The key is not in this computer's keyring.")));
  return crypt::format_recovery_key(account_key(**key));
}

}  // namespace app::sync
