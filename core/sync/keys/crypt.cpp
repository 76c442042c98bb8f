/*
 * Makes derived identifiers, hexadecimal text and random bytes. random_bytes allocates a buffer
 * and passes it to random_fill, which keeps calling the function held by random_source until the
 * buffer is full. That function pointer is one static for the whole process, so a replacement set
 * by a test stays in force until it is set again.
 */
#include "core/sync/keys/crypt.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>

#include "core/base/l10n.h"

namespace corvane::sync::crypt {

std::string derived_id(std::span<const std::string_view> parts) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (std::string_view part : parts) {
    std::uint64_t n = part.size();
    unsigned char len[8];
    // Lowest byte first whatever the machine's own order: a part of 2 bytes is preceded by 02 and
    // seven zero bytes.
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

namespace {

long system_random(void* buffer, std::size_t size, unsigned flags) { return getrandom(buffer, size, flags); }

RandomSource& random_source() {
  static RandomSource source = system_random;
  return source;
}

}  // namespace

void set_random_source_for_testing(RandomSource source) { random_source() = source ? source : system_random; }

store::Status random_fill(std::span<std::uint8_t> out) {
  // getrandom rather than libsodium's randombytes_buf, which aborts the
  // process instead of reporting a failure. A signal may interrupt the
  // call, and a request over 256 bytes may come back short: both only mean
  // asking again for what is missing.
  std::size_t done = 0;
  while (done < out.size()) {
    long got = random_source()(out.data() + done, out.size() - done, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero counts as a failure too; going round again on it could loop forever.
    if (got <= 0) return store::Error::message(l10n::fill("The system has no random numbers to give."));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

store::Result<std::vector<std::uint8_t>> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  // On failure the buffer is dropped here, so a partly filled one never reaches the caller.
  if (auto s = random_fill(out); !s) return s.error();
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xab becomes "ab".
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace corvane::sync::crypt
