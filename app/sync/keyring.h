// The keyring items of sync: the account key and its successor, the Google
// token and the Google client override, each a private item of this
// computer under one service name. Every sync secret lives there and only
// there: when the keyring is locked, refuses or is not running, the caller
// gets a sentence saying so, never a file or a database row in its place.
// (Any program of the user's session may ask the Secret Service for these
// items; the keyring guards them against other users and a stolen disk,
// not against the user's own programs.)
//
// The items are reached through a Keyring: the platform layer's libsecret
// functions in the app (app/sync/system_keyring.h), an in-memory one in
// tests and in the headless host. One Keyring serves the whole process;
// it is chosen once at start-up, before any thread asks it.
//
// Every function may be called from any thread; each may block on the
// keyring's unlock prompt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/sync/keys/secret.h"

namespace app::secrets {

using corvane::sync::crypt::Secret;

// The statuses a Keyring answers (those of the platform layer).
inline constexpr std::int32_t kNoItem = -25300;
inline constexpr std::int32_t kLocked = -25308;
inline constexpr std::int32_t kAuthFailed = -25293;
inline constexpr std::int32_t kRefused = -128;
inline constexpr std::int32_t kNoService = -25291;
inline constexpr std::int32_t kNoDefault = -25307;
inline constexpr std::int32_t kWontFit = -26275;

// The largest value read back; a longer item fails as kWontFit.
inline constexpr std::size_t kMaxValue = 16384;

class Keyring {
 public:
  virtual ~Keyring() = default;
  // 0, or a negative status. Updates the item or adds it.
  virtual std::int32_t set(const char* service, const char* account, std::span<const std::uint8_t> bytes) = 0;
  // With a buffer: the value's length (its bytes copied) or a negative
  // status (kNoItem; kWontFit, nothing copied, when it is longer than
  // `capacity`). Without one: 0 when the item exists, else a status.
  virtual std::intptr_t get(const char* service, const char* account, std::uint8_t* buffer,
                            std::intptr_t capacity) = 0;
  // 0, kNoItem when there was none, or another negative status.
  virtual std::int32_t remove(const char* service, const char* account) = 0;
};

// Items in memory, for tests and the headless host. `fail` makes every
// call answer that status; `fail_set`/`fail_get`/`fail_remove` only the
// calls of one kind (and only for `only_account` when it is set).
class MemoryKeyring final : public Keyring {
 public:
  std::int32_t set(const char* service, const char* account, std::span<const std::uint8_t> bytes) override;
  std::intptr_t get(const char* service, const char* account, std::uint8_t* buffer,
                    std::intptr_t capacity) override;
  std::int32_t remove(const char* service, const char* account) override;

  // Test access, under the same lock.
  void put(std::string_view service, std::string_view account, std::span<const std::uint8_t> bytes);
  std::optional<Secret> value(std::string_view service, std::string_view account);
  std::size_t size();
  void fail(std::optional<std::int32_t> status);
  void fail_set(std::optional<std::int32_t> status, std::string account = "");
  void fail_get(std::optional<std::int32_t> status, std::string account = "");
  void fail_remove(std::optional<std::int32_t> status, std::string account = "");
  // How many calls reached the keyring so far.
  int calls();

 private:
  struct Failure {
    std::optional<std::int32_t> status;
    std::string account;  // empty: every account
  };
  std::optional<std::int32_t> failure(const Failure& f, const char* account) const;

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Secret, std::less<>> items_;
  std::optional<std::int32_t> all_;
  Failure set_, get_, remove_;
  int calls_ = 0;
};

// Chooses the process's keyring (at start-up, and between tests); until
// then, and for nullptr, one that answers kNoService to everything (no
// keyring is running).
void use_keyring(std::shared_ptr<Keyring> keyring);

// The service names, read anew at every use: "<group>.sync", or
// "<group>.sync.demo" while CORVANE_DB is set (to any value, the empty
// one included), so a program on a database of its own never touches the
// items of the ordinary one.
std::string sync_service();

// The sentence of a keyring status (never called with 0 or kNoItem).
store::Error keyring_error(std::int64_t status);

// The item's bytes, nothing when there is none, or the keyring's refusal.
store::Result<std::optional<Secret>> get(std::string_view service, std::string_view account);
// Whether the item exists; every failure (a locked keyring too) is false.
bool exists(std::string_view service, std::string_view account);
store::Status set(std::string_view service, std::string_view account, std::span<const std::uint8_t> bytes);
// A missing item is success.
store::Status remove(std::string_view service, std::string_view account);

}  // namespace app::secrets
