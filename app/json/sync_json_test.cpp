/*
 * Compares the sync status writer's whole output with literal JSON, so a key that moves, goes
 * missing or changes its form fails a test. One path writes a SyncStatus straight into a Writer;
 * the other builds an nlohmann map first, which can take extra keys before it is written.
 */
#include "app/json/sync_json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/sync/state/status.h"

namespace {

std::string json_of(const corvane::sync::SyncStatus& status) {
  app::json::Writer w;
  app::json::write(w, status);
  return w.str();
}

TEST(SyncJson, KeysInByteOrderWithEveryKeyWhenOff) {
  EXPECT_EQ(json_of({}),
            R"({"carrier":"","devices":[],"error":null,"last":null,"on":false,"place":"","waiting_in":0,"waiting_out":0})");
}

TEST(SyncJson, DevicesAndValues) {
  corvane::sync::SyncStatus s;
  s.on = true;
  s.carrier = "folder";
  s.place = "/home/ann/Sync \"Corvane\"";
  s.last = 1797498000;
  s.error = "The folder is gone.";
  s.waiting_out = 3;
  s.waiting_in = 1;
  // The lone 0xFF byte is not well-formed UTF-8, so the expected name ends in U+FFFD.
  s.devices = {{"00aa", "Ann's laptop", 1797498000, true}, {"00bb", "Desk \xff", 0, false}};
  EXPECT_EQ(json_of(s),
            R"({"carrier":"folder","devices":[{"id":"00aa","name":"Ann's laptop","seen":1797498000,"this":true},)"
            R"({"id":"00bb","name":"Desk )"
            "\xEF\xBF\xBD"
            R"(","seen":0,"this":false}],"error":"The folder is gone.","last":1797498000,"on":true,)"
            R"("place":"/home/ann/Sync \"Corvane\"","waiting_in":1,"waiting_out":3})");
}

TEST(SyncJson, TheOrchestrationsKeysJoinInOrder) {
  nlohmann::json view = app::json::sync_status_map({});
  // Keys added late still land in their sorted place, since nlohmann::json keeps object keys
  // ordered: sign_in comes out between place and waiting_in.
  view["attention"] = false;
  view["sign_in"] = nullptr;
  app::json::Writer w;
  app::json::write_map(w, view);
  EXPECT_EQ(w.str(),
            R"({"attention":false,"carrier":"","devices":[],"error":null,"last":null,"on":false,"place":"",)"
            R"("sign_in":null,"waiting_in":0,"waiting_out":0})");
}

}  // namespace
