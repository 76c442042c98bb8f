/*
 * Turns a list of strings into a repeatable identifier by running libsodium's SHA-256 over them
 * and writing part of the digest through the hexadecimal encoder, and separately draws random
 * bytes from the kernel.
 */
#include "core/sync/crypt.h"

#include <sodium.h>
#include <sys/random.h>

#include "core/l10n.h"

namespace corvane::sync::crypt {

std::string derived_id(std::span<const std::string_view> parts) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (std::string_view part : parts) {
    std::uint64_t n = part.size();
    unsigned char len[8];
    // Shifting takes the bytes by value, so the machine's own byte order cannot change the
    // identifier: a size of 258 gives 2, 1, then six zeros.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(n >> (8 * i));
    crypto_hash_sha256_update(&state, len, sizeof len);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex(std::span<const std::uint8_t>(digest, 12));
}

std::string derived_id(std::initializer_list<std::string_view> parts) {
  return derived_id(std::span<const std::string_view>(parts.begin(), parts.size()));
}

store::Result<std::vector<std::uint8_t>> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // getrandom rather than libsodium's randombytes_buf, which aborts the
  // process instead of reporting a failure. Up to 256 bytes come whole.
  ssize_t got = n == 0 ? 0 : getrandom(out.data(), n, 0);
  // A short count, possible above 256 bytes when a signal interrupts, fails as well, so no caller
  // receives a tail of zeros.
  if (got < 0 || static_cast<std::size_t>(got) != n)
    return store::Error::message(l10n::fill("The system has no random numbers to give."));
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0x2f becomes "2f".
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace corvane::sync::crypt
