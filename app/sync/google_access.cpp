/*
 * Holds the process-wide Google addresses and OAuth client and builds sync's Google steps on them.
 * Both sit in slots behind one mutex and are handed out as copies, so network calls run without
 * the lock and a later change reaches only later calls. A carrier, or a place left empty, needs
 * the client first and then the stored sign-in, in that order, so a build without a client says so
 * whatever the keyring holds.
 */
#include "app/sync/google_access.h"

#include <mutex>

#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "core/base/l10n.h"
#include "core/base/utf8.h"
#include "google/drive.h"
#include "google/session.h"

#ifndef CORVANE_GOOGLE_CLIENT_ID
#define CORVANE_GOOGLE_CLIENT_ID ""
#endif
#ifndef CORVANE_GOOGLE_CLIENT_SECRET
#define CORVANE_GOOGLE_CLIENT_SECRET ""
#endif

namespace app::sync {

namespace {

std::mutex endpoints_mutex;

// To be touched only with endpoints_mutex held; the reference must not be used after the lock is
// released.
google::Endpoints& endpoints_slot() {
  static google::Endpoints e = google::Endpoints::google();
  return e;
}

std::optional<GoogleClient>& client_slot() {
  static std::optional<GoogleClient> c;
  return c;
}

store::Error said(std::string_view english) { return store::Error::message(l10n::fill(english)); }

}  // namespace

void set_google_endpoints(google::Endpoints endpoints) {
  std::lock_guard lock(endpoints_mutex);
  endpoints_slot() = std::move(endpoints);
}

google::Endpoints google_endpoints() {
  std::lock_guard lock(endpoints_mutex);
  return endpoints_slot();
}

void set_google_client(std::optional<GoogleClient> client) {
  std::lock_guard lock(endpoints_mutex);
  client_slot() = std::move(client);
}

GoogleClient google_client() {
  {
    std::lock_guard lock(endpoints_mutex);
    // A client set with an empty id still counts as set, which lets a test play a build that has
    // none.
    if (client_slot()) return *client_slot();
  }
  return GoogleClient{CORVANE_GOOGLE_CLIENT_ID, Secret::of_text(CORVANE_GOOGLE_CLIENT_SECRET)};
}

store::Error google_not_set_up() { return said("Google sign-in is not set up in this build of Corvane."); }

store::Result<Secret> google_token() {
  auto stored = secrets::get(secrets::sync_service(), kGoogleToken);
  if (!stored) return fail(std::move(stored).error());
  // A missing record is an empty optional inside a successful result, which tells it apart from a
  // keyring failure.
  if (!*stored) return fail(said("This computer is not signed in to Google. Sign in again.").asking_sign_in());
  if (!utf8::valid((*stored)->text())) return fail(said("Sign in to Google again."));
  return std::move(**stored);
}

store::Result<std::unique_ptr<corvane::sync::Carrier>> google_carrier() {
  GoogleClient client = google_client();
  if (client.id.empty()) return fail(google_not_set_up());
  auto token = google_token();
  if (!token) return fail(std::move(token).error());
  google::Grant grant{client.id, std::move(client.secret), std::move(*token),
                      [](std::string_view text) { keep_token(text); }};
  return std::unique_ptr<corvane::sync::Carrier>(std::make_unique<google::Drive>(std::move(grant), google_endpoints()));
}

store::Result<std::string> google_account(std::string_view token_text) {
  return google::account_at(google_endpoints(), google::standard_policy(), token_text);
}

store::Status revoke_google(std::string_view token_text, bool quick) {
  google::Policy policy = google::standard_policy();
  if (quick) {
    policy.attempts = 1;
    policy.connect_timeout = std::chrono::seconds(10);
    policy.call_timeout = std::chrono::seconds(10);
  }
  return google::revoke_at(google_endpoints(), policy, token_text);
}

store::Result<std::string> resolve_google_place(std::string_view place) {
  if (google_client().id.empty()) return fail(google_not_set_up());
  // A given address is taken as it stands, without looking at the stored sign-in.
  if (!place.empty()) return std::string(place);
  auto token = google_token();
  if (!token) return fail(std::move(token).error());
  return google_account(token->text());
}

std::string accounts_prefix() {
  const std::string url = google_endpoints().authorization;
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return scheme.data();
  // The search starts after the scheme, past its own two slashes, and the path is cut at the next
  // one. The closing slash is put back, or added when there is no path, so that a longer host name
  // that merely begins the same does not match.
  auto slash = url.find('/', scheme.size());
  return url.substr(0, slash == std::string::npos ? url.size() : slash) + "/";
}

}  // namespace app::sync
