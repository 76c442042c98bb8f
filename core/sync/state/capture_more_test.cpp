// More of the change capture: lines that travel between days, edits that
// meet a removal made elsewhere, the first import's pass over old versions,
// filling and comparing task fields, and the end of focus sessions.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/day_view.h"
#include "core/sync/state/records.h"
#include "core/sync/state/json.h"
#include "core/sync/state/reg.h"
#include "core/sync/state/task_fields.h"
#include "core/testing/store_fixture.h"
#include "core/testing/synced.h"

namespace {
namespace capture_more_test {

namespace state = corvane::sync::state;
using nlohmann::json;
using testing_support::ClockScope;
using testing_support::TempStore;
using testing_support::value_of;

constexpr const char* kDay = "2024-05-01";
constexpr const char* kNext = "2024-05-02";
constexpr std::int64_t kStart = 1'714'550'400'000;  // 2024-05-01 08:00 UTC

class More : public ::testing::Test {
 protected:
  explicit More(bool synced = true) : clock_(kStart) {
    if (synced) testing_support::start_sync(db());
  }
  store::Connection& db() { return store_.db(); }
  void tick() { clock_.set(now_ += 1000); }

  void save(const std::string& body, const std::string& day = kDay) {
    tick();
    auto d = store_->day(day);
    ASSERT_TRUE(d.ok());
    auto saved = store_->save(day, d->rev, body);
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }

  std::string uid(const std::string& text, const std::string& day = kDay) {
    state::LineCache cache(db());
    auto lines = state::day_lines(cache, day);
    EXPECT_TRUE(lines.ok());
    for (const state::Line& l : *lines)
      if (l.text == text) return l.uid;
    ADD_FAILURE() << "no line " << text << " on " << day;
    return "";
  }

  std::string rebuilt(const std::string& day = kDay) { return testing_support::rebuilt_day(db(), day); }

  // A register written by another device.
  void put_theirs(std::string_view kind, std::string_view uid, std::string_view field, const json& value,
                  std::int64_t ms) {
    state::Reg r{std::string(kind), std::string(uid), std::string(field), ms, "zzzz", state::compact(value), false, {}, {}};
    ASSERT_TRUE(state::put_reg(db(), r, false).ok());
  }

  TempStore store_;
  ClockScope clock_;
  std::int64_t now_ = kStart;
};

TEST_F(More, ATaskMovedToAnotherDayTakesItsLinesAlong) {
  save("- [ ] stays\n- [ ] travels\n  - its note\n  - [ ] its step\n");
  save("- [ ] there already", kNext);
  const std::string task = uid("- [ ] travels"), note = uid("  - its note"), step = uid("  - [ ] its step");
  tick();
  auto carried = store_->carry(kDay, 1, "travels", kNext);
  ASSERT_TRUE(carried.ok()) << carried.error().text();
  const std::string here = store_->day(kDay)->body, there = store_->day(kNext)->body;
  EXPECT_EQ(rebuilt(), here);
  EXPECT_EQ(rebuilt(kNext), there);
  // The same lines, now on the other day: the task placed there, the lines
  // under it following without placements of their own.
  EXPECT_EQ(uid("- [ ] travels", kNext), task);
  EXPECT_EQ(uid("  - its note", kNext), note);
  EXPECT_EQ(uid("  - [ ] its step", kNext), step);
  EXPECT_EQ(json::parse(value_of(db(), "t", task, "at"))[0], kNext);
  EXPECT_EQ(json::parse(value_of(db(), "l", note, "at"))[1], task);
  EXPECT_TRUE(testing_support::dirty(db()).empty());
}

TEST_F(More, AnIndentUnderATaskFromAnotherDay) {
  save("- [ ] one\n\nloose line");
  save("- [ ] from elsewhere", kNext);
  const std::string loose = uid("loose line");
  tick();
  ASSERT_TRUE(store_->carry(kNext, 0, "from elsewhere", kDay).ok());
  const std::string body = store_->day(kDay)->body;
  // The line is indented under the task that arrived from the other day.
  const std::size_t at = body.find("loose line");
  ASSERT_NE(at, std::string::npos);
  std::string edited = body;
  edited.insert(at, "  ");
  save(edited);
  EXPECT_EQ(rebuilt(), edited);
  EXPECT_EQ(uid("  loose line"), loose);
}

TEST_F(More, AnEditMeetsARemovalMadeElsewhere) {
  struct Case {
    const char* what;
    const char* day;
    std::string kind, before, line, gone_page, edited, edited_line;
    // A task line still has its live row here, so the edit keeps its uid
    // and brings the task back; a removed plain line is in no register of
    // the page any more, so the edited text comes in as a line of its own
    // and the removed one stays gone.
    bool back;
  };
  const std::vector<Case> cases = {
      {"plain", kDay, "l", "alpha\nbeta\ngamma", "beta", "alpha\ngamma", "alpha\nbeta edited\ngamma", "beta edited",
       false},
      {"task", kNext, "t", "- [ ] alpha\n- [ ] beta\n- [ ] gamma", "- [ ] beta", "- [ ] alpha\n- [ ] gamma",
       "- [ ] alpha\n- [ ] beta edited\n- [ ] gamma", "- [ ] beta edited", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    save(c.before, c.day);
    const std::string line = uid(c.line, c.day);
    // Another device removed the line a moment later.
    put_theirs(c.kind, line, "gone", true, now_ + 500);
    ASSERT_EQ(rebuilt(c.day), c.gone_page);
    save(c.edited, c.day);
    EXPECT_EQ(rebuilt(c.day), c.edited);
    EXPECT_EQ(value_of(db(), c.kind, line, "gone"), c.back ? "false" : "true");
    EXPECT_EQ(uid(c.edited_line, c.day) == line, c.back);
    EXPECT_TRUE(testing_support::dirty(db()).empty());
  }
}

class Before : public More {
 protected:
  Before() : More(false) {}
};

TEST_F(Before, ImportGoneLinesRegistersLinesLeftInOlderVersions) {
  struct Case {
    std::vector<std::string> versions;
    std::set<std::string> gone;  // texts registered as gone
  };
  const std::vector<Case> cases = {
      {{"a\nb\nc", "a\nc"}, {"b"}},
      {{"a\nb", "a", "a\nb"}, {}},        // back in the newest version
      {{"a\n\nb", "a\nb"}, {}},           // a blank line is never registered
      {{"- [ ] t\nx", "- [ ] t"}, {"x"}},  // task lines are the task's own
      {{"a", "a\nb", "a"}, {"b"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    const std::string day = "2024-06-" + std::string(n < 10 ? "0" : "") + std::to_string(n);
    for (const std::string& v : c.versions) save(v, day);
    testing_support::start_sync(db());
    auto view = state::day_view(db(), day, true);
    ASSERT_TRUE(view.ok());
    auto w = state::writer(db());
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(state::import_gone_lines(*w, *view).ok());
    std::set<std::string> gone;
    for (const char* text : {"a", "b", "c", "x", ""}) {
      auto u = state::line_uid(db(), day, text, 0);
      ASSERT_TRUE(u.ok());
      if (value_of(db(), "l", *u, "gone") == "true") gone.insert(text);
    }
    EXPECT_EQ(gone, c.gone) << day;
    ASSERT_TRUE(db().exec("DELETE FROM sync_kv WHERE key = 'imported'").ok());
  }
}

class MoreFields : public More {
 protected:
  std::string task_uid() {
    auto q = db().prepare("SELECT uid FROM task WHERE date = ?1 AND removed_at IS NULL ORDER BY pos");
    q->bind(1, kDay);
    EXPECT_TRUE(*q->step());
    return q->text(0);
  }
  state::Writer writer() { return state::Writer{db(), "dev1"}; }
};

TEST_F(MoreFields, FillWritesWhatTheRegistersLackOrHoldAtTheDefault) {
  store::Extras extras;
  extras.note = "row note";
  extras.link = "https://example.org/";
  tick();
  ASSERT_TRUE(store_->add_task(kDay, "filled", extras).ok());
  const std::string uid = task_uid();
  // The registers as another device left them: a note of its own, the
  // link at its default, no mute.
  ASSERT_TRUE(db().exec("DELETE FROM sync_reg WHERE kind = 't' AND field IN ('note', 'link')").ok());
  put_theirs("t", uid, "note", "their note", now_);
  put_theirs("t", uid, "link", "", now_);
  const std::string added = value_of(db(), "t", uid, "added");
  tick();
  ASSERT_TRUE(state::fill_task_fields(writer(), uid).ok());
  EXPECT_EQ(value_of(db(), "t", uid, "note"), "\"their note\"");  // not at its default: kept
  EXPECT_EQ(value_of(db(), "t", uid, "link"), "\"https://example.org/\"");
  EXPECT_EQ(value_of(db(), "t", uid, "mute"), "");  // the row holds the default
  EXPECT_EQ(value_of(db(), "t", uid, "added"), added);
  EXPECT_EQ(value_of(db(), "t", uid, "drop"), "");
}

TEST_F(MoreFields, TaskDiffersTable) {
  tick();
  ASSERT_TRUE(store_->add_task(kDay, "compared", {}).ok());
  const std::string uid = task_uid();
  struct Case {
    const char* field;
    json value;
    bool differs;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, false},               // as captured
      {"note", "other", true},
      {"note", "", false},                     // the default, as the row
      {"mute", true, true},
      {"done", 12345, true},
      {"rem", 99, true},
      {"slot", json::array({60, 30}), true},
      {"added", 42, false},                    // never compared
      {"drop", json::array({kDay, 1}), false},  // never compared
  };
  for (const Case& c : cases) {
    const std::string other = corvane::sync::crypt::derived_id({"other", c.field ? c.field : "none"});
    ASSERT_TRUE(db().run("DELETE FROM sync_reg WHERE uid = ?1", other).ok());
    for (const state::Reg& r : testing_support::registers(db()))
      if (r.uid == uid && r.kind == "t") {
        state::Reg copy = r;
        copy.uid = other;
        ASSERT_TRUE(state::put_reg(db(), copy, false).ok());
      }
    if (c.field) put_theirs("t", other, c.field, c.value, now_ + 1);
    auto d = state::task_differs(db(), uid, other);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, c.differs) << (c.field ? c.field : "none");
  }
  // A ticked row against registers that tick it at another time: the same.
  tick();
  ASSERT_TRUE(store_->set_done(kDay, 0, "compared", true).ok());
  const std::string other = corvane::sync::crypt::derived_id({"other", "ticked"});
  put_theirs("t", other, "done", 1, now_);
  put_theirs("t", other, "added", 1, now_);
  auto d = state::task_differs(db(), uid, other);
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(*d);
}

TEST_F(MoreFields, FinishFocusRegistersSessionsThatAreOver) {
  const std::int64_t now = now_ / 1000;
  struct Case {
    const char* uid;
    std::int64_t ends;
    std::optional<std::int64_t> given_up;
    std::optional<std::int64_t> paused, cap;
    const char* theirs;  // a register another device wrote first
    bool registered, over;
  };
  const std::vector<Case> cases = {
      {"aaaaaaaaaaaaaaaaaaaaaaa1", now - 10, {}, {}, {}, nullptr, true, true},      // ran out
      {"aaaaaaaaaaaaaaaaaaaaaaa2", now + 600, now - 5, {}, {}, nullptr, true, true},  // given up
      {"aaaaaaaaaaaaaaaaaaaaaaa3", now + 600, {}, {}, {}, nullptr, false, false},   // still running
      {"aaaaaaaaaaaaaaaaaaaaaaa4", now - 10, {}, now - 20, now + 60, nullptr, false, false},  // on a break
      {"aaaaaaaaaaaaaaaaaaaaaaa5", now - 10, {}, {}, {}, "[\"x\",1,2,3]", false, false},  // given up elsewhere
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db().run("INSERT INTO focus(text, started, ends, given_up, paused, cap, uid) VALUES('f', ?1, ?2, ?3, "
                         "?4, ?5, ?6)",
                         now - 1500, c.ends, c.given_up, c.paused, c.cap.value_or(0), std::string(c.uid))
                    .ok());
    if (c.theirs) put_theirs("f", c.uid, "v", json::parse(c.theirs), now_ - 1);
  }
  ASSERT_TRUE(state::finish_focus(db()).ok());
  for (const Case& c : cases) {
    const std::string v = value_of(db(), "f", c.uid, "v");
    EXPECT_EQ(!c.theirs && !v.empty(), c.registered) << c.uid;
    if (c.theirs) {
      EXPECT_EQ(v, c.theirs) << c.uid;
    }
    auto over = db().query_int("SELECT over FROM focus WHERE uid = ?1", c.uid);
    EXPECT_EQ(over->value_or(-1) == 1, c.over) << c.uid;
  }
  EXPECT_EQ(json::parse(value_of(db(), "f", cases[1].uid, "v"))[3], now - 5);
}

}  // namespace capture_more_test
}  // namespace
