// Google's refusals told to the user, and the verdict on every try: final,
// worth another try, or a failure no further try can mend.
//
// The sentences are made in the current language. Every sentence that
// needs a new sign-in ends with "Sign in again." (in Polish and German with
// that phrase's translation), and no other contains those words: the sync
// round reads them as the need for a sign-in (asks_sign_in).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/base/error.h"
#include "google/http.h"

namespace google {

inline constexpr std::string_view kSignInAgain = "Google sign-in is no longer valid. Sign in again.";

// Whether a sentence asks for a new sign-in: it holds "Sign in again" in
// English or as translated in the current language.
bool asks_sign_in(std::string_view sentence);

// Google's reason code in an error body, possibly empty: errors[0].reason
// of "error", else its "status", else "error" itself when it is text; only
// codes of at most 48 letters, digits and underscores count.
std::string reason(std::span<const std::uint8_t> body);

// The sentence for an answer's status and reason code.
store::Error refusal(const Answer& answer);

// The answer when its status is 200 to 299, else its refusal (the body is
// wiped).
store::Result<Answer> expect_success(Answer answer);

// The verdict on one try.
struct Retry {
  // The wait Google asked for, in seconds; none: back off.
  std::optional<std::uint64_t> after;
  // Reported when no try is left.
  store::Error error;
};
struct Stop {
  store::Error error;
};
using Verdict = std::variant<Answer, Retry, Stop>;

// Transport failures and a cut-off body are tried again; a request that
// cannot be formed and an answer over the limit would only fail alike, so
// they end at once. 429, 5xx and 403 for a rate limit are tried again
// (after their retry-after when given); every other answer is final. The
// body of an answer turned into an error is wiped.
Verdict classify(Sent sent);

}  // namespace google
