/*
 * Sends requests with the user's access token and renews that token when it runs out or is
 * refused. Session::request wraps each try with the token check and hands it to the retry loop;
 * refresh trades the refresh token for a new access token and writes the result back to the Grant.
 * The functions at the end work from saved token text without a Session, to find the account's
 * address or withdraw the access.
 */
#include "google/session.h"

#include "core/base/l10n.h"
#include "google/answers.h"
#include "google/form.h"
#include "google/refusal.h"
#include "google/retry.h"
#include "google/seams.h"

namespace google {

namespace {

// Room is reserved for the 7 characters of the prefix and the token, so appending does not have to
// grow the buffer.
Header bearer(const Secret& access_token) {
  Header h{"Authorization", Secret::of_text("Bearer ")};
  h.value.reserve(7 + access_token.size());
  h.value.append(access_token.text());
  return h;
}

}  // namespace

Session::Session(Grant& grant, Token token, Endpoints endpoints, Policy policy, std::string_view trusted_ca)
    : token_(std::move(token)),
      policy_(policy),
      client_(policy_, trusted_ca),
      grant_(&grant),
      endpoints_(std::move(endpoints)),
      trusted_ca_(trusted_ca) {}

// The session keeps a pointer to the grant and writes renewed tokens into it, so the grant must
// outlive the session.
store::Result<Session> Session::open(Grant& grant, Endpoints endpoints, Policy policy, std::string_view trusted_ca) {
  store::Result<Token> token = Token::parse(grant.token_text.text());
  if (!token) return token.error();
  return Session(grant, std::move(*token), std::move(endpoints), policy, trusted_ca);
}

store::Result<Answer> Session::request(std::string_view method, std::string_view url, const Headers& headers,
                                       std::span<const std::uint8_t> body, std::size_t limit, Pace pace) {
  bool renewed = false;  // a 401 renewal already happened in this request
  auto attempt = [&](std::uint32_t) -> Verdict {
    // Checked on every try, because the token may run out during the waits between them.
    if (token_.access_token.empty() || !fresh(token_, now())) {
      if (store::Status s = refresh(); !s) return Stop{s.error()};
    }
    // A fresh copy for each try: the caller's headers stay without a token, and a renewed token is
    // picked up by the next try.
    Headers with_token = headers;
    with_token.push_back(bearer(token_.access_token));
    Sent sent = send(client_, method, url, with_token, body, limit, pace);
    with_token.back().value.wipe();
    if (sent && sent->status == 401) {
      sent->body.wipe();
      const store::Error expired = store::Error::message(l10n::fill(kSignInAgain)).asking_sign_in();
      // A second 401 came with a token that had just been renewed, so another renewal would not
      // help and the user must sign in.
      if (renewed) return Stop{expired};
      renewed = true;
      if (store::Status s = refresh(); !s) return Stop{s.error()};
      // Tried again at once; on the last try the request ends as expired.
      return Retry{0, expired};
    }
    return classify(std::move(sent));
  };
  return retry(policy_, attempt);
}

store::Status Session::refresh() {
  Pairs pairs = {{"grant_type", "refresh_token"}, {"refresh_token", token_.refresh_token.text()}};
  // The client's id and secret are sent only when the grant has them.
  if (!grant_->client_id.empty()) pairs.emplace_back("client_id", grant_->client_id);
  if (!grant_->client_secret.empty()) pairs.emplace_back("client_secret", grant_->client_secret.text());
  store::Result<Answer> sent = post_form(endpoints_.token, policy_, pairs, trusted_ca_);
  if (!sent) return sent.error();
  Answer answer = std::move(sent).value();
  store::Result<Renewal> renewal = read_renewal(answer.body.span());
  answer.body.wipe();
  if (!renewal) return renewal.error();

  token_.access_token = std::move(renewal->access_token);
  // The lifetime in the answer is relative, so it is counted from the clock's time after the
  // answer has arrived.
  token_.expires_at = expiry(now(), renewal->expires_in);
  // An answer without a new refresh token leaves the old one in use; overwriting it with the empty
  // value would make the next renewal impossible.
  if (!renewal->refresh_token.empty()) token_.refresh_token = std::move(renewal->refresh_token);

  Secret text = token_.to_json();
  // The grant is updated before save is called, so it holds the new token even when no save
  // function is set.
  grant_->token_text = text;
  if (grant_->save) grant_->save(text.text());
  return {};
}

store::Result<std::string> account_at(const Endpoints& endpoints, const Policy& policy, std::string_view token_text) {
  store::Result<Token> token = Token::parse(token_text);
  if (!token) return token.error();
  // An address stored with the token is returned without any request.
  if (!token->email.empty()) return token->email;
  Client client(policy);
  Headers headers;
  headers.push_back(bearer(token->access_token));
  store::Result<Answer> sent =
      send_with_retry(policy, client, "GET", endpoints.userinfo, headers, {}, policy.answer_limit);
  if (!sent) return sent.error();
  Answer answer = std::move(sent).value();
  // The retry loop also returns final refusals as answers, so the status is checked before the
  // body is read as user data.
  if (answer.status < 200 || answer.status > 299) {
    store::Error error = refusal(answer);
    answer.body.wipe();
    return error;
  }
  store::Result<std::string> email = read_userinfo(answer.body.span());
  answer.body.wipe();
  return email;
}

store::Result<std::string> account(std::string_view token_text) {
  return account_at(Endpoints::google(), standard_policy(), token_text);
}

store::Status revoke_at(const Endpoints& endpoints, const Policy& policy, std::string_view token_text) {
  store::Result<Token> token = Token::parse(token_text);
  if (!token) return token.error();
  Client client(policy);
  Secret body = form({{"token", token->refresh_token.text()}});
  Headers headers;
  // Set here because send adds no content type of its own.
  headers.push_back(header("Content-Type", "application/x-www-form-urlencoded"));
  store::Result<Answer> sent = send_with_retry(policy, client, "POST", endpoints.revoke, headers, body.span(),
                                               policy.answer_limit);
  body.wipe();
  if (!sent) return sent.error();
  Answer answer = std::move(sent).value();
  // A token Google no longer knows counts as withdrawn, so withdrawing the same access twice
  // succeeds. The reason is read before the body is wiped.
  const bool gone = answer.status == 200 || (answer.status == 400 && reason(answer.body.span()) == "invalid_token");
  answer.body.wipe();
  if (gone) return {};
  return store::Error::message(
      l10n::fill("Google would not withdraw the access ({status}).", {{"status", answer.status}}));
}

}  // namespace google
