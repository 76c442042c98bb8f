// The Google sign-in for installed apps: the authorization code flow with
// PKCE (S256) through the user's browser and a loopback redirect.
// `begin_at` makes one attempt's address and secrets; the browser comes
// back to the listener (google/listener.h); `finish_at` checks what came
// back and exchanges the code for the sign-in record's text.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/sync/keys/secret.h"
#include "google/endpoints.h"
#include "google/policy.h"

namespace google {

using corvane::sync::crypt::Secret;

// One sign-in attempt. The verifier and the state are its secrets and live
// only as long as it does.
struct Attempt {
  std::string url;       // the authorization address, for the browser
  Secret verifier;       // PKCE code verifier, 86 characters
  Secret state;          // anti-forgery state, 43 characters
  std::string redirect;  // as given to begin_at
};

// The attempt for a client id (8 to 200 of A-Z a-z 0-9 - . _) and a
// redirect address: the loopback form "http://127.0.0.1:<1024..65535>[/path]"
// or, for a client id with Google's installed-app suffix, the reversed
// client-id scheme.
store::Result<Attempt> begin_at(const Endpoints& endpoints, std::string_view client_id, std::string_view redirect);

// Checks the address the browser came back to against the attempt and
// exchanges its code; the sign-in record's text (google::Token::to_json).
// An empty client secret is not sent.
store::Result<Secret> finish_at(const Endpoints& endpoints, const Policy& policy, std::string_view client_id,
                                std::string_view client_secret, const Attempt& attempt, std::string_view callback);
// The same at Google's addresses with the standard policy.
store::Result<Secret> finish(std::string_view client_id, std::string_view client_secret, const Attempt& attempt,
                             std::string_view callback);

// Whether a redirect address is one of the two allowed forms for the
// client id.
bool redirect_allowed(std::string_view client_id, std::string_view redirect);
// base64url without "=" of the bytes.
std::string base64url(std::span<const std::uint8_t> bytes);
// The S256 code challenge of a verifier.
std::string challenge(std::string_view verifier);

}  // namespace google
