// The sync commands through the host program with a canary key in the
// keyring and canary words typed: neither shows in any output line, trace
// line or on standard error; only the words the owner asked to see do.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/sync/jobs.h"
#include "app/testing/transcript.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Pipe;
using testing_support::TempDir;

using app::host::host_program;

TEST(SyncHost, ACanaryKeyShowsInNoOutputTraceOrStandardError) {
  const std::string key_hex = "c0ffee00c0ffee01c0ffee02c0ffee03c0ffee04c0ffee05c0ffee06c0ffee07";
  const std::string typed = "CANA RY00 WORD SCAN ARYW ORDS";
  TempDir tmp;
  std::string out;
  {
    Pipe host({host_program().string(), "--serial", "--trace", "--db", (tmp / "corvane.sqlite").string()},
              {{"CORVANE_LANG", "en"}}, tmp / "err.txt");
    host.send(R"({"id":0,"host":"keyring","put":"key","hex":")" + key_hex + R"("})");
    host.send(R"({"id":0,"host":"keyring","put":"key-next","hex":")" + key_hex + R"("})");
    host.send(R"({"id":0,"host":"owner","answer":0})");
    int id = 1;
    for (std::string_view name : app::sync::kJobNames) {
      std::string args = R"({"carrier":"folder","place":"/tmp/none","words":")" + typed +
                         R"(","device":"0011223344556677"})";
      host.send(R"({"id":)" + std::to_string(id++) + R"(,"cmd":")" + std::string(name) + R"(","args":)" + args + "}");
    }
    host.close_input();
    out = host.rest();
    EXPECT_EQ(host.wait(), 0);
  }
  std::string err = testing_support::read_file(tmp / "err.txt");
  // Every command answered.
  EXPECT_NE(out.find(R"({"id":17,)"), std::string::npos) << out;
  for (const std::string& canary : {key_hex, std::string("c0ffee"), typed, std::string("CANA RY00")}) {
    EXPECT_EQ(out.find(canary), std::string::npos) << canary;
    EXPECT_EQ(err.find(canary), std::string::npos) << canary;
  }
  EXPECT_NE(out.find(R"({"did":"copy_secret"})"), std::string::npos);
  EXPECT_NE(out.find(R"({"did":"confirm_owner"})"), std::string::npos);
}

// "Sync now" answers, and sends, the view as "sync_status" then shows it
// (the clock stands still, so this device's "seen" does too), on a host
// that reads on while sync calls run.
TEST(SyncHost, SyncNowAnswersTheViewSyncStatusShowsAfterIt) {
  const std::string key_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  TempDir tmp;
  Pipe host({host_program().string(), "--clock", "1780000000000", "--db", (tmp / "corvane.sqlite").string()},
            {{"CORVANE_LANG", "en"}});
  auto answer = [&](int id, nlohmann::json* event = nullptr) {
    const std::string start = "{\"id\":" + std::to_string(id) + ",";
    while (auto line = host.line()) {
      if (line->starts_with(start)) return nlohmann::json::parse(*line);
      if (event && line->starts_with(R"({"event":"sync")")) *event = nlohmann::json::parse(*line)["payload"];
    }
    return nlohmann::json();
  };
  host.send(R"({"id":1,"host":"keyring","put":"key","hex":")" + key_hex + R"("})");
  ASSERT_TRUE(answer(1).contains("ok"));
  host.send(R"({"id":2,"host":"sync_on","place":")" + (tmp / "place").string() + R"(","hex":")" + key_hex + R"("})");
  ASSERT_TRUE(answer(2).contains("ok"));
  for (int id = 3; id < 9; id += 2) {
    nlohmann::json event;
    host.send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"sync_now"})");
    nlohmann::json now = answer(id, &event);
    host.send(R"({"id":)" + std::to_string(id + 1) + R"(,"cmd":"sync_status"})");
    nlohmann::json status = answer(id + 1);
    ASSERT_TRUE(now.contains("ok")) << now.dump();
    EXPECT_EQ(now["ok"]["on"], true);
    EXPECT_EQ(now["ok"], status["ok"]);
    EXPECT_EQ(event, now["ok"]);
  }
}

}  // namespace
