// The host program running the app's sync thread (--sync-thread): the
// pages hear the state at start, sync turned on by a command is rearmed
// and its first round runs on its own, and the pages hear the round's
// state; the network report reaches the plan; the program ends at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/testing/transcript.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace {

using nlohmann::json;
using testing_support::Pipe;
using testing_support::TempDir;

// Reads lines until one satisfies `want`; false at the end of output or
// after `most` lines.
template <class Want>
bool read_until(Pipe& host, Want want, int most = 200) {
  for (int i = 0; i < most; ++i) {
    auto line = host.line();
    if (!line) return false;
    auto j = json::parse(*line, nullptr, false);
    if (!j.is_discarded() && want(j)) return true;
  }
  return false;
}

bool sync_event(const json& j, bool ran) {
  if (!j.is_object() || j.value("event", "") != "sync") return false;
  json view = j["payload"].is_string() ? json::parse(j["payload"].get<std::string>(), nullptr, false) : j["payload"];
  return view.is_object() && (!ran || view["last"].is_number());
}

TEST(SyncThreadHost, TurnedOnByACommandTheFirstRoundRunsOnItsOwn) {
  TempDir tmp;
  Pipe host({app::host::host_program().string(), "--serial", "--sync-thread", "--db", (tmp / "corvane.sqlite").string()},
            {{"CORVANE_LANG", "en"}});
  EXPECT_TRUE(read_until(host, [](const json& j) { return sync_event(j, false); }));
  host.send(R"({"id":1,"cmd":"sync_new_words"})");
  std::string words;
  ASSERT_TRUE(read_until(host, [&](const json& j) {
    if (j.value("id", 0) != 1) return false;
    words = j["ok"].get<std::string>();
    return true;
  }));
  json create = {{"id", 2},
                 {"cmd", "sync_create"},
                 {"args", {{"carrier", "folder"}, {"place", (tmp / "place").string()}, {"words", words}}}};
  host.send(create.dump());
  EXPECT_TRUE(read_until(host, [](const json& j) { return sync_event(j, true); }));
  host.send(R"({"id":3,"host":"network","online":false})");
  EXPECT_TRUE(read_until(host, [](const json& j) { return j.value("id", 0) == 3 && j.contains("ok"); }));
  host.close_input();
  host.rest();
  EXPECT_EQ(host.wait(), 0);
}

}  // namespace
