// The Drive carrier on the fake Google: names, copies of one name, upload
// forms and sizes, listing pages, answers that are not lists, uploads sent
// elsewhere, a token renewed mid-operation, and slow transfers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "google/drive.h"
#include "google/fake/google.h"
#include "google/fake/seams.h"
#include "google/listing.h"
#include "google/refusal.h"
#include "google/seams.h"

namespace {
namespace drive_test {

using corvane::sync::Bytes;
using google::fake::Rule;

constexpr char kClient[] = "1234-fake.apps.example";
constexpr char kRefresh[] = "1//fake-refresh";
// Creation times given to files planted in the fake. Ordering by age turns on them: kOlder and
// kOld lie before the copies that the carrier makes during a test, kLater after them.
constexpr char kOld[] = "2026-01-01T00:00:00.000Z";
constexpr char kOlder[] = "2025-01-01T00:00:00.000Z";
constexpr char kLater[] = "2099-01-01T00:00:00.000Z";
constexpr std::size_t MiB = 1024 * 1024;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The fixture holds what a Drive is built from. A test changes `policy` or `grant` first and calls
// drive() afterwards. The sign-in starts with an access token that the fake knows and an hour left
// on it, so a renewal happens only where a test provokes one. Each record handed to `grant.save`
// ends up in `saved`.
class DriveTest : public ::testing::Test {
 protected:
  DriveTest() {
    // Keeps requests to the loopback fake away from a proxy named in the environment.
    setenv("no_proxy", "127.0.0.1", 1);
    fake.add_client(kClient, "");
    google::Token t;
    t.access_token = google::Secret::of_text(fake.grant(kRefresh));
    t.refresh_token = google::Secret::of_text(kRefresh);
    t.expires_at = google::now() + 3600;
    grant.client_id = kClient;
    grant.token_text = t.to_json();
    // The callback holds `this`, so a Drive must not outlive the fixture. The tests keep theirs as
    // locals or temporaries.
    grant.save = [this](std::string_view text) { saved.emplace_back(text); };
  }

  // A Drive of its own trusting the fake: no process-wide authority.
  google::Drive drive() { return google::Drive(grant, fake.endpoints(), policy, fake.ca_pem()); }
  // Returns the copies in the fake's own order, which is not sorted by age. Tests that need the
  // oldest copy compare ids instead.
  std::vector<google::fake::File> named(const std::string& name) {
    std::vector<google::fake::File> out;
    for (const auto& f : fake.files())
      if (f.name == name) out.push_back(f);
    return out;
  }
  // Counts requests that change files: creates, updates, the resumable form's PUTs and deletes.
  // Token renewals go to /token and stay out of the sum.
  std::size_t writes() {
    return fake.count("POST", "/upload") + fake.count("PATCH", "/upload") + fake.count("PUT", "/upload") +
           fake.count("DELETE", "/drive");
  }

  google::fake::Google fake;
  google::Policy policy = google::fake::quick_policy();
  google::Grant grant;
  std::vector<std::string> saved;
};

TEST(DriveNames, FollowTheRules) {
  // Three limits meet here: three parts at most, 80 characters in a part and 200 bytes in all. 66
  // + 1 + 66 + 1 + 66 is 200 and passes. With 67 in front it is 201, and only the total refuses
  // it, as no part is over 80.
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"manifest.cvn", true},
      {"account.key", true},
      {"devices/0123456789abcdef/1.cvn", true},
      {"a/b/c", true},
      {"a/b/c/d", false},
      {std::string(80, 'a'), true},
      {std::string(81, 'a'), false},
      {std::string(66, 'a') + "/" + std::string(66, 'b') + "/" + std::string(66, 'c'), true},  // 200 bytes
      {std::string(67, 'a') + "/" + std::string(66, 'b') + "/" + std::string(66, 'c'), false},  // 201
      {".hidden", false},
      {"a/.b", false},
      {"a..b", false},
      {"a b", false},
      {"a'b", false},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"zażółć", false},
  };
  for (const auto& c : cases) EXPECT_EQ(google::valid_name(c.name), c.ok) << c.name;
}

TEST(DriveListing, OnlyAListIsAPage) {
  const struct {
    std::string body;
    bool ok;
    // Counts raw entries, malformed ones too: the second row has a whole entry, one with a numeric
    // id and a bare string, which makes 3. Dropping entries without an id is left to Session::find
    // and Drive::list.
    std::size_t files;
    // An empty or non-string token counts as no next page, so paging ends there instead of asking
    // again with a useless token.
    std::optional<std::string> next;
  } cases[] = {
      {R"({"files":[]})", true, 0, std::nullopt},
      {R"({"files":[{"id":"1","name":"a","createdTime":"t"},{"id":2},"x"],"nextPageToken":"p"})", true, 3, "p"},
      {R"({"files":[],"nextPageToken":""})", true, 0, std::nullopt},
      {R"({"files":[],"nextPageToken":7})", true, 0, std::nullopt},
      {R"({"kind":"drive#fileList"})", false, 0, std::nullopt},
      {R"({"files":{}})", false, 0, std::nullopt},
      {"null", false, 0, std::nullopt},
      {"<html>Sign in to the hotel network</html>", false, 0, std::nullopt},
      {"", false, 0, std::nullopt},
      {"[]", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    store::Result<google::Page> p =
        google::read_page({reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()});
    ASSERT_EQ(bool(p), c.ok) << c.body;
    if (!p) {
      EXPECT_EQ(p.error().text(), google::kUnreadableList);
      continue;
    }
    EXPECT_EQ(p->files.size(), c.files);
    EXPECT_EQ(p->next, c.next);
  }
}

TEST_F(DriveTest, PutGetListRemove) {
  google::Drive d = drive();
  ASSERT_TRUE(d.put("manifest.cvn", bytes_of("one")));
  ASSERT_TRUE(d.put("devices/0123456789abcdef/1.cvn", bytes_of("file")));
  // The second put of a name updates the file that is there, which is why one copy is counted
  // below.
  ASSERT_TRUE(d.put("manifest.cvn", bytes_of("two")));
  store::Result<std::optional<Bytes>> got = d.get("manifest.cvn");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(text_of(**got), "two");
  EXPECT_EQ(named("manifest.cvn").size(), 1u);
  // The space breaks the name rules, so the list must leave this file out although Drive returns
  // it.
  fake.add_file("stray name", "x", kOld);
  fake.add_file("manifest.cvn", "two", kLater);  // an identical copy: one name
  store::Result<std::vector<std::string>> names = d.list();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"devices/0123456789abcdef/1.cvn", "manifest.cvn"}));
  // Removing a name takes every copy with it, here the carrier's own and the planted one.
  ASSERT_TRUE(d.remove("manifest.cvn"));
  EXPECT_TRUE(named("manifest.cvn").empty());
  got = d.get("manifest.cvn");
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  // Forgets the deletes made so far, so the zero below speaks for the second remove alone:
  // removing an absent name succeeds and sends no DELETE.
  fake.clear_requests();
  EXPECT_TRUE(d.remove("manifest.cvn"));
  EXPECT_EQ(fake.count("DELETE", "/"), 0u);
}

TEST_F(DriveTest, NamesOutsideTheRulesAreRefusedBeforeAnyRequest) {
  google::Drive d = drive();
  for (const std::string& name : {std::string(201, 'a'), std::string("a/b/c/d"), std::string(81, 'a'),
                                 std::string(".x"), std::string("a..b"), std::string("a b")}) {
    fake.clear_requests();
    store::Result<std::optional<Bytes>> got = d.get(name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), google::kNameNotAllowed);
    store::Status put = d.put(name, bytes_of("x"));
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text(), google::kNameNotAllowed);
    store::Status removed = d.remove(name);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), google::kNameNotAllowed);
    // Covers all three calls. The name is checked before anything is sent, even a listing or a
    // token renewal.
    EXPECT_EQ(fake.requests().size(), 0u);
  }
}

TEST_F(DriveTest, IdenticalCopiesAreOneFile) {
  google::Drive d = drive();
  const std::string oldest = fake.add_file("manifest.cvn", "same", kOlder);
  fake.add_file("manifest.cvn", "same", kOld);
  fake.add_file("manifest.cvn", "same", kLater);
  store::Result<std::optional<Bytes>> got = d.get("manifest.cvn");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(text_of(**got), "same");
  EXPECT_EQ(named("manifest.cvn").size(), 3u);  // reading changes nothing

  // The same bytes: the extras go, nothing is uploaded.
  ASSERT_TRUE(d.put("manifest.cvn", bytes_of("same")));
  ASSERT_EQ(named("manifest.cvn").size(), 1u);
  // The oldest copy is the one that survives. Devices that clean up at the same time thus keep the
  // same file and don't delete each other's.
  EXPECT_EQ(named("manifest.cvn")[0].id, oldest);
  // An empty method matches any, so neither a POST nor a PATCH was sent.
  EXPECT_EQ(fake.count("", "/upload"), 0u);

  // Other bytes: the extras go and the oldest copy takes them.
  fake.add_file("manifest.cvn", "same", kLater);
  ASSERT_TRUE(d.put("manifest.cvn", bytes_of("other")));
  ASSERT_EQ(named("manifest.cvn").size(), 1u);
  EXPECT_EQ(named("manifest.cvn")[0].id, oldest);
  EXPECT_EQ(named("manifest.cvn")[0].bytes, "other");
}

TEST_F(DriveTest, DifferingCopiesAreRefusedAndNothingChanges) {
  google::Drive d = drive();
  fake.add_file("manifest.cvn", "mine", kOld);
  fake.add_file("manifest.cvn", "theirs", kLater);
  const std::string sentence = "Google Drive holds two different files named manifest.cvn. Neither was changed.";
  store::Result<std::optional<Bytes>> got = d.get("manifest.cvn");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), sentence);
  // Content equal to one of the copies is refused as well. Writing "mine" would otherwise mean
  // choosing between two files that differ.
  for (const char* content : {"mine", "theirs", "new"}) {
    store::Status put = d.put("manifest.cvn", bytes_of(content));
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text(), sentence);
  }
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(named("manifest.cvn").size(), 2u);
}

// Two devices create one name at the same moment: the find before the
// upload saw nothing, the find after it sees both.
TEST_F(DriveTest, RacingCreatorsEndWithTheOldestCopy) {
  // The times place the other device's copy before or after ours, which is created during the put.
  // The older of two differing copies wins, and a put that loses deletes its own upload and
  // reports the two files.
  const struct {
    const char* theirs;
    const char* created;
    bool put_ok;
    std::string left;
  } cases[] = {
      {"theirs", kOlder, false, "theirs"},  // they were first: ours is taken back
      {"theirs", kLater, true, "ours"},     // we were first: theirs is theirs to take back
      {"ours", kOlder, true, "ours"},       // identical: one copy stays
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one fake, so each takes a fresh name and leftovers of an earlier case can't
    // count as copies.
    const std::string name = "race" + std::to_string(++n) + ".cvn";
    google::Drive d = drive();
    fake.add_file(name, c.theirs, c.created);
    // Only the first listing is answered as empty, although their file is already there. The put
    // therefore creates a second copy, and its next listing, a real one, shows both.
    fake.script(Rule{"GET", "/drive/v3/files", 1, google::fake::json_reply(200, R"({"files":[]})")});
    store::Status put = d.put(name, bytes_of("ours"));
    EXPECT_EQ(bool(put), c.put_ok) << c.theirs << " " << c.created;
    if (!put) {
      EXPECT_EQ(put.error().text(), google::two_files(name));
    }
    const auto left = named(name);
    // Here the put succeeds with two differing copies in place. It leaves the newer one alone,
    // since deleting it is up to the device that made it.
    if (c.put_ok && std::string(c.theirs) != "ours") {
      EXPECT_EQ(left.size(), 2u);  // the other device takes its own back
      EXPECT_EQ(left[0].bytes, "theirs");
    } else {
      ASSERT_EQ(left.size(), 1u) << c.theirs << " " << c.created;
      EXPECT_EQ(left[0].bytes, c.left);
    }
  }
}

TEST_F(DriveTest, ACopyAlreadyGoneIsSkipped) {
  google::Drive d = drive();
  const std::string gone = fake.add_file("account.key", "first", kOlder);
  fake.add_file("account.key", "key", kOld);
  // The listing still names this copy while reading it gives 404, as when another device deletes
  // it between the two requests. Being the oldest it comes first, so the get has to pass over it
  // to reach "key".
  fake.script(Rule{"GET", "/drive/v3/files/" + gone, -1, google::fake::error_reply(404, "notFound")});
  store::Result<std::optional<Bytes>> got = d.get("account.key");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(text_of(**got), "key");
  // Every copy gone: nothing, and a put makes a new file.
  fake.clear_scripts();
  for (const auto& f : fake.files())
    fake.script(Rule{"GET", "/drive/v3/files/" + f.id, -1, google::fake::error_reply(404, "notFound")});
  got = d.get("account.key");
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  ASSERT_TRUE(d.put("account.key", bytes_of("new")));
  // With no copy left to read there is nothing to update, so the put creates a file by POST rather
  // than PATCH.
  EXPECT_EQ(fake.count("POST", "/upload/drive/v3/files"), 1u);
  // The fake still holds the two copies that answer 404, and the new file makes three.
  EXPECT_EQ(named("account.key").size(), 3u);
}

TEST_F(DriveTest, UploadFormsBySize) {
  // The multipart form reaches up to and including 4 MiB: 4194304 bytes go in one request, 4194305
  // open a resumable upload.
  const struct {
    std::size_t size;
    const char* form;
  } cases[] = {
      {0, "multipart"},
      {4 * MiB, "multipart"},
      {4 * MiB + 1, "resumable"},
  };
  for (const auto& c : cases) {
    google::Drive d = drive();
    const Bytes content(c.size, static_cast<std::uint8_t>('a' + c.size % 7));
    for (bool update : {false, true}) {
      fake.clear_requests();
      Bytes written = content;
      if (update) {
        // The empty file needs a byte to differ in, since a put of unchanged bytes uploads nothing
        // and back() must not be called on an empty vector. One byte still goes as multipart.
        if (written.empty()) written.push_back('!');
        written.back() = '!';
      }
      ASSERT_TRUE(d.put("devices/0123456789abcdef/1.cvn", written)) << c.size;
      const auto requests = fake.requests();
      // Finds the first upload request of this put. In the resumable form that is the one opening
      // the upload, with the size in a header and only metadata in its body. The content follows
      // by PUT.
      const auto upload = std::find_if(requests.begin(), requests.end(),
                                       [](const auto& r) { return r.path.starts_with("/upload"); });
      ASSERT_NE(upload, requests.end());
      EXPECT_EQ(upload->query.at("uploadType"), c.form);
      EXPECT_EQ(upload->method, update ? "PATCH" : "POST");
      if (std::string(c.form) == "resumable") {
        EXPECT_EQ(upload->headers.at("x-upload-content-length"), std::to_string(written.size()));
        // A create has to name the file and place it in the app-data folder. An update changes
        // content alone, so its metadata is empty.
        EXPECT_EQ(upload->body, update ? "{}" : R"({"name":"devices/0123456789abcdef/1.cvn","parents":["appDataFolder"]})");
      }
      store::Result<std::optional<Bytes>> got = d.get("devices/0123456789abcdef/1.cvn");
      ASSERT_TRUE(got && *got);
      EXPECT_TRUE(**got == written);
    }
    // Without this the next size would find the file in place, and its first put would be a PATCH
    // instead of the expected POST.
    ASSERT_TRUE(d.remove("devices/0123456789abcdef/1.cvn"));
  }
}

TEST_F(DriveTest, SixtyFourMebibytesAndNotOneByteMore) {
  google::Drive d = drive();
  Bytes big(64 * MiB, 'z');
  // One odd byte among equal ones makes the comparison notice content that came back in the wrong
  // order, not just at the wrong length.
  big[12345] = 'q';
  ASSERT_TRUE(d.put("devices/0123456789abcdef/9.cvn", big));
  store::Result<std::optional<Bytes>> got = d.get("devices/0123456789abcdef/9.cvn");
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE(**got == big);
  fake.clear_requests();
  // One byte over 64 MiB, 67108865 in all. The size is checked before anything is sent, so the
  // file already stored stays as it was.
  big.push_back('z');
  store::Status put = d.put("devices/0123456789abcdef/9.cvn", big);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), google::kTooLargeFile);
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(DriveTest, ListingPagesEndOrTheListIsRefused) {
  google::Drive d = drive();
  // One file a page turns the file count into the page count. 1000 files end on page 1000 and are
  // listed. The manifest added later makes 1001, so page 1000 still names a next page and the list
  // is refused.
  fake.set_page_size(1);
  for (int i = 1; i <= 1000; ++i) fake.add_file("devices/0123456789abcdef/" + std::to_string(i) + ".cvn", "x", kOld);
  store::Result<std::vector<std::string>> names = d.list();
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(names->size(), 1000u);
  fake.add_file("manifest.cvn", "x", kOld);
  names = d.list();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().text(), google::kListDoesNotEnd);

  fake.set_page_size(1000);
  // The fake now hands out the same token again and again. The list stops at the second page,
  // where the token equals the one just sent.
  fake.set_repeat_page_token(true);
  fake.clear_requests();
  names = d.list();
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().text(), google::kListDoesNotEnd);
  EXPECT_EQ(fake.count("GET", "/drive/v3/files"), 2u);
  // A find reads at most 100 pages and uses what it found.
  fake.clear_requests();
  store::Result<std::optional<Bytes>> got = d.get("manifest.cvn");
  ASSERT_TRUE(got && *got);
  // Counting goes by the start of the path, so "/drive/v3/files" takes in reads of single files
  // too. Subtracting those leaves the listing requests.
  EXPECT_EQ(fake.count("GET", "/drive/v3/files") - fake.count("GET", "/drive/v3/files/"), 100u);
}

TEST_F(DriveTest, AListThatIsNotAListIsAnError) {
  google::Drive d = drive();
  // A real file must be there. If a bad answer passed for an empty list, the get would report no
  // file and the put would create a second copy.
  ASSERT_TRUE(d.put("manifest.cvn", bytes_of("m")));
  for (const char* body : {"<html>Sign in to the hotel network</html>", R"({"kind":"drive#fileList"})", "null"}) {
    // Three answers, one for each of list, get and put, as each gives up at its first listing.
    fake.script(Rule{"GET", "/drive/v3/files", 3, google::fake::json_reply(200, body)});
    store::Result<std::vector<std::string>> names = d.list();
    ASSERT_FALSE(names) << body;
    EXPECT_EQ(names.error().text(), google::kUnreadableList);
    store::Result<std::optional<Bytes>> got = d.get("manifest.cvn");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), google::kUnreadableList);
    store::Status put = d.put("manifest.cvn", bytes_of("m2"));
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text(), google::kUnreadableList);
    fake.clear_scripts();
  }
  EXPECT_EQ(named("manifest.cvn").size(), 1u);
}

TEST_F(DriveTest, AResumableUploadMustStayOnGooglesUploadAddress) {
  google::Drive d = drive();
  // One byte past the multipart limit, so that the put takes the resumable form.
  const Bytes big(4 * MiB + 1, 'b');
  fake.set_foreign_location(true);
  store::Status put = d.put("manifest.cvn", big);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), google::kUploadElsewhere);
  // The address is checked before any content is sent to it.
  EXPECT_EQ(fake.count("PUT", "/"), 0u);
  fake.set_foreign_location(false);
  // The opening request succeeds but its answer names no upload address, which is a different
  // error from a foreign one.
  fake.script(Rule{"POST", "/upload", 1, google::fake::json_reply(200, "{}")});
  put = d.put("manifest.cvn", big);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text(), google::kNoUpload);
  EXPECT_TRUE(named("manifest.cvn").empty());
}

TEST_F(DriveTest, ATokenExpiringMidOperationIsRenewedOnce) {
  google::Drive d = drive();
  ASSERT_TRUE(d.put("manifest.cvn", bytes_of("a")));
  fake.clear_requests();
  // The file exists, so the put sends a PATCH. It is turned away once with 401, the token is
  // renewed, and the repeated PATCH meets no rule and goes through.
  fake.script(Rule{"PATCH", "/upload", 1, google::fake::error_reply(401, "authError")});
  store::Status put = d.put("manifest.cvn", bytes_of("b"));
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(fake.count("POST", "/token"), 1u);
  ASSERT_EQ(saved.size(), 1u);
  // The renewed record goes both to the save callback and into the Drive's own grant, and the two
  // must match. The next operation reads the grant.
  EXPECT_EQ(d.grant().token_text.text(), saved[0]);
  EXPECT_EQ(named("manifest.cvn")[0].bytes, "b");
  // The next operation starts from the renewed record.
  fake.clear_requests();
  ASSERT_TRUE(d.get("manifest.cvn"));
  EXPECT_EQ(fake.count("POST", "/token"), 0u);
}

TEST_F(DriveTest, AnUnreadableSignInEndsEveryOperation) {
  // Must be set before drive(), which builds the Drive from the fixture's grant.
  grant.token_text = google::Secret::of_text("not a record");
  google::Drive d = drive();
  EXPECT_EQ(d.list().error().text(), google::kSignInAgain);
  EXPECT_EQ(d.get("manifest.cvn").error().text(), google::kSignInAgain);
  EXPECT_EQ(d.put("manifest.cvn", bytes_of("x")).error().text(), google::kSignInAgain);
  EXPECT_EQ(d.remove("manifest.cvn").error().text(), google::kSignInAgain);
  // The record is read before anything is sent, so an unreadable one ends each operation without a
  // request.
  EXPECT_EQ(fake.requests().size(), 0u);
}

// A file's bytes may take longer than the call time-out as long as they
// keep moving; they end a try only when they stop moving for the slow time.
TEST_F(DriveTest, FileBytesAreBoundedByTheirPaceNotTheCallTime) {
  google::fake::FixedSeams seams;  // retries are not slept
  const std::string id = fake.add_file("manifest.cvn", std::string(64 * 1024, 'm'), kOld);
  google::fake::Reply slow;
  slow.body = std::string(64 * 1024, 'm');
  slow.content_type = "application/octet-stream";
  slow.shape = google::fake::Reply::Shape::StallBody;
  // The 3 s stall is longer than the 1.5 s call time-out and shorter than the first slow time of
  // 10 s. The get succeeds only if the call time-out leaves file bytes alone.
  slow.stall = std::chrono::milliseconds(3000);
  policy.call_timeout = std::chrono::milliseconds(1500);
  policy.slow_rate = 100 * 1024;
  policy.slow_time = std::chrono::seconds(10);
  fake.script(Rule{"GET", "/drive/v3/files/" + id, 1, slow});
  store::Result<std::optional<Bytes>> got = drive().get("manifest.cvn");
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().text());
  EXPECT_EQ((*got)->size(), 64u * 1024);

  // Now the stall outlasts the slow time, 3 s against 1 s, so the try is cut off. With a single
  // attempt that error comes straight back, and the changed policy takes effect through a newly
  // built Drive.
  policy.slow_time = std::chrono::seconds(1);
  policy.attempts = 1;
  fake.clear_scripts();
  fake.script(Rule{"GET", "/drive/v3/files/" + id, -1, slow});
  got = drive().get("manifest.cvn");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), google::kCutOff);
}

}  // namespace drive_test
}  // namespace
