/*
 * Writes an account key as text a person can type and reads it back. format_recovery_key adds
 * three check bytes to the key and cuts the result into 5-bit symbols; parse_recovery_key packs
 * the symbols again and compares the check bytes with freshly computed ones. Both rely on the same
 * payload layout, label and alphabet, so changing one of them makes recovery keys already written
 * down unreadable.
 */
#include "core/sync/keys/recovery.h"

#include <sodium.h>

#include <algorithm>

#include "core/base/l10n.h"
#include "core/base/utf8.h"

namespace corvane::sync::crypt {
namespace {

constexpr std::size_t kCheckSize = 3;
constexpr std::size_t kPayload = kAccountKeySize + kCheckSize;  // 35 bytes, 280 bits
// 280 divides by 5 without remainder, so no symbol is partly filled and no padding is needed.
constexpr std::size_t kSymbols = kPayload * 8 / 5;             // 56
constexpr std::string_view kCheckLabel = "corvane recovery key";

// The first 3 bytes of SHA-256 over the label and the key, written at `out`.
void check_value(const std::uint8_t* key, std::uint8_t* out) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kCheckLabel.data()), kCheckLabel.size());
  crypto_hash_sha256_update(&state, key, kAccountKeySize);
  Secret digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256_final(&state, digest.data());
  sodium_memzero(&state, sizeof state);
  std::copy_n(digest.data(), kCheckSize, out);
}

// The 5-bit value of a typed character, or -1 for one no recovery key has.
int symbol_value(int c) {
  // Folding case first lets the look-alike tests below catch 'o', 'i' and 'l' too.
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c == 'O') return 0;
  if (c == 'I' || c == 'L') return 1;
  // Must precede the cast: cut to a char, U+0141 would turn into 0x41 and pass for an 'A'.
  if (c < 0 || c > 0x7F) return -1;
  auto at = kRecoveryAlphabet.find(static_cast<char>(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

store::Error not_right(std::string_view why) {
  return store::Error::message(l10n::fill("That recovery key is not right: {why}", {{"why", why}}));
}

}  // namespace

Secret format_recovery_key(std::span<const std::uint8_t, kAccountKeySize> account_key) {
  Secret payload(kPayload);
  std::copy(account_key.begin(), account_key.end(), payload.data());
  check_value(payload.data(), payload.data() + kAccountKeySize);
  // The loop writes 56 symbols and 13 spaces, 69 characters, and kRecoveryKeyLength has to agree.
  Secret text(kRecoveryKeyLength);
  std::size_t out = 0;
  for (std::size_t i = 0; i < kSymbols; ++i) {
    unsigned v = 0;
    // Bits are taken highest first: symbol 1 covers bits 5 to 9, the last three of byte 0 and the
    // first two of byte 1.
    for (std::size_t bit = i * 5; bit < i * 5 + 5; ++bit)
      v = v << 1 | ((payload.data()[bit / 8] >> (7 - bit % 8)) & 1u);
    if (i > 0 && i % 4 == 0) text.data()[out++] = ' ';
    text.data()[out++] = static_cast<std::uint8_t>(kRecoveryAlphabet[v]);
  }
  return text;
}

store::Result<Secret> parse_recovery_key(std::string_view typed) {
  // The loop only sets bits and never clears one, so it needs a buffer that starts as zeros.
  Secret payload(kPayload);
  std::size_t symbols = 0;
  for (std::size_t i = 0; i < typed.size();) {
    const int c = utf8::next(typed, i);
    if (c == '-' || utf8::is_space(c)) continue;
    const int v = symbol_value(c);
    if (v < 0) return not_right(l10n::fill("it has a character no recovery key has."));
    // Tested before anything is written, as a 57th symbol would land past the payload's end.
    // Trailing spaces and hyphens were already skipped.
    if (symbols == kSymbols) return not_right(l10n::fill("it is too long."));
    for (int b = 4; b >= 0; --b) {
      const std::size_t bit = symbols * 5 + static_cast<std::size_t>(4 - b);
      if ((v >> b) & 1) payload.data()[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    }
    ++symbols;
  }
  if (symbols < kSymbols) return not_right(l10n::fill("some of it is missing."));
  std::uint8_t check[kCheckSize];
  check_value(payload.data(), check);
  const bool same = sodium_memcmp(check, payload.data() + kAccountKeySize, kCheckSize) == 0;
  sodium_memzero(check, sizeof check);
  // With 24 check bits, a random mistake slips through about once in 16.7 million.
  if (!same) return not_right(l10n::fill("there is a typo in it."));
  return Secret(payload.span().first(kAccountKeySize));
}

}  // namespace corvane::sync::crypt
