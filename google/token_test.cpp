// The sign-in record's text and the saturating clock arithmetic.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "google/token.h"

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Token, TextRoundTripsWithKeysInByteOrder) {
  google::Token t;
  // The quote inside the token must come out escaped and be read back unescaped.
  t.access_token = google::Secret::of_text("ya29.a\"b");
  t.refresh_token = google::Secret::of_text("1//r");
  t.scope = "https://www.googleapis.com/auth/drive.appdata openid email";
  t.email = "ann@example.com";
  // A negative time shows that the value is written and read as signed, without clamping.
  t.expires_at = -7;
  const google::Secret text = t.to_json();
  EXPECT_EQ(text.text(),
            R"({"access_token":"ya29.a\"b","email":"ann@example.com","expires_at":-7,"refresh_token":"1//r",)"
            R"("scope":"https://www.googleapis.com/auth/drive.appdata openid email"})");
  store::Result<google::Token> back = google::Token::parse(text.text());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->access_token == t.access_token);
  EXPECT_TRUE(back->refresh_token == t.refresh_token);
  EXPECT_EQ(back->scope, t.scope);
  EXPECT_EQ(back->email, t.email);
  EXPECT_EQ(back->expires_at, t.expires_at);
  // Writing the parsed record again must give the same bytes, which covers all five members at
  // once.
  EXPECT_TRUE(back->to_json() == text);
}

// Wrong types are not converted: 1.5 and "5" both leave expires_at at 0, and 9223372036854775808,
// one past the signed maximum, does too. A numeric access_token merely reads as empty, while a
// numeric refresh_token fails the whole record.
TEST(Token, WhatAnyObjectReadsAs) {
  const struct {
    std::string text;
    bool ok;
    std::int64_t expires_at;
    std::string access;
  } cases[] = {
      {R"({"refresh_token":"r"})", true, 0, ""},
      {R"({"refresh_token":"r","expires_at":9223372036854775807,"access_token":"a"})", true, kMax, "a"},
      {R"({"refresh_token":"r","expires_at":-9223372036854775808})", true, kMin, ""},
      {R"({"refresh_token":"r","expires_at":9223372036854775808})", true, 0, ""},
      {R"({"refresh_token":"r","expires_at":1.5,"access_token":7})", true, 0, ""},
      {R"({"refresh_token":"r","expires_at":"5"})", true, 0, ""},
      {R"({"refresh_token":"r","extra":[1,2]})", true, 0, ""},
      {R"({"refresh_token":""})", false, 0, ""},
      {R"({"refresh_token":5})", false, 0, ""},
      {R"({})", false, 0, ""},
      {R"([{"refresh_token":"r"}])", false, 0, ""},
      {"", false, 0, ""},
      {"refresh_token", false, 0, ""},
  };
  for (const auto& c : cases) {
    store::Result<google::Token> t = google::Token::parse(c.text);
    // Stops the test on a mismatch, because the lines below read either the error or the value and
    // need to know which one is there.
    ASSERT_EQ(t.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(t.error().text(), "Google sign-in is no longer valid. Sign in again.");
      continue;
    }
    EXPECT_EQ(t->expires_at, c.expires_at) << c.text;
    EXPECT_EQ(t->access_token.text(), c.access) << c.text;
  }
}

// For expires_at 1000 the limit is 940, so 939 is fresh and 940 is not. kMin + 59 is the largest
// value for which taking off 60 would overflow; it must count as stale instead of wrapping round
// to a huge limit.
TEST(Token, FreshnessAndExpirySaturate) {
  google::Token t;
  const struct {
    std::int64_t expires_at, now;
    bool fresh;
  } cases[] = {
      {1000, 939, true}, {1000, 940, false}, {1000, 941, false}, {0, 0, false}, {kMin, kMin, false},
      {kMin + 59, kMin, false}, {kMax, kMax - 61, true}, {kMax, kMax - 60, false}, {kMax, kMax, false},
  };
  for (const auto& c : cases) {
    // One token serves all rows, as fresh looks at nothing but expires_at.
    t.expires_at = c.expires_at;
    EXPECT_EQ(google::fresh(t, c.now), c.fresh) << c.expires_at << " at " << c.now;
  }
  EXPECT_EQ(google::expiry(100, 3599), 3699);
  EXPECT_EQ(google::expiry(100, -5), 100);
  // Even the most negative lifetime counts as 0, so now comes back unchanged.
  EXPECT_EQ(google::expiry(100, kMin), 100);
  // 100 + kMax does not fit and stops at kMax; the next line reaches the same bound from the other
  // operand.
  EXPECT_EQ(google::expiry(100, kMax), kMax);
  EXPECT_EQ(google::expiry(kMax, 1), kMax);
}

}  // namespace
