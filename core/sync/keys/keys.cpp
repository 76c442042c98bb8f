/*
 * Derives the sync key set from an account key with HKDF-SHA256. derive_keys extracts one
 * pseudorandom key from the salt and the account key, then expands it once per label, so the
 * results differ though they share one source. The salt and the labels are part of the result:
 * changing one gives other keys, and devices built differently would no longer agree.
 */
#include "core/sync/keys/keys.h"

#include <sodium.h>

#include <algorithm>
#include <cassert>

#include "core/sync/keys/crypt.h"

#ifndef CORVANE_SYNC_SALT
#define CORVANE_SYNC_SALT "plume-harbor"
#endif

namespace corvane::sync::crypt {
namespace {

constexpr std::string_view kSyncSalt = CORVANE_SYNC_SALT;
static_assert(kSyncSalt.size() == 12, "the sync salt is 12 characters");

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string_view sync_salt() { return kSyncSalt; }

Secret hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  Secret prk(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state state;
  // An empty salt is a key of zero length (HMAC pads it with zeros); the
  // library wants a pointer all the same.
  static const std::uint8_t none = 0;
  crypto_auth_hmacsha256_init(&state, salt.empty() ? &none : salt.data(), salt.size());
  if (!ikm.empty()) crypto_auth_hmacsha256_update(&state, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&state, prk.data());
  // The state was computed from key material, so it is wiped like the key itself.
  sodium_memzero(&state, sizeof state);
  return prk;
}

Secret hkdf_expand(const Secret& prk, std::string_view info, std::size_t length) {
  constexpr std::size_t kBlock = crypto_auth_hmacsha256_BYTES;
  // The round number is a single byte, so there can be no more than 255 rounds; callers must keep
  // to this limit.
  assert(length <= 255 * kBlock);
  Secret out(length);
  Secret block(kBlock);  // T(i), kept for the next round
  std::size_t done = 0;
  // Rounds count from 1, as the number is hashed in. For 42 bytes, round 1 gives 32 and round 2
  // gives the last 10.
  for (std::uint8_t i = 1; done < length; ++i) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
    // The first round has no earlier block to chain from.
    if (i > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
    if (!info.empty()) crypto_auth_hmacsha256_update(&state, bytes_of(info).data(), info.size());
    crypto_auth_hmacsha256_update(&state, &i, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    const std::size_t n = std::min(kBlock, length - done);
    std::copy_n(block.data(), n, out.data() + done);
    done += n;
  }
  return out;
}

Keys derive_keys(std::span<const std::uint8_t, kAccountKeySize> account_key) {
  const Secret prk = hkdf_extract(bytes_of(kSyncSalt), account_key);
  Keys keys;
  keys.files_key = hkdf_expand(prk, "v1 files", 32);
  keys.manifest_key = hkdf_expand(prk, "v1 manifest", 32);
  keys.proof_key = hkdf_expand(prk, "v1 retired", 32);
  const Secret id = hkdf_expand(prk, "v1 key id", keys.key_id.size());
  std::copy_n(id.data(), keys.key_id.size(), keys.key_id.begin());
  return keys;
}

// key_id stays as it is, being no secret: key_id_text still works afterwards, while proof_text has
// nothing left to show.
void wipe_keys(Keys& keys) {
  keys.files_key.wipe();
  keys.manifest_key.wipe();
  keys.proof_key.wipe();
}

std::string key_id_text(const Keys& keys) { return hex(keys.key_id); }

std::string proof_text(const Keys& keys) { return hex(keys.proof_key.span()); }

}  // namespace corvane::sync::crypt
