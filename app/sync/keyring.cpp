/*
 * Stores, reads and deletes secret items through one process-wide Keyring, turning its numeric
 * statuses into sentences for the user. The free functions check the names, take a shared
 * reference to the chosen keyring and call it without holding chosen_mutex, so a call blocked on
 * an unlock prompt does not stop others from reaching the keyring. A missing item is kept apart
 * from a failure: get answers an empty optional and remove answers success. MemoryKeyring follows
 * the same status rules in memory and can be told to fail.
 */
#include "app/sync/keyring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/l10n.h"

namespace app::secrets {

namespace {

// What a session without a Secret Service gives.
class NoKeyring final : public Keyring {
 public:
  std::int32_t set(const char*, const char*, std::span<const std::uint8_t>) override { return kNoService; }
  std::intptr_t get(const char*, const char*, std::uint8_t*, std::intptr_t) override { return kNoService; }
  std::int32_t remove(const char*, const char*) override { return kNoService; }
};

std::mutex chosen_mutex;

// Starts as a NoKeyring and never becomes null, so callers of current() use the pointer unchecked.
// Touch the reference only under chosen_mutex.
std::shared_ptr<Keyring>& chosen() {
  static std::shared_ptr<Keyring> k = std::make_shared<NoKeyring>();
  return k;
}

// The returned copy keeps the keyring alive until the caller is done, even if use_keyring puts
// another in its place meanwhile.
std::shared_ptr<Keyring> current() {
  std::lock_guard lock(chosen_mutex);
  return chosen();
}

// Service and account as C strings: ours never hold a NUL byte, but a
// name cut at one would reach another item, so such a name is refused.
bool c_text(std::string_view s) { return s.find('\0') == std::string_view::npos; }

}  // namespace

// ---- MemoryKeyring ----

std::optional<std::int32_t> MemoryKeyring::failure(const Failure& f, const char* account) const {
  // A status for all calls wins over one set for a single kind. The caller already holds mutex_,
  // which is not recursive, so this must not lock it.
  if (all_) return all_;
  if (!f.status) return std::nullopt;
  if (!f.account.empty() && f.account != account) return std::nullopt;
  return f.status;
}

std::int32_t MemoryKeyring::set(const char* service, const char* account, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  ++calls_;
  // An injected failure returns before the items are touched, so a failed set leaves the old
  // value; the call still counts.
  if (auto f = failure(set_, account)) return *f;
  items_[{service, account}] = Secret(bytes);
  return 0;
}

std::intptr_t MemoryKeyring::get(const char* service, const char* account, std::uint8_t* buffer,
                                 std::intptr_t capacity) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto f = failure(get_, account)) return *f;
  auto it = items_.find(std::pair<std::string, std::string>(service, account));
  if (it == items_.end()) return kNoItem;
  // This test comes before the size check because exists() passes no buffer and capacity 0; the
  // other way round, a 32-byte item would answer kWontFit and look absent.
  if (!buffer) return 0;
  if (std::intptr_t(it->second.size()) > capacity) return kWontFit;
  // An empty value may have a null data pointer, which memcpy must not be given even for zero
  // bytes. The answer is then 0, which means present but empty.
  if (!it->second.empty()) std::memcpy(buffer, it->second.data(), it->second.size());
  return std::intptr_t(it->second.size());
}

std::int32_t MemoryKeyring::remove(const char* service, const char* account) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto f = failure(remove_, account)) return *f;
  return items_.erase(std::pair<std::string, std::string>(service, account)) ? 0 : kNoItem;
}

// Skips both the injected failures and the call count, so a test can place an item while the
// keyring is failing and still expect calls() to be 0.
void MemoryKeyring::put(std::string_view service, std::string_view account, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  items_[{std::string(service), std::string(account)}] = Secret(bytes);
}

std::optional<Secret> MemoryKeyring::value(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(std::pair<std::string, std::string>(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryKeyring::size() {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void MemoryKeyring::fail(std::optional<std::int32_t> status) {
  std::lock_guard lock(mutex_);
  all_ = status;
}

void MemoryKeyring::fail_set(std::optional<std::int32_t> status, std::string account) {
  std::lock_guard lock(mutex_);
  set_ = {status, std::move(account)};
}

void MemoryKeyring::fail_get(std::optional<std::int32_t> status, std::string account) {
  std::lock_guard lock(mutex_);
  get_ = {status, std::move(account)};
}

void MemoryKeyring::fail_remove(std::optional<std::int32_t> status, std::string account) {
  std::lock_guard lock(mutex_);
  remove_ = {status, std::move(account)};
}

int MemoryKeyring::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

// ---- The process's keyring ----

void use_keyring(std::shared_ptr<Keyring> keyring) {
  std::lock_guard lock(chosen_mutex);
  // A null argument becomes a NoKeyring, which keeps the pointer non-null for current().
  chosen() = keyring ? std::move(keyring) : std::make_shared<NoKeyring>();
}

std::string sync_service() {
  std::string s = CORVANE_GROUP ".sync";
  // Only the variable's presence counts, so an empty value also selects the demo items.
  if (std::getenv("CORVANE_DB") != nullptr) s += ".demo";
  return s;
}

// The parameter is 64 bits wide because get answers an intptr_t while set and remove answer 32
// bits. A status without a case of its own, such as kWontFit, shows its number in the last
// sentence.
store::Error keyring_error(std::int64_t status) {
  switch (status) {
    case kLocked:
    case kAuthFailed:
      return store::Error::message(l10n::fill("The keyring is locked. Unlock it and try again."));
    case kRefused:
      return store::Error::message(l10n::fill("Corvane was not allowed to open the keyring."));
    case kNoService:
      return store::Error::message(l10n::fill("No keyring is running, so Corvane can't keep the sync key."));
    case kNoDefault:
      return store::Error::message(l10n::fill(
          "The keyring has no default collection to keep the sync key in, and none could be made. Make one in your "
          "keyring app (such as Passwords and Keys) and set it as the default, then try again."));
    default:
      return store::Error::message(l10n::fill("The keyring refused (error {e}).", {{"e", std::to_string(status)}}));
  }
}

store::Result<std::optional<Secret>> get(std::string_view service, std::string_view account) {
  // The status -50 has no case in keyring_error, so the user reads "error -50" in the general
  // sentence.
  if (!c_text(service) || !c_text(account)) return fail(keyring_error(-50));
  std::string s(service), a(account);
  // The buffer is made at full size because the length is not known beforehand. A 32-byte item
  // answers 32 and the buffer shrinks from 16384 to 32; an item of 16385 bytes fails as kWontFit.
  Secret buffer(kMaxValue);
  auto keeper = current();
  std::intptr_t got = keeper->get(s.c_str(), a.c_str(), buffer.data(), std::intptr_t(buffer.size()));
  // Test for a missing item before the general negative check, since kNoItem is negative too and
  // would turn into an error.
  if (got == kNoItem) return std::optional<Secret>();
  if (got < 0) return fail(keyring_error(got));
  // Never more than the buffer, whatever the keyring claims.
  buffer.resize(std::min<std::size_t>(std::size_t(got), kMaxValue));
  return std::optional<Secret>(std::move(buffer));
}

bool exists(std::string_view service, std::string_view account) {
  if (!c_text(service) || !c_text(account)) return false;
  std::string s(service), a(account);
  auto keeper = current();
  // Asks without a buffer, so no secret bytes are copied and an item longer than kMaxValue still
  // counts as present.
  return keeper->get(s.c_str(), a.c_str(), nullptr, 0) >= 0;
}

store::Status set(std::string_view service, std::string_view account, std::span<const std::uint8_t> bytes) {
  if (!c_text(service) || !c_text(account)) return fail(keyring_error(-50));
  std::string s(service), a(account);
  auto keeper = current();
  std::int32_t status = keeper->set(s.c_str(), a.c_str(), bytes);
  if (status != 0) return fail(keyring_error(status));
  return {};
}

store::Status remove(std::string_view service, std::string_view account) {
  if (!c_text(service) || !c_text(account)) return fail(keyring_error(-50));
  std::string s(service), a(account);
  auto keeper = current();
  std::int32_t status = keeper->remove(s.c_str(), a.c_str());
  if (status != 0 && status != kNoItem) return fail(keyring_error(status));
  return {};
}

}  // namespace app::secrets
