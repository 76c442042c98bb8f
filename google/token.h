// google::Token: the sign-in record kept as JSON text in the keychain entry
// "google-token", and the clock that says whether its access token is
// still fresh. The tokens live in wiped buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/sync/keys/secret.h"

namespace google {

using corvane::sync::crypt::Secret;

struct Token {
  Secret access_token;   // may be empty: the first request renews it
  Secret refresh_token;  // never empty in a valid record
  std::string scope;     // granted scopes, separated by spaces
  std::string email;     // empty when the sign-in did not learn it
  std::int64_t expires_at = 0;  // Unix seconds

  // Any JSON object: missing or non-string members are empty, expires_at is
  // 0 unless a signed 64-bit integer. Not an object, or no refresh token:
  // "Google sign-in is no longer valid. Sign in again."
  static store::Result<Token> parse(std::string_view text);
  // One compact object, keys in byte order: access_token, email,
  // expires_at, refresh_token, scope.
  Secret to_json() const;
};

// The access token is fresh while now is earlier than expires_at - 60; the
// difference saturates instead of overflowing.
bool fresh(const Token& token, std::int64_t now);
// now + expires_in, saturating; a negative expires_in counts as 0.
std::int64_t expiry(std::int64_t now, std::int64_t expires_in);

}  // namespace google
