// The sign-in: the attempt's address and secrets, and the whole flow on the
// fake Google with a test browser following the authorization address to
// the loopback listener, then the code exchange and what it must refuse.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "google/endpoints.h"
#include "google/fake/browser.h"
#include "google/fake/google.h"
#include "google/fake/seams.h"
#include "google/form.h"
#include "google/listener.h"
#include "google/seams.h"
#include "google/signin.h"
#include "google/token.h"

namespace {
namespace signin_test {

using namespace std::chrono_literals;
using google::fake::Rule;

constexpr char kClient[] = "1234-fake.apps.example";
constexpr char kSecret[] = "client-secret";
// For tests that do not listen on a port; browse() builds its redirect from the port it was given.
constexpr char kRedirect[] = "http://127.0.0.1:4321/callback";

// An address without "?" comes back whole, since npos + 1 is 0.
std::string query_of(const std::string& url) { return url.substr(url.find('?') + 1); }

// A missing key gives a marker text, so it can be told apart from a key with an empty value.
std::string value(const std::string& query, const char* key) {
  std::optional<google::Secret> v = google::query_value(query, key);
  return v ? std::string(v->text()) : "<none>";
}

// Covers both edges of the length, 7 against 8 and 200 against 201, and a space and a slash as
// characters outside the set.
TEST(SignIn, ClientIdsMustBeOfForm) {
  const struct {
    std::string id;
    bool ok;
  } cases[] = {
      {"1234567", false}, {"12345678", true},          {"1234 5678", false}, {std::string(200, 'a'), true},
      {std::string(201, 'a'), false}, {"a-b.c_d1234", true}, {"ab/cdefgh", false}, {"", false},
  };
  for (const auto& c : cases) {
    // The redirect is a valid one, so the id alone decides.
    store::Result<google::Attempt> a = google::begin_at(google::Endpoints::google(), c.id, kRedirect);
    EXPECT_EQ(bool(a), c.ok) << c.id;
    if (!a) {
      EXPECT_EQ(a.error().text(), "The Google client id looks wrong.");
    }
  }
}

// The loopback rows test both port limits, a missing port, a port too long to convert, and a query
// or space after the path. The reversed form needs an id that ends in Google's suffix, so kClient
// is refused with it.
TEST(SignIn, RedirectAddressesMustBeLoopbackOrTheReversedClientId) {
  // With the suffix taken off, "1234-abcdef" is the part that must appear in the reversed scheme.
  // The row with "abcdeg" differs in that part's last letter.
  const std::string google_id = "1234-abcdef" + std::string(google::client_id_suffix());
  const struct {
    std::string client;
    std::string redirect;
    bool ok;
  } cases[] = {
      {kClient, "http://127.0.0.1:1024/callback", true},
      {kClient, "http://127.0.0.1:65535/callback", true},
      {kClient, "http://127.0.0.1:1024", true},
      {kClient, "http://127.0.0.1:1024/a/b-c.d_e", true},
      {kClient, "http://127.0.0.1:1023/callback", false},
      {kClient, "http://127.0.0.1:65536/callback", false},
      {kClient, "http://127.0.0.1:/callback", false},
      {kClient, "http://127.0.0.1:99999999999999999999/callback", false},
      {kClient, "http://localhost:4321/callback", false},
      {kClient, "https://127.0.0.1:4321/callback", false},
      {kClient, "http://127.0.0.1:4321/callback?x=1", false},
      {kClient, "http://127.0.0.1:4321/call back", false},
      {google_id, "com.googleusercontent.apps.1234-abcdef:/oauth2redirect", true},
      {google_id, "com.googleusercontent.apps.1234-abcdef:/", true},
      {google_id, "com.googleusercontent.apps.1234-abcdeg:/", false},
      {google_id, "com.googleusercontent.apps.1234-abcdef:/a?b", false},
      {kClient, "com.googleusercontent.apps.1234-fake:/", false},
      {std::string(google::client_id_suffix()).substr(1), "com.googleusercontent.apps.:/", false},
  };
  // The last row uses the suffix without its leading dot as the client id. It passes the check of
  // the id's form but does not end in the full suffix, so there is nothing to reverse.
  for (const auto& c : cases) {
    store::Result<google::Attempt> a = google::begin_at(google::Endpoints::google(), c.client, c.redirect);
    EXPECT_EQ(bool(a), c.ok) << c.redirect;
    if (!a) {
      EXPECT_EQ(a.error().text(), "That redirect address is not allowed for Google sign-in.");
    }
  }
}

TEST(SignIn, TheAttemptCarriesPkceAndItsQueryInOrder) {
  store::Result<google::Attempt> a = google::begin_at(google::Endpoints::google(), kClient, kRedirect);
  ASSERT_TRUE(a);
  // 64 random bytes make 86 characters and 32 make 43, without padding.
  EXPECT_EQ(a->verifier.size(), 86u);
  EXPECT_EQ(a->state.size(), 43u);
  EXPECT_EQ(a->redirect, kRedirect);
  // A SHA-256 digest is 32 bytes, so a challenge has 43 characters whatever the verifier's length.
  EXPECT_EQ(google::challenge(a->verifier.text()).size(), 43u);
  EXPECT_EQ(google::challenge(a->verifier.text()), google::challenge(a->verifier.text()));
  // RFC 7636's example.
  EXPECT_EQ(google::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_TRUE(a->url.starts_with(google::Endpoints::google().authorization + "?client_id="));
  const std::string q = query_of(a->url);
  // The secrets differ on every run, so the expected query is built from the attempt's own; what
  // is tested is the set of fields, their order and their escaping.
  const std::string expected = std::string(google::form({{"client_id", kClient},
                                                          {"redirect_uri", kRedirect},
                                                          {"response_type", "code"},
                                                          {"scope", std::string(google::drive_scope()) + " openid email"},
                                                          {"code_challenge", google::challenge(a->verifier.text())},
                                                          {"code_challenge_method", "S256"},
                                                          {"state", a->state.text()},
                                                          {"access_type", "offline"},
                                                          {"prompt", "consent"}})
                                               .text());
  EXPECT_EQ(q, expected);
  // The same input a second time must still give new secrets, because an attempt's state and
  // verifier are not to be shared with another.
  store::Result<google::Attempt> b = google::begin_at(google::Endpoints::google(), kClient, kRedirect);
  ASSERT_TRUE(b);
  EXPECT_NE(a->state.text(), b->state.text());
  EXPECT_NE(a->verifier.text(), b->verifier.text());
}

TEST(SignIn, NoRandomnessNoAttempt) {
  google::fake::FixedSeams seams;
  // The id and the redirect are valid, so the call gets as far as drawing the verifier and fails
  // there.
  seams.fail_random();
  store::Result<google::Attempt> a = google::begin_at(google::Endpoints::google(), kClient, kRedirect);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "No source of randomness.");
}

// Fixture for the whole flow: fake Google, a real loopback listener and a test browser. It has no
// FixedSeams, so tests that look at times compare with google::now() and not with a constant.
class SignInFlow : public ::testing::Test {
 protected:
  SignInFlow() {
    // Must come before the first request to the fake, whose certificate the client would otherwise
    // have no reason to accept.
    fake.trust();
    fake.add_client(kClient, kSecret);
  }
  ~SignInFlow() override { google::set_trusted_ca_for_testing(""); }

  // Listener, attempt, the browser at Google and back at the listener: the
  // address the listener handed over.
  store::Result<std::string> browse(google::Attempt& attempt) {
    // The listener comes first because its port has to be in the redirect before the attempt can
    // be made.
    store::Result<google::listener::Listener> l = google::listener::listen();
    if (!l) return l.error();
    const std::string redirect = "http://127.0.0.1:" + std::to_string(l->port()) + "/callback";
    store::Result<google::Attempt> a = google::begin_at(fake.endpoints(), kClient, redirect);
    if (!a) return a.error();
    // Filled before the second thread starts, since that thread reads the state through a
    // reference to it.
    attempt = std::move(*a);
    // Waits on a thread of its own because this one plays the browser. `l` is declared earlier and
    // so outlives the future. On an early return the future's destructor still waits for the
    // thread, up to the 20 seconds given.
    auto waiting = std::async(std::launch::async, [&] { return l->wait(attempt.state.text(), 20s); });
    std::optional<std::string> back = google::fake::follow(attempt.url);
    if (!back) return store::Error::message("the fake did not redirect");
    // Drops the scheme and host; the request is sent straight to the listener's port with the path
    // and query.
    const std::string path = back->substr(back->find("/callback"));
    // What the browser would show, kept for the tests that check the page.
    page = google::fake::roundtrip(l->port(), google::fake::get_request(l->port(), path));
    return waiting.get();
  }
  // Uses the fixture's client and policy; the secret can be replaced to test a client that has
  // none.
  store::Result<google::Secret> finish(const google::Attempt& attempt, const std::string& callback,
                                       const std::string& secret = kSecret) {
    return google::finish_at(fake.endpoints(), policy, kClient, secret, attempt, callback);
  }
  // A token endpoint answer in place of the fake's own.
  void script_token(nlohmann::json body) {
    // Good for one exchange, after which the fake answers for itself again.
    fake.script(Rule{"POST", "/token", 1, google::fake::json_reply(200, body.dump())});
  }
  // Three parts joined by dots, as an id token has; the cases vary the audience and the address in
  // the middle part.
  std::string id_token(const std::string& aud, const std::string& email) {
    const std::string payload = nlohmann::json{{"aud", aud}, {"email", email}}.dump();
    return "e30." + google::base64url({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}) + ".sig";
  }

  google::fake::Google fake;
  google::Policy policy = google::fake::quick_policy();
  // The listener's full answer to the browser, replaced by each browse().
  std::string page;
};

TEST_F(SignInFlow, EndToEndTheRecordCarriesTheAccountAndLongLivedAccess) {
  google::Attempt attempt;
  store::Result<std::string> callback = browse(attempt);
  ASSERT_TRUE(callback) << callback.error().text();
  EXPECT_EQ(google::fake::status_of(page), 200);
  // The status line and headers stand before the page, so the end is what is compared.
  EXPECT_TRUE(page.ends_with(google::listener::kPage));
  store::Result<google::Secret> record = finish(attempt, *callback);
  ASSERT_TRUE(record) << record.error().text();
  store::Result<google::Token> t = google::Token::parse(record->text());
  ASSERT_TRUE(t);
  // The address comes with the exchange, so no userinfo request is needed to know the account.
  EXPECT_EQ(t->email, "ann@example.com");
  EXPECT_TRUE(fake.knows_refresh_token(std::string(t->refresh_token.text())));
  EXPECT_EQ(t->access_token.text(), fake.last_access_token());
  EXPECT_GT(t->expires_at, google::now());
  // What went to the token endpoint: the code with its verifier and secret.
  const auto requests = fake.requests();
  const google::fake::Request& exchange = requests.back();
  EXPECT_EQ(exchange.path, "/token");
  EXPECT_EQ(value(exchange.body, "code_verifier"), attempt.verifier.text());
  EXPECT_EQ(value(exchange.body, "client_secret"), kSecret);
  EXPECT_EQ(value(exchange.body, "redirect_uri"), attempt.redirect);
}

TEST_F(SignInFlow, PkceIsChecked) {
  google::Attempt attempt;
  store::Result<std::string> callback = browse(attempt);
  ASSERT_TRUE(callback);
  google::Attempt other = attempt;
  // Right in length and characters, but not the verifier whose challenge went to Google. State and
  // redirect are copied from the true attempt, so the checks in finish_at pass and the token
  // endpoint has to refuse.
  other.verifier = google::Secret::of_text(std::string(86, 'A'));
  store::Result<google::Secret> record = finish(other, *callback);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().text(), "Google sign-in is no longer valid. Sign in again.");
}

TEST_F(SignInFlow, ARefusalComesBackAsAnErrorRedirect) {
  // The browser is sent back with an error in place of a code. The listener still takes that as an
  // answer and shows its page; finish_at is what turns it into a message.
  fake.set_refuse_consent(true);
  google::Attempt attempt;
  store::Result<std::string> callback = browse(attempt);
  ASSERT_TRUE(callback);
  EXPECT_EQ(google::fake::status_of(page), 200);
  store::Result<google::Secret> record = finish(attempt, *callback);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().text(), "Google sign-in was cancelled or refused.");
  // The refusal is found before the exchange, so the token endpoint is not asked.
  EXPECT_EQ(fake.count("POST", "/token"), 0u);
}

// Refused are answers without a refresh token, without the Drive scope or without an access token.
// The scope must match as a whole word: the Drive scope with an "x" added does not count. An id
// token for another client still gives a record, but its address is left empty.
TEST_F(SignInFlow, TheTokenAnswerMustGrantLongLivedDriveAccess) {
  const std::string drive = std::string(google::drive_scope());
  const struct {
    nlohmann::json answer;
    std::string error;  // empty: a record, whose e-mail is `email`
    std::string email;
  } cases[] = {
      {{{"access_token", "a"}, {"scope", drive}, {"expires_in", 3599}}, "Google did not give long-lived access. Sign in again.", ""},
      {{{"access_token", "a"}, {"refresh_token", "r"}, {"scope", "openid email"}},
       "Google Drive access was not granted. Tick the box for it when signing in.", ""},
      {{{"access_token", "a"}, {"refresh_token", "r"}, {"scope", drive + "x openid"}},
       "Google Drive access was not granted. Tick the box for it when signing in.", ""},
      {{{"refresh_token", "r"}, {"scope", "openid " + drive}}, "Google gave no access. Sign in again.", ""},
      {{{"access_token", "a"}, {"refresh_token", "r"}, {"scope", "openid " + drive},
        {"id_token", id_token("another-client", "bob@example.com")}}, "", ""},
      {{{"access_token", "a"}, {"refresh_token", "r"}, {"scope", "openid " + drive},
        {"id_token", id_token(kClient, "bob@example.com")}}, "", "bob@example.com"},
  };
  for (const auto& c : cases) {
    google::Attempt attempt;
    store::Result<std::string> callback = browse(attempt);
    ASSERT_TRUE(callback);
    // Queued after the browser's part, so the exchange made by finish() is the request that uses
    // it.
    script_token(c.answer);
    // The clock is running, so the expiry is checked to lie between this reading and one taken
    // after the answer.
    const auto before = google::now();
    store::Result<google::Secret> record = finish(attempt, *callback);
    if (!c.error.empty()) {
      ASSERT_FALSE(record) << c.answer.dump();
      EXPECT_EQ(record.error().text(), c.error);
      // A refused answer has no record to look into.
      continue;
    }
    ASSERT_TRUE(record) << record.error().text();
    store::Result<google::Token> t = google::Token::parse(record->text());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->email, c.email);
    // No lifetime given: it is spent at once, in the second the answer came.
    EXPECT_GE(t->expires_at, before);
    EXPECT_LE(t->expires_at, google::now());
  }
}

// One attempt serves the whole table. The rows follow the order of the checks in finish_at: query
// present, address, state, error, code.
TEST_F(SignInFlow, TheCallbackAddressIsCheckedBeforeAnyExchange) {
  google::Attempt attempt;
  store::Result<std::string> callback = browse(attempt);
  ASSERT_TRUE(callback);
  const std::string base = attempt.redirect;
  // The attempt's true state, so that rows about the code or the error get past the state check.
  const std::string state = "state=" + std::string(attempt.state.text());
  const struct {
    std::string callback;
    std::string error;
  } cases[] = {
      {base, "The sign-in answer was empty. Start again."},
      {base + "#?code=x&" + state, "The sign-in answer was empty. Start again."},
      {base + "x?code=x&" + state, "The sign-in came back to the wrong address. Start again."},
      {"http://127.0.0.1:1/callback?code=x&" + state, "The sign-in came back to the wrong address. Start again."},
      {base + "?code=x", "The sign-in answer did not match the request. Start again."},
      {base + "?code=x&state=wrong", "The sign-in answer did not match the request. Start again."},
      {base + "?code=x&" + state + "&" + state, "The sign-in answer did not match the request. Start again."},
      {base + "?" + state + "&error=access_denied", "Google sign-in was cancelled or refused."},
      {base + "?" + state + "&error", "Google sign-in was cancelled or refused."},
      {base + "?" + state, "The sign-in answer had no code. Start again."},
      {base + "?code=&" + state, "The sign-in answer had no code. Start again."},
      {base + "?code=a&code=b&" + state, "The sign-in answer had no code. Start again."},
      {base + "?code=" + std::string(2049, 'c') + "&" + state, "The sign-in answer had no code. Start again."},
      // 2048 bytes is a code: the fake does not know it.
      {base + "?code=" + std::string(2048, 'c') + "&" + state, "Google sign-in is no longer valid. Sign in again."},
  };
  // Repeated keys are refused even when both values agree, as the row with the state given twice
  // shows. The two longest rows sit on the limit: 2049 characters are refused here, while 2048 are
  // sent and refused by the fake.
  for (const auto& c : cases) {
    store::Result<google::Secret> record = finish(attempt, c.callback);
    ASSERT_FALSE(record) << c.callback;
    EXPECT_EQ(record.error().text(), c.error) << c.callback.substr(0, 120);
  }
  // The fragment is cut off; the real code still works.
  store::Result<google::Secret> record = finish(attempt, *callback + "#ignored");
  EXPECT_TRUE(record);
}

TEST_F(SignInFlow, AClientWithoutSecretSendsNone) {
  // Registers the same id again, now with an empty secret, in place of the fixture's registration.
  fake.add_client(kClient, "");
  google::Attempt attempt;
  store::Result<std::string> callback = browse(attempt);
  ASSERT_TRUE(callback);
  // Passes the empty secret explicitly, since the default would send kSecret.
  ASSERT_TRUE(finish(attempt, *callback, ""));
  // The field must be missing from the body, not present with an empty value.
  EXPECT_EQ(value(fake.requests().back().body, "client_secret"), "<none>");
}

}  // namespace signin_test
}  // namespace
