// Two hosts on one database, each sent many adds and saves to the same two
// days without waiting for answers: every call is answered exactly once,
// every write answered as done is there exactly once, and a write refused
// (only ever because the other process kept the database busy past the
// store's wait) left nothing behind. Built with
// CORVANE_SANITIZE=thread, the hosts also run under ThreadSanitizer (a
// report makes a host exit unsuccessfully).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/testing/transcript.h"
#include "core/md/md.h"
#include "core/store/day.h"
#include "core/testing/pipe.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;

using app::host::host_program;

constexpr int kCalls = 60;
const char* const kDays[] = {"2026-03-02", "2026-03-03"};

// The text of a host's task. Put together piece by piece: GCC 12 warns
// wrongly about a copy's size for a literal joined to a temporary.
std::string task_text(int host, int i) {
  std::string text(1, 'h');
  text += std::to_string(host);
  text += " task ";
  text += std::to_string(i);
  return text;
}

// The lines one host is sent: adds and saves (against revision 0, so the
// store merges each with what is there) to both days, and reads between.
std::vector<std::string> lines_for(int host) {
  std::vector<std::string> out;
  for (int i = 0; i < kCalls; ++i) {
    std::string id = std::to_string(host * 1000 + i);
    std::string day = kDays[i % 2];
    std::string text = task_text(host, i);
    switch (i % 3) {
      case 0:
      case 1:
        out.push_back(R"({"id":)" + id + R"(,"cmd":"add","args":{"date":")" + day + R"(","text":")" + text + R"("}})");
        break;
      default:
        out.push_back(R"({"id":)" + id + R"(,"cmd":"save","args":{"date":")" + day + R"(","rev":0,"body":"- [ ] )" +
                      text + R"(\n"}})");
        break;
    }
    if (i % 10 == 9) out.push_back(R"({"id":)" + std::to_string(host * 1000 + 500 + i) + R"(,"cmd":"day","args":{"date":")" + day + R"("}})");
  }
  return out;
}

struct HostRun {
  std::vector<std::string> lines;
  int status = -1;
};

HostRun run_host(const fs::path& db, int host, const fs::path& err) {
  testing_support::Pipe pipe({host_program().string(), "--db", db.string()},
                             {{"TZ", "Europe/Warsaw"}, {"CORVANE_LANG", "en"}}, err);
  for (const auto& line : lines_for(host)) pipe.send(line);
  pipe.close_input();
  HostRun run;
  std::string rest = pipe.rest();
  std::size_t at = 0;
  while (at < rest.size()) {
    auto end = rest.find('\n', at);
    run.lines.push_back(rest.substr(at, end - at));
    at = end == std::string::npos ? rest.size() : end + 1;
  }
  run.status = pipe.wait();
  return run;
}

TEST(HostPair, ManyUnserialisedWritesFromTwoHostsAreEachAnsweredOnceAndNoneIsLost) {
  testing_support::TempDir tmp;
  fs::path db = tmp / "corvane.sqlite";
  {
    // Skip while the day family is not registered in the host.
    testing_support::Pipe probe({host_program().string(), "--db", db.string()}, {});
    probe.send(R"({"id":0,"cmd":"add","args":{"date":"2026-03-01","text":"probe"}})");
    auto answer = probe.line();
    ASSERT_TRUE(answer);
    if (answer->find("There is no command") != std::string::npos) GTEST_SKIP() << "add is not registered yet";
  }
  HostRun runs[2];
  std::thread a([&] { runs[0] = run_host(db, 1, tmp / "err1.txt"); });
  std::thread b([&] { runs[1] = run_host(db, 2, tmp / "err2.txt"); });
  a.join();
  b.join();

  // The text each write adds, by its id; and which ids were refused.
  std::set<std::string> texts_expected, texts_refused;
  for (int host = 1; host <= 2; ++host) {
    const HostRun& run = runs[host - 1];
    EXPECT_EQ(run.status, 0) << testing_support::read_file(tmp / ("err" + std::to_string(host) + ".txt"));
    std::map<std::int64_t, int> answered;
    std::set<std::int64_t> refused;
    for (const auto& line : run.lines) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << line;
      if (j.contains("event")) continue;
      ASSERT_TRUE(j.contains("id")) << line;
      auto id = j["id"].get<std::int64_t>();
      ++answered[id];
      if (j.contains("err")) {
        EXPECT_EQ(j["err"], "The database is busy. Try again in a moment.") << line;
        refused.insert(id);
      }
    }
    auto sent = lines_for(host);
    EXPECT_EQ(answered.size(), sent.size());
    for (const auto& [id, n] : answered) EXPECT_EQ(n, 1) << "id " << id;
    EXPECT_LE(refused.size(), sent.size() / 10) << "most writes must get through";
    for (int i = 0; i < kCalls; ++i) {
      std::string text = task_text(host, i);
      (refused.count(host * 1000 + i) ? texts_refused : texts_expected).insert(text);
    }
  }

  auto store = testing_support::open_quiet(db);
  ASSERT_TRUE(store);
  std::multiset<std::string> found;
  for (const char* day : kDays) {
    auto d = store->day(day);
    ASSERT_TRUE(d);
    for (const auto& t : d->tasks) found.insert(t.text);
  }
  for (const auto& text : texts_expected) EXPECT_EQ(found.count(text), 1u) << text;
  for (const auto& text : texts_refused) EXPECT_EQ(found.count(text), 0u) << text;
  EXPECT_EQ(found.size(), texts_expected.size());
}

}  // namespace
