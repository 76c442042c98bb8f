/*
 * Runs the two halves of a browser sign-in. The first checks the client id and redirect address,
 * draws two random secrets and builds the authorization address, keeping the secrets in an
 * Attempt. The second takes that same Attempt and the address the browser came back to, checks it
 * step by step, and trades its code for the record's text. Nothing is sent until the address, the
 * state and the code have passed, and the only request made here is that exchange. Failures come
 * back as sentences for the user.
 */
#include "google/signin.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "core/base/l10n.h"
#include "core/sync/keys/crypt.h"
#include "google/answers.h"
#include "google/form.h"
#include "google/seams.h"

namespace google {

namespace {

// Ends with the colon, so what follows must be a port. "localhost" and "https" do not match.
constexpr std::string_view kLoopback = "http://127.0.0.1:";
// 64 bytes are 512 bits, at 6 bits a character 86 characters; PKCE allows 43 to 128.
constexpr std::size_t kVerifierBytes = 64;
// 32 bytes give 43 characters.
constexpr std::size_t kStateBytes = 32;
constexpr std::size_t kLongestCode = 2048;

store::Error fail(std::string sentence) { return store::Error::message(std::move(sentence)); }

// Plain ASCII ranges, so the answer does not depend on the locale or on whether char is signed.
bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}
bool path_char(char c) { return id_char(c) || c == '/'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool client_id_ok(std::string_view id) {
  return id.size() >= 8 && id.size() <= 200 && std::all_of(id.begin(), id.end(), id_char);
}

bool loopback_ok(std::string_view redirect) {
  if (!redirect.starts_with(kLoopback)) return false;
  std::string_view rest = redirect.substr(kLoopback.size());
  const std::size_t slash = rest.find('/');
  const std::string_view port = rest.substr(0, slash);
  // Must come before stol: with one to five digits the number is at most 99999 and the conversion
  // cannot throw.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), digit)) return false;
  const long number = std::stol(std::string(port));
  if (number < 1024 || number > 65535) return false;
  if (slash == std::string_view::npos) return true;
  rest.remove_prefix(slash + 1);
  // Refusing "?" and "#" here matters later: finish_at cuts the callback at those characters and
  // compares what is left with the redirect.
  return std::all_of(rest.begin(), rest.end(), path_char);
}

// "com.googleusercontent.apps.<id without the suffix>:/<path>".
bool reversed_ok(std::string_view client_id, std::string_view redirect) {
  const std::string_view suffix = client_id_suffix();
  // ends_with guarantees the id is at least as long as the suffix, so the subtraction further down
  // cannot go below zero.
  if (client_id.size() <= 26 || suffix.size() < 2 || !client_id.ends_with(suffix)) return false;
  std::string scheme;
  std::string_view domain = suffix.substr(1);
  // Takes labels off the end and appends them, which turns the domain around:
  // "apps.googleusercontent.com" becomes "com.googleusercontent.apps.".
  while (!domain.empty()) {
    const std::size_t dot = domain.rfind('.');
    const std::string_view label = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    scheme += label;
    scheme += '.';
    domain = dot == std::string_view::npos ? std::string_view() : domain.substr(0, dot);
  }
  // For the id "1234-abcdef" with the suffix this gives
  // "com.googleusercontent.apps.1234-abcdef:/".
  scheme += client_id.substr(0, client_id.size() - suffix.size());
  scheme += ":/";
  if (!redirect.starts_with(scheme)) return false;
  const std::string_view rest = redirect.substr(scheme.size());
  return std::all_of(rest.begin(), rest.end(), path_char);
}

store::Result<Secret> random_text(std::size_t bytes) {
  Secret raw(bytes);
  if (!corvane::sync::crypt::random_fill(raw.span())) return fail(l10n::fill("No source of randomness."));
  const std::string text = base64url(raw.span());
  Secret out = Secret::of_text(text);
  sodium_memzero(const_cast<char*>(text.data()), text.size());
  return out;
}

// The comparison takes the same time wherever the texts differ. sodium_memcmp needs equal lengths,
// so those are checked first.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

// Whether any piece of the query is named `key` (whatever its value).
bool holds_key(std::string_view query, std::string_view key) {
  // In "state=s&error" the pieces start at 0 and 8; the next start, 14, is past the size of 13 and
  // ends the loop. A piece without "=" is a name as a whole.
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    std::optional<Secret> name = decode(piece.substr(0, piece.find('=')));
    if (name && name->text() == key) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string base64url(std::span<const std::uint8_t> bytes) {
  // The length libsodium gives includes the closing zero byte, 44 for 32 bytes; the resize below
  // cuts it off again and leaves 43.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string challenge(std::string_view verifier) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  // Hashes the verifier's characters, not the random bytes behind them, because the characters are
  // what the token endpoint receives and hashes.
  crypto_hash_sha256(digest, reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size());
  return base64url(digest);
}

bool redirect_allowed(std::string_view client_id, std::string_view redirect) {
  return loopback_ok(redirect) || reversed_ok(client_id, redirect);
}

store::Result<Attempt> begin_at(const Endpoints& endpoints, std::string_view client_id, std::string_view redirect) {
  if (!client_id_ok(client_id)) return fail(l10n::fill("The Google client id looks wrong."));
  if (!redirect_allowed(client_id, redirect))
    return fail(l10n::fill("That redirect address is not allowed for Google sign-in."));
  // Two separate draws: the state travels in the address, while the verifier stays in the Attempt
  // and only its challenge is sent.
  store::Result<Secret> verifier = random_text(kVerifierBytes);
  if (!verifier) return verifier.error();
  store::Result<Secret> state = random_text(kStateBytes);
  if (!state) return state.error();
  const std::string scope = std::string(drive_scope()) + " openid email";
  const std::string code_challenge = challenge(verifier->text());
  // "offline" asks for a refresh token, and "consent" makes Google show the consent page again,
  // since it may leave the refresh token out for an account that agreed before.
  const Secret query = form({{"client_id", client_id},
                             {"redirect_uri", redirect},
                             {"response_type", "code"},
                             {"scope", scope},
                             {"code_challenge", code_challenge},
                             {"code_challenge_method", "S256"},
                             {"state", state->text()},
                             {"access_type", "offline"},
                             {"prompt", "consent"}});
  Attempt attempt;
  attempt.url = endpoints.authorization + "?" + std::string(query.text());
  attempt.verifier = std::move(*verifier);
  attempt.state = std::move(*state);
  // Kept letter for letter, because the callback is compared with it and the exchange must repeat
  // it as redirect_uri.
  attempt.redirect = std::string(redirect);
  return attempt;
}

store::Result<Secret> finish_at(const Endpoints& endpoints, const Policy& policy, std::string_view client_id,
                                std::string_view client_secret, const Attempt& attempt, std::string_view callback) {
  // The fragment goes first, so a "?" that stands after "#" does not count as the start of a
  // query.
  callback = callback.substr(0, callback.find('#'));
  const std::size_t mark = callback.find('?');
  if (mark == std::string_view::npos) return fail(l10n::fill("The sign-in answer was empty. Start again."));
  if (callback.substr(0, mark) != attempt.redirect)
    return fail(l10n::fill("The sign-in came back to the wrong address. Start again."));
  const std::string_view query = callback.substr(mark + 1);
  // A state given twice is refused like a missing one, even when both are right.
  std::optional<Secret> state = query_value(query, "state");
  if (!state || !same_secret(state->text(), attempt.state.text()))
    return fail(l10n::fill("The sign-in answer did not match the request. Start again."));
  // Asked after the state, so an answer that does not belong to this attempt is not reported as
  // the user's refusal. The name alone is enough, as in "&error" without a value.
  if (holds_key(query, "error")) return fail(l10n::fill("Google sign-in was cancelled or refused."));
  std::optional<Secret> code = query_value(query, "code");
  if (!code || code->empty() || code->size() > kLongestCode) {
    if (code) code->wipe();
    return fail(l10n::fill("The sign-in answer had no code. Start again."));
  }
  Pairs pairs = {{"grant_type", "authorization_code"},
                 {"code", code->text()},
                 {"client_id", client_id},
                 {"redirect_uri", attempt.redirect},
                 {"code_verifier", attempt.verifier.text()}};
  // Leaves the field out altogether instead of sending it empty.
  if (!client_secret.empty()) pairs.emplace_back("client_secret", client_secret);
  store::Result<Answer> sent = post_form(endpoints.token, policy, pairs);
  // Comes before the error check so that the code is cleared on both ways out, and after the
  // request that needs it.
  code->wipe();
  if (!sent) return sent.error();
  Answer answer = std::move(sent).value();
  // The client id is passed along because the e-mail is taken only from an id token made out to
  // this client.
  store::Result<Secret> record = record_from_exchange(answer.body.span(), client_id, drive_scope(), now());
  answer.body.wipe();
  return record;
}

store::Result<Secret> finish(std::string_view client_id, std::string_view client_secret, const Attempt& attempt,
                             std::string_view callback) {
  return finish_at(Endpoints::google(), standard_policy(), client_id, client_secret, attempt, callback);
}

}  // namespace google
