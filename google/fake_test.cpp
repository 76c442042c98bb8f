// The fake Google speaks what the sign-in and the Drive carrier will ask of
// it: authorization with PKCE and the code exchange, and Drive's app-data
// files through a session.
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <string>

#include "google/fake/google.h"
#include "google/fake/seams.h"
#include "google/form.h"
#include "google/retry.h"
#include "google/seams.h"
#include "google/session.h"

namespace {
namespace fake_test {

using google::fake::Rule;

constexpr char kClient[] = "1234-fake.apps.example";

// A view, not a copy: the string has to outlive the span. A temporary passed within a call lives
// until that call's full expression ends.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The encoded length counts the NUL that sodium writes at the end, so the last character is
// dropped: a 32-byte digest gives 44, of which 43 stay.
std::string base64url(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

// With false as the last argument, text that is not JSON gives a discarded value instead of a
// parse exception.
nlohmann::json json_of(const google::Answer& a) { return nlohmann::json::parse(a.body.text(), nullptr, false); }

// Members are built in order and destroyed in reverse, so the seams are in place before the fake
// starts and go back only after it has gone. The destructor's body runs before either, dropping
// the trusted authority while the fake still exists.
class Fake : public ::testing::Test {
 protected:
  Fake() {
    fake.trust();
    fake.add_client(kClient, "");
  }
  ~Fake() override { google::set_trusted_ca_for_testing(""); }

  google::fake::FixedSeams seams;
  google::fake::Google fake;
  google::Policy policy = google::fake::quick_policy();
};

// Follows one sign-in from the consent address to the tokens. The first request carries only the
// challenge, the unpadded base64url of the verifier's SHA-256; the exchange then sends the
// verifier itself, which lets the fake check that both came from the same client.
TEST_F(Fake, AuthorizationCodeWithPkce) {
  // 86 characters lie within the 43 to 128 that PKCE allows.
  const std::string verifier(86, 'v');
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  const std::string challenge = base64url(digest, sizeof digest);
  // Nothing in this test listens here: the client hands back the 302 itself, and the test reads
  // its Location.
  const std::string redirect = "http://127.0.0.1:5555/callback";
  const std::string query = std::string(google::form({{"client_id", kClient},
                                                      {"redirect_uri", redirect},
                                                      {"response_type", "code"},
                                                      {"scope", "openid email"},
                                                      {"code_challenge", challenge},
                                                      {"code_challenge_method", "S256"},
                                                      {"state", "s-1"}})
                                             .text());
  google::Client client(policy);
  google::Sent sent = google::send(client, "GET", fake.endpoints().authorization + "?" + query, {}, {}, 4096);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 302);
  ASSERT_TRUE(sent->location);
  ASSERT_TRUE(sent->location->starts_with(redirect + "?"));
  // The + 1 steps over the "?" so that only the query is left.
  const std::string back = sent->location->substr(redirect.size() + 1);
  EXPECT_EQ(google::query_value(back, "state")->text(), "s-1");
  const std::string code(google::query_value(back, "code")->text());

  // The pairs are views, so code, redirect and verifier must live as long as exchange does. Their
  // places matter too: further down, index 1 is replaced as the code and index 4 as the verifier.
  const google::Pairs exchange = {{"grant_type", "authorization_code"}, {"code", code}, {"client_id", kClient},
                                  {"redirect_uri", redirect}, {"code_verifier", verifier}};
  store::Result<google::Answer> token = google::post_form(fake.endpoints().token, policy, exchange);
  ASSERT_TRUE(token);
  const nlohmann::json record = json_of(*token);
  EXPECT_FALSE(record["refresh_token"].get<std::string>().empty());
  EXPECT_FALSE(record["access_token"].get<std::string>().empty());
  EXPECT_EQ(record["expires_in"], 3599);
  const std::string id_token = record["id_token"];
  // A JWT has three parts, so two dots.
  EXPECT_EQ(std::count(id_token.begin(), id_token.end(), '.'), 2);
  // A code is good once.
  store::Result<google::Answer> again = google::post_form(fake.endpoints().token, policy, exchange);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Google sign-in is no longer valid. Sign in again.");

  // A wrong verifier is refused as Google refuses it.
  sent = google::send(client, "GET", fake.endpoints().authorization + "?" + query, {}, {}, 4096);
  // A fresh code, because the first one is used up. The verifier is then the only thing wrong with
  // the request.
  const std::string code2(google::query_value(sent->location->substr(redirect.size() + 1), "code")->text());
  google::Pairs wrong = exchange;
  wrong[1].second = code2;
  // Named rather than a temporary, since wrong[4] keeps only a view of it.
  const std::string other_verifier(86, 'w');
  wrong[4].second = other_verifier;
  EXPECT_FALSE(google::post_form(fake.endpoints().token, policy, wrong));

  // A refusal still redirects to the client, with "error" in the query where the code would have
  // been.
  fake.set_refuse_consent(true);
  sent = google::send(client, "GET", fake.endpoints().authorization + "?" + query, {}, {}, 4096);
  ASSERT_TRUE(sent && sent->location);
  EXPECT_EQ(google::query_value(sent->location->substr(redirect.size() + 1), "error")->text(), "access_denied");
}

// Takes one file through its life in a single session: created, replaced, listed, read and
// deleted. The steps build on each other, as the id from the create is used up to the deletes, and
// the listing expects that file ahead of the two added later.
TEST_F(Fake, DriveAppDataThroughASession) {
  google::Grant grant{kClient, {}, {}, nullptr};
  google::Token t;
  t.refresh_token = google::Secret::of_text("1//r");
  t.access_token = google::Secret::of_text(fake.grant("1//r"));
  // Counted from the fixed clock, which is the time the library sees, so the token has an hour
  // left whatever the real date is.
  t.expires_at = seams.now() + 3600;
  grant.token_text = t.to_json();
  store::Result<google::Session> opened = google::Session::open(grant, fake.endpoints(), policy);
  ASSERT_TRUE(opened);
  google::Session& s = *opened;
  const google::Endpoints e = fake.endpoints();

  // Multipart create.
  const std::string boundary = "0123456789abcdef01234567";
  // Two parts: the JSON that names the file, then its content. An empty line ends each part's
  // headers, and the line break before a boundary belongs to the boundary, so the content is
  // exactly "sealed". The closing "--" marks the last boundary.
  const std::string body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                           R"({"name":"devices/a/1.cvn","parents":["appDataFolder"]})" + "\r\n--" + boundary +
                           "\r\nContent-Type: application/octet-stream\r\n\r\nsealed\r\n--" + boundary + "--";
  google::Headers multipart;
  multipart.push_back(google::header("Content-Type", "multipart/related; boundary=" + boundary));
  store::Result<google::Answer> created =
      s.request("POST", e.upload + "?uploadType=multipart&fields=id", multipart, bytes(body), 4096);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  const std::string id = json_of(*created)["id"];

  // Resumable update of the same file.
  google::Headers start;
  start.push_back(google::header("Content-Type", "application/json; charset=UTF-8"));
  // The length of "newer", which the PUT below sends.
  start.push_back(google::header("X-Upload-Content-Length", "5"));
  // A resumable upload takes two requests: this one names the file and announces the content, and
  // the Location it answers is where the PUT sends the bytes.
  store::Result<google::Answer> session = s.request("PATCH", e.upload + "/" + google::encode(id) +
                                                                 "?uploadType=resumable&fields=id",
                                                    start, bytes("{}"), 4096);
  ASSERT_TRUE(session && session->location);
  ASSERT_TRUE(session->location->starts_with(e.upload));
  google::Headers octets;
  octets.push_back(google::header("Content-Type", "application/octet-stream"));
  ASSERT_TRUE(s.request("PUT", *session->location, octets, bytes("newer"), 4096));

  // Duplicates with chosen creation times, listed a page at a time.
  fake.add_file("manifest.cvn", "m", "2026-01-02T00:00:00.000Z");
  // Added second but created earlier. The query by name below finds this date at index 1, so the
  // fake lists in the order of adding and not by creation time.
  fake.add_file("manifest.cvn", "m", "2026-01-01T00:00:00.000Z");
  // Holds even though the request asks for 1000: three files come as a page of two with a token,
  // then a page of one without.
  fake.set_page_size(2);
  std::vector<std::string> names;
  std::string token;
  // Bounded, so that page tokens without end would fail the check of the names instead of hanging
  // the test.
  for (int page = 0; page < 10; ++page) {
    std::string url = e.files + "?spaces=appDataFolder&pageSize=1000&fields=" +
                      google::encode("nextPageToken,files(id,name,createdTime)") + "&q=" +
                      google::encode("trashed = false");
    if (!token.empty()) url += "&pageToken=" + google::encode(token);
    store::Result<google::Answer> listed = s.request("GET", url, {}, {}, 4096);
    ASSERT_TRUE(listed && listed->status == 200);
    const nlohmann::json j = json_of(*listed);
    for (const auto& f : j["files"]) names.push_back(f["name"]);
    token = j.value("nextPageToken", "");
    if (token.empty()) break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"devices/a/1.cvn", "manifest.cvn", "manifest.cvn"}));

  store::Result<google::Answer> by_name = s.request(
      "GET", e.files + "?spaces=appDataFolder&q=" + google::encode("name = 'manifest.cvn' and trashed = false"), {},
      {}, 4096);
  ASSERT_TRUE(by_name);
  EXPECT_EQ(json_of(*by_name)["files"].size(), 2u);
  EXPECT_EQ(json_of(*by_name)["files"][1]["createdTime"], "2026-01-01T00:00:00.000Z");

  store::Result<google::Answer> media = s.request("GET", e.files + "/" + id + "?alt=media", {}, {}, 4096);
  ASSERT_TRUE(media);
  // The id came from the multipart create, so this shows that the resumable update replaced the
  // content in place.
  EXPECT_EQ(media->body.text(), "newer");
  store::Result<google::Answer> gone = s.request("DELETE", e.files + "/" + id, {}, {}, 4096);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 204);
  // The 404 arrives as an answer and not as an error, so whoever deletes has to look at the
  // status.
  gone = s.request("DELETE", e.files + "/" + id, {}, {}, 4096);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);

  // A page token that repeats, and an upload sent elsewhere.
  fake.set_repeat_page_token(true);
  store::Result<google::Answer> looping = s.request(
      "GET", e.files + "?spaces=appDataFolder&q=" + google::encode("trashed = false") + "&pageToken=again", {}, {},
      4096);
  ASSERT_TRUE(looping);
  EXPECT_EQ(json_of(*looping)["nextPageToken"], "again");
  // The session passes the foreign address on as it came. Comparing it with the upload endpoint
  // before sending any content is left to the caller.
  fake.set_foreign_location(true);
  session = s.request("POST", e.upload + "?uploadType=resumable&fields=id", start,
                      bytes(R"({"name":"x","parents":["appDataFolder"]})"), 4096);
  ASSERT_TRUE(session && session->location);
  EXPECT_FALSE(session->location->starts_with(e.upload));
}

}  // namespace fake_test
}  // namespace
