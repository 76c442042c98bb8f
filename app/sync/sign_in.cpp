/*
 * Signs this computer in to Google through the user's browser, and out again, each as a job. The
 * sign-in takes a new attempt number, opens a loopback listener and sends the browser to Google;
 * the wait for the redirect runs on a detached thread and hands its outcome back through a
 * one-shot channel. The redirect is then exchanged for a token, which is stored only after its
 * account is compared with the one sync uses. Both jobs raise the shared attempt counter, so a
 * waiting sign-in notices that it has been overtaken and gives up.
 */
#include "app/sync/sign_in.h"

#include <sodium.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "app/sync/thread_plan.h"
#include "app/json/writer.h"
#include "app/sync/google_access.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/view.h"
#include "core/base/l10n.h"
#include "core/store/store.h"
#include "google/signin.h"

namespace app::sync {

namespace {

using Attempts = std::shared_ptr<std::atomic<std::uint64_t>>;

bool current(const Attempts& attempts, std::uint64_t attempt) { return attempts->load() == attempt; }

std::string cancelled() { return l10n::fill(google::listener::kStopped); }

// Zeros a plain string's bytes before it goes (the callback address
// carries the one-time code).
struct Wiped {
  // A reference, not a copy, so the string must outlive this object: declare it after the string
  // it wipes.
  std::string& text;
  ~Wiped() { sodium_memzero(text.data(), text.size()); }
};

}  // namespace

Expected<std::string, std::string> wait_for_redirect(google::listener::Listener listener, const Secret& state,
                                                     const AppState& app_state, std::uint64_t attempt) {
  Attempts attempts = app_state.sign_in_attempt;
  auto channel = std::make_shared<Channel<SignInOutcome>>();
  // Shared ownership lets the job be stored in a std::function, which needs a copyable callable,
  // and keeps the listener alive on the detached thread after this function has returned.
  auto owned = std::make_shared<google::listener::Listener>(std::move(listener));
  // A copy of its own: on a cancel the caller returns and its state goes away while the thread may
  // still be comparing against it.
  auto expected = std::make_shared<Secret>(state);
  SignInJob job = [owned, expected, attempts, attempt](const std::string&,
                                                       std::chrono::seconds limit) -> SignInOutcome {
    auto got = owned->wait(expected->text(), limit, [attempts, attempt] { return !current(attempts, attempt); });
    expected->wipe();
    if (!got) return fail(got.error().text());
    return std::move(*got);
  };
  std::thread([job = std::move(job), channel] { sign_in_worker(job, std::string(), channel); }).detach();
  for (;;) {
    // Looked at before the channel on each turn, so a redirect that arrives together with a cancel
    // is discarded. The loop has no deadline of its own; the worker's limit ends it by a send or a
    // close.
    if (!current(attempts, attempt)) return fail(cancelled());
    auto now = channel->wait(std::chrono::milliseconds(100));
    if (now == Channel<SignInOutcome>::State::Waiting) continue;
    // Sent and Closed both come here; only Sent left a value to take.
    auto outcome = channel->take();
    if (!outcome) return fail(l10n::fill("Signing in broke off. Try again."));
    return std::move(*outcome);
  }
}

Expected<bool, std::string> uses_google(SyncApp& app) {
  auto status = app.db.with([](store::Store& s) { return s.sync_status(); });
  if (!status) return fail(std::move(status).error());
  return status->on && status->carrier == "google";
}

Answered sign_in_job(SyncApp& app, JobArgs&) {
  // fetch_add returns the old value: from 4 this attempt becomes 5, and the next sign-in or
  // sign-out makes the counter 6, which leaves 5 out of date.
  const std::uint64_t attempt = app.state.sign_in_attempt->fetch_add(1) + 1;
  GoogleClient client = google_client();
  // Nothing is opened, listened on or sent without a client to sign in as.
  if (client.id.empty()) return fail(google_not_set_up().text());
  auto listener = google::listener::listen();
  if (!listener) return fail(listener.error().text());
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
  const google::Endpoints endpoints = google_endpoints();
  auto begun = google::begin_at(endpoints, client.id, redirect);
  if (!begun) return fail(begun.error().text());
  // The attempt's verifier and state live in wiped buffers (Secret) and go
  // with it on every path.
  const std::string& url = begun->url;
  if (url.find('\0') != std::string::npos) return fail(l10n::fill("Google's address can't be opened."));
  // The order matters: the browser is asked only once the address has passed the length and prefix
  // checks.
  if (url.size() <= 27 || !url.starts_with(accounts_prefix()) || !app.platform.browse(url)) {
    return fail(l10n::fill("The browser could not be opened."));
  }
  auto callback = wait_for_redirect(std::move(*listener), begun->state, app.state, attempt);
  if (!callback) return fail(std::move(callback).error());
  Wiped wiped{*callback};
  auto token = google::finish_at(endpoints, google::standard_policy(), client.id, client.secret.text(), *begun,
                                 *callback);
  if (!token) return fail(token.error().text());
  auto account = google_account(token->text());
  if (!account) return fail(account.error().text());
  // Read after the browser's answer, not before: sync may have been turned on or switched during
  // the minutes of waiting.
  auto status = app.db.with([](store::Store& s) { return s.sync_status(); });
  if (!status) return fail(std::move(status).error());
  bool same_account = false;
  if (status->on && status->carrier == "google") {
    if (status->place != *account) {
      return fail(l10n::fill("Sync uses {account}. Sign in with that account, or turn sync off first.",
                             {{"account", status->place}}));
    }
    same_account = true;
  }
  // The token exchange and the account lookup don't look at the counter, so a cancel during them
  // is noticed here, before the token is stored.
  if (!current(app.state.sign_in_attempt, attempt)) return fail(cancelled());
  if (auto kept = secrets::set(secrets::sync_service(), kGoogleToken, token->span()); !kept) {
    return fail(kept.error().text());
  }
  if (same_account) clear_plan_trouble();
  auto view = emit_sync_status(app);
  if (!view) return fail(std::move(view).error());
  json::Writer w;
  w.text(*account);
  return w.take();
}

Answered sign_out_job(SyncApp& app, JobArgs&) {
  // Raised before the check below, so a waiting sign-in is cancelled even when this sign-out is
  // refused.
  app.state.sign_in_attempt->fetch_add(1);
  auto uses = uses_google(app);
  if (!uses) return fail(std::move(uses).error());
  if (*uses) return fail(l10n::fill("Sync uses this account. Turn sync off or switch to a folder first."));
  const std::string service = secrets::sync_service();
  auto token = secrets::get(service, kGoogleToken);
  if (!token) return fail(token.error().text());
  if (auto gone = secrets::remove(service, kGoogleToken); !gone) return fail(gone.error().text());
  // A forgotten sign-in would stay valid at Google for good: withdraw it
  // once, briefly, and sign out whatever Google says.
  if (*token) {
    if (auto withdrawn = revoke_google((*token)->text(), true); !withdrawn) {
      std::string line = "sync: the Google access was not withdrawn: " + withdrawn.error().text() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  return emit_sync_status(app);
}

void sign_in_worker(const SignInJob& job, const std::string& text,
                    const std::shared_ptr<Channel<SignInOutcome>>& channel) {
  // The channel closes however the job ends; a closed channel after a
  // send changes nothing, and without a send the waiting side hears that
  // signing in broke off.
  struct Closer {
    const std::shared_ptr<Channel<SignInOutcome>>& channel;
    ~Closer() { channel->close(); }
  } closer{channel};
  // An exception that left the thread's function would end the whole process; caught here, it
  // becomes a log line and a closed channel.
  try {
    channel->send(job(text, kSignInLimit));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync: sign-in: %s\n", e.what());
  }
}

}  // namespace app::sync
