// Google's reason codes and the verdicts on answers, without a server.
#include <gtest/gtest.h>

#include <string>

#include "google/refusal.h"

namespace {
namespace refusal_test {

// The span only views the string's bytes, so the string must outlive every use of the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Wraps the body in a Secret, as a received answer holds it, and leaves the remaining fields at
// their defaults, so no retry-after is set on purpose.
google::Answer answer(std::uint16_t status, const std::string& body) {
  google::Answer a;
  a.status = status;
  a.body = google::Secret::of_text(body);
  return a;
}

TEST(Reason, FirstStringFoundAndOnlyPlainCodes) {
  // The longest code that counts: 48 letters come back whole, while the row with one more letter,
  // 49 in all, gives an empty code.
  const std::string code48(48, 'a');
  // A reason that is missing or not text falls through to the status, so reason 7 with status X_Y
  // gives X_Y. A hyphen, a space or a letter outside ASCII empties the code, and so does a body of
  // a hundred open brackets.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}],"status":"RESOURCE_EXHAUSTED"}})",
       "storageQuotaExceeded"},
      {R"({"error":{"errors":[{"domain":"x"}],"status":"PERMISSION_DENIED"}})", "PERMISSION_DENIED"},
      {R"({"error":{"errors":[],"status":"UNAUTHENTICATED"}})", "UNAUTHENTICATED"},
      {R"({"error":{"errors":[{"reason":7}],"status":"X_Y"}})", "X_Y"},
      {R"({"error":{"code":403}})", ""},
      {R"({"error":"invalid_grant","error_description":"Bad"})", "invalid_grant"},
      {R"({"error":"invalid-grant"})", ""},
      {R"({"error":"invalid grant"})", ""},
      {"{\"error\":\"" + code48 + "\"}", code48},
      {"{\"error\":\"" + code48 + "b\"}", ""},
      {R"({"error":{"errors":[{"reason":"ça"}]}})", ""},
      {R"({"error":42})", ""},
      {R"(["error"])", ""},
      {"not json", ""},
      {"", ""},
      {std::string(100, '['), ""},
  };
  for (const auto& [body, code] : cases) EXPECT_EQ(google::reason(bytes(body)), code) << body;
}

TEST(Classify, VerdictsOnAnswers) {
  using google::Retry;
  // The two 403 rows differ only in their reason code, which alone decides the verdict. 599 and
  // 600 mark the upper edge of the server errors that are tried again.
  const struct {
    std::uint16_t status;
    std::string body;
    std::size_t verdict;  // 0 final, 1 retry
  } cases[] = {
      {200, "{}", 0},
      {404, "", 0},
      {401, "", 0},
      {403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})", 1},
      {403, R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}]}})", 0},
      {429, "", 1},
      {500, "", 1},
      {599, "", 1},
      {600, "", 0},
  };
  for (const auto& c : cases) {
    google::Verdict v = google::classify(answer(c.status, c.body));
    // The index follows the order of the types in Verdict: Answer 0, Retry 1, Stop 2. Reordering
    // the variant would break these numbers.
    EXPECT_EQ(v.index(), c.verdict) << c.status;
  }
}

TEST(Classify, FailuresOfATry) {
  using K = google::Failure::Kind;
  const std::pair<K, std::size_t> cases[] = {
      {K::Unformed, 2}, {K::TooLarge, 2}, {K::Transport, 1}, {K::CutOff, 1}};
  for (const auto& [kind, verdict] : cases) {
    google::Sent sent = google::Failure{kind, "x"};
    EXPECT_EQ(google::classify(std::move(sent)).index(), verdict);
  }
}

TEST(ExpectSuccess, TwoHundredsPassOthersAreRefused) {
  EXPECT_TRUE(google::expect_success(answer(204, "")));
  EXPECT_TRUE(google::expect_success(answer(299, "")));
  // The first status past the accepted range; with an empty body there is no reason code, so the
  // sentence carries the status alone.
  store::Result<google::Answer> refused = google::expect_success(answer(300, ""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Google refused the request (300).");
}

TEST(Sentences, OnlyTheSignInOnesAskForASignIn) {
  // 401 is left out because it does ask for a sign-in. The search below omits the full stop, so
  // the phrase is caught anywhere in a sentence.
  for (std::uint16_t status : {400, 403, 404, 409, 429, 500, 503}) {
    for (const char* code : {"", "storageQuotaExceeded", "SERVICE_DISABLED", "rateLimitExceeded"}) {
      const std::string body = std::string(R"({"error":{"errors":[{"reason":")") + code + "\"}]}}";
      const std::string s = google::refusal(answer(status, body)).text();
      EXPECT_EQ(s.find("Sign in again"), std::string::npos) << s;
    }
  }
  EXPECT_TRUE(google::refusal(answer(401, "")).text().ends_with("Sign in again."));
}

}  // namespace refusal_test
}  // namespace
