/*
 * Checks how store errors are classified and worded. Two tests provoke real lock failures in
 * temporary SQLite databases, so the codes and descriptions come from the library itself; the
 * others build errors directly or take one from date checking. The language is switched by scope
 * objects around the calls to text(), which shows whether a sentence is fixed when the error is
 * made or when it is read.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <string>

#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/testing/support.h"

namespace {

using l10n::Lang;
using store::Error;
using testing_support::LangScope;
using testing_support::TempDir;

struct Db {
  sqlite3* db = nullptr;
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
  // used in a constructor.
  explicit Db(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
  ~Db() { sqlite3_close_v2(db); }
  int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  // sqlite3_errmsg describes the connection's latest call, so this must run right after the
  // failing one, before db is used again.
  Error error(int rc) const { return Error::database(rc, sqlite3_errmsg(db)); }
};

TEST(StoreError, ADatabaseHeldByAnotherConnectionIsBusy) {
  TempDir dir;
  const std::string path = (dir / "busy.sqlite").string();
  Db holder(path), other(path);
  // The transaction is left open on purpose: it holds the write lock until holder is closed at the
  // end of the test.
  ASSERT_EQ(holder.exec("CREATE TABLE t(x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"), SQLITE_OK);
  // SQLite retries for about 20 ms before it gives up, which keeps the test short.
  sqlite3_busy_timeout(other.db, 20);
  int rc = other.exec("BEGIN IMMEDIATE");
  ASSERT_EQ(rc & 0xff, SQLITE_BUSY);
  Error e = other.error(rc);
  EXPECT_EQ(e.kind(), Error::Kind::Database);
  EXPECT_TRUE(e.busy());
  const std::pair<Lang, const char*> cases[] = {
      {Lang::English, "The database is busy. Try again in a moment."},
      {Lang::Polish, "Baza danych jest zajęta. Spróbuj ponownie za chwilę."},
      {Lang::German, "Die Datenbank ist gerade belegt. Versuch es gleich noch einmal."},
  };
  for (auto [lang, want] : cases) {
    LangScope scope(lang);
    EXPECT_EQ(e.text(), want);
  }
  // Every extended busy code is busy too.
  EXPECT_TRUE(Error::database(SQLITE_BUSY_SNAPSHOT, "database is locked").busy());
  // 773 & 0xff is 5, the plain SQLITE_BUSY.
  EXPECT_TRUE(Error::database(SQLITE_BUSY_TIMEOUT, "database is locked").busy());
}

TEST(StoreError, ALockedTableIsADatabaseErrorWithItsDescription) {
  TempDir dir;
  Db db((dir / "locked.sqlite").string());
  ASSERT_EQ(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);"), SQLITE_OK);
  sqlite3_stmt* reading = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.db, "SELECT x FROM t", -1, &reading, nullptr), SQLITE_OK);
  // One row is read and the statement stays unfinished, so the DROP below, on the same connection,
  // meets an active reader. That is SQLITE_LOCKED (6), a conflict within one connection, not
  // SQLITE_BUSY (5).
  ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);
  int rc = db.exec("DROP TABLE t");
  ASSERT_EQ(rc & 0xff, SQLITE_LOCKED);
  Error e = db.error(rc);
  EXPECT_FALSE(e.busy());
  LangScope en(Lang::English);
  // Nothing has used the connection since the DROP, so sqlite3_errmsg still gives the text that
  // the error copied.
  EXPECT_EQ(e.text(), std::string("Database error: ") + sqlite3_errmsg(db.db));
  EXPECT_EQ(e.text(), "Database error: database table is locked");
  // Finalized before db goes out of scope; sqlite3_close_v2 would otherwise put off the real close
  // until the statement is gone.
  sqlite3_finalize(reading);
}

TEST(StoreError, EveryKindInEveryLanguage) {
  struct Case {
    Error error;
    Lang lang;
    const char* want;
  };
  const Case cases[] = {
      {Error::database(SQLITE_ERROR, "no such table: x"), Lang::English, "Database error: no such table: x"},
      {Error::database(SQLITE_ERROR, "no such table: x"), Lang::Polish, "Błąd bazy danych: no such table: x"},
      {Error::database(SQLITE_ERROR, "no such table: x"), Lang::German, "Datenbankfehler: no such table: x"},
      {Error::file(ENOENT), Lang::English, "File error: No such file or directory"},
      // A system error is worded in the language of the moment it is shown.
      {Error::file(ENOENT), Lang::Polish, "Błąd pliku: nie ma takiego pliku ani folderu"},
      {Error::file(EACCES), Lang::German, "Dateifehler: keine Berechtigung"},
      {Error::file("disk full"), Lang::Polish, "Błąd pliku: disk full"},
      {Error::file("disk full"), Lang::German, "Dateifehler: disk full"},
      {Error::date("tomorrow"), Lang::English, "\"tomorrow\" is not a date. Use YYYY-MM-DD."},
      {Error::date("jutro"), Lang::Polish, "„jutro” nie jest datą. Użyj formatu RRRR-MM-DD."},
      {Error::date("morgen"), Lang::German, "„morgen“ ist kein Datum. Verwende JJJJ-MM-TT."},
      {Error::no_task("Buy milk"), Lang::English,
       "No task \"Buy milk\" on that day. It may have been edited or moved."},
      {Error::no_task("Kup mleko"), Lang::Polish,
       "Tego dnia nie ma zadania „Kup mleko”. Mogło zostać zmienione albo przeniesione."},
      {Error::no_task("Milch"), Lang::German,
       "An diesem Tag gibt es keine Aufgabe „Milch“. Vielleicht wurde sie bearbeitet oder verschoben."},
      // A carried value is never read as a template.
      {Error::date("{d}"), Lang::English, "\"{d}\" is not a date. Use YYYY-MM-DD."},
      {Error::message("Sync is off."), Lang::German, "Sync is off."},
  };
  for (const Case& c : cases) {
    // The errors were all made before this scope began, so a sentence in c.lang proves that the
    // wording is chosen in text().
    LangScope lang(c.lang);
    EXPECT_EQ(c.error.text(), c.want);
  }
}

TEST(StoreError, AWordIsNotADate) {
  LangScope en(Lang::English);
  store::Status s = store::valid_date("Friday");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "\"Friday\" is not a date. Use YYYY-MM-DD.");
}

TEST(StoreError, AMessageKeepsTheLanguageItWasMadeIn) {
  // Error has no default constructor, so both start with empty text. They are declared out here to
  // outlive the Polish scope that assigns them.
  Error message = Error::message("");
  Error date = Error::date("");
  {
    LangScope pl(Lang::Polish);
    // fill translates here, under Polish, and the error stores the finished sentence; the date
    // error below stores only the word.
    message = Error::message(l10n::fill("Sync is off."));
    date = Error::date("wczoraj");
  }
  LangScope de(Lang::German);
  EXPECT_EQ(message.text(), "Synchronizacja jest wyłączona.");
  // The four other kinds are translated when shown.
  EXPECT_EQ(date.text(), "„wczoraj“ ist kein Datum. Verwende JJJJ-MM-TT.");
}

}  // namespace
