// The first import: its progress record, slices under a budget, the
// closing step, and re-identifying routines.
#include "core/sync/join/import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/rules/routine.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"

namespace {
namespace import_test {

namespace state = corvane::sync::state;
namespace crypt = corvane::sync::crypt;
using state::Progress;
using testing_support::ClockScope;
using testing_support::TempStore;

// The fixture's clock starts from this value, so a fresh record's `from` and the closing
// registers' `ms` can be compared with it exactly.
constexpr std::int64_t kNow = 1'750'000'000'000;
// The id SetUp stores as this device's own. The registers that `reg` writes carry another id,
// ending in bb, so they count as another device's.
const std::string kMe = "00000000000000aa";

// The inputs are given out of order on purpose: `revs` and `matched` come out sorted, while
// `adopted` keeps the order it was filled in, so "z" stays before "a".
TEST(Progress, TextHasItsKeysInOrder) {
  Progress p;
  p.low = true;
  p.phase = 2;
  p.at = "u7";
  p.from = 1234;
  p.revs = {{"2024-01-02", 3}, {"2024-01-01", 1}};
  p.matched = {"m2", "m1"};
  p.adopted = {"z", "a"};
  auto text = p.serialize();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"low":true,"phase":2,"at":"u7","from":1234,"revs":{"2024-01-01":1,"2024-01-02":3},)"
            R"("matched":["m1","m2"],"adopted":["z","a"]})");
  EXPECT_EQ(Progress::parse(*text), p);
  // A record with nothing set must survive the round trip too, with its empty object and arrays.
  EXPECT_EQ(Progress::parse(*Progress{}.serialize()), Progress{});
}

// Any record written reads back as itself, and no cut of its text reads
// as another record than it or none.
TEST(Progress, RecordsReadBackAsWritten) {
  // The random device supplies just the seed, and the generator is then seeded again from that one
  // number. The number is in the trace of a failure, so a failing run can be repeated by putting
  // it in place of `seed`.
  std::mt19937 random(std::random_device{}());
  const unsigned seed = random();
  SCOPED_TRACE("seed " + std::to_string(seed));
  random.seed(seed);
  for (int trial = 0; trial < 200; ++trial) {
    Progress p;
    p.low = random() % 2;
    // Phases 0 to 3 are the ones a record may hold; `parse` refuses 4, as UnreadableRecordsAreNone
    // shows.
    p.phase = static_cast<int>(random() % 4);
    p.at = std::to_string(random());
    // A 32-bit draw shifted by 20 stays below 2^52, so nothing overflows. A draw of 0 gives
    // -1,000,000, a negative time; a draw of 1 already gives 48,576.
    p.from = (static_cast<std::int64_t>(random()) << 20) - 1'000'000;
    // Counting down from at most 3 gives each entry a date of its own. The names drawn for
    // `matched` and `adopted` below may repeat: the set then keeps one of them, the list keeps
    // both.
    for (unsigned i = random() % 4; i > 0; --i) p.revs["2024-01-0" + std::to_string(i)] = random();
    for (unsigned i = random() % 4; i > 0; --i) p.matched.insert("m" + std::to_string(random() % 10));
    for (unsigned i = random() % 4; i > 0; --i) p.adopted.push_back("a" + std::to_string(random() % 10));
    auto text = p.serialize();
    ASSERT_TRUE(text.ok());
    ASSERT_EQ(Progress::parse(*text), p) << *text;
    // The length is at most size - 1, so at least the closing brace is missing. An object without
    // it is not JSON, which is why `parse` must give nothing for any cut, the empty one included.
    const std::string cut = text->substr(0, random() % text->size());
    EXPECT_FALSE(Progress::parse(cut)) << cut;
  }
}

// Texts that need escaping come out as JSON writes them.
TEST(Progress, TextsAreEscapedAsJson) {
  // The text with a NUL needs its length of 5 spelled out: built from the literal alone, the
  // string would end after "nul" and the NUL would never be tested.
  const std::string texts[] = {"plain", "", "a\"b", "back\\slash", "line\nbreak", std::string("nul\0x", 5),
                               "\x1f\x7f", "zażółć", "tab\t"};
  // Each text is put everywhere a record holds one: as a plain value, as a key of `revs` and as an
  // element of both lists. `adopted` gets it twice so that the comma between elements is checked
  // as well.
  for (const std::string& t : texts) {
    Progress p;
    p.at = t;
    p.revs[t] = 1;
    p.matched = {t};
    p.adopted = {t, t};
    auto text = p.serialize();
    ASSERT_TRUE(text.ok()) << t;
    // The JSON library's own output is the reference here, so the record's escaping has to agree
    // with it byte for byte.
    const std::string quoted = nlohmann::json(t).dump();
    EXPECT_EQ(*text, R"({"low":false,"phase":0,"at":)" + quoted + R"(,"from":0,"revs":{)" + quoted + R"(:1},)" +
                         R"("matched":[)" + quoted + R"(],"adopted":[)" + quoted + "," + quoted + "]}")
        << t;
    EXPECT_EQ(Progress::parse(*text), p) << t;
  }
}

TEST(Progress, AWriterFailureIsAnError) {
  Progress p;
  // The bytes 0xff and 0xfe occur in no valid UTF-8, so this text cannot be written as JSON.
  // `serialize` has to hand that back as an error with a message, not as a text.
  p.at = "\xff\xfe";
  auto text = p.serialize();
  ASSERT_FALSE(text.ok());
  EXPECT_FALSE(text.error().text().empty());
}

TEST(Progress, UnreadableRecordsAreNone) {
  // Checked to be readable first, so that a refusal below is due to the one thing a case changes.
  // Apart from the first two, each case is this record with one key dropped or given another
  // value.
  const std::string good = R"({"low":false,"phase":1,"at":"","from":5,"revs":{},"matched":[],"adopted":[]})";
  ASSERT_TRUE(Progress::parse(good));
  struct Case {
    const char* what;
    std::string text;
  };
  // Values are not converted between JSON types: 0 is no boolean and "1" is no number. The large
  // `from` is 2^64 - 1, a valid JSON number that a signed 64-bit integer cannot hold.
  const Case cases[] = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"a key missing", R"({"low":false,"phase":1,"at":"","from":5,"revs":{},"matched":[]})"},
      {"low not a boolean", R"({"low":0,"phase":1,"at":"","from":5,"revs":{},"matched":[],"adopted":[]})"},
      {"phase not whole", R"({"low":false,"phase":1.5,"at":"","from":5,"revs":{},"matched":[],"adopted":[]})"},
      {"phase above the last step", R"({"low":false,"phase":4,"at":"","from":5,"revs":{},"matched":[],"adopted":[]})"},
      {"phase 255", R"({"low":false,"phase":255,"at":"","from":5,"revs":{},"matched":[],"adopted":[]})"},
      {"phase negative", R"({"low":false,"phase":-1,"at":"","from":5,"revs":{},"matched":[],"adopted":[]})"},
      {"at not a text", R"({"low":false,"phase":1,"at":3,"from":5,"revs":{},"matched":[],"adopted":[]})"},
      {"from too large", R"({"low":false,"phase":1,"at":"","from":18446744073709551615,"revs":{},"matched":[],)"
                         R"("adopted":[]})"},
      {"a rev not whole", R"({"low":false,"phase":1,"at":"","from":5,"revs":{"d":"1"},"matched":[],"adopted":[]})"},
      {"matched not texts", R"({"low":false,"phase":1,"at":"","from":5,"revs":{},"matched":[1],"adopted":[]})"},
      {"adopted not an array", R"({"low":false,"phase":1,"at":"","from":5,"revs":{},"matched":[],"adopted":{}})"},
  };
  for (const Case& c : cases) EXPECT_FALSE(Progress::parse(c.text)) << c.what;
}

// Holds a store that already has a device id, since an import without one fails. Tests add days
// and tasks with the helpers, run the import and read its stored record back through `progress`.
class Import : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(state::kv_set(db(), "device", kMe).ok()); }
  store::Connection& db() { return s_.db(); }
  // The result is unwrapped here; what remains is empty when the key is not stored, which tests
  // use to check that a record is absent.
  std::optional<std::string> kv(const std::string& key) { return *state::kv_get(db(), key); }
  // Replaces a page already stored for the date, so a test that loops can write the same days
  // again. The counts `open` and `done` stay 0 whatever the body holds.
  void day(const std::string& date, const std::string& body, int rev = 1) {
    ASSERT_TRUE(db().run("INSERT OR REPLACE INTO day(date, body, rev, open, done) VALUES(?1, ?2, ?3, 0, 0)", date,
                         body, rev)
                    .ok());
  }
  void task(const std::string& uid, const std::string& date) {
    ASSERT_TRUE(db().run("INSERT INTO task(date, pos, text, added_at, uid) VALUES(?1, 0, 'x', 1, ?2)", date, uid).ok());
  }
  // Call it only while a record is stored, as the missing value is not checked for. An unreadable
  // record fails the test but still yields a default one, so the checks after it can run.
  Progress progress() {
    auto p = Progress::parse(*kv("import"));
    EXPECT_TRUE(p);
    return p.value_or(Progress{});
  }

  // Declared before the store, so the clock is set before the store opens and is given back only
  // after the store is closed.
  ClockScope clock_{kNow};
  TempStore s_;
};

// A stored record that cannot be used is not an error: loading succeeds and answers a fresh record
// of the asked mode.
TEST_F(Import, LoadKeepsOnlyARecordOfTheAskedMode) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool low;
    bool kept;
  };
  const std::string normal = R"({"low":false,"phase":2,"at":"u","from":5,"revs":{},"matched":[],"adopted":[]})";
  const Case cases[] = {
      {"none stored", std::nullopt, false, false},
      {"the same mode", normal, false, true},
      {"the other mode starts afresh", normal, true, false},
      {"a phase past the end starts afresh",
       R"({"low":false,"phase":9,"at":"u","from":5,"revs":{},"matched":[],"adopted":[]})", false, false},
      {"unreadable text", "garbage", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(state::kv_set(db(), "import", c.stored).ok());
    auto p = state::load_progress(db(), c.low);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->low, c.low);
    if (c.kept) {
      EXPECT_EQ(p->phase, 2);
      EXPECT_EQ(p->from, 5);
    } else {
      // A fresh record is in phase 0 with no position, and its `from` is the current time, not the
      // 5 of the record it replaces.
      EXPECT_EQ(*p, (Progress{c.low, 0, "", kNow, {}, {}, {}}));
    }
  }
}

// A slice reads back the record the slice before it saved without parsing
// it again; whatever the store holds instead is read as itself.
TEST_F(Import, LoadAfterASliceReadsTheStoredRecord) {
  day("2024-01-01", "a\n");
  day("2024-01-02", "b\n");
  ASSERT_TRUE(state::import(db(), false, std::chrono::milliseconds(0)).ok());
  // With no budget to spend, the first call only gets the record to phase 1 and this one imports
  // the first day. That is why `at` is 2024-01-01 below.
  ASSERT_TRUE(state::import(db(), false, std::chrono::milliseconds(0)).ok());
  const std::string saved = *kv("import");
  auto again = state::load_progress(db(), false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *Progress::parse(saved));
  EXPECT_EQ(again->at, "2024-01-01");
  // Asking for the other mode must not be answered from what the last slice left behind for this
  // one.
  auto other_mode = state::load_progress(db(), true);
  ASSERT_TRUE(other_mode.ok());
  EXPECT_EQ(*other_mode, (Progress{true, 0, "", kNow, {}, {}, {}}));
  // Differs from the slice's record in phase, position and time, so an answer that ignored the
  // store would be noticed.
  const std::string elsewhere = R"({"low":false,"phase":2,"at":"u","from":5,"revs":{},"matched":[],"adopted":[]})";
  ASSERT_TRUE(state::kv_set(db(), "import", elsewhere).ok());
  auto read = state::load_progress(db(), false);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, *Progress::parse(elsewhere));
  // The next slice goes on from the record the store holds; the store was
  // written meanwhile, so it begins the days again.
  ASSERT_TRUE(state::kv_set(db(), "import", saved).ok());
  ASSERT_TRUE(state::import(db(), false, std::chrono::milliseconds(0)).ok());
  // Had the staging still matched, this call would have imported the second and last day and left
  // the record in phase 2. The writes above raised the connection's change count past the one
  // `mark_staging` kept, so the first day is imported again.
  EXPECT_EQ(progress().phase, 1);
  EXPECT_EQ(progress().at, "2024-01-01");
}

TEST_F(Import, ImportedMeansNothingToDo) {
  ASSERT_TRUE(state::kv_set(db(), "imported", "1").ok());
  // Without a device id an unfinished import fails, so success here shows that the `imported` mark
  // is looked at first.
  ASSERT_TRUE(state::kv_set(db(), "device", std::nullopt).ok());
  auto done = state::import(db(), false, std::chrono::milliseconds(0));
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(*done);
  EXPECT_FALSE(kv("import"));
  EXPECT_TRUE(state::finish_import(db(), false).ok());
}

TEST_F(Import, NeedsTheDeviceId) {
  ASSERT_TRUE(state::kv_set(db(), "device", std::nullopt).ok());
  auto done = state::import(db(), false, std::nullopt);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "Sync has lost its device id.");
  // The failure comes before any progress is stored, so a later call with an id starts from
  // nothing.
  EXPECT_FALSE(kv("import"));
}

TEST_F(Import, AZeroBudgetMovesOneUnitPerCall) {
  for (const char* date : {"2024-01-01", "2024-01-02", "2024-01-03"}) day(date, "a\n");
  day("2024-01-04", "");  // empty and without revisions: nothing to import
  std::vector<std::string> uids;
  for (int i = 0; i < 130; ++i) {
    char uid[8];
    // Padding with zeros makes the order of the uids as text the order of their numbers (t009
    // before t010), so `uids[i]` can stand for the position after i + 1 tasks.
    std::snprintf(uid, sizeof uid, "t%03d", i);
    uids.push_back(uid);
    task(uid, "2024-02-01");  // a date without a page: the day import leaves it alone
  }
  struct Step {
    int phase;
    std::string at;
    bool done;
  };
  // `at` names the last unit done and is emptied when the phase changes. The 130 tasks go in
  // chunks of 64, 64 and 2, which end at indexes 63, 127 and 129.
  const std::vector<Step> steps = {{1, "", false},           {1, "2024-01-01", false}, {1, "2024-01-02", false},
                                   // The last day ends the phase; the tasks wait for the next call.
                                   {2, "", false},           {2, uids[63], false},     {2, uids[127], false},
                                   // The registers move into the table in a call of their own.
                                   {2, uids[129], false},    {3, "", true}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    auto done = state::import(db(), false, std::chrono::milliseconds(0));
    ASSERT_TRUE(done.ok()) << done.error().text();
    EXPECT_EQ(*done, steps[i].done);
    Progress p = progress();
    EXPECT_EQ(p.phase, steps[i].phase);
    EXPECT_EQ(p.at, steps[i].at);
  }
  // The three days with text have an entry; the empty fourth day leaves none.
  EXPECT_EQ(progress().revs.size(), 3u);
  EXPECT_EQ(progress().from, kNow);
}

TEST_F(Import, WithoutABudgetOneCallDoesItAll) {
  day("2024-01-01", "- [ ] a\n");
  task("t1", "2024-01-01");
  auto done = state::import(db(), true, std::nullopt);
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(*done);
  EXPECT_EQ(progress().phase, 3);
  EXPECT_TRUE(progress().low);
  // A database without days or tasks is done at once, too.
  TempStore empty;
  ASSERT_TRUE(state::kv_set(empty.db(), "device", kMe).ok());
  // Even a zero budget finishes in one call when there is no unit to stop after. In the same way
  // `move_staging` answers true when nothing is left to move, although `stop` already says to
  // halt.
  EXPECT_TRUE(*state::import(empty.db(), false, std::chrono::milliseconds(0)));
}

// The engine's slices: each its own committed transaction, the log copied
// back between them, and the connection's settings as they were once the
// import is done.
TEST_F(Import, SlicesCommitEachStepAndLeaveTheConnectionAsItWas) {
  for (int d = 1; d <= 9; ++d) day("2024-01-0" + std::to_string(d), "- [ ] a\nplain\n");
  task("t1", "2024-01-01");
  const auto automatic = db().query_int("PRAGMA wal_autocheckpoint");
  int slices = 0;
  for (bool done = false; !done; ++slices) {
    std::chrono::steady_clock::duration held{};
    auto r = state::import_slice(db(), false, std::chrono::milliseconds(0), &held);
    ASSERT_TRUE(r.ok()) << r.error().text();
    done = *r;
    // Only that some time was reported is checked, since its length depends on the machine.
    EXPECT_GT(held.count(), 0);
    EXPECT_FALSE(db().in_transaction());
    // The two fallbacks differ, so a setting that could not be read either time does not pass as
    // unchanged.
    EXPECT_EQ(db().query_int("PRAGMA wal_autocheckpoint")->value_or(0), automatic->value_or(-1));
  }
  // Reidentifying, nine days one at a time, the task chunk.
  EXPECT_GE(slices, 11);
  EXPECT_EQ(progress().phase, 3);
  // SQLite reads a negative cache size as KiB, and -2000 is its default, so the main database's
  // cache must be back at that size.
  EXPECT_EQ(db().query_int("PRAGMA cache_size")->value_or(0), -2000);
}

// The last slice copies the log back and cuts it to nothing; a reader of
// another connection holding a snapshot keeps the log, and the slice does
// not wait for it.
TEST_F(Import, TheLastSliceEmptiesTheLogUnlessSomeoneReadsIt) {
  // SQLite keeps the write-ahead log beside the database, under the same name with "-wal" added.
  const std::filesystem::path log = s_.path().string() + "-wal";
  const auto busy = db().query_int("PRAGMA busy_timeout")->value_or(-2);
  for (bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "a reader" : "no reader");
    // The first pass leaves a finished import behind. Its registers and records are removed so
    // that the second pass imports again, this time with a reader.
    ASSERT_TRUE(db().exec("DELETE FROM sync_reg; DELETE FROM sync_kv WHERE key IN ('import', 'imported')").ok());
    for (int d = 1; d <= 3; ++d) day("2024-02-0" + std::to_string(d), "- [ ] a\nplain\n");
    auto other = s_.open_again();
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other->db().busy_timeout(0).ok());
    if (reading) {
      ASSERT_TRUE(other->db().exec("BEGIN").ok());
      // A plain BEGIN takes no snapshot yet; the first read does. Without this query the other
      // connection would hold nothing and the log could be emptied.
      ASSERT_TRUE(other->db().query_int("SELECT count(*) FROM day").ok());
    }
    const auto start = std::chrono::steady_clock::now();
    for (bool done = false; !done;) {
      auto r = state::import_slice(db(), false, std::chrono::milliseconds(100));
      ASSERT_TRUE(r.ok()) << r.error().text();
      done = *r;
    }
    // The reader lets go only after the loop, on this same thread, so a slice that waited for it
    // would sit out its whole busy timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    if (reading) {
      EXPECT_GT(std::filesystem::file_size(log), 0u);
      ASSERT_TRUE(other->db().exec("COMMIT").ok());
    } else {
      // The file is cut to zero length but still exists; `file_size` would throw if it had been
      // removed.
      EXPECT_EQ(std::filesystem::file_size(log), 0u);
    }
    EXPECT_EQ(progress().phase, 3);
    // The connection waits for others as long as before.
    EXPECT_EQ(db().query_int("PRAGMA busy_timeout")->value_or(-1), busy);
  }
}

TEST_F(Import, FinishingClosesTheImport) {
  for (bool low : {false, true}) {
    SCOPED_TRACE(low ? "low" : "normal");
    ASSERT_TRUE(db().exec("DELETE FROM sync_reg; DELETE FROM sync_kv WHERE key IN ('import', 'imported');"
                          "DELETE FROM sync_early")
                    .ok());
    // The record is made by hand in phase 3, the one a completed import ends in, so the closing
    // step is tested without running the import.
    Progress p;
    p.low = low;
    p.phase = 3;
    p.from = kNow - 10;
    p.adopted = {"old-task"};
    ASSERT_TRUE(state::kv_set(db(), "import", *p.serialize()).ok());
    // An early removal of a routine that has no registers yet. Its time, kNow - 5, differs from
    // the current time, so the register made from it shows which of the two was used.
    ASSERT_TRUE(db().run("INSERT INTO sync_early(uid, field, ms) VALUES('gone-routine', 'gone', ?1)", kNow - 5).ok());
    ASSERT_TRUE(db().exec("INSERT INTO setting(key, value) VALUES('week_start', '1')").ok());
    ASSERT_TRUE(state::finish_import(db(), low).ok());
    EXPECT_EQ(kv("imported"), "1");
    EXPECT_FALSE(kv("import"));
    // The early rows are cleared in both modes, also in the low one, where no register is made
    // from them.
    EXPECT_EQ(*db().query_int("SELECT count(*) FROM sync_early"), 0);
    auto gone = state::read_reg(db(), "t", "old-task", "gone");
    ASSERT_TRUE(gone.ok() && *gone);
    EXPECT_EQ((*gone)->val, "true");
    // A task in `adopted` is marked gone at the time of closing, whereas the routine's early
    // removal below keeps the time it was recorded with.
    EXPECT_EQ((*gone)->ms, kNow);
    auto routine_gone = state::read_reg(db(), "r", "gone-routine", "gone");
    ASSERT_TRUE(routine_gone.ok());
    if (low) {
      EXPECT_FALSE(*routine_gone);
    } else {
      ASSERT_TRUE(*routine_gone);
      EXPECT_EQ((*routine_gone)->ms, kNow - 5);
    }
    ASSERT_TRUE(db().exec("DELETE FROM setting").ok());
  }
}

// ---- Re-identifying routines ----

const std::string kRule = R"({"unit":"day","every":1,"start":"2024-01-01"})";
// Differs from `kRule` only in `every`, so a routine that fails to match it does so because of
// what the rule says.
const std::string kOtherRule = R"({"unit":"day","every":2,"start":"2024-01-01"})";

// Register values are JSON, so a text is stored as a JSON string. A rule is JSON text itself and
// is therefore encoded a second time, with its quotes escaped.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// The helpers are public because the case table's lambdas call them through a `Reidentify&`, which
// protected access would not allow from the test class derived from it.
class Reidentify : public Import {
 public:
  void routine(const std::string& uid, const std::string& text, const std::string& rule) {
    ASSERT_TRUE(db().run("INSERT INTO routine(text, rule, uid) VALUES(?1, ?2, ?3)", text, rule, uid).ok());
  }
  // `val` must already be JSON text. The register is written under another device's id.
  void reg(const std::string& kind, const std::string& uid, const std::string& field, const std::string& val) {
    state::Reg r;
    r.kind = kind;
    r.uid = uid;
    r.field = field;
    r.ms = 5;
    r.dev = "00000000000000bb";
    r.val = val;
    ASSERT_TRUE(state::put_reg(db(), r, false).ok());
  }
  // Makes a routine known by its registers alone, with no row in the `routine` table: a candidate
  // whose uid a local routine may take.
  void remote(const std::string& uid, const std::string& text, const std::string& rule) {
    reg("r", uid, "text", quoted(text));
    reg("r", uid, "rule", quoted(rule));
  }
  std::vector<std::string> uids() {
    auto q = db().prepare("SELECT uid FROM routine ORDER BY id");
    std::vector<std::string> out;
    while (*q->step()) out.push_back(q->text(0));
    q->reset();
    return out;
  }
};

TEST_F(Reidentify, RoutinesTakeTheRegistersUid) {
  // Both rules must be readable, or the cases would prove nothing: two unreadable rules count as
  // fitting, so "another rule" would match.
  ASSERT_TRUE(::routine::Rule::read(kRule));
  ASSERT_TRUE(::routine::Rule::read(kOtherRule));
  struct Case {
    const char* what;
    std::function<void(Reidentify&)> setup;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"same text and rule", [](Reidentify& t) { t.routine("L1", "Walk", kRule); t.remote("R1", "Walk", kRule); },
       {"R1"}},
      {"another text", [](Reidentify& t) { t.routine("L1", "Walk", kRule); t.remote("R1", "Run", kRule); }, {"L1"}},
      {"another rule",
       [](Reidentify& t) { t.routine("L1", "Walk", kRule); t.remote("R1", "Walk", kOtherRule); }, {"L1"}},
      {"a gone candidate",
       [](Reidentify& t) {
         t.routine("L1", "Walk", kRule);
         t.remote("R1", "Walk", kRule);
         t.reg("r", "R1", "gone", "true");
       },
       {"L1"}},
      {"gone false still counts",
       [](Reidentify& t) {
         t.routine("L1", "Walk", kRule);
         t.remote("R1", "Walk", kRule);
         // It is the value of `gone` that rules a candidate out, not the presence of the register.
         t.reg("r", "R1", "gone", "false");
       },
       {"R1"}},
      {"one candidate for two twins",
       [](Reidentify& t) {
         // A candidate's uid can be given only once. The routine with the lower id gets R1 and its
         // twin keeps L2.
         t.routine("L1", "Walk", kRule);
         t.routine("L2", "Walk", kRule);
         t.remote("R1", "Walk", kRule);
       },
       {"R1", "L2"}},
      {"a routine with its own registers keeps its uid",
       [](Reidentify& t) {
         t.routine("L1", "Walk", kRule);
         // A register under L1 means the routine's uid is already in use there, so it stays
         // although R1 fits in both text and rule.
         t.reg("r", "L1", "text", quoted("Walk"));
         t.remote("R1", "Walk", kRule);
       },
       {"L1"}},
      {"two unreadable rules fit",
       [](Reidentify& t) { t.routine("L1", "Walk", "nonsense"); t.remote("R1", "Walk", "also nonsense"); }, {"R1"}},
      {"unreadable and readable do not",
       [](Reidentify& t) { t.routine("L1", "Walk", "nonsense"); t.remote("R1", "Walk", kRule); }, {"L1"}},
      {"a text register that is no string never fits",
       [](Reidentify& t) {
         // The value 7 is valid JSON but no string. The rule below is the same as the local one,
         // so only the text can prevent the match.
         t.routine("L1", "Walk", kRule);
         t.reg("r", "R1", "text", "7");
         t.reg("r", "R1", "rule", quoted(kRule));
       },
       {"L1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db().exec("DELETE FROM routine; DELETE FROM sync_reg; DELETE FROM task").ok());
    c.setup(*this);
    std::set<std::string> matched;
    ASSERT_TRUE(state::reidentify(db(), matched).ok());
    EXPECT_EQ(uids(), c.after);
  }
}

TEST_F(Reidentify, HandOutsFollowTheirRoutine) {
  routine("L1", "Walk", kRule);
  remote("R1", "Walk", kRule);
  // A hand-out's uid is derived from its routine's uid and its date. When the routine goes from L1
  // to R1, the uid expected for the same date changes with it.
  auto handout = [](const std::string& routine, const std::string& date) {
    return crypt::derived_id({"handout", routine, date});
  };
  auto add = [&](const std::string& uid, const std::string& date) {
    ASSERT_TRUE(db().run("INSERT INTO task(date, pos, text, added_at, uid, routine_uid) VALUES(?1, 0, 'Walk', 1, ?2, "
                         "'L1')",
                         date, uid)
                    .ok());
  };
  add(handout("L1", "2024-01-01"), "2024-01-01");  // moves; its new uid has an "at": matched
  add(handout("L1", "2024-01-02"), "2024-01-02");  // moves; not matched
  add(handout("L1", "2024-01-03"), "2024-01-03");  // its new uid is taken: stays
  add("plain", "2024-01-04");                      // not a hand-out: only its routine changes
  // Takes the uid that L1's hand-out of that day would move to. This task has no routine, so its
  // expected row ends in a space.
  task(handout("R1", "2024-01-03"), "2024-01-03");
  reg("t", handout("R1", "2024-01-01"), "at", R"(["2024-01-01","","a"])");
  std::set<std::string> matched;
  ASSERT_TRUE(state::reidentify(db(), matched).ok());
  // Two tasks share 2024-01-03, so the id decides between them: L1's hand-out was added first and
  // is expected first.
  auto q = db().prepare("SELECT uid, coalesce(routine_uid, '') FROM task WHERE date <> '' ORDER BY date, id");
  std::vector<std::string> rows;
  while (*q->step()) rows.push_back(q->text(0) + " " + q->text(1));
  q->reset();
  EXPECT_EQ(rows, (std::vector<std::string>{
                      handout("R1", "2024-01-01") + " R1",
                      handout("R1", "2024-01-02") + " R1",
                      handout("L1", "2024-01-03") + " R1",
                      handout("R1", "2024-01-03") + " ",
                      "plain R1",
                  }));
  // The hand-out of 2024-01-02 moved as well, but there is no "at" register under its new uid, so
  // it is not in the set.
  EXPECT_EQ(matched, (std::set<std::string>{handout("R1", "2024-01-01")}));
}

}  // namespace import_test
}  // namespace
