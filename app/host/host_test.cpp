// The host program end to end: golden transcripts (app/host/transcripts),
// then what the transcripts cannot show (quitting with a pending edit,
// lines past the limits).
#include "app/host/host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/testing/transcript.h"
#include "core/store/day.h"
#include "core/testing/pipe.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Pipe;
using testing_support::TempDir;

using app::host::host_program;
using app::host::source_dir;

// Joins the groups in order into one list, the shape of t.expected; an empty group adds nothing,
// so {{a},{},{b,c}} becomes {a,b,c}.
std::vector<std::string> flat(const std::vector<std::vector<std::string>>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
  return out;
}

TEST(Host, GoldenTranscripts) {
  fs::path dir = source_dir() / "app" / "host" / "transcripts";
  // The variable is tested for null first because a std::string cannot be built from a null
  // pointer; a value other than "update" leaves the test comparing.
  bool update = std::getenv("CORVANE_GOLDEN") && std::string(std::getenv("CORVANE_GOLDEN")) == "update";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    ++files;
    std::string text = testing_support::read_file(entry.path());
    auto t = app::host::read_transcript(text);
    // Each transcript gets its own directory, so no database or stderr.txt carries over from the
    // one before.
    TempDir tmp;
    auto got = app::host::run_transcript(host_program(), t, tmp.path());
    // In update mode the new output is written into the transcript in place of a comparison, so
    // differences do not fail the run.
    if (update) {
      testing_support::write_file(entry.path(), app::host::rewrite_transcript(text, got));
      continue;
    }
    EXPECT_EQ(flat(got), t.expected) << entry.path().filename()
                                     << "\n(CORVANE_GOLDEN=update rewrites it; stderr: "
                                     << testing_support::read_file(tmp / "stderr.txt") << ")";
  }
  // An empty directory would otherwise pass without a single transcript having run.
  EXPECT_GT(files, 0);
}

// Pins the child's time zone and language, so the expected answers do not hang on the settings of
// the machine running the tests.
std::vector<std::pair<std::string, std::optional<std::string>>> quiet_env() {
  return {{"TZ", "Europe/Warsaw"}, {"CORVANE_LANG", "en"}};
}

TEST(Host, QuitAnswersAndSavesThePendingEditThenStopsReading) {
  TempDir tmp;
  fs::path db = tmp / "corvane.sqlite";
  {
    // The inner block ends the Pipe before the database is opened again below, so the check sees
    // what a finished process left on disk.
    Pipe host({host_program().string(), "--db", db.string()}, quiet_env());
    host.send(R"({"id":1,"cmd":"draft","args":{"date":"2026-01-05","rev":0,"body":"- [ ] Kept at quit\n"}})");
    EXPECT_EQ(host.line(), R"({"id":1,"ok":null})");
    host.send(R"({"id":2,"cmd":"quit"})");
    // Sent before the answer to quit is read; the end of output straight after that answer shows
    // that id 3 got none.
    host.send(R"({"id":3,"cmd":"first_weekday"})");
    EXPECT_EQ(host.line(), R"({"id":2,"ok":null})");
    EXPECT_EQ(host.line(), std::nullopt);  // nothing after quit is read
    EXPECT_EQ(host.wait(), 0);
  }
  // The null answer to the draft does not prove that it was stored, so the body is read back from
  // the file.
  auto store = testing_support::open_quiet(db);
  ASSERT_TRUE(store);
  auto day = store->day("2026-01-05");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->body, "- [ ] Kept at quit\n");
}

TEST(Host, TheEndOfInputSavesThePendingEdit) {
  TempDir tmp;
  fs::path db = tmp / "corvane.sqlite";
  {
    Pipe host({host_program().string(), "--db", db.string()}, quiet_env());
    // Neither draft has an id, so both are answered with a null one. They name the same date and
    // rev, and the body of the second must be what is stored.
    host.send(R"({"cmd":"draft","args":{"date":"2026-01-06","rev":0,"body":"first"}})");
    host.send(R"({"cmd":"draft","args":{"date":"2026-01-06","rev":0,"body":"- [ ] second"}})");
    host.close_input();
    EXPECT_EQ(host.rest(), "{\"id\":null,\"ok\":null}\n{\"id\":null,\"ok\":null}\n");
    EXPECT_EQ(host.wait(), 0);
  }
  auto store = testing_support::open_quiet(db);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->day("2026-01-06")->body, "- [ ] second");
}

// Sync-family calls run on the thread that read them while another reads
// on: each is answered once, all before a host request that follows them
// (which acts after the calls before it) and before the program ends.
TEST(Host, SyncCallsAnswerOnceBeforeTheHostRequestAfterThemAndBeforeTheEnd) {
  TempDir tmp;
  Pipe host({host_program().string(), "--db", (tmp / "corvane.sqlite").string()}, quiet_env());
  constexpr int kCalls = 40;
  for (int i = 1; i <= kCalls; ++i) {
    // Every fourth call is first_weekday, so the first 40 mix 30 sync_status calls with 10 of
    // another kind.
    host.send(i % 4 ? R"({"id":)" + std::to_string(i) + R"(,"cmd":"sync_status"})"
                    : R"({"id":)" + std::to_string(i) + R"(,"cmd":"first_weekday"})");
  }
  host.send(R"({"id":"h","host":"hide","window":"main"})");
  // Ids 41 to 80 follow the host request, so calls stand on both sides of it when the input
  // closes.
  for (int i = kCalls + 1; i <= 2 * kCalls; ++i) host.send(R"({"id":)" + std::to_string(i) + R"(,"cmd":"sync_status"})");
  host.close_input();
  std::map<std::string, int> answered;
  std::size_t before_request = 0;
  bool request_seen = false;
  std::istringstream rest(host.rest());
  for (std::string line; std::getline(rest, line);) {
    auto j = nlohmann::json::parse(line);
    if (!j.contains("id")) continue;  // an event
    // The id is kept as JSON text, so the request's "h" is compared with its quotes while a number
    // stays bare.
    const std::string id = j["id"].dump();
    ++answered[id];
    EXPECT_TRUE(j.contains("ok")) << line;
    if (id == "\"h\"") request_seen = true;
    else if (!request_seen) ++before_request;
  }
  EXPECT_EQ(host.wait(), 0);
  // 80 numbered calls and the one host request make 81 distinct ids; the loop below then checks
  // that none was answered twice.
  EXPECT_EQ(answered.size(), std::size_t(2 * kCalls + 1));
  for (const auto& [id, n] : answered) EXPECT_EQ(n, 1) << id;
  // A lower bound, since an answer to one of the ids 41 to 80 would count too if it came before
  // "h".
  EXPECT_GE(before_request, std::size_t(kCalls));
}

TEST(Host, LinesPastTheLimitsAreRefusedAndReadingGoesOn) {
  TempDir tmp;
  Pipe host({host_program().string(), "--serial", "--db", (tmp / "corvane.sqlite").string()}, quiet_env());
  // Blank text would fail as JSON as well, so the exact message shows that the length was what
  // refused it.
  host.send(std::string(app::host::kMaxLine + 10, ' '));
  EXPECT_EQ(host.line(), R"({"id":null,"err":"The line is longer than 16 MiB."})");
  // The object and 100 arrays make 101 levels. The answer has a null id although the line gives 1,
  // because depth is checked before the line is parsed.
  host.send(R"({"id":1,"cmd":"x","args":)" + std::string(100, '[') + std::string(100, ']') + "}");
  EXPECT_EQ(host.line(), R"({"id":null,"err":"The line is nested deeper than 64 levels."})");
  host.send(R"({"id":2,"cmd":"first_weekday"})");
  EXPECT_EQ(host.line(), R"({"id":2,"ok":1})");
}

TEST(Host, RefusesUnknownOptions) {
  TempDir tmp;
  // The file given last receives standard error, where the message is looked for after the exit.
  Pipe host({host_program().string(), "--db", (tmp / "x.sqlite").string(), "--verbose"}, quiet_env(),
            tmp / "err.txt");
  host.close_input();
  EXPECT_EQ(host.wait(), 2);
  EXPECT_NE(testing_support::read_file(tmp / "err.txt").find("unknown option --verbose"), std::string::npos);
}

}  // namespace
