// A signed-in session against the fake: renewal by the clock and after a
// 401, what a renewal answer changes and what a failed one leaves alone,
// the account's address and the withdrawal of the access.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "google/fake/google.h"
#include "google/fake/seams.h"
#include "google/form.h"
#include "google/seams.h"
#include "google/session.h"

namespace {

using google::fake::Rule;

// The client id that the fake knows and that the renewal body in the 401 test must carry
// unchanged.
constexpr char kClient[] = "1234-fake.apps.example";
constexpr char kSecret[] = "client-secret";
// The two slashes are there to be escaped: in a form body the token must read
// "1%2F%2Ffake-refresh", which two tests below compare byte for byte.
constexpr char kRefresh[] = "1//fake-refresh";
// Expiry times in the tables are offsets from this second, so the expected values hold only while
// the clock the code reads stands at it.
constexpr std::int64_t kNow = 1'800'000'000;

// Fixture with one fake Google, one grant and a list of what the saver was handed. Sessions keep a
// pointer to `grant`, so they must not outlive the fixture; the tests open them as locals.
class SessionTest : public ::testing::Test {
 protected:
  // Leaves the grant with an access token the fake has just issued and an hour to live, so a test
  // that changes nothing starts without a renewal being due.
  SessionTest() {
    fake.trust();
    fake.add_client(kClient, kSecret);
    grant.client_id = kClient;
    grant.client_secret = google::Secret::of_text(kSecret);
    // Copies the text into a string of its own, because the view is good only for the length of
    // the call.
    grant.save = [this](std::string_view text) { saved.emplace_back(text); };
    set_record(fake.grant(kRefresh), kNow + 3600);
  }
  // The trust setting is changed through a free function and not held by the fixture, so it has to
  // be undone here or it would reach the next test.
  ~SessionTest() override { google::set_trusted_ca_for_testing(""); }

  // Replaces the grant's stored text only. A session that is already open holds its own token and
  // does not see the change, so call this before open().
  void set_record(const std::string& access, std::int64_t expires_at, const std::string& email = "") {
    google::Token t;
    t.access_token = google::Secret::of_text(access);
    t.refresh_token = google::Secret::of_text(kRefresh);
    t.scope = "https://www.googleapis.com/auth/drive.appdata";
    t.email = email;
    t.expires_at = expires_at;
    grant.token_text = t.to_json();
  }
  // For records that can be read: a failed open is reported but does not stop here, and value()
  // would then be taken from an error. The test of the unreadable record calls Session::open
  // itself.
  google::Session open() {
    store::Result<google::Session> s = google::Session::open(grant, fake.endpoints(), policy);
    EXPECT_TRUE(s);
    return std::move(s).value();
  }
  // An authorized GET that changes nothing at the fake, used to drive the session's renewal and
  // retry.
  store::Result<google::Answer> get_userinfo(google::Session& s) {
    return s.request("GET", fake.endpoints().userinfo, {}, {}, policy.answer_limit);
  }

  google::fake::FixedSeams seams;
  google::fake::Google fake;
  google::Policy policy = google::fake::quick_policy();
  google::Grant grant;
  // The texts handed to the saver, in order; its size is the number of saves since it was last
  // cleared.
  std::vector<std::string> saved;
};

// Pins the edge of staleness: with 61 seconds left the token is used as it is, with 60 or fewer it
// is renewed first. An empty access token is renewed too, though its expiry is an hour away.
TEST_F(SessionTest, RenewsBeforeTheRequestWhenTheTokenIsStale) {
  const struct {
    std::string access;
    std::int64_t expires_at;
    std::size_t renewals;
  } cases[] = {
      {"current", kNow + 61, 0},
      {"current", kNow + 60, 1},
      {"current", kNow + 59, 1},
      {"current", 0, 1},
      {"", kNow + 3600, 1},
  };
  for (const auto& c : cases) {
    // The counts below are per case, so the requests and saves of the case before must go.
    fake.clear_requests();
    saved.clear();
    // The table's text only says whether there is a token. The one put in the record comes from
    // the fake, since a made-up one would be answered with 401 and cause a renewal of its own.
    const std::string access = c.access.empty() ? "" : fake.grant(kRefresh);
    set_record(access, c.expires_at);
    google::Session session = open();
    store::Result<google::Answer> answer = get_userinfo(session);
    ASSERT_TRUE(answer) << c.expires_at;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(fake.count("POST", "/token"), c.renewals) << c.expires_at;
    EXPECT_EQ(saved.size(), c.renewals);
    // One GET means the renewal came before the request; a renewal after a 401 would show two.
    EXPECT_EQ(fake.count("GET", "/v1/userinfo"), 1u);
  }
}

TEST_F(SessionTest, AFirst401RenewsAndTriesAgainAtOnce) {
  // The rule holds for one request, so the repeated GET meets the fake's ordinary answer.
  fake.script(Rule{"GET", "/v1/userinfo", 1, google::fake::error_reply(401, "authError")});
  google::Session session = open();
  store::Result<google::Answer> answer = get_userinfo(session);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const auto seen = fake.requests();
  // In order: the refused GET, the renewal, the repeated GET.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].path, "/token");
  // Compares the whole body, so the order of the fields and the escaping of the refresh token are
  // pinned as well.
  EXPECT_EQ(seen[1].body, std::string("grant_type=refresh_token&refresh_token=1%2F%2Ffake-refresh&client_id=") +
                              kClient + "&client_secret=" + kSecret);
  EXPECT_EQ(seen[2].headers.at("authorization"), "Bearer " + fake.last_access_token());
  // The repeat after a 401 does not go through the wait between tries.
  EXPECT_TRUE(seams.waits().empty());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], grant.token_text.text());
}

TEST_F(SessionTest, ASecond401EndsTheRequestWithoutASecondRenewal) {
  // Two refusals: the first leads to a renewal, the second comes after it and ends the request.
  fake.script(Rule{"GET", "/v1/userinfo", 2, google::fake::error_reply(401, "")});
  google::Session session = open();
  store::Result<google::Answer> answer = get_userinfo(session);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Google sign-in is no longer valid. Sign in again.");
  EXPECT_EQ(fake.count("POST", "/token"), 1u);
  EXPECT_EQ(fake.count("GET", "/v1/userinfo"), 2u);

  // A 401 on the only try: renewed, but no try is left.
  fake.clear_requests();
  // A session is given its policy when it opens, so the new limit counts for `once` and not for
  // `session`.
  policy.attempts = 1;
  fake.script(Rule{"GET", "/v1/userinfo", 1, google::fake::error_reply(401, "")});
  google::Session once = open();
  answer = get_userinfo(once);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Google sign-in is no longer valid. Sign in again.");
  EXPECT_EQ(fake.count("GET", "/v1/userinfo"), 1u);
}

// Calls refresh() directly. The new expiry is the clock plus the lifetime, where a missing or
// negative lifetime counts as 0, and a sum beyond the 64-bit range stops at its maximum instead of
// wrapping.
TEST_F(SessionTest, WhatARenewalAnswerChanges) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::optional<std::int64_t> lifetime;
    std::optional<std::string> rotate;
    std::int64_t expires_at;
    bool new_refresh;
  } cases[] = {
      {3599, std::nullopt, kNow + 3599, false},
      {std::nullopt, std::nullopt, kNow, false},  // renews again on the next request
      {-100, std::nullopt, kNow, false},
      {kMax, std::nullopt, kMax, false},
      {3599, "", kNow + 3599, false},  // an empty refresh_token keeps the old one
      {3599, "new", kNow + 3599, true},
  };
  for (const auto& c : cases) {
    // Both settings stay in the fake until changed, so each case sets both.
    fake.set_token_lifetime(c.lifetime);
    fake.set_rotate_refresh_token(c.rotate);
    set_record("", 0, "ann@example.com");
    saved.clear();
    google::Session session = open();
    ASSERT_TRUE(session.refresh());
    const google::Token& t = session.token();
    EXPECT_EQ(t.expires_at, c.expires_at);
    EXPECT_EQ(t.access_token.text(), fake.last_access_token());
    EXPECT_EQ(t.refresh_token.text() != kRefresh, c.new_refresh);
    EXPECT_TRUE(fake.knows_refresh_token(std::string(t.refresh_token.text())));
    // Scope and address stay as the sign-in found them.
    EXPECT_EQ(t.email, "ann@example.com");
    EXPECT_EQ(t.scope, "https://www.googleapis.com/auth/drive.appdata");
    ASSERT_EQ(saved.size(), 1u);
    // The three copies of the record must agree: the session's token, the saver's text and the
    // grant's.
    EXPECT_EQ(saved[0], t.to_json().text());
    EXPECT_EQ(grant.token_text.text(), saved[0]);
    if (c.new_refresh) {
      // The next sessions carry the new refresh token.
      fake.set_rotate_refresh_token(std::nullopt);
      google::Session next = open();
      EXPECT_TRUE(next.refresh());
    }
  }
}

// Covers a refused refresh token, 200 answers without a usable access token, and a server error
// that lasts.
TEST_F(SessionTest, AFailedRenewalChangesNothing) {
  const struct {
    Rule rule;
    std::string error;
  } cases[] = {
      {{"POST", "/token", 1, google::fake::json_reply(400, R"({"error":"invalid_grant"})")},
       "Google sign-in is no longer valid. Sign in again."},
      {{"POST", "/token", 1, google::fake::json_reply(200, R"({"expires_in":3599})")},
       "Google gave no access. Sign in again."},
      {{"POST", "/token", 1, google::fake::json_reply(200, "not json")}, "Google gave no access. Sign in again."},
      {{"POST", "/token", 1, google::fake::json_reply(200, R"({"access_token":""})")},
       "Google gave no access. Sign in again."},
      {{"POST", "/token", -1, google::fake::error_reply(500, "")}, "Google is having trouble (500). Try again later."},
  };
  // The count -1 in the last rule keeps it in force through the retries; with 1, a later try would
  // meet the fake's good answer.
  for (const auto& c : cases) {
    fake.clear_scripts();
    fake.script(c.rule);
    // Expiry 0 forces the renewal before the GET, so a failed renewal means the GET is not sent.
    // The count after the loop checks that over the five cases together.
    set_record("old-access", 0);
    // A copy of the text, to compare with after the session has had its chance to replace the
    // grant's.
    const std::string before(grant.token_text.text());
    google::Session session = open();
    store::Result<google::Answer> answer = get_userinfo(session);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), c.error);
    EXPECT_EQ(session.token().access_token.text(), "old-access");
    EXPECT_EQ(session.token().expires_at, 0);
    EXPECT_EQ(grant.token_text.text(), before);
    EXPECT_TRUE(saved.empty());
  }
  EXPECT_EQ(fake.count("GET", "/v1/userinfo"), 0u);
}

TEST_F(SessionTest, AnUnreadableRecordOpensNoSession) {
  grant.token_text = google::Secret::of_text(R"({"access_token":"a"})");
  store::Result<google::Session> s = google::Session::open(grant, fake.endpoints(), policy);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Google sign-in is no longer valid. Sign in again.");
}

TEST_F(SessionTest, TheAccountsAddress) {
  // A stored address: nothing is sent.
  set_record("x", 0, "stored@example.com");
  store::Result<std::string> stored = google::account_at(fake.endpoints(), policy, grant.token_text.text());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "stored@example.com");
  EXPECT_TRUE(fake.requests().empty());

  // "@x.io" has 5 characters, so 315 times "a" brings the address to exactly 320, the longest
  // accepted. The next row adds one "b" for 321 and is refused.
  const std::string local320(320 - std::string("@x.io").size(), 'a');
  const struct {
    std::string email;
    std::string answer;
  } cases[] = {
      {"ann@example.com", "ann@example.com"},
      {local320 + "@x.io", local320 + "@x.io"},
      {local320 + "b@x.io", "Google did not tell the address of the account."},
      {"", "Google did not tell the address of the account."},
  };
  for (const auto& c : cases) {
    fake.set_email(c.email);
    // The record has no address, so account_at has to ask userinfo.
    set_record(fake.grant(kRefresh), kNow + 3600);
    store::Result<std::string> email = google::account_at(fake.endpoints(), policy, grant.token_text.text());
    EXPECT_EQ(email ? *email : email.error().text(), c.answer);
  }
  // Answers with status 200 whose body is still of no use: no JSON at all, and an "email" that is
  // a number.
  const Rule other_answers[] = {
      {"GET", "/v1/userinfo", 1, google::fake::json_reply(200, "not json")},
      {"GET", "/v1/userinfo", 1, google::fake::json_reply(200, R"({"email":7})")},
  };
  for (const Rule& r : other_answers) {
    fake.script(r);
    store::Result<std::string> email = google::account_at(fake.endpoints(), policy, grant.token_text.text());
    ASSERT_FALSE(email);
    EXPECT_EQ(email.error().text(), "Google did not tell the address of the account.");
  }
  // No renewal here: an expired access token needs a new sign-in.
  fake.expire_access_tokens();
  fake.clear_requests();
  store::Result<std::string> expired = google::account_at(fake.endpoints(), policy, grant.token_text.text());
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().text(), "Google sign-in is no longer valid. Sign in again.");
  EXPECT_EQ(fake.count("POST", "/token"), 0u);
}

TEST_F(SessionTest, WithdrawingTheAccess) {
  ASSERT_TRUE(google::revoke_at(fake.endpoints(), policy, grant.token_text.text()));
  EXPECT_FALSE(fake.knows_refresh_token(kRefresh));
  // The refresh token is what is sent, not the access token.
  EXPECT_EQ(fake.requests().back().body, "token=1%2F%2Ffake-refresh");
  // Google no longer knows it: 400 "invalid_token" counts as withdrawn.
  ASSERT_TRUE(google::revoke_at(fake.endpoints(), policy, grant.token_text.text()));

  // Scripted once. A second try would meet the fake's own answer, which counts as withdrawn, so
  // the error also shows that a 403 is not tried again.
  fake.script(Rule{"POST", "/revoke", 1, google::fake::error_reply(403, "")});
  store::Status refused = google::revoke_at(fake.endpoints(), policy, grant.token_text.text());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Google would not withdraw the access (403).");

  fake.script(Rule{"POST", "/revoke", -1, google::fake::error_reply(500, "")});
  store::Status troubled = google::revoke_at(fake.endpoints(), policy, grant.token_text.text());
  ASSERT_FALSE(troubled);
  EXPECT_EQ(troubled.error().text(), "Google is having trouble (500). Try again later.");
  // The list is not cleared in this test, so a wait made by one of the earlier calls would show in
  // this number too.
  EXPECT_EQ(seams.waits().size(), 4u);
}

}  // namespace
