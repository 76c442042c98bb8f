// Reading the token endpoint's and userinfo's answers.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "google/answers.h"
#include "google/token.h"

namespace {

constexpr char kScope[] = "https://www.googleapis.com/auth/drive.appdata";

// A view into s, not a copy: a temporary string passed here lives only to the end of the full
// expression, so use the span within the same call.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Encodes as URL-safe base64, the alphabet id_token_email decodes, with padding only on request.
std::string b64(const std::string& s, bool pad = false) {
  // Sized for the padded form, the longer of the two, including sodium's terminating zero, so
  // either variant fits.
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_URLSAFE), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    pad ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Drops the terminating zero and any room the unpadded form left, which would otherwise become
  // part of the token.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The header part is never decoded, so a bare "h" stands in for it. The refused tokens each break
// one step: no dot, wrong or non-string "aud", missing or non-string "email", bad base64, a
// payload that is not JSON.
TEST(IdTokenEmail, TheAddressOnlyForThisClient) {
  const std::string payload = R"({"aud":"client-1","email":"ann@example.com","iss":"x"})";
  const std::pair<std::string, std::string> cases[] = {
      {b64("{}") + "." + b64(payload) + ".sig", "ann@example.com"},
      {b64("{}") + "." + b64(payload), "ann@example.com"},
      {"h." + b64(payload, true) + ".s", "ann@example.com"},
      {b64(payload), ""},
      {"h." + b64(R"({"aud":"client-2","email":"ann@example.com"})") + ".s", ""},
      {"h." + b64(R"({"aud":"client-1"})") + ".s", ""},
      {"h." + b64(R"({"aud":["client-1"],"email":"a@b"})") + ".s", ""},
      {"h." + b64(R"({"aud":"client-1","email":5})") + ".s", ""},
      {"h.!!!.s", ""},
      {"h." + b64("not json") + ".s", ""},
      {"", ""},
      {".", ""},
  };
  for (const auto& [token, email] : cases) EXPECT_EQ(google::id_token_email(token, "client-1"), email) << token;
}

TEST(RecordFromExchange, EachMissingPieceHasItsSentence) {
  const std::string id = "h." + b64(R"({"aud":"client-1","email":"ann@example.com"})") + ".s";
  // An ID token made for another client: the exchange still succeeds, but the record's email is
  // empty. That body also has no "expires_in", so expires_at equals now, 1000000.
  const std::string other_id = "h." + b64(R"({"aud":"client-9","email":"ann@example.com"})") + ".s";
  const struct {
    std::string body;
    // Either the record's exact JSON or the error's sentence, so one comparison serves both
    // outcomes. The scope case with an "x" appended checks that a longer word does not pass for
    // the wanted scope.
    std::string result;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","scope":"openid )" + std::string(kScope) +
           R"( email","expires_in":3599,"id_token":")" + id + "\"}",
       R"({"access_token":"a","email":"ann@example.com","expires_at":1003599,"refresh_token":"r","scope":"openid )" +
           std::string(kScope) + R"( email"})"},
      {R"({"access_token":"a","refresh_token":"r","scope":")" + std::string(kScope) + R"(","id_token":")" + other_id +
           "\"}",
       R"({"access_token":"a","email":"","expires_at":1000000,"refresh_token":"r","scope":")" + std::string(kScope) +
           "\"}"},
      {R"({"access_token":"a","scope":")" + std::string(kScope) + "\"}",
       "Google did not give long-lived access. Sign in again."},
      {"not json", "Google did not give long-lived access. Sign in again."},
      {R"({"access_token":"a","refresh_token":"r","scope":")" + std::string(kScope) + "x openid\"}",
       "Google Drive access was not granted. Tick the box for it when signing in."},
      {R"({"refresh_token":"r","scope":")" + std::string(kScope) + "\"}", "Google gave no access. Sign in again."},
  };
  for (const auto& c : cases) {
    // With now at 1,000,000, an "expires_in" of 3599 gives the 1003599 expected in the first case.
    store::Result<google::Secret> record = google::record_from_exchange(bytes(c.body), "client-1", kScope, 1'000'000);
    EXPECT_EQ(record ? std::string(record->text()) : record.error().text(), c.result) << c.body;
  }
}

TEST(ReadRenewal, AccessTokenRequired) {
  // "expires_in" is a string here, which reads as 0 rather than failing the renewal; only the
  // access token is required.
  store::Result<google::Renewal> r = google::read_renewal(bytes(R"({"access_token":"a","expires_in":"60"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->expires_in, 0);
  EXPECT_TRUE(r->refresh_token.empty());
  // An empty body, a JSON value that is not an object, an empty token and a token that is not a
  // string must all end in the same sentence.
  for (const char* body : {"", "[]", R"({"access_token":""})", R"({"access_token":1})"}) {
    store::Result<google::Renewal> none = google::read_renewal(bytes(body));
    ASSERT_FALSE(none) << body;
    EXPECT_EQ(none.error().text(), "Google gave no access. Sign in again.");
  }
}

}  // namespace
