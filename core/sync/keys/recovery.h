// The recovery key: the account key written for people, to be shown on one
// device and typed on another. 56 characters of Crockford's Base32 ("0-9"
// and the capitals without I, L, O and U) in 14 groups of 4: the 32 key
// bytes and a 3-byte check value that catches typing errors.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/error.h"
#include "core/sync/keys/keys.h"
#include "core/sync/keys/secret.h"

namespace corvane::sync::crypt {

inline constexpr std::string_view kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kRecoveryKeyLength = 69;  // 56 characters and 13 spaces

// The 69-character text, as a Secret.
Secret format_recovery_key(std::span<const std::uint8_t, kAccountKeySize> account_key);

// The account key from the text the user typed: white space (any Unicode
// white space) and "-" are skipped, letters read in either case, O as 0,
// I and L as 1. Fails with "That recovery key is not right: {why}", the
// first problem met deciding the reason.
store::Result<Secret> parse_recovery_key(std::string_view typed);

}  // namespace corvane::sync::crypt
