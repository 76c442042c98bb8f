/*
 * Turns the raw bodies of Google's token and userinfo answers into a renewal, an address or the
 * text of a token record. The renewal and the code exchange parse through a helper that turns an
 * unreadable body into an empty object, so garbage ends in the same error as a missing token. The
 * exchange also takes the address out of the ID token, and a failure there costs only the address.
 * The functions share no state and can be called in any order.
 */
#include "google/answers.h"

#include <sodium.h>

#include "core/base/l10n.h"
#include "google/secret_json.h"
#include "google/token.h"

namespace google {

namespace {

constexpr std::size_t kMaxEmail = 320;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is C3 A9 and counts as
// 1. The bytes are not checked to be valid UTF-8.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

secret_json object_or_empty(std::span<const std::uint8_t> body) {
  std::optional<secret_json> j = read_json(body);
  if (!j || !j->is_object()) return secret_json::object();
  return std::move(*j);
}

// Compares whole space-separated words, so a granted scope that merely starts with the wanted one
// does not match.
bool has_scope(std::string_view granted, std::string_view wanted) {
  std::size_t start = 0;
  while (start <= granted.size()) {
    std::size_t end = granted.find(' ', start);
    if (end == std::string_view::npos) end = granted.size();
    if (granted.substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

store::Result<Renewal> read_renewal(std::span<const std::uint8_t> body) {
  const secret_json j = object_or_empty(body);
  Renewal r{secret_member(j, "access_token"), int_member(j, "expires_in").value_or(0),
            secret_member(j, "refresh_token")};
  if (r.access_token.empty()) return store::Error::message(l10n::fill("Google gave no access. Sign in again.")).asking_sign_in();
  return r;
}

store::Result<std::string> read_userinfo(std::span<const std::uint8_t> body) {
  const std::optional<secret_json> j = read_json(body);
  const Secret email = j ? secret_member(*j, "email") : Secret();
  const std::size_t n = characters(email.text());
  // An unreadable body leaves an empty Secret, so it counts 0 characters and gets the same error
  // as a missing address.
  if (n < 1 || n > kMaxEmail)
    return store::Error::message(l10n::fill("Google did not tell the address of the account."));
  return std::string(email.text());
}

std::string id_token_email(std::string_view id_token, std::string_view client_id) {
  const std::size_t dot = id_token.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view payload = id_token.substr(dot + 1);
  // Without a second dot, find gives npos and substr keeps the rest, so a token lacking its
  // signature part is still read.
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  // Unpadded base64 of n characters decodes to at most n * 3 / 4 bytes; the extra 3 keep the
  // buffer from being empty for a short payload.
  Secret bytes(payload.size() * 3 / 4 + 3);
  std::size_t length = 0;
  // With no end pointer given, sodium fails unless the whole payload decodes, so one stray
  // character means no address.
  if (sodium_base642bin(bytes.data(), bytes.size(), payload.data(), payload.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return {};
  // Cuts the spare room off, as leftover bytes after the JSON would make it unreadable.
  bytes.resize(length);
  const std::optional<secret_json> j = read_json(bytes.span());
  if (!j || !j->is_object()) return {};
  auto aud = j->find("aud");
  auto email = j->find("email");
  // An "aud" that is an array is refused even when it holds the client id.
  if (aud == j->end() || !aud->is_string() || email == j->end() || !email->is_string()) return {};
  const auto& a = aud->get_ref<const secret_string&>();
  if (std::string_view(a.data(), a.size()) != client_id) return {};
  const auto& e = email->get_ref<const secret_string&>();
  return std::string(e.data(), e.size());
}

store::Result<Secret> record_from_exchange(std::span<const std::uint8_t> body, std::string_view client_id,
                                           std::string_view drive_scope, std::int64_t now) {
  const secret_json j = object_or_empty(body);
  Token t;
  t.refresh_token = secret_member(j, "refresh_token");
  // The checks run in a fixed order, refresh token, scope, access token, and the first one missing
  // picks the sentence.
  if (t.refresh_token.empty())
    return store::Error::message(l10n::fill("Google did not give long-lived access. Sign in again.")).asking_sign_in();
  t.scope = std::string(secret_member(j, "scope").text());
  if (!has_scope(t.scope, drive_scope))
    return store::Error::message(
        l10n::fill("Google Drive access was not granted. Tick the box for it when signing in."));
  Secret id_token = secret_member(j, "id_token");
  // An empty address does not fail the exchange; the record is then written with an empty email.
  t.email = id_token_email(id_token.text(), client_id);
  id_token.wipe();
  t.access_token = secret_member(j, "access_token");
  if (t.access_token.empty()) return store::Error::message(l10n::fill("Google gave no access. Sign in again.")).asking_sign_in();
  t.expires_at = expiry(now, int_member(j, "expires_in").value_or(0));
  return t.to_json();
}

}  // namespace google
