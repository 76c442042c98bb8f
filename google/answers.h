// Reading Google's token and userinfo answers: the renewal's new access
// token, the account's address, the code exchange's record and the address
// in its ID token. Pure functions over the answer's bytes, so every reader
// of untrusted answers can be fuzzed alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/sync/keys/secret.h"

namespace google {

using corvane::sync::crypt::Secret;

struct Renewal {
  Secret access_token;          // never empty
  std::int64_t expires_in = 0;  // 0 when missing or not an integer
  Secret refresh_token;         // empty: keep the old one
};

// A renewal answer (a body that is not JSON counts as an empty object);
// "Google gave no access. Sign in again." without an access token.
store::Result<Renewal> read_renewal(std::span<const std::uint8_t> body);

// userinfo's "email" of 1 to 320 characters, else "Google did not tell the
// address of the account.".
store::Result<std::string> read_userinfo(std::span<const std::uint8_t> body);

// The address in an ID token's payload when its "aud" is the client id;
// empty otherwise. The signature is not examined: the token comes straight
// from the token endpoint over TLS.
std::string id_token_email(std::string_view id_token, std::string_view client_id);

// The token record's text from the code exchange's answer: a refresh token,
// the Drive app-data scope among those granted, an access token; the
// address from the ID token; expires_at = now + expires_in.
store::Result<Secret> record_from_exchange(std::span<const std::uint8_t> body, std::string_view client_id,
                                           std::string_view drive_scope, std::int64_t now);

}  // namespace google
