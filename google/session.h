// A signed-in Drive session, and the account operations on a sign-in
// record: its address and the withdrawal of the access.
//
// A Session belongs to one Drive operation on one thread. It renews the
// access token when it is stale or Google answers 401, and keeps the record
// equal in three places: the session, the Grant's stored text (the next
// session starts from it) and whatever the Grant's saver keeps (the app's
// keychain entry).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "google/endpoints.h"
#include "google/http.h"
#include "google/listing.h"
#include "google/policy.h"
#include "google/token.h"

namespace google {

// What a Drive carrier holds of the sign-in: the OAuth client, the stored
// token text and the saver that is handed every new text a renewal makes.
struct Grant {
  std::string client_id;
  Secret client_secret;  // may be empty
  Secret token_text;
  std::function<void(std::string_view)> save;
};

class Session {
 public:
  // Reads the grant's token text ("Google sign-in is no longer valid. Sign
  // in again." when it cannot) and builds the session's client.
  // `trusted_ca` as for Client.
  static store::Result<Session> open(Grant& grant, Endpoints endpoints, Policy policy,
                                     std::string_view trusted_ca = {});

  // One authorized request through the retry loop; the final answer of any
  // status, or the error.
  store::Result<Answer> request(std::string_view method, std::string_view url, const Headers& headers,
                                std::span<const std::uint8_t> body, std::size_t limit, Pace pace = Pace::Call);

  // The app-data files named exactly `name`, oldest first (by creation
  // time, then id); "That file name is not allowed." for a name Drive may
  // not hold. At most 100 pages are read (google/drive_find.cpp).
  store::Result<std::vector<Found>> find(std::string_view name);
  // One listing page for a Drive query (google/drive_find.cpp).
  store::Result<Page> list_page(std::string_view query, const std::optional<std::string>& page_token);
  // Renews the access token with the refresh token. A failure changes
  // nothing.
  store::Status refresh();

  const Token& token() const { return token_; }
  const Policy& policy() const { return policy_; }
  const Endpoints& endpoints() const { return endpoints_; }

 private:
  Session(Grant& grant, Token token, Endpoints endpoints, Policy policy, std::string_view trusted_ca);

  Token token_;
  Policy policy_;
  Client client_;
  Grant* grant_;
  Endpoints endpoints_;
  std::string trusted_ca_;
};

// The account's address: the record's own when it has one (no request),
// else userinfo's "email" (1 to 320 characters).
store::Result<std::string> account_at(const Endpoints& endpoints, const Policy& policy, std::string_view token_text);
store::Result<std::string> account(std::string_view token_text);
// Withdraws the access of the record's refresh token; a token Google no
// longer knows counts as withdrawn.
store::Status revoke_at(const Endpoints& endpoints, const Policy& policy, std::string_view token_text);

}  // namespace google
