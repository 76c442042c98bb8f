// What the sync commands need of Google: where Google is (its addresses;
// a test build may aim them at a loopback Google), the OAuth client of
// this build, the stored sign-in, a Drive carrier over it, the signed-in
// account's address and the withdrawal of a grant.
//
// Every function may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/keys/secret.h"
#include "google/endpoints.h"

namespace app::sync {

using corvane::sync::crypt::Secret;

// Google's addresses for every later call (at start-up; tests).
void set_google_endpoints(google::Endpoints endpoints);
google::Endpoints google_endpoints();

// The OAuth client this build signs in with.
struct GoogleClient {
  std::string id;
  Secret secret;  // may be empty
};
// The build's client unless a test set another (nullopt: the build's
// again). A build given none has an empty id.
GoogleClient google_client();
void set_google_client(std::optional<GoogleClient> client);

// What every Google step answers in a build without a client.
store::Error google_not_set_up();

// The stored sign-in record's text: "This computer is not signed in to
// Google. Sign in again." when there is none, "Sign in to Google again."
// when it is not UTF-8; keyring failures pass through.
store::Result<Secret> google_token();

// A Drive carrier over the stored sign-in; renewed tokens are kept.
store::Result<std::unique_ptr<corvane::sync::Carrier>> google_carrier();

// The address of the account a sign-in record belongs to.
store::Result<std::string> google_account(std::string_view token_text);

// Withdraws the grant of a sign-in record. `quick` makes one try of at
// most 10 seconds (a sign-out must not hang on an unreachable Google).
store::Status revoke_google(std::string_view token_text, bool quick = false);

// The place a "google" sync stores: the given address, or the signed-in
// account's when it is empty.
store::Result<std::string> resolve_google_place(std::string_view place);

// "https://<accounts host>/": an authorization address must begin so
// before a browser is asked to open it.
std::string accounts_prefix();

}  // namespace app::sync
