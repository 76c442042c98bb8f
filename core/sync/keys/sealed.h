// Sealed files: the unit of all sync data at the shared place, encrypted
// end to end with XChaCha20-Poly1305 under a subkey of the account key.
//
//   "CVN" | version 2 | key id (8) | nonce (24) | ciphertext | tag (16)
//
// The first 12 bytes and the file's name are the associated data, so a
// file renamed at the shared place no longer opens. The manifest,
// "manifest.cvn", seals a fixed proof text under its own subkey (70 bytes),
// followed by the raw 32-byte proofs of account keys given up.
//
// Pure functions of their arguments (apart from the random nonce); any
// thread may call them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.h"
#include "core/base/error.h"
#include "core/sync/keys/keys.h"
#include "core/sync/keys/secret.h"

namespace corvane::sync::crypt {

inline constexpr std::string_view kManifestName = "manifest.cvn";
// What the manifest seals: the same 18 bytes for every sync and device.
inline constexpr std::string_view kProofText = R"({"corvane":"sync"})";
static_assert(kProofText.size() == 18);

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = kHeaderSize + kNonceSize + kTagSize;  // 52
// No sealed file is longer: a device refuses to open one that is.
inline constexpr std::size_t kMaxSealedSize = std::size_t{32} << 20;
inline constexpr std::size_t kMaxPlaintext = kMaxSealedSize - kSealOverhead;
inline constexpr std::size_t kManifestSealedSize = kProofText.size() + kSealOverhead;  // 70
inline constexpr std::size_t kMaxRetiredProofs = 256;

// Why a sealed file does not open.
enum class Bad {
  Newer,     // written by a later format version
  OtherKey,  // sealed under another account key
  Damaged,   // too short or too long, not a sealed file, or tampered with
};

// The sealed file of `plaintext` under the name it will have at the shared
// place. Fails with the random source's message, or with "This could not
// be encrypted." for a plaintext over kMaxPlaintext bytes, which no device
// would open.
store::Result<std::vector<std::uint8_t>> seal(const Keys& keys, std::string_view name,
                                              std::span<const std::uint8_t> plaintext);

// The plaintext of a sealed file read under `name`. For "manifest.cvn" only
// the first 70 bytes are the sealed file.
Expected<Secret, Bad> open_sealed(const Keys& keys, std::string_view name, std::span<const std::uint8_t> bytes);

// The bytes of manifest.cvn: the sealed proof text, then each retired proof
// text of exactly 64 hexadecimal digits (either case) as 32 bytes, at most
// 256 of them; any other text is left out whole, so every proof keeps its
// 32-byte slot.
store::Result<std::vector<std::uint8_t>> seal_manifest(const Keys& keys, std::span<const std::string> retired);

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string digest_text(std::span<const std::uint8_t> bytes);

}  // namespace corvane::sync::crypt
