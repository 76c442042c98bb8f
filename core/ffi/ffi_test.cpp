/*
 * Exercises the C functions the way a C caller would, passing plain strings and giving each answer
 * back through corvane_free, then checks the answers against the database. The text tests need no
 * store, only the process language. The day tests build a store at a fixed clock, call a function
 * by the database's path while the fixture's own connection stays open, and compare file bytes,
 * rows or parsed JSON. Key order is checked by parsing into ordered_json, because a plain json
 * would sort the keys and hide a wrong order.
 */
#include "core/ffi/ffi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/dates.h"
#include "core/base/notify.h"
#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/store.h"
#include "core/testing/routine_fixture.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

using l10n::Lang;
using testing_support::LangScope;

// The answer of corvane_say as a C++ string, released as the C side would.
std::string say(const char* text) {
  // The pointer owns the answer, so it is released on every return. EXPECT does not end the
  // function, so a null answer still reaches the last line, where it must not be read as a string.
  std::unique_ptr<char, decltype(&corvane_free)> out(corvane_say(text), &corvane_free);
  EXPECT_NE(out.get(), nullptr) << (text ? text : "(null)");
  return out ? std::string(out.get()) : std::string("(null)");
}

// The rows cover a translated text, a text with a "##" suffix, which never shows in the answer
// ("File##menu" gives "File" in English), and a text without a translation, which comes back as it
// was given.
TEST(Say, TranslatesIntoTheProcessLanguage) {
  struct Case {
    Lang lang;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {Lang::German, "Sync is off.", "Die Synchronisierung ist aus."},
      {Lang::Polish, "Sync is off.", "Synchronizacja jest wyłączona."},
      {Lang::English, "Sync is off.", "Sync is off."},
      {Lang::German, "File##menu", "Ablage"},
      {Lang::English, "File##menu", "File"},
      {Lang::German, "Not in the table {x}", "Not in the table {x}"},
      {Lang::German, "Not in the table##either", "Not in the table"},
      {Lang::Polish, "", ""},
  };
  for (const Case& c : cases) {
    LangScope lang(c.lang);
    EXPECT_EQ(say(c.text), c.want) << c.text;
  }
}

TEST(Say, NullAndBrokenTextGiveAnEmptyString) {
  EXPECT_EQ(say(nullptr), "");
  // Neither 0xff nor 0xfe can occur in UTF-8. The next case ends in 0xc3, which opens a two-byte
  // character whose second byte never comes.
  EXPECT_EQ(say("\xff\xfe"), "");
  EXPECT_EQ(say("caf\xc3"), "");
  corvane_free(nullptr);
}

TEST(Say, TextWithANulCannotCrossTheBoundary) {
  // The length is given because a view made from the bare literal would end at the NUL and hold
  // only "a".
  EXPECT_EQ(ffi::to_c(std::string_view("a\0b", 3)), nullptr);
  char* plain = ffi::to_c("ab");
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain, "ab");
  corvane_free(plain);
}

}  // namespace

// ---- The day functions over a store with routines, at a fixed clock ----

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::RoutineStore;

constexpr const char* kDaily = R"({"unit":"day","start":"2026-01-01"})";

// A text answer as a C++ string, released as the C side would.
std::optional<std::string> taken(char* answer) {
  // Null is an ordinary outcome here, unlike in say, so that tests can expect a refusal.
  if (!answer) return std::nullopt;
  std::string text(answer);
  corvane_free(answer);
  return text;
}

// The bytes of the database and its write-ahead log.
std::pair<std::string, std::string> files_of(const fs::path& db) {
  // In write-ahead mode a commit lands in the log first, so comparing the main file alone would
  // miss it.
  return {read_file(db), read_file(db.string() + "-wal")};
}

TEST(Today, HandsOutOnTheFirstCallAndWritesNothingOnTheNext) {
  RoutineStore r{"Europe/Warsaw", "2026-03-10 06:00"};
  r.add("Stretch", kDaily, "07:05", 20);  // today is handed out at once
  // Clearing the log, the day and its tasks makes the routine due again, which leaves the hand-out
  // to the first corvane_today below.
  ASSERT_TRUE(r.db().run("DELETE FROM routine_log"));
  ASSERT_TRUE(r.db().run("DELETE FROM day"));
  ASSERT_TRUE(r.db().run("DELETE FROM task"));
  const std::string db = r.temp().path().string();
  testing_support::TempDir runtime;
  testing_support::EnvScope quiet_off("CORVANE_DB", std::nullopt);
  // The signal file goes into a directory of this test's own, so its presence can be checked.
  testing_support::EnvScope signal_dir("XDG_RUNTIME_DIR", runtime.path().string());
  const fs::path signal = runtime.path() / notify::name();

  auto first = taken(corvane_today(db.c_str()));
  ASSERT_TRUE(first);
  auto day = nlohmann::json::parse(*first);
  ASSERT_EQ(day["tasks"].size(), 1u);
  EXPECT_EQ(day["tasks"][0]["text"], "Stretch");
  // Minutes after midnight: 07:05 is 7 * 60 + 5 = 425.
  EXPECT_EQ(day["tasks"][0]["start"], 425);
  EXPECT_TRUE(fs::exists(signal)) << "a hand-out is a write and is signalled";

  // With the first call's signal gone, a file found at the end can only come from the second call.
  fs::remove(signal);
  const auto before = files_of(r.temp().path());
  const std::string rows = testing_support::snapshot(r.db());
  auto second = taken(corvane_today(db.c_str()));
  ASSERT_TRUE(second);
  EXPECT_EQ(nlohmann::json::parse(*second)["tasks"].size(), 1u);
  EXPECT_EQ(files_of(r.temp().path()), before);
  EXPECT_EQ(testing_support::snapshot(r.db()), rows);
  EXPECT_FALSE(fs::exists(signal)) << "nothing to hand out must wake nobody";
}

TEST(Today, MembersAndTheirOrder) {
  RoutineStore r{"Europe/Warsaw", "2026-03-10 06:00"};
  ASSERT_TRUE(r.s().set_label("work", "#2f9e44"));
  ASSERT_TRUE(r.s().add_task("2026-03-10", "Write #work #Garden", {}));
  // This task lies on the day before, so its label must be missing from the colours below.
  ASSERT_TRUE(r.s().add_task("2026-03-09", "Older #elsewhere", {}));
  ASSERT_TRUE(r.s().start_focus("Deep", 25));
  auto text = taken(corvane_today(r.temp().path().c_str()));
  ASSERT_TRUE(text);
  // nlohmann::json sorts keys itself; read the text as it was written.
  auto day = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (auto& [k, v] : day.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"base_rev", "body", "date", "focus", "html", "label_colors", "removed",
                                            "rev", "tasks", "touched", "tracking", "undo_seconds"}));
  for (const auto& nested : {day["tasks"][0], day["focus"]}) {
    std::vector<std::string> inner;
    for (auto& [k, v] : nested.items()) inner.push_back(k);
    EXPECT_TRUE(std::is_sorted(inner.begin(), inner.end())) << nested.dump();
  }
  EXPECT_EQ(day["date"], "2026-03-10");
  // Listed labels and those on today's tasks; a label only on other days
  // is never drawn and costs a read of every page to find.
  nlohmann::ordered_json colors = {{"Garden", labels::default_color("Garden")}, {"private", "green"}, {"work", "#2f9e44"}};
  // Order counts when ordered_json objects are compared: "Garden" comes first because capitals
  // precede small letters in byte order.
  EXPECT_EQ(day["label_colors"], colors);
  EXPECT_EQ(day["focus"]["text"], "Deep");
  EXPECT_EQ(day["focus"]["ends"].get<std::int64_t>() - day["focus"]["started"].get<std::int64_t>(), 25 * 60);
}

TEST(Preview, WritesNothingAndShowsTomorrowsRoutine) {
  RoutineStore r{"Europe/Warsaw", "2026-03-10 06:00"};
  r.add("Stretch", kDaily, "07:05", 20);
  ASSERT_TRUE(r.s().add_task("2026-03-11", "Already there", {}));
  // The fixture's connection stays open, so the log keeps what was written.
  const auto before = files_of(r.temp().path());
  // An empty log would make the comparison after the call prove little.
  ASSERT_FALSE(before.second.empty());
  auto text = taken(corvane_preview(r.temp().path().c_str(), "2026-03-11"));
  ASSERT_TRUE(text);
  EXPECT_EQ(files_of(r.temp().path()), before);
  auto day = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (auto& [k, v] : day.items()) keys.push_back(k);
  // Unlike today's answer, the preview keeps the day view's own order, so "date" leads rather than
  // "base_rev".
  EXPECT_EQ(keys, (std::vector<std::string>{"date", "body", "rev", "base_rev", "touched", "html", "tasks"}));
  ASSERT_EQ(day["tasks"].size(), 2u);
  EXPECT_EQ(day["tasks"][0].begin().key(), "index");
  std::vector<std::string> texts;
  for (const auto& t : day["tasks"]) texts.push_back(t["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"Already there", "Stretch"}));
  // The stored page still holds one task; "Stretch" was only worked out for the answer.
  EXPECT_EQ(r.body("2026-03-11"), "- [ ] Already there\n");
}

TEST(Preview, RefusesWhatItCannotReadWithoutWriting) {
  testing_support::TempDir dir;
  const fs::path missing = dir / "corvane.sqlite";
  EXPECT_FALSE(taken(corvane_preview(missing.c_str(), "2026-03-11")));
  // A read-only open must not leave a new, empty database behind.
  EXPECT_FALSE(fs::exists(missing));
  for (int version : {14, 16}) {
    testing_support::TempStore t;
    ASSERT_TRUE(t.db().exec("PRAGMA user_version = " + std::to_string(version)));
    EXPECT_FALSE(taken(corvane_preview(t.path().c_str(), "2026-03-11"))) << version;
  }
  testing_support::TempStore t;
  // "2026-02-30" has the shape of a date but names no real day, so a check of the shape alone
  // would let it through.
  for (const char* bad : {"tomorrow", "2026-02-30", ""})
    EXPECT_FALSE(taken(corvane_preview(t.path().c_str(), bad))) << bad;
}

TEST(Preview, ReadsAWalDatabaseWithoutItsSideFiles) {
  testing_support::TempDir dir;
  const fs::path db = dir / "corvane.sqlite";
  {
    // The store closes at the end of this block. SQLite moves the log into the main file when the
    // last connection closes, so deleting the side files afterwards loses no task.
    auto s = testing_support::open_quiet(db);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->add_task("2026-03-11", "Kept", {}));
  }
  fs::remove(db.string() + "-wal");
  fs::remove(db.string() + "-shm");
  const std::string before = read_file(db);
  auto text = taken(corvane_preview(db.c_str(), "2026-03-11"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Kept"), std::string::npos);
  EXPECT_EQ(read_file(db), before);
}

}  // namespace

namespace {

// A control character sent through the C interface reaches the page as the
// replacement character, as it does from every other entry point.
TEST(AddToday, AControlCharacterInATaskIsReplaced) {
  using namespace testing_support;
  TzScope tz("UTC");
  TempDir dir;
  const auto db = dir / "corvane.sqlite";
  EnvScope quiet("CORVANE_DB", db.string());
  // A hex escape takes in every hex digit after it, so the space behind \x07 also keeps the B of
  // "Bob" out of the escape.
  ASSERT_TRUE(taken(corvane_add_today(db.c_str(), "Ring\x1b]0;x\x07 Bob", "", true)));
  auto s = open_quiet(db);
  ASSERT_TRUE(s.ok()) << s.error().text();
  auto day = s->day(store::today());
  ASSERT_TRUE(day.ok());
  EXPECT_EQ(day->body.find('\x1b'), std::string::npos) << day->body;
  // Each control character becomes one U+FFFD, while the printable "]0;x" between them stays.
  EXPECT_NE(day->body.find("Ring\uFFFD]0;x\uFFFD Bob"), std::string::npos) << day->body;
}

}  // namespace
