/*
 * Turns a plaintext into a sealed file and back, binding each file to its name and its account
 * key. Both directions take the key from key_for and the associated data from associated_data, so
 * a change to either helper changes what can be opened. Opening judges length, magic, version and
 * key id before it decrypts, which lets a caller tell another key or a later version from damage.
 * The manifest goes through the same sealing and then gets its retired proofs appended, which
 * opening cuts off again. Nothing is kept between calls.
 */
#include "core/sync/keys/sealed.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/base/l10n.h"
#include "core/sync/keys/crypt.h"

namespace corvane::sync::crypt {
namespace {

// Opening accepts this value alone: a higher byte is Newer and a lower one Damaged. Raising it
// makes files sealed with 2 unreadable unless open_sealed learns to read them.
constexpr std::uint8_t kVersion = 2;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Returns a reference into `keys`, so no further copy of the key is made; `keys` must outlive its
// use.
const Secret& key_for(const Keys& keys, std::string_view name) {
  return name == kManifestName ? keys.manifest_key : keys.files_key;
}

// The header followed by the name's bytes.
std::vector<std::uint8_t> associated_data(std::span<const std::uint8_t> header, std::string_view name) {
  // Sized once: growing it by insert() makes g++ 12 at -O3 see a copy out
  // of bounds that is not there.
  std::vector<std::uint8_t> ad(header.size() + name.size());
  std::copy(header.begin(), header.end(), ad.begin());
  // No separator is needed between the parts: both callers pass a 12-byte header, so the name
  // starts at offset 12.
  std::transform(name.begin(), name.end(), ad.begin() + static_cast<std::ptrdiff_t>(header.size()),
                 [](char c) { return static_cast<std::uint8_t>(c); });
  return ad;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 bytes of a proof text of exactly 64 hexadecimal digits.
std::optional<std::array<std::uint8_t, 32>> proof_bytes(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Two digits make one byte, the high half first: "a3" gives 10 and 3, and 10 << 4 | 3 is 163.
    // A single bad digit rejects the whole text.
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace

store::Result<std::vector<std::uint8_t>> seal(const Keys& keys, std::string_view name,
                                              std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out;
  // An oversized plaintext gets no buffer here and is refused further down, before anything is
  // written to `out`. A plaintext of 5 bytes gets 57.
  if (plaintext.size() <= kMaxPlaintext) out.resize(plaintext.size() + kSealOverhead);
  std::array<std::uint8_t, kHeaderSize> header = {'C', 'V', 'N', kVersion};
  std::copy(keys.key_id.begin(), keys.key_id.end(), header.begin() + 4);
  std::array<std::uint8_t, kNonceSize> nonce{};
  // Each call draws a new nonce, since using one twice under the same key would break the cipher's
  // protection.
  if (auto s = random_fill(nonce); !s) return s.error();
  const Secret& key = key_for(keys, name);
  // The cipher reads a full-length key whatever the Secret holds, so a key of another size, such
  // as an empty one, must be stopped here.
  if (plaintext.size() > kMaxPlaintext || key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES)
    return store::Error::message(l10n::fill("This could not be encrypted."));
  const auto ad = associated_data(header, name);
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(nonce.begin(), nonce.end(), out.begin() + kHeaderSize);
  unsigned long long written = 0;
  // The ciphertext and its tag go in behind the nonce, from offset 36: for 5 bytes of plaintext
  // that is 21 bytes, which fills the buffer exactly.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeaderSize + kNonceSize, &written, plaintext.data(),
                                             plaintext.size(), ad.data(), ad.size(), nullptr, nonce.data(),
                                             key.data());
  return out;
}

Expected<Secret, Bad> open_sealed(const Keys& keys, std::string_view name, std::span<const std::uint8_t> bytes) {
  // The proofs behind the first 70 bytes would otherwise be taken for ciphertext and the tag would
  // not match. A manifest with one proof has 102 bytes, of which 70 go on. A shorter one is left
  // as it is for the checks below.
  if (name == kManifestName && bytes.size() >= kManifestSealedSize) bytes = bytes.first(kManifestSealedSize);
  // At least 36 bytes must be there before the header is read, and the upper limit comes before
  // any buffer is allocated.
  if (bytes.size() < kHeaderSize + kNonceSize || bytes.size() > kMaxSealedSize) return fail(Bad::Damaged);
  if (bytes[0] != 'C' || bytes[1] != 'V' || bytes[2] != 'N') return fail(Bad::Damaged);
  // The version is judged before the key id, so a file of version 3 is Newer even under another
  // account key.
  if (bytes[3] > kVersion) return fail(Bad::Newer);
  if (bytes[3] < kVersion) return fail(Bad::Damaged);
  if (!std::equal(keys.key_id.begin(), keys.key_id.end(), bytes.begin() + 4)) return fail(Bad::OtherKey);
  // Files of 36 to 51 bytes get this far. Without this check the size computed for `plain` would
  // wrap around to a huge number.
  if (bytes.size() < kSealOverhead) return fail(Bad::Damaged);
  const Secret& key = key_for(keys, name);
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return fail(Bad::Damaged);
  const auto ad = associated_data(bytes.first(kHeaderSize), name);
  const auto sealed = bytes.subspan(kHeaderSize + kNonceSize);
  Secret plain(bytes.size() - kSealOverhead);
  unsigned long long got = 0;
  // Decryption also verifies the tag over ciphertext, header and name. On failure `plain` is
  // dropped, and its destructor wipes it.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &got, nullptr, sealed.data(), sealed.size(),
                                                 ad.data(), ad.size(), bytes.data() + kHeaderSize,
                                                 key.data()) != 0)
    return fail(Bad::Damaged);
  return plain;
}

store::Result<std::vector<std::uint8_t>> seal_manifest(const Keys& keys, std::span<const std::string> retired) {
  auto out = seal(keys, kManifestName, bytes_of(kProofText));
  if (!out) return out;
  std::size_t kept = 0;
  for (const std::string& text : retired) {
    // Only accepted proofs count towards the limit, so malformed texts do not push later good ones
    // out.
    if (kept == kMaxRetiredProofs) break;
    if (auto proof = proof_bytes(text)) {
      out->insert(out->end(), proof->begin(), proof->end());
      ++kept;
    }
  }
  return out;
}

std::string digest_text(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return hex(digest);
}

}  // namespace corvane::sync::crypt
