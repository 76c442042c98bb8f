// Percent-encoding, form bodies, query values and the token endpoint's form
// POST.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "google/fake/google.h"
#include "google/fake/seams.h"
#include "google/form.h"
#include "google/refusal.h"
#include "google/seams.h"

namespace {

using google::fake::Rule;

// Copies the secret into a plain string that gtest can compare and print. None stays none, so an
// undecodable value is not mistaken for an empty one.
std::optional<std::string> text(const std::optional<google::Secret>& s) {
  if (!s) return std::nullopt;
  return std::string(s->text());
}

TEST(Encode, EveryByteButTheUnreservedOnesIsEscaped) {
  // Escaping goes byte by byte: "ż" is C5 BC in UTF-8 and so becomes two escapes. The last input
  // gives its length, because a string built from the bare literal would stop at the NUL and be
  // empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"aZ09-._~", "aZ09-._~"},
      {"a b", "a%20b"},
      {"nextPageToken,files(id,name,createdTime)", "nextPageToken%2Cfiles%28id%2Cname%2CcreatedTime%29"},
      {"name = 'x' and trashed = false", "name%20%3D%20%27x%27%20and%20trashed%20%3D%20false"},
      {"ż+/?&=%", "%C5%BC%2B%2F%3F%26%3D%25"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(google::encode(in), out) << in;
}

TEST(Form, PairsJoinedInTheirOrder) {
  // Keys are escaped like values: "k&" becomes "k%26", so a separator inside a key or value cannot
  // split the form.
  const google::Secret body = google::form({{"grant_type", "refresh_token"}, {"refresh_token", "1//a b"}, {"k&", "="}});
  EXPECT_EQ(body.text(), "grant_type=refresh_token&refresh_token=1%2F%2Fa%20b&k%26=%3D");
  EXPECT_EQ(google::form({}).text(), "");
}

TEST(Decode, PlusPercentAndWhatCannotBeDecoded) {
  // "%FF" and "%C5" are well-formed escapes that fail only afterwards: FF never occurs in UTF-8,
  // and C5 needs a second byte after it.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {"two+words", "two words"},
      {"a%20b%2Bc", "a b+c"},
      {"%C5%BC", "ż"},
      {"%c5%bc", "ż"},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"abc%4", std::nullopt},
      {"%4g", std::nullopt},
      {"%zz", std::nullopt},
      {"%FF", std::nullopt},  // not UTF-8
      {"%C5", std::nullopt},
      {"100%25", "100%"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text(google::decode(in)), out) << in;
}

TEST(QueryValue, OnceDecodableOrNothing) {
  // A repeated key gives nothing even when both values agree. Names are decoded before they are
  // compared, so "st%61te" matches "state". A piece splits at its first "=", which makes "b=c" the
  // value of "a=b=c", and a name without "=" has an empty value.
  const struct {
    std::string query, key;
    std::optional<std::string> value;
  } cases[] = {
      {"code=4%2F0Ab&state=xyz", "code", "4/0Ab"},
      {"code=4%2F0Ab&state=xyz", "state", "xyz"},
      {"state=a&state=a", "state", std::nullopt},
      {"state=a&code=1&state=b", "state", std::nullopt},
      {"code=1", "state", std::nullopt},
      {"", "state", std::nullopt},
      {"state", "state", ""},
      {"state=", "state", ""},
      {"state=a%4", "state", std::nullopt},
      {"st%61te=x", "state", "x"},
      {"%zz=1&state=ok", "state", "ok"},
      {"error=access_denied&state=s", "error", "access_denied"},
      {"a=b=c", "a", "b=c"},
      {"state=one+two", "state", "one two"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(google::query_value(c.query, c.key)), c.value) << c.query;
}

// The destructor's body drops the trusted authority before the fake goes, and the seams, declared
// first, are put back last.
class PostForm : public ::testing::Test {
 protected:
  PostForm() { fake.trust(); }
  ~PostForm() override { google::set_trusted_ca_for_testing(""); }

  google::fake::FixedSeams seams;
  google::fake::Google fake;
  google::Policy policy = google::fake::quick_policy();
};

TEST_F(PostForm, TheTokenEndpointsAnswersAndRefusals) {
  // The field tries is both handed to the rule and expected as the number of requests: the 503 has
  // to be asked for five times, the other statuses once. The waits between tries go to the
  // recording seam, so the five take no real waiting time.
  const struct {
    google::fake::Reply reply;
    std::size_t tries;
    std::string error;
  } cases[] = {
      {google::fake::json_reply(200, "{\"access_token\":\"a\"}"), 1, ""},
      {google::fake::json_reply(400, "{\"error\":\"invalid_grant\",\"error_description\":\"Bad Request\"}"), 1, std::string(google::kSignInAgain)},
      {google::fake::json_reply(401, "{\"error\":\"invalid_grant\"}"), 1, std::string(google::kSignInAgain)},
      {google::fake::json_reply(400, "{\"error\":\"invalid_request\"}"), 1, "Google refused the sign-in (400)."},
      {google::fake::json_reply(201, "{}"), 1, "Google refused the sign-in (201)."},
      {google::fake::json_reply(503, ""), 5, "Google is having trouble (503). Try again later."},
  };
  for (const auto& c : cases) {
    // Without this, count would add up the requests of earlier rows.
    fake.clear_requests();
    fake.script(Rule{"POST", "/token", static_cast<int>(c.tries), c.reply});
    store::Result<google::Answer> answer =
        google::post_form(fake.endpoints().token, policy, {{"grant_type", "refresh_token"}, {"refresh_token", "r t"}});
    EXPECT_EQ(fake.count("POST", "/token"), c.tries) << c.reply.status;
    // An empty error marks the row that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->body.text(), c.reply.body);
    } else {
      ASSERT_FALSE(answer) << c.reply.status;
      EXPECT_EQ(answer.error().text(), c.error);
    }
  }
  // Only the last row's requests are left, those of the 503, so this looks at the fifth try and
  // shows that a retry still carries the whole body. The space in "r t" goes out as "%20", not
  // "+".
  const auto seen = fake.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().body, "grant_type=refresh_token&refresh_token=r%20t");
  EXPECT_EQ(seen.back().headers.at("content-type"), "application/x-www-form-urlencoded");
}

}  // namespace
