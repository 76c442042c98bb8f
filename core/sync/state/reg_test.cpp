// Registers: the one order of writes, the capture and unconditional writes,
// the lookup columns, the sync settings and the helpers around them.
#include "core/sync/state/reg.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/sync/state/json.h"
#include "core/sync/state/kv.h"
#include "core/testing/store_fixture.h"

namespace {

namespace state = corvane::sync::state;
using nlohmann::json;
using state::Reg;
using testing_support::TempStore;

// Checks how two writes to one register are ranked, when a write is accepted and with what stamp,
// and what the row then holds. The fixture opens a temporary store whose device is "me"; its
// store() helper plants registers as if from "other", the writer from w() then writes over them,
// and read() shows whose write stands. Most of the rules sit in tables, where a row carries its
// input and the expected result. The helpers that need no store are called directly, and the
// settings test opens a store of its own.
Reg reg(std::int64_t ms, std::string dev, std::string val) {
  Reg r;
  r.kind = "t";
  r.uid = "u1";
  r.field = "note";
  r.ms = ms;
  r.dev = std::move(dev);
  r.val = std::move(val);
  return r;
}

TEST(RegisterOrder, OneTableOfCases) {
  // Stamps counted up from -kDemotion stay below zero, so they lose to an ordinary stamp of 1
  // whatever the device, yet still rank among themselves: demoted + 10 beats demoted + 5.
  constexpr std::int64_t demoted = -state::kDemotion;
  struct Case {
    const char* what;
    Reg a, b;
    int expected;  // sign of compare(a, b)
  };
  // compare goes by ms, then dev, then val, and a later key counts only when the earlier ones are
  // equal. At ms 5 the dev "b" beats "abc" on its first byte, so the vals "1" and "9" are not
  // consulted. Bytes compare unsigned: "\xff" must rank above "z", although a signed char would
  // make it negative.
  const Case cases[] = {
      {"greater ms wins", reg(2, "a", "1"), reg(1, "z", "9"), 1},
      {"demoted stamp loses to the oldest ordinary one", reg(demoted + 90'000, "z", "9"), reg(1, "a", "1"), -1},
      {"within the demoted band the greater still wins", reg(demoted + 10, "a", "1"), reg(demoted + 5, "z", "9"), 1},
      {"negative against positive is signed", reg(-1, "a", "1"), reg(0, "a", "1"), -1},
      {"equal ms: greater dev", reg(5, "b", "1"), reg(5, "abc", "9"), 1},
      {"a dev that is a prefix is smaller", reg(5, "ab", "9"), reg(5, "abc", "1"), -1},
      {"equal ms and dev: greater val", reg(5, "d", "\"b\""), reg(5, "d", "\"a\""), 1},
      {"val bytes compare unsigned", reg(5, "d", "\"\xc3\xa9\""), reg(5, "d", "\"z\""), 1},
      {"a val that is a prefix is smaller", reg(5, "d", "1"), reg(5, "d", "10"), -1},
      {"dev bytes compare unsigned", reg(5, "\xff", "1"), reg(5, "z", "1"), 1},
      {"the same write", reg(5, "d", "true"), reg(5, "d", "true"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state::compare(c.a, c.b), c.expected) << c.what;
    // Swapping the sides must flip the sign, or two devices comparing the same pair from opposite
    // ends would keep different winners.
    EXPECT_EQ(state::compare(c.b, c.a), -c.expected) << c.what << " (reversed)";
    // newer is strict: for the identical write compare gives 0 and newer must be false, so a write
    // does not beat itself.
    EXPECT_EQ(state::newer(c.a, c.b), c.expected > 0) << c.what;
  }
}

// SetUp stores a device id first because state::writer fails without one, and w() depends on it.
class Registers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(state::kv_set(db(), "device", "me").ok()); }
  store::Connection& db() { return s_.db(); }
  state::Writer w() {
    auto made = state::writer(db());
    EXPECT_TRUE(made.ok());
    return std::move(*made);
  }
  // Plants a register with put_reg, which does not compare with the stored one, so a test can set
  // a stamp freely. The last argument, false, leaves the out mark at 0, as the test of that mark
  // confirms.
  void store(const std::string& field, std::int64_t ms, const std::string& val, const std::string& dev = "other") {
    Reg r = reg(ms, dev, val);
    r.field = field;
    ASSERT_TRUE(state::put_reg(db(), r, false).ok());
  }
  std::optional<Reg> read(const std::string& field) {
    auto r = state::read_reg(db(), "t", "u1", field);
    EXPECT_TRUE(r.ok());
    return *r;
  }

  TempStore s_;
};

TEST_F(Registers, WriterNeedsTheDeviceId) {
  // Storing nullopt removes the key that SetUp wrote.
  ASSERT_TRUE(state::kv_set(db(), "device", std::nullopt).ok());
  auto made = state::writer(db());
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().text(), "Sync has lost its device id.");
}

// Has the layout of the two full drops below, but with empty strings at index 2 and index 6, the
// two places that make is_purged_drop answer true.
const json kPurged = json::array({"2024-01-01", 100, "", nullptr, nullptr, 0, ""});
const json kDropA = json::array({"2024-01-01", 100, "- [ ] a", nullptr, nullptr, 0, "a"});
const json kDropB = json::array({"2024-01-02", 200, "- [ ] b", nullptr, nullptr, 1, "b"});

// Runs set_reg over both of its modes. A capture (import false) skips a value equal to the stored
// one unless that one is demoted, and otherwise takes the later of its own ms and the stored stamp
// plus one. An import keeps its given ms and normally has to be newer than the stored stamp. In
// both modes a purged drop keeps new text out of the task's other fields.
TEST_F(Registers, CaptureWriteTable) {
  struct Stored {
    const char* field;
    std::int64_t ms;
    std::string val;
  };
  struct Case {
    const char* what;
    std::vector<Stored> before;
    bool import;
    std::int64_t ms;
    const char* field;
    // The default stands for a field that was never set: a capture does not record it when no
    // register exists, while an import does. A nullptr in the table becomes JSON null.
    json value, default_value;
    bool written;
    std::int64_t ms_after;  // the field's stamp afterwards; 0: no register
    const char* dev_after;
  };
  const std::int64_t demoted = -state::kDemotion;
  const std::string purged = kPurged.dump(), a = kDropA.dump(), b = kDropB.dump();
  // Three rows traced: a capture at 1000 over a stored 9000 is stamped 9001, so it wins although
  // this clock is behind. A capture at 1000 over demoted + 5000 keeps 1000, which is already
  // greater. A purge imported at 10 over a full drop at 5000 is stamped 5001, since a purge has to
  // win even when its own stamp is older.
  const Case cases[] = {
      {"a default is not captured", {}, false, 1000, "note", "", "", false, 0, ""},
      {"a default is imported", {}, true, 5, "note", "", "", true, 5, "me"},
      {"a first change is captured now", {}, false, 1000, "note", "x", "", true, 1000, "me"},
      {"the same value twice writes once", {{"note", 900, "\"x\""}}, false, 1000, "note", "x", "", false, 900, "other"},
      {"a stored future stamp is passed by one", {{"note", 9000, "\"x\""}}, false, 1000, "note", "y", "", true, 9001,
       "me"},
      {"a demoted stamp with the same text is written again", {{"note", demoted + 5000, "\"x\""}}, false, 1000, "note",
       "x", "", true, 1000, "me"},
      {"a purged task's note stays blank", {{"drop", 50, purged}}, false, 1000, "note", "secret", "", false, 0, ""},
      {"a purged task's text stays blank", {{"drop", 50, purged}}, false, 1000, "s", "secret", nullptr, false, 0, ""},
      {"a purged task's place stays blank", {{"drop", 50, purged}}, true, 1000, "place", "{}", nullptr, false, 0, ""},
      {"a purged drop is not replaced by a full one", {{"drop", 50, purged}}, false, 1000, "drop", kDropA, nullptr,
       false, 50, "other"},
      {"a purged task's note can still be blanked", {{"drop", 50, purged}, {"note", 40, "\"secret\""}}, false, 1000,
       "note", "", "", true, 1000, "me"},
      {"no drop register lets a text through", {{"note", 40, "\"old\""}}, false, 1000, "note", "new", "", true, 1000,
       "me"},
      {"import: a text is written without a stored register", {}, true, 7, "s", "x", nullptr, true, 7, "me"},
      {"import: a note is written beside a full drop", {{"drop", 50, a}}, true, 7, "note", "x", "", true, 7, "me"},
      {"import: a default equal to the stored one is kept", {{"note", 5000, "\"\""}}, true, 6000, "note", "", "",
       false, 5000, "other"},
      {"import: a stamp of 0 is replaced by any import", {{"note", 0, "\"a\""}}, true, 1, "note", "a", "", true, 1,
       "me"},
      {"import drop: a drop is written without a stored register", {}, true, 10, "drop", kDropA, nullptr, true, 10,
       "me"},
      {"import: an older stamp does not replace", {{"note", 5000, "\"a\""}}, true, 4000, "note", "b", "", false, 5000,
       "other"},
      {"import: a newer stamp replaces", {{"note", 5000, "\"a\""}}, true, 6000, "note", "b", "", true, 6000, "me"},
      {"import: an equal text is kept", {{"note", 5000, "\"a\""}}, true, 6000, "note", "a", "", false, 5000, "other"},
      {"import drop: a purge passes a newer drop", {{"drop", 5000, a}}, true, 10, "drop", kPurged, nullptr, true, 5001,
       "me"},
      {"import drop: a drop replaces a stored null", {{"drop", 5000, "null"}}, true, 10, "drop", kDropA, nullptr, true,
       10, "me"},
      {"import drop: an older drop does not replace", {{"drop", 5000, a}}, true, 4000, "drop", kDropB, nullptr, false,
       5000, "other"},
      {"import drop: null never replaces a drop", {{"drop", 5000, a}}, true, 6000, "drop", nullptr, nullptr, false,
       5000, "other"},
      {"import drop: a newer drop replaces", {{"drop", 5000, a}}, true, 6000, "drop", kDropB, nullptr, true, 6000,
       "me"},
  };
  for (const Case& c : cases) {
    // The cases share one uid, so a purged drop left by one case would block the text writes of
    // the next.
    ASSERT_TRUE(db().exec("DELETE FROM sync_reg").ok());
    for (const Stored& st : c.before) store(st.field, st.ms, st.val);
    auto wrote = state::set_reg(w(), c.import, c.ms, "t", "u1", c.field, c.value, c.default_value);
    ASSERT_TRUE(wrote.ok()) << c.what;
    EXPECT_EQ(*wrote, c.written) << c.what;
    auto after = read(c.field);
    // No case ends with a stored stamp of 0, so 0 is free to mean that the register must be
    // absent. The case that starts at stamp 0 ends at 1.
    if (c.ms_after == 0) {
      EXPECT_FALSE(after.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(after.has_value()) << c.what;
    EXPECT_EQ(after->ms, c.ms_after) << c.what;
    EXPECT_EQ(after->dev, c.dev_after) << c.what;
    // For a refused write the unchanged stamp and the dev "other" already show that the planted
    // row stands, so val is compared only after a write.
    if (c.written) {
      EXPECT_EQ(after->val, state::compact(c.value)) << c.what;
    }
  }
}

// The import's writes carry everything a capture write does: the writer's
// record of the uid, the out mark and the lookup columns.
TEST_F(Registers, ImportWritesAreWholeRows) {
  std::unordered_set<std::string> written;
  state::Writer writer = w();
  // The writer holds a pointer to the set, so the set is declared first and outlives it.
  writer.written = &written;
  // Runs once with no row and once over an older one, so that inserting and replacing must both
  // give the same complete row.
  for (const bool stored : {false, true}) {
    ASSERT_TRUE(db().exec("DELETE FROM sync_reg").ok());
    written.clear();
    // The planted row has another home, under and dev and an out mark of 0, so a column the
    // replacement failed to update would show below.
    if (stored) store("at", 5, R"(["2024-01-01","old","a0"])");
    auto wrote = state::set_reg(writer, true, 10, "t", "u1", "at", json::array({"2024-01-02", "par", "a1"}), json());
    ASSERT_TRUE(wrote.ok());
    EXPECT_TRUE(*wrote);
    EXPECT_EQ(written, std::unordered_set<std::string>{"u1"});
    auto q = db().prepare("SELECT ms, dev, val, out, home, under FROM sync_reg WHERE kind = 't' AND uid = 'u1'");
    ASSERT_TRUE(q.ok());
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->int64(0), 10);
    EXPECT_EQ(q->text(1), "me");
    EXPECT_EQ(q->text(2), R"(["2024-01-02","par","a1"])");
    EXPECT_EQ(q->int64(3), 1);
    EXPECT_EQ(q->opt_text(4), "2024-01-02");
    EXPECT_EQ(q->opt_text(5), "par");
    EXPECT_FALSE(*q->step());
  }
}

TEST_F(Registers, WritesHereAreMarkedOut) {
  ASSERT_TRUE(state::set_reg(w(), false, 1000, "t", "u1", "note", "x", "").ok());
  store("link", 5, "\"y\"");
  auto outs = db().prepare("SELECT field, out FROM sync_reg ORDER BY field");
  ASSERT_TRUE(outs.ok());
  std::vector<std::pair<std::string, std::int64_t>> rows;
  while (*outs->step()) rows.emplace_back(outs->text(0), outs->int64(1));
  // Sorted by field, the planted "link" comes first with 0, and "note", written through set_reg,
  // follows with 1.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::int64_t>>{{"link", 0}, {"note", 1}}));
}

// Unlike a capture through set_reg, touch_reg writes even when the value is unchanged. The stamp
// is the greater of the given ms and the stored one plus one: 1000 over 9000 gives 9001, and 20000
// over 9001 stays 20000.
TEST_F(Registers, TouchWritesAfterTheStoredStamp) {
  ASSERT_TRUE(state::touch_reg(w(), 1000, "t", "u1", "mute", true).ok());
  EXPECT_EQ(read("mute")->ms, 1000);
  store("mute", 9000, "true");
  ASSERT_TRUE(state::touch_reg(w(), 1000, "t", "u1", "mute", true).ok());
  EXPECT_EQ(read("mute")->ms, 9001);
  EXPECT_EQ(read("mute")->dev, "me");
  ASSERT_TRUE(state::touch_reg(w(), 20000, "t", "u1", "mute", false).ok());
  EXPECT_EQ(read("mute")->ms, 20000);
  EXPECT_EQ(read("mute")->val, "false");
}

// A caller of read_json cannot tell a missing register from one whose text does not parse; both
// give null without an error.
TEST_F(Registers, ReadJsonIsNullForMissingOrBadText) {
  auto missing = state::read_json(db(), "t", "u1", "note");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->is_null());
  store("note", 5, "not json");
  EXPECT_TRUE(state::read_json(db(), "t", "u1", "note")->is_null());
  // This has the same stamp and dev as the text before it and a smaller val, since '[' sorts
  // before 'n'. It lands only because put_reg ignores the order of writes.
  store("note", 5, "[1,\"a\"]");
  EXPECT_EQ(*state::read_json(db(), "t", "u1", "note"), json::array({1, "a"}));
}

TEST_F(Registers, LookupColumnsComeFromTheValue) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char *kind, *field, *val;
    Opt home, under;
  };
  // Which element feeds home and under depends on both kind and field: under is element 0 of "p",
  // element 1 of "at" and element 3 of "drop", and "gone" fills it for kind "l" but not for "t".
  // An element that is absent or not a string, such as the 3 in the second row, leaves the column
  // null.
  const Case cases[] = {
      {"t", "p", R"(["par","a1"])", {}, "par"},
      {"l", "p", R"([3,"a1"])", {}, {}},
      {"l", "at", R"(["2024-01-01","par","a1"])", "2024-01-01", "par"},
      {"t", "at", R"(["2024-01-01"])", "2024-01-01", {}},
      {"l", "gone", R"("task9")", {}, "task9"},
      {"t", "gone", R"("task9")", {}, {}},
      {"k", "v", R"(["task9",1,2])", {}, "task9"},
      {"f", "v", R"(["focus",1,2,null])", {}, {}},
      {"t", "drop", R"(["2024-01-01",1,"m","anchor",null,0,"x"])", {}, "anchor"},
      {"t", "drop", R"(["2024-01-01",1,"m"])", {}, {}},
      {"t", "at", "not json", {}, {}},
      {"r", "text", R"("a")", {}, {}},
  };
  for (const Case& c : cases) {
    Reg r = reg(5, "d", c.val);
    r.kind = c.kind;
    r.field = c.field;
    // Rows are not cleared between cases, so the second "drop" and the second "t" "at" replace
    // earlier ones and also show that old lookup values are removed.
    ASSERT_TRUE(state::put_reg(db(), r, false).ok());
    auto q = db().prepare("SELECT home, under FROM sync_reg WHERE kind = ?1 AND uid = 'u1' AND field = ?2");
    ASSERT_TRUE(q.ok());
    q->bind_all(c.kind, c.field);
    ASSERT_TRUE(*q->step());
    EXPECT_EQ(q->opt_text(0), c.home) << c.kind << " " << c.field << " " << c.val;
    EXPECT_EQ(q->opt_text(1), c.under) << c.kind << " " << c.field << " " << c.val;
  }
}

// Elements after index 6 are ignored, but index 6 must exist, and a null at index 2 does not count
// as empty text. Text that is no array or is cut short gives false.
TEST(PurgedDrop, OnlyEmptyMarkdownAndText) {
  EXPECT_TRUE(state::is_purged_drop(kPurged.dump()));
  EXPECT_TRUE(state::is_purged_drop(R"(["d",1,"",null,null,0,"",["u"]])"));
  EXPECT_FALSE(state::is_purged_drop(kDropA.dump()));
  EXPECT_FALSE(state::is_purged_drop(R"(["d",1,"",null,null,0])"));
  EXPECT_FALSE(state::is_purged_drop(R"(["d",1,null,null,null,0,""])"));
  EXPECT_FALSE(state::is_purged_drop("null"));
  EXPECT_FALSE(state::is_purged_drop("[\"d\",1,\"\""));
}

// Fourteen hours are 50,400,000 ms, so 1970-01-02 gives 86,400,000 - 50,400,000 = 36,000,000. The
// result is never below 1 here: 1970-01-01 would be negative and becomes 1, the same value that an
// unreadable or impossible date such as February 30 gets.
TEST(DayFloor, MidnightUtcLessFourteenHours) {
  EXPECT_EQ(state::day_floor_ms("1970-01-01"), 1);
  EXPECT_EQ(state::day_floor_ms("1970-01-02"), 36'000'000);
  EXPECT_EQ(state::day_floor_ms("2024-05-01"), 1'714'521'600'000 - 50'400'000);
  EXPECT_EQ(state::day_floor_ms("2024-02-30"), 1);
  EXPECT_EQ(state::day_floor_ms("24-05-01"), 1);
  EXPECT_EQ(state::day_floor_ms("not a date"), 1);
}

TEST(SyncSettings, GetSetDeleteAndIntegers) {
  TempStore s;
  auto& db = s.db();
  // A missing key is a successful read with an empty optional, not an error, hence the two levels
  // to unwrap in the checks below.
  EXPECT_FALSE(state::kv_get(db, "n")->has_value());
  EXPECT_FALSE(state::kv_int(db, "n")->has_value());
  ASSERT_TRUE(state::kv_set(db, "n", "12").ok());
  EXPECT_EQ(**state::kv_get(db, "n"), "12");
  EXPECT_EQ(**state::kv_int(db, "n"), 12);
  ASSERT_TRUE(state::kv_set(db, "n", std::nullopt).ok());
  EXPECT_FALSE(state::kv_get(db, "n")->has_value());

  // The whole text must be one decimal number with at most one sign; spaces, fractions and hex
  // give none. 9223372036854775808 is one past INT64_MAX and gives none instead of wrapping.
  const std::pair<const char*, std::optional<std::int64_t>> texts[] = {
      {"0", 0},
      {"-7", -7},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},
      {"", {}},
      {"+", {}},
      {"+-1", {}},
      {" 1", {}},
      {"1 ", {}},
      {"1.5", {}},
      {"0x10", {}},
      {"abc", {}},
  };
  for (const auto& [text, expected] : texts) EXPECT_EQ(state::decimal_int(text), expected) << text;
}

}  // namespace
