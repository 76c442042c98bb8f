/*
 * Turns the sign-in record into JSON text and back, and does the clock arithmetic around its
 * access token. parse reads what to_json writes and fails, asking for a new sign-in, when no
 * refresh token is left to work with. expiry yields a time in the form that fresh compares; both
 * take now from the caller, so no clock is read and no state is kept here.
 */
#include "google/token.h"

#include <limits>

#include "core/base/l10n.h"
#include "google/refusal.h"
#include "google/secret_json.h"

namespace google {

namespace {

// Seconds taken off expires_at, so a token is given up before it runs out.
constexpr std::int64_t kEarly = 60;

secret_string held(std::string_view text) { return secret_string(text.data(), text.size()); }

std::string plain(const secret_json& object, std::string_view key) {
  const Secret s = secret_member(object, key);
  return std::string(s.text());
}

}  // namespace

store::Result<Token> Token::parse(std::string_view text) {
  const std::optional<secret_json> root =
      read_json({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!root || !root->is_object()) return store::Error::message(l10n::fill(kSignInAgain)).asking_sign_in();
  Token t;
  t.refresh_token = secret_member(*root, "refresh_token");
  // One check covers a missing, a non-string and an empty refresh token, since each reads as
  // empty.
  if (t.refresh_token.empty()) return store::Error::message(l10n::fill(kSignInAgain)).asking_sign_in();
  t.access_token = secret_member(*root, "access_token");
  t.scope = plain(*root, "scope");
  t.email = plain(*root, "email");
  t.expires_at = int_member(*root, "expires_at").value_or(0);
  return t;
}

Secret Token::to_json() const {
  secret_json object = secret_json::object();
  object["access_token"] = held(access_token.text());
  object["email"] = held(email);
  object["expires_at"] = expires_at;
  object["refresh_token"] = held(refresh_token.text());
  object["scope"] = held(scope);
  // With replace, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  const secret_string text = object.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  return Secret::of_text(std::string_view(text.data(), text.size()));
}

bool fresh(const Token& token, std::int64_t now) {
  // Below min + 60 the subtraction would overflow. The limit is then min, which no now is below,
  // so the token is stale.
  const std::int64_t limit =
      token.expires_at < std::numeric_limits<std::int64_t>::min() + kEarly ? std::numeric_limits<std::int64_t>::min()
                                                                             : token.expires_at - kEarly;
  return now < limit;
}

std::int64_t expiry(std::int64_t now, std::int64_t expires_in) {
  if (expires_in < 0) expires_in = 0;
  std::int64_t sum = 0;
  // expires_in is at least 0 here, so the sum can overflow only upwards.
  if (__builtin_add_overflow(now, expires_in, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

}  // namespace google
