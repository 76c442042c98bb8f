/*
 * Posts pairs as a form and sorts the outcome: a 200 answer is returned with its body,
 * "invalid_grant" under status 400 or 401 becomes an error asking for a new sign-in, and another
 * status becomes an error naming it.
 */
#include "core/base/l10n.h"
#include "google/form.h"
#include "google/refusal.h"
#include "google/retry.h"

namespace google {

store::Result<Answer> post_form(std::string_view url, const Policy& policy, const Pairs& pairs,
                                std::string_view trusted_ca) {
  Client client(policy, trusted_ca);
  Secret body = form(pairs);
  Headers headers;
  headers.push_back(header("Content-Type", "application/x-www-form-urlencoded"));
  store::Result<Answer> sent = send_with_retry(policy, client, "POST", url, headers, body.span(), policy.answer_limit);
  body.wipe();
  if (!sent) return sent;
  Answer answer = std::move(sent).value();
  if (answer.status == 200) return answer;
  // Worked out before the wipe, since reason() reads the body.
  const bool gone = (answer.status == 400 || answer.status == 401) && reason(answer.body.span()) == "invalid_grant";
  answer.body.wipe();
  if (gone) return store::Error::message(l10n::fill(kSignInAgain)).asking_sign_in();
  return store::Error::message(l10n::fill("Google refused the sign-in ({status}).", {{"status", answer.status}}));
}

}  // namespace google
