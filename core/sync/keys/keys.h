// Sync keys: the account key (32 random bytes every device of one sync
// holds) turned into the working subkeys by HKDF-SHA256, and the short
// texts by which the sync engine recognises a key.
//
// Pure functions; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/sync/keys/secret.h"

namespace corvane::sync::crypt {

// The HKDF salt: a build setting (CORVANE_SYNC_SALT, 12 lower-case ASCII
// characters) that every device of one sync must share.
std::string_view sync_salt();

inline constexpr std::size_t kAccountKeySize = 32;

// The key set derived from one account key.
struct Keys {
  Secret files_key;     // seals every sync file but the manifest
  Secret manifest_key;  // seals manifest.cvn
  Secret proof_key;     // never a key: its text proves the account key
  std::array<std::uint8_t, 8> key_id{};  // written in clear into every sealed file
};

Keys derive_keys(std::span<const std::uint8_t, kAccountKeySize> account_key);
// Overwrites the subkeys with zeros (they are also wiped when released).
void wipe_keys(Keys& keys);

// The key id as 16 lower-case hexadecimal digits.
std::string key_id_text(const Keys& keys);
// The proof key as 64 lower-case hexadecimal digits.
std::string proof_text(const Keys& keys);

// HKDF-SHA256 (RFC 5869). Extract: HMAC-SHA256 keyed with the salt over the
// input key material. Expand: `length` bytes (at most 255 * 32) from the
// pseudorandom key and the info label.
Secret hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
Secret hkdf_expand(const Secret& prk, std::string_view info, std::size_t length);

}  // namespace corvane::sync::crypt
