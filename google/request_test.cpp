// One try and the retry loop against the loopback fake: every refusal row,
// each way a try can fail, the answer limit, retry-after forms, the waits
// between tries and what ends a request at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "google/fake/google.h"
#include "google/fake/seams.h"
#include "google/http.h"
#include "google/refusal.h"
#include "google/retry.h"
#include "google/seams.h"

namespace {

using namespace std::chrono_literals;
using google::fake::Reply;
using google::fake::Rule;

// An empty body for requests that send nothing.
std::span<const std::uint8_t> none() { return {}; }

// Each test gets its own fake server, fixed seams and client. Members are built in the order
// written and destroyed in reverse, so the seams outlive both the server and the client.
class Request : public ::testing::Test {
 protected:
  // The trusted authority is process-wide, so it is put back here; otherwise clients built by
  // later tests would go on trusting this fake.
  ~Request() override { google::set_trusted_ca_for_testing(""); }

  std::string url(const std::string& path = "/drive/v3/files/x") const { return fake.origin() + path; }
  // One try without the retry loop: the raw outcome, before any verdict is made of it.
  google::Sent get(const std::string& path, std::size_t limit = 4096) {
    return google::send(client, "GET", url(path), {}, none(), limit);
  }
  // The whole loop, under the fixture's policy; waits it asks for are recorded by the seams and
  // read back with seams.waits().
  store::Result<google::Answer> get_with_retry(const std::string& path) {
    return google::send_with_retry(policy, client, "GET", url(path), {}, none(), policy.answer_limit);
  }

  google::fake::FixedSeams seams;
  google::fake::Google fake;
  // Before the client: a client takes the trusted authority when made.
  bool trusted = (fake.trust(), true);
  google::Policy policy = google::fake::quick_policy();
  google::Client client{policy};
};

TEST_F(Request, EveryRefusalRowIsToldFromTheAnswer) {
  struct Case {
    int status;
    std::string reason;
    std::string sentence;
  };
  // Codes are matched exactly, case included: storageQuotaExceeded has its own sentence, while
  // storagequotaexceeded falls to the general one, which names the status and the code. With no
  // code, the general sentence shows the status only.
  const Case cases[] = {
      {401, "", "Google sign-in is no longer valid. Sign in again."},
      {401, "authError", "Google sign-in is no longer valid. Sign in again."},
      {403, "SERVICE_DISABLED", "The Drive API is not switched on for this Google Cloud project."},
      {403, "accessNotConfigured", "The Drive API is not switched on for this Google Cloud project."},
      {403, "rateLimitExceeded", "Google asks to slow down. Try again later."},
      {403, "userRateLimitExceeded", "Google asks to slow down. Try again later."},
      {403, "storageQuotaExceeded", "Google Drive is full."},
      {403, "insufficientPermissions", "Google Drive access was not granted. Sign in again."},
      {403, "ACCESS_TOKEN_SCOPE_INSUFFICIENT", "Google Drive access was not granted. Sign in again."},
      {403, "", "Google refused the request (403)."},
      {403, "sharingRateLimitExceeded", "Google refused the request (403, sharingRateLimitExceeded)."},
      {403, "storagequotaexceeded", "Google refused the request (403, storagequotaexceeded)."},
      {429, "", "Google asks to slow down. Try again later."},
      {500, "backendError", "Google is having trouble (500). Try again later."},
      {503, "", "Google is having trouble (503). Try again later."},
      {599, "", "Google is having trouble (599). Try again later."},
      {404, "notFound", "Google refused the request (404, notFound)."},
      {400, "", "Google refused the request (400)."},
  };
  for (const Case& c : cases) {
    // The rule answers one request, so each row's reply is used up before the next row adds its
    // own.
    fake.script(Rule{"GET", "/drive/", 1, google::fake::error_reply(c.status, c.reason)});
    google::Sent sent = get("/drive/v3/files/x");
    // A refusal by status is still a delivered answer: send fails only when no complete answer
    // arrives, and the status is judged afterwards.
    ASSERT_TRUE(sent) << c.status << " " << c.reason;
    EXPECT_EQ(sent->status, c.status);
    EXPECT_EQ(google::refusal(*sent).text(), c.sentence) << c.status << " " << c.reason;
  }
}

TEST_F(Request, AnswerLimitIsExactAndABodyPastItIsRefusedAtOnce) {
  // A body of exactly the limit passes: 1000 bytes against a limit of 1000. One byte more, below,
  // fails.
  fake.script(Rule{"GET", "/drive/", 1, google::fake::sized_reply(200, 1000)});
  google::Sent at_limit = get("/drive/v3/files/x", 1000);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->body.size(), 1000u);

  // With -1 the rule keeps answering, so a second try would also be served and show up in the
  // count below.
  fake.script(Rule{"GET", "/drive/", -1, google::fake::sized_reply(200, 1001)});
  google::Sent over = get("/drive/v3/files/x", 1000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().sentence, google::kTooLarge);
  // Fetching it again would fail alike: one try, no wait.
  fake.clear_requests();
  store::Result<google::Answer> again =
      google::send_with_retry(policy, client, "GET", url(), {}, none(), 1000);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), google::kTooLarge);
  // classify makes a body over the limit a Stop, so the loop ends after the first try and never
  // reaches a wait.
  EXPECT_EQ(fake.count("GET", "/drive/"), 1u);
  EXPECT_TRUE(seams.waits().empty());
}

TEST_F(Request, EachWayATryFailsHasItsSentence) {
  // A port nobody listens on: one a fake had and gave back.
  std::string closed;
  {
    // The inner scope destroys this server before its address is used, which frees the port while
    // the text of the address lives on.
    google::fake::Google gone;
    closed = gone.origin();
  }
  google::Sent refused = google::send(client, "GET", closed + "/v1/userinfo", {}, none(), 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence, google::kCannotReach);

  google::Policy short_call = policy;
  // The headers of the half-sent answer must arrive well within it, even
  // on a loaded machine.
  short_call.call_timeout = 2s;
  // The timeout belongs to the policy a client is built from, so the shorter one needs a client of
  // its own; the fixture's client keeps the usual time.
  google::Client impatient(short_call);
  Reply stall;
  stall.shape = Reply::Shape::Stall;
  // Four times the call timeout of 2 s, so the client gives up long before the server would
  // answer.
  stall.stall = 8s;
  fake.script(Rule{"GET", "/v1/", 1, stall});
  google::Sent late = google::send(impatient, "GET", url("/v1/userinfo"), {}, none(), 100);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().sentence, google::kTimedOut);

  Reply half;
  // Here the headers arrive and the body stops, so the same timeout is reported as a cut-off
  // answer and not as a timeout.
  half.shape = Reply::Shape::StallBody;
  half.body = std::string(64, 'a');
  half.stall = 8s;
  fake.script(Rule{"GET", "/v1/", 1, half});
  google::Sent stalled_body = google::send(impatient, "GET", url("/v1/userinfo"), {}, none(), 100);
  ASSERT_FALSE(stalled_body);
  EXPECT_EQ(stalled_body.error().sentence, google::kCutOff);

  Reply cut;
  cut.shape = Reply::Shape::CutOff;
  cut.body = "{\"files\":[";
  // 500 bytes are announced but only the 10 of the text above are sent, so the end of the
  // connection comes too early. No timeout is involved, hence the fixture's ordinary client.
  cut.announced = 500;
  fake.script(Rule{"GET", "/v1/", 1, cut});
  google::Sent cut_off = get("/v1/userinfo");
  ASSERT_FALSE(cut_off);
  EXPECT_EQ(cut_off.error().sentence, google::kCutOff);

  // A server whose authority this client does not trust.
  google::fake::Google stranger;
  // The fixture's client took its trust from the first fake when it was built, so this second
  // server's certificate is refused.
  google::Sent untrusted = google::send(client, "GET", stranger.origin() + "/v1/userinfo", {}, none(), 100);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().sentence, google::kConnectionFailed);
  // The connection fails before any request is written, so the stranger sees none, not even the
  // path or the headers.
  EXPECT_EQ(stranger.requests().size(), 0u);
}

TEST_F(Request, ARequestThatCannotBeFormedIsNeverSent) {
  const std::string good = url();
  // Each row spoils one part of a request that is otherwise good: the method, the address, the
  // header's name or its value. The explicit lengths keep zero bytes inside the strings, where a
  // plain literal would end at the first one.
  const struct {
    std::string method, url, header_name, header_value;
  } cases[] = {
      {"get", good, "X-A", "b"},
      {"GE T", good, "X-A", "b"},
      {"", good, "X-A", "b"},
      {"GET", "http://127.0.0.1:1/x", "X-A", "b"},
      {"GET", "https://example.com/x", "X-A", "b"},
      {"GET", "not an address", "X-A", "b"},
      {"GET", good, "X A", "b"},
      {"GET", good, "X-A", "b\r\nInjected: yes"},
      {"GET", good, "", "b"},
      {"GET", good, std::string("X\0A", 3), "b"},
      {"GET", good, "X-A", std::string("b\0c", 3)},
      {"GET", good + std::string("\0", 1), "X-A", "b"},
  };
  for (const auto& c : cases) {
    google::Headers headers;
    headers.push_back(google::header(c.header_name, c.header_value));
    google::Sent sent = google::send(client, c.method, c.url, headers, none(), 100);
    ASSERT_FALSE(sent) << c.method << " " << c.url << " " << c.header_name;
    EXPECT_EQ(sent.error().sentence, google::kBadRequest);
    // Index 2 is Stop: the same request would be malformed on every try, so the loop must not
    // repeat it.
    EXPECT_EQ(google::classify(std::move(sent)).index(), 2u) << "final at once";
  }
  // Checked once after all rows, so a single request that slipped through from any of them fails
  // the test.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Request, HeadersGoAsGivenWithTheBuildsNameAndNothingAdded) {
  google::Headers headers;
  headers.push_back(google::header("Authorization", "Bearer abc"));
  headers.push_back(google::header("X-Upload-Content-Length", "5"));
  const std::string body = "hello";
  // The limit of 100 applies to the answer's body, not to the five bytes being sent.
  google::Sent sent = google::send(client, "PUT", url("/upload/drive/v3/files/1"), headers,
                                   {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, 100);
  ASSERT_TRUE(sent);
  const auto seen = fake.requests();
  // An assertion that ends the test, because the next line reads the first element.
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.body, "hello");
  // The fake's header names are looked up in lower case, whatever case they were sent in.
  EXPECT_EQ(r.headers.at("authorization"), "Bearer abc");
  EXPECT_EQ(r.headers.at("x-upload-content-length"), "5");
  // Headers that an HTTP library may add by itself; callers that need a content type must pass it.
  EXPECT_FALSE(r.headers.contains("expect"));
  EXPECT_FALSE(r.headers.contains("content-type"));
  const std::string agent = r.headers.at("user-agent");
  // The user agent is checked by shape only: twelve characters, each a small letter or a hyphen,
  // so no version number or system name goes out.
  EXPECT_EQ(agent.size(), 12u);
  EXPECT_EQ(agent.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << agent;
}

TEST_F(Request, LocationAndRetryAfterAreReadFromTheAnswer) {
  Reply moved;
  moved.status = 308;
  // The spaces around the number and its plus sign are accepted, so " +7 " is read as 7 seconds.
  moved.headers = {{"Location", "https://127.0.0.1:1/upload?upload_id=abc"}, {"Retry-After", " +7 "}};
  fake.script(Rule{"GET", "/drive/", 1, moved});
  google::Sent sent = get("/drive/v3/files/x");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 308);
  // The address is handed to the caller as text, and the request count below shows that nothing
  // was sent to it.
  EXPECT_EQ(sent->location, "https://127.0.0.1:1/upload?upload_id=abc");
  EXPECT_EQ(sent->retry_after, 7u);
  // Not followed.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(Request, ARequestRefusedForAMissingFileIsFinalAtOnce) {
  store::Result<google::Answer> answer = get_with_retry("/nothing/here");
  // The loop returns a final 404 as an answer, not as an error, so callers must check the status
  // themselves.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  // Read the sentence before the answer is moved into expect_success, which wipes the body of a
  // refused one.
  EXPECT_EQ(google::refusal(*answer).text(), "Google refused the request (404).");
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_FALSE(google::expect_success(std::move(*answer)));
}

TEST_F(Request, FiveTriesAndFourWaitsBackingOffToTheirCaps) {
  // The rule never runs out, so only the policy's number of tries ends the loop.
  fake.script(Rule{"GET", "/drive/", -1, google::fake::error_reply(503, "")});
  store::Result<google::Answer> answer = get_with_retry("/drive/v3/files/x");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Google is having trouble (503). Try again later.");
  EXPECT_EQ(fake.count("GET", "/drive/"), 5u);
  // Random bytes 0xFFFF take the whole cap: 0.5 s, 1 s, 2 s, 4 s.
  const std::vector<std::chrono::microseconds> expected = {500ms, 1s, 2s, 4s};
  // Five tries have four gaps between them: the loop returns the error after the last try without
  // waiting once more.
  EXPECT_EQ(seams.waits(), expected);
}

TEST_F(Request, WaitsAreAShareOfTheCapAndNoneWithoutRandomness) {
  seams.set_random_byte(0x80);  // 0x8080 of 65535
  // Two failures, then the fake's own answer: the third try ends the loop, so exactly two waits
  // are recorded.
  fake.script(Rule{"GET", "/drive/", 2, google::fake::error_reply(500, "")});
  ASSERT_TRUE(get_with_retry("/drive/v3/files/x"));
  // 0x8080 is 32896, so the first wait is 32896 x 500000 / 65535 = 250980 microseconds and the
  // second, with its cap doubled, 501960. The division drops the remainder, just as the code does.
  const std::vector<std::chrono::microseconds> expected = {std::chrono::microseconds(0x8080LL * 500000 / 65535),
                                                          std::chrono::microseconds(0x8080LL * 1000000 / 65535)};
  EXPECT_EQ(seams.waits(), expected);

  seams.clear_waits();
  // Without random bytes the wait is zero and the sleep is skipped, yet all five tries are still
  // made.
  seams.fail_random();
  fake.clear_requests();
  fake.script(Rule{"GET", "/drive/", -1, google::fake::error_reply(502, "")});
  store::Result<google::Answer> answer = get_with_retry("/drive/v3/files/x");
  ASSERT_FALSE(answer);
  EXPECT_EQ(fake.count("GET", "/drive/"), 5u);
  EXPECT_TRUE(seams.waits().empty());
}

TEST_F(Request, RetryAfterFormsAndTheirWaits) {
  struct Case {
    std::string header;
    std::chrono::microseconds wait;
  };
  // 20 s is the policy's largest wait, so 21 and 120 are cut to it. 18446744073709551615 is the
  // largest 64-bit number and still counts as a wait; one more does not fit and is treated as if
  // no header had come.
  const Case cases[] = {
      {"120", 20s}, {"5", 5s}, {"+5", 5s}, {"0", 0s}, {"20", 20s}, {"21", 20s},
      {"18446744073709551615", 20s},
      // Not a whole number: the backoff's first cap at random 0xFFFF.
      {"-1", 500ms}, {"+", 500ms}, {"Wed, 21 Oct 2026 07:28:00 GMT", 500ms}, {"1.5", 500ms},
      {"18446744073709551616", 500ms},
  };
  for (const Case& c : cases) {
    seams.clear_waits();
    Reply slow = google::fake::error_reply(429, "");
    // Assigning replaces whatever headers the reply had, leaving the row's form of Retry-After as
    // the only one.
    slow.headers = {{"Retry-After", c.header}};
    fake.script(Rule{"GET", "/drive/", 1, slow});
    ASSERT_TRUE(get_with_retry("/drive/v3/files/x")) << c.header;
    const auto waits = seams.waits();
    // The loop does not call the sleep for a zero wait, so "0" leaves no entry at all instead of
    // an entry of zero.
    if (c.wait.count() == 0) {
      EXPECT_TRUE(waits.empty()) << c.header;
    } else {
      ASSERT_EQ(waits.size(), 1u) << c.header;
      EXPECT_EQ(waits[0], c.wait) << c.header;
    }
  }
}

TEST_F(Request, WhatIsTriedAgainAndWhatEndsAtOnce) {
  struct Case {
    Reply reply;
    std::size_t tries;
    std::string error;  // empty: an answer comes back
  };
  Reply cut;
  cut.shape = Reply::Shape::CutOff;
  cut.body = "{";
  // A retried failure ends as an error after five tries, while a final refusal comes back as an
  // answer after one. The sharing limit shows that the two choices are separate: it is tried
  // again, yet told with the general sentence.
  const Case cases[] = {
      {google::fake::error_reply(403, "sharingRateLimitExceeded"), 5,
       "Google refused the request (403, sharingRateLimitExceeded)."},
      {google::fake::error_reply(403, "rateLimitExceeded"), 5, "Google asks to slow down. Try again later."},
      {google::fake::error_reply(403, "storageQuotaExceeded"), 1, ""},
      {google::fake::error_reply(401, ""), 1, ""},
      {google::fake::error_reply(429, ""), 5, "Google asks to slow down. Try again later."},
      {cut, 5, std::string(google::kCutOff)},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    // A rule with -1 never runs out, so the one from the row before must go or it could answer in
    // place of this row's.
    fake.clear_scripts();
    fake.script(Rule{"GET", "/drive/", -1, c.reply});
    store::Result<google::Answer> answer = get_with_retry("/drive/v3/files/x");
    EXPECT_EQ(fake.count("GET", "/drive/"), c.tries) << c.error;
    if (c.error.empty()) {
      EXPECT_TRUE(answer);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().text(), c.error);
    }
  }
}

}  // namespace
