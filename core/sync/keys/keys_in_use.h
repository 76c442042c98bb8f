// The working subkeys derived from an account key for as long as one store
// operation needs them, wiped on every path out (error returns included).
#pragma once

#include <cstdint>
#include <span>

#include "core/sync/keys/keys.h"

namespace corvane::sync::crypt {

struct KeysInUse {
  Keys keys;
  explicit KeysInUse(std::span<const std::uint8_t, kAccountKeySize> account_key) : keys(derive_keys(account_key)) {}
  ~KeysInUse() { wipe_keys(keys); }
  KeysInUse(const KeysInUse&) = delete;
  KeysInUse& operator=(const KeysInUse&) = delete;
};

}  // namespace corvane::sync::crypt
