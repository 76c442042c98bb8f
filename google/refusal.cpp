/*
 * Reads Google's error answers and decides how an exchange goes on. reason() takes a short code
 * from the JSON body, and refusal() turns status and code into a sentence for the user. classify()
 * sorts one try into an answer, a Stop or a Retry; an answer it passes on may still be a refusal
 * such as a 404, which expect_success() turns into an error. Bodies are wiped only after the error
 * has been made from them.
 */
#include "google/refusal.h"

#include <algorithm>
#include <string_view>

#include "core/base/l10n.h"
#include "core/sync/state/json.h"
#include "google/secret_json.h"

namespace google {

namespace {

// The code may end up in a sentence shown to the user, so a long text or one with other characters
// is dropped. An empty code passes and stays empty.
bool usable_code(std::string_view code) {
  if (code.size() > 48) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool one_of(std::string_view code, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

const secret_json* member(const secret_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const secret_json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_ref<const secret_string&>();
  return std::string(s.data(), s.size());
}

// {"error": {"errors": [{"reason": "x"}]}} gives x, from the first element only; without that
// reason the error's "status" is taken. {"error": "invalid_grant"} gives the text itself.
std::string found_code(const secret_json& root) {
  const secret_json* error = member(root, "error");
  if (error == nullptr) return {};
  if (error->is_object()) {
    const secret_json* errors = member(*error, "errors");
    if (errors != nullptr && errors->is_array() && !errors->empty())
      if (auto r = text_of(member(errors->front(), "reason"))) return *r;
    if (auto s = text_of(member(*error, "status"))) return *s;
    return {};
  }
  if (auto e = text_of(error)) return *e;
  return {};
}

bool rate_limited(const Answer& a) {
  if (a.status == 429 || (a.status >= 500 && a.status <= 599)) return true;
  // A 403 can also be a lasting refusal, such as a full Drive, so the code decides whether another
  // try makes sense.
  return a.status == 403 &&
         one_of(reason(a.body.span()), {"rateLimitExceeded", "userRateLimitExceeded", "sharingRateLimitExceeded"});
}

}  // namespace

std::string reason(std::span<const std::uint8_t> body) {
  const std::optional<secret_json> root = read_json(body);
  if (!root) return {};
  std::string code = found_code(*root);
  return usable_code(code) ? code : std::string();
}

store::Error refusal(const Answer& answer) {
  const std::string code = reason(answer.body.span());
  const int status = answer.status;
  auto say = [](std::string s) { return store::Error::message(std::move(s)); };
  if (status == 401) return say(l10n::fill(kSignInAgain)).asking_sign_in();
  // A 403 with a code not listed here falls through to the general sentences at the end.
  if (status == 403) {
    if (one_of(code, {"SERVICE_DISABLED", "accessNotConfigured"}))
      return say(l10n::fill("The Drive API is not switched on for this Google Cloud project."));
    if (one_of(code, {"rateLimitExceeded", "userRateLimitExceeded"}))
      return say(l10n::fill("Google asks to slow down. Try again later."));
    if (code == "storageQuotaExceeded") return say(l10n::fill("Google Drive is full."));
    if (one_of(code, {"insufficientPermissions", "ACCESS_TOKEN_SCOPE_INSUFFICIENT"}))
      return say(l10n::fill("Google Drive access was not granted. Sign in again.")).asking_sign_in();
  }
  if (status == 429) return say(l10n::fill("Google asks to slow down. Try again later."));
  if (status >= 500 && status <= 599)
    return say(l10n::fill("Google is having trouble ({status}). Try again later.", {{"status", status}}));
  if (code.empty()) return say(l10n::fill("Google refused the request ({status}).", {{"status", status}}));
  return say(l10n::fill("Google refused the request ({status}, {code}).", {{"status", status}, {"code", code}}));
}

bool asks_sign_in(std::string_view sentence) {
  // The sentence may be in English or in the current language, so both wordings are looked for.
  return sentence.find("Sign in again") != std::string_view::npos ||
         sentence.find(l10n::fill("Sign in again")) != std::string_view::npos;
}

store::Result<Answer> expect_success(Answer answer) {
  if (answer.status >= 200 && answer.status <= 299) return answer;
  store::Error error = refusal(answer);
  answer.body.wipe();
  return error;
}

Verdict classify(Sent sent) {
  if (!sent) {
    const Failure& f = sent.error();
    if (f.kind == Failure::Kind::Unformed || f.kind == Failure::Kind::TooLarge) return Stop{f.error()};
    // No answer came, so there is no waiting time from the server to pass on.
    return Retry{std::nullopt, f.error()};
  }
  Answer answer = std::move(sent).value();
  if (!rate_limited(answer)) return answer;
  // refusal() reads the body, so the Retry is built before the wipe.
  Retry retry{answer.retry_after, refusal(answer)};
  answer.body.wipe();
  return retry;
}

}  // namespace google
