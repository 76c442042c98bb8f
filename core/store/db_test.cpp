/*
 * Checks the SQLite layer against real in-memory databases, from binding and reading values
 * through statement caching to error reports, transactions and identifier quoting. Apart from the
 * quoting test, each case opens its own database, so tables and cached statements never carry over
 * between cases. Several cases depend on when a Stmt is destroyed, since that is what returns its
 * statement to the cache; their inner braces mark that moment. A Stmt is always declared after its
 * Connection here, so it is destroyed first, as its pointer into the connection requires.
 */
#include "core/store/db.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/testing/support.h"

namespace {

using store::Connection;

// Each open of ":memory:" creates a separate, empty database. Moving the Connection out leaves a
// null handle behind, so the database is closed once, by the caller's object.
Connection memory() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(c.ok());
  return std::move(*c);
}

TEST(Db, BindsAndReadsEachType) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)").ok());
  const unsigned char bytes[] = {0, 1, 2, 255};
  auto ins = db.prepare("INSERT INTO t VALUES(?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(ins.ok());
  // 1 << 40 does not fit in 32 bits, so a narrowing anywhere on the way would show. The explicit
  // length 3 matters: built from the bare literal, the string would stop at the NUL and hold only
  // "a".
  ins->bind(1, std::int64_t{1} << 40).bind(2, 2.5).bind(3, std::string("a\0b", 3)).bind_blob(4, bytes, 4);
  ins->bind(5, std::optional<std::string>());
  ASSERT_TRUE(ins->run().ok());

  auto q = db.prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(q.ok());
  auto row = q->step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(q->int64(0), std::int64_t{1} << 40);
  EXPECT_EQ(q->real(1), 2.5);
  EXPECT_EQ(q->text(2), std::string("a\0b", 3));  // embedded NUL kept
  EXPECT_EQ(q->blob(3), (std::vector<std::uint8_t>{0, 1, 2, 255}));
  EXPECT_TRUE(q->is_null(4));
  EXPECT_EQ(q->opt_text(4), std::nullopt);
  EXPECT_EQ(q->opt_int64(0), std::int64_t{1} << 40);
}

TEST(Db, TextViewReadsAColumnWithoutACopy) {
  Connection db = memory();
  // The expected text is a std::string so that it can carry its length past an embedded NUL.
  const struct {
    const char* what;
    const char* sql;
    std::string text;
  } cases[] = {
      {"text", "SELECT 'plain'", "plain"},
      {"an embedded NUL kept", "SELECT CAST(x'610062' AS TEXT)", std::string("a\0b", 3)},
      {"empty text", "SELECT ''", ""},
      {"NULL reads as empty", "SELECT NULL", ""},
      {"a number reads as its text", "SELECT 42", "42"},
  };
  for (const auto& c : cases) {
    auto q = db.prepare(c.sql);
    ASSERT_TRUE(q.ok()) << c.what;
    ASSERT_TRUE(*q->step()) << c.what;
    EXPECT_EQ(q->text_view(0), c.text) << c.what;
    EXPECT_EQ(q->text(0), c.text) << c.what;
  }
}

TEST(Db, EmptyTextIsBoundAsTextNotNull) {
  Connection db = memory();
  // A default string_view has a null data pointer. Were it bound as NULL, the expression would
  // give 0 instead of 1.
  auto v = db.query_int("SELECT ?1 IS NOT NULL AND ?1 = ''", std::string_view());
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->value_or(-1), 1);
}

TEST(Db, CacheKeepsAtMostSixteenStatementsAndReusesThem) {
  Connection db = memory();
  sqlite3_stmt* first = nullptr;
  {
    // The Stmt must end with this block: while it lives its entry is marked in use, and a second
    // prepare of the same SQL would get a different statement.
    auto s = db.prepare("SELECT 0");
    ASSERT_TRUE(s.ok());
    first = s->raw();
  }
  {
    auto again = db.prepare("SELECT 0");
    EXPECT_EQ(again->raw(), first);  // the same prepared statement, reset
  }
  // i runs from 1 to 279, which with "SELECT 0" makes 280 distinct statements for 256 places. The
  // last 24 each evict the least recently used one, starting with "SELECT 0"; query_int has
  // dropped its Stmt by then, so entries are free to go.
  for (int i = 1; i < static_cast<int>(Connection::kCacheSize) + 24; ++i) {
    auto v = db.query_int("SELECT " + std::to_string(i));
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->value_or(-1), i);
  }
  EXPECT_EQ(db.cached_statements(), Connection::kCacheSize);
}

TEST(Db, SameStatementNestedInsideItsOwnLoop) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1),(2),(3)").ok());
  auto outer = db.prepare("SELECT x FROM t ORDER BY x");
  int sum = 0;
  while (*outer->step()) {
    // The same SQL while the cached statement is mid-loop: a separate one.
    auto inner = db.query_int("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(inner.ok());
    sum += static_cast<int>(outer->int64(0)) * static_cast<int>(inner->value_or(0));
  }
  // The inner query starts afresh and reads 1 each time, so the sum is 1*1 + 2*1 + 3*1 = 6.
  // Sharing one statement would disturb the outer loop's position.
  EXPECT_EQ(sum, 6);
}

// Text bound in place reads as bound text would, an empty view as '' and
// an absent optional as NULL; the statement keeps nothing of it once reset.
TEST(Db, TextBoundInPlace) {
  Connection db = memory();
  const std::string text("a\0b", 3);
  const std::optional<std::string> none;
  auto q = db.prepare("SELECT ?1, ?2 IS NOT NULL AND ?2 = '', ?3 IS NULL");
  ASSERT_TRUE(q.ok());
  q->bind_in_place(1, text).bind_in_place(2, std::string_view()).bind_in_place(3, none);
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->text(0), text);
  EXPECT_EQ(q->int64(1), 1);
  EXPECT_EQ(q->int64(2), 1);
  // Clearing the bindings also ends SQLite's use of the text's memory, so the second run sees ?1
  // as NULL.
  q->reset();
  ASSERT_TRUE(*q->step());
  EXPECT_TRUE(q->is_null(0));
}

TEST(Db, ReusedStatementStartsWithClearedBindings) {
  Connection db = memory();
  {
    auto s = db.prepare("SELECT ?1");
    s->bind(1, 5);
    ASSERT_TRUE(*s->step());
  }
  // The same SQL hits the cache; a binding left from the block above would read as 5 here.
  auto s = db.prepare("SELECT ?1");
  ASSERT_TRUE(*s->step());
  EXPECT_TRUE(s->is_null(0));
}

TEST(Db, FailuresBecomeDatabaseErrorsWithSqliteText) {
  Connection db = memory();
  struct Case {
    const char* sql;
    const char* says;
  };
  const Case cases[] = {
      {"SELEC 1", "syntax error"},
      {"SELECT * FROM nowhere", "no such table: nowhere"},
      {"CREATE TABLE u(x PRIMARY KEY); INSERT INTO u VALUES(1); INSERT INTO u VALUES(1)", "UNIQUE constraint"},
  };
  // exec stops at the first failing statement, so in the last case the table and its first row
  // exist before the duplicate is refused.
  for (const auto& c : cases) {
    auto s = db.exec(c.sql);
    ASSERT_FALSE(s.ok()) << c.sql;
    EXPECT_EQ(s.error().kind(), store::Error::Kind::Database);
    EXPECT_NE(s.error().value().find(c.says), std::string::npos) << s.error().value();
    EXPECT_EQ(s.error().text().rfind("Database error: ", 0), 0u);
  }
  auto bad = db.prepare("SELECT ?1");
  bad->bind(7, 1);  // no such parameter: reported by the step, not lost
  auto row = bad->step();
  ASSERT_FALSE(row.ok());
  // The low byte is the primary result code; extended codes, which the connection turns on, add
  // detail above it.
  EXPECT_EQ(row.error().db_code() & 0xff, SQLITE_RANGE);
}

TEST(Db, TransactionsAndQuietRollback) {
  Connection db = memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t(x)").ok());
  EXPECT_FALSE(db.in_transaction());
  ASSERT_TRUE(db.begin_immediate().ok());
  EXPECT_TRUE(db.in_transaction());
  ASSERT_TRUE(db.run("INSERT INTO t VALUES(?1)", 1).ok());
  EXPECT_EQ(db.changes(), 1);
  db.rollback_quietly();
  EXPECT_FALSE(db.in_transaction());
  // Returns without running ROLLBACK, which SQLite rejects when no transaction is open.
  db.rollback_quietly();  // nothing open: harmless
  EXPECT_EQ(db.query_int("SELECT count(*) FROM t")->value_or(-1), 0);
}

TEST(QuotedIdentifier, NoNameEndsTheIdentifierEarly) {
  const struct {
    std::string name, quoted;
  } cases[] = {
      {"tasks", "\"tasks\""},
      {"", "\"\""},
      {"a\"b", "\"a\"\"b\""},
      {"x\"; DROP TABLE days; --", "\"x\"\"; DROP TABLE days; --\""},
  };
  for (const auto& c : cases) EXPECT_EQ(store::quoted_identifier(c.name), c.quoted) << c.name;
}

}  // namespace
