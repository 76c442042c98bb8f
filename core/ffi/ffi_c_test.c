/* Calls the core's C interface from C through the shared library, as the
 * programs outside the app do: the header must compile as C, answers must
 * be plain C strings, and every refusal must leave the files alone. The
 * database file is reached directly (SQLite) only to set up cases. */
#define _GNU_SOURCE
#include <dirent.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/ffi/ffi.h"

/* Runs groups of calls one after another against a throwaway database in a temporary folder,
   counts failed checks and turns the count into the exit code. The groups share the database path
   and the process language; those that need a fresh database delete the old one first. State is
   set up through the add functions or raw SQL and mostly read back as pieces of today's JSON. The
   order in main matters: the register test must be the first to open a store, and the refusal test
   needs a folder without a database. */
static int failures = 0;

/* Counts a failure and goes on, so code after a failed check must still cope with a null answer.
   The do/while makes it a single statement, which the loops without braces rely on. */
#define CHECK(cond, ...)                                  \
  do {                                                    \
    if (!(cond)) {                                        \
      fprintf(stderr, "%s:%d: ", __FILE__, __LINE__);     \
      fprintf(stderr, __VA_ARGS__);                       \
      fputc('\n', stderr);                                \
      ++failures;                                         \
    }                                                     \
  } while (0)

static char folder[256];
/* Lies inside the folder: at most 255 characters plus the 15 of "/corvane.sqlite" fit in 300
   bytes. */
static char db[300];

/* Today's local date, as the core computes it. */
static void today(char out[11]) {
  time_t now = time(NULL);
  struct tm tm;
  localtime_r(&now, &tm);
  /* Ten characters and the NUL fill the 11 bytes exactly. */
  strftime(out, 11, "%Y-%m-%d", &tm);
}

static int folder_is_empty(const char* path) {
  DIR* d = opendir(path);
  /* A folder that cannot be opened counts as empty. */
  if (!d) return 1;
  struct dirent* e;
  int empty = 1;
  while ((e = readdir(d)))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) empty = 0;
  closedir(d);
  return empty;
}

/* SQLite may keep a write-ahead log and its shared memory file beside the database. They go too,
   so that an old log is never found next to a new database. Files that do not exist are ignored. */
static void remove_database(void) {
  char side[320];
  unlink(db);
  snprintf(side, sizeof side, "%s-wal", db);
  unlink(side);
  snprintf(side, sizeof side, "%s-shm", db);
  unlink(side);
}

/* Runs one SQL statement with printf-style arguments on the database. */
static void sql(const char* format, ...) {
  /* Arguments are pasted in without SQL quoting, so they must hold no single quote, and the
     finished statement must stay under 1024 bytes. */
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  sqlite3* conn = NULL;
  char* error = NULL;
  if (sqlite3_open(db, &conn) != SQLITE_OK || sqlite3_busy_timeout(conn, 5000) != SQLITE_OK ||
      sqlite3_exec(conn, text, NULL, NULL, &error) != SQLITE_OK) {
    /* Only sqlite3_exec sets the error text; when opening fails, the message comes from the
       connection. */
    fprintf(stderr, "setup failed: %s: %s\n", text, error ? error : sqlite3_errmsg(conn));
    ++failures;
  }
  sqlite3_free(error);
  /* SQLite hands out a connection even when opening fails, so it is closed on both paths. */
  sqlite3_close(conn);
}

/* Adds an open task of today as written; answers whether it went in. */
static int add(const char* text) {
  /* With `shared` true the text is stored as written, so words in it are not read as a day or
     time. */
  char* answer = corvane_add_today(db, text, "", true);
  /* A success carries "said"; a refusal carries "err" alone. */
  int ok = answer && strstr(answer, "\"said\"") != NULL;
  CHECK(ok, "adding %s: %s", text, answer ? answer : "NULL");
  corvane_free(answer);
  return ok;
}

/* Whether today's answer holds `part`. */
static int today_has(const char* part) {
  char* answer = corvane_today(db);
  /* A failed call gives 0, just like an answer without the part. */
  int has = answer && strstr(answer, part) != NULL;
  corvane_free(answer);
  return has;
}

/* ---- Refused arguments touch no file ---- */

static void refusals_leave_the_folder_empty(void) {
  /* Neither byte can occur in UTF-8. */
  static const char bad[] = "\xff\xfe";
  char broken_path[320];
  /* The byte c3 opens a two-byte character and "(" cannot continue it, so the path is invalid
     UTF-8. It points into the test folder, so a file made there by mistake would be noticed at the
     end. */
  snprintf(broken_path, sizeof broken_path, "%s/\xc3(.sqlite", folder);
  const char* paths[] = {NULL, broken_path};
  for (int i = 0; i < 2; ++i) {
    const char* p = paths[i];
    CHECK(corvane_today(p) == NULL, "today with path %d", i);
    CHECK(corvane_preview(p, "2026-03-10") == NULL, "preview with path %d", i);
    CHECK(corvane_set_done(p, "2026-03-10", 0, "a", true) == 0, "set_done with path %d", i);
    CHECK(corvane_remove(p, "2026-03-10", 0, "a") == 0, "remove with path %d", i);
    CHECK(corvane_restore(p, 1) == 0, "restore with path %d", i);
    CHECK(corvane_track(p, "2026-03-10", 0, "a", true) == 0, "track with path %d", i);
    CHECK(corvane_track(p, "2026-03-10", 0, "a", false) == 0, "track off with path %d", i);
    CHECK(corvane_focus_start(p, "a", 25) == 0, "focus_start with path %d", i);
    CHECK(corvane_focus_stop(p, 1) == 0, "focus_stop with path %d", i);
    CHECK(corvane_focus_break(p, 0, 5) == 0, "focus_break with path %d", i);
    CHECK(corvane_focus_resume(p, 0) == 0, "focus_resume with path %d", i);
  }
  /* Bad texts, a negative index: refused before the database is made. */
  const char* texts[] = {NULL, bad};
  for (int i = 0; i < 2; ++i) {
    const char* t = texts[i];
    CHECK(corvane_preview(db, t) == NULL, "preview with date %d", i);
    CHECK(corvane_set_done(db, t, 0, "a", true) == 0, "set_done with date %d", i);
    CHECK(corvane_set_done(db, "2026-03-10", 0, t, true) == 0, "set_done with text %d", i);
    CHECK(corvane_remove(db, t, 0, "a") == 0, "remove with date %d", i);
    CHECK(corvane_remove(db, "2026-03-10", 0, t) == 0, "remove with text %d", i);
    CHECK(corvane_track(db, t, 0, "a", true) == 0, "track with date %d", i);
    /* Only starting is tried with a bad text: stopping with a null text answers 1, as a later
       group checks. */
    CHECK(corvane_track(db, "2026-03-10", 0, t, true) == 0, "track with text %d", i);
    CHECK(corvane_focus_start(db, t, 25) == 0, "focus_start with text %d", i);
  }
  /* The index is refused for stopping as well, although other stops that match nothing answer 1. */
  const int64_t negative[] = {-1, INT64_MIN};
  for (int i = 0; i < 2; ++i) {
    CHECK(corvane_set_done(db, "2026-03-10", negative[i], "a", true) == 0, "set_done at %d", i);
    CHECK(corvane_remove(db, "2026-03-10", negative[i], "a") == 0, "remove at %d", i);
    CHECK(corvane_track(db, "2026-03-10", negative[i], "a", true) == 0, "track at %d", i);
    CHECK(corvane_track(db, "2026-03-10", negative[i], "a", false) == 0, "track off at %d", i);
  }
  /* The add functions say why, in a sentence, and open nothing either. */
  struct {
    const char *text, *link, *title;
  } adds[] = {{NULL, "", ""}, {"a", NULL, ""}, {bad, "", ""}, {"a", bad, ""}, {"a", "", NULL}, {"a", "", bad}};
  for (int i = 0; i < 6; ++i) {
    char* shared = corvane_add_shared(db, adds[i].text, adds[i].link, adds[i].title);
    /* The sentence is compared in English, so this group has to run while the process language is
       still English. */
    CHECK(shared && strcmp(shared, "{\"err\":\"The app sent something unreadable.\"}") == 0, "add_shared %d: %s", i,
          shared ? shared : "NULL");
    corvane_free(shared);
    /* add_today takes no title, so it runs for the first four rows only. In the last two just the
       title is bad, and add_today would accept the rest and create the database. */
    if (adds[i].title && adds[i].title[0] == '\0') {
      char* added = corvane_add_today(db, adds[i].text, adds[i].link, false);
      CHECK(added && strcmp(added, "{\"err\":\"The app sent something unreadable.\"}") == 0, "add_today %d: %s", i,
            added ? added : "NULL");
      corvane_free(added);
    }
  }
  char* no_path = corvane_add_today(NULL, "a", "", false);
  CHECK(no_path && strstr(no_path, "unreadable"), "add_today without a path: %s", no_path ? no_path : "NULL");
  corvane_free(no_path);
  /* Opening a store would create the file here, so an empty folder shows that the calls were
     refused before that. */
  CHECK(folder_is_empty(folder), "a refused call left files in %s", folder);
}

/* ---- Today's answer ---- */

static void today_on_an_empty_database(void) {
  /* The label list of a new database holds its two starting labels. */
  remove_database();
  char date[11], want[400];
  today(date);
  /* The whole answer is compared, so an added key or another key order fails here. */
  snprintf(want, sizeof want,
           "{\"base_rev\":0,\"body\":\"\",\"date\":\"%s\",\"focus\":null,\"html\":\"\",\"label_colors\":{\"private\":\"green\",\"work\":\"blue\"},"
           "\"removed\":null,\"rev\":0,\"tasks\":[],\"touched\":null,\"tracking\":true,\"undo_seconds\":60}",
           date);
  char* got = corvane_today(db);
  CHECK(got && strcmp(got, want) == 0, "today on an empty database:\n got %s\nwant %s", got ? got : "NULL", want);
  corvane_free(got);
}

/* Only the exact value "off" switches tracking off; a missing row, "OFF" and an empty value leave
   it on. Each case starts from a new database so that no setting carries over. */
static void tracking_switch(void) {
  struct {
    const char* value; /* NULL: no row */
    const char* want;
  } cases[] = {{NULL, "\"tracking\":true"}, {"off", "\"tracking\":false"}, {"on", "\"tracking\":true"},
               {"OFF", "\"tracking\":true"}, {"", "\"tracking\":true"}};
  for (int i = 0; i < 5; ++i) {
    remove_database();
    /* Creates the database and its tables, which the raw insert needs. */
    add("Anything");
    if (cases[i].value) sql("INSERT OR REPLACE INTO setting(key, value) VALUES('tracking', '%s')", cases[i].value);
    CHECK(today_has(cases[i].want), "tracking %s", cases[i].value ? cases[i].value : "(none)");
  }
}

/* A removal `ago` seconds back is offered for undo only inside the minute;
 * the clock must not tick between setting it up and reading today. */
static int removed_shown(int ago) {
  /* Sets the removal time, reads today, and trusts the result only if the clock still shows the
     same second. A tick would turn 59 seconds into 60 and flip the answer. After five spoilt tries
     it gives -1, which matches neither expected value. */
  for (int tries = 0; tries < 5; ++tries) {
    time_t before = time(NULL);
    sql("UPDATE task SET removed_at = %lld, dropped_at = %lld WHERE dropped_at IS NOT NULL", (long long)before - ago,
        (long long)before - ago);
    int shown = !today_has("\"removed\":null");
    if (time(NULL) == before) return shown;
  }
  return -1;
}

static void removals_inside_the_undo_minute(void) {
  remove_database();
  char date[11];
  today(date);
  add("Parent");
  /* Writes the body directly to get a subtask: char(10) is the line break and the two leading
     spaces put Child under Parent. */
  sql("UPDATE day SET body = '- [ ] Parent' || char(10) || '  - [ ] Child' || char(10)");
  /* Let the core pair the new lines with rows again. */
  CHECK(corvane_set_done(db, date, 1, "Child", false), "child line");
  CHECK(corvane_remove(db, date, 0, "Parent"), "remove the parent");
  struct {
    int ago, shown;
  } cases[] = {{0, 1}, {59, 1}, {60, 0}, {61, 0}};
  /* The limit lies between 59 seconds, still offered, and 60, no longer offered. */
  for (int i = 0; i < 4; ++i) CHECK(removed_shown(cases[i].ago) == cases[i].shown, "removed %d s ago", cases[i].ago);
  /* The child went with its parent: only the parent is offered. */
  removed_shown(1);
  /* The last case left the removal 61 seconds old, so it was first set back to one second ago. */
  CHECK(today_has("\"text\":\"Parent\"}") && !today_has("\"text\":\"Child\"}"), "only the parent is offered");
  /* Its id puts both back. */
  char* answer = corvane_today(db);
  const char* id_at = answer ? strstr(answer, "\"removed\":{") : NULL;
  long long id = 0;
  /* Searching onward from "removed" keeps the id of an earlier object in the answer from being
     taken. */
  if (id_at) id_at = strstr(id_at, "\"id\":");
  CHECK(id_at && sscanf(id_at, "\"id\":%lld", &id) == 1, "the removed task's id in %s", answer ? answer : "NULL");
  corvane_free(answer);
  CHECK(corvane_restore(db, id) == 1, "restore");
  CHECK(today_has("Parent") && today_has("Child") && today_has("\"removed\":null"), "both are back");
  /* The removal is already undone, so the same id has nothing left to restore. */
  CHECK(corvane_restore(db, id) == 0, "a second restore");
}

/* ---- Tasks ---- */

static void tasks_by_day_index_and_text(void) {
  remove_database();
  char date[11];
  today(date);
  add("One");
  add("Two");
  /* "Two" is at index 1; a stale index of 0 must still find it by its text. */
  CHECK(corvane_set_done(db, date, 0, "Two", true) == 1, "found again by its text");
  CHECK(corvane_set_done(db, date, 5, "Nowhere", true) == 0, "a text that is not there");
  /* The date has the right form but names no real day. */
  CHECK(corvane_set_done(db, "2026-02-30", 0, "One", true) == 0, "not a date");
  CHECK(corvane_remove(db, date, 0, "Nowhere") == 0, "removing what is not there");
  CHECK(corvane_restore(db, 987654) == 0, "restoring an unknown id");
}

static void a_stale_widget_stops_nothing_it_did_not_show(void) {
  remove_database();
  char date[11];
  today(date);
  add("Timed");
  add("Other");
  CHECK(corvane_track(db, date, 0, "Timed", true) == 1, "start tracking");
  /* Stopping answers 1 even when it stops nothing, so the check that Timed still runs is what
     proves it was left alone. */
  CHECK(corvane_track(db, date, 1, "Other", false) == 1, "stopping another task answers 1");
  CHECK(corvane_track(db, date, 0, NULL, false) == 1, "stopping with no text answers 1");
  CHECK(!today_has("\"running\":null,\"source\":\"Timed\""), "the timed task still runs");
  /* Index 3 points at no task, but the day and text match the running one, and that is enough to
     stop it. */
  CHECK(corvane_track(db, date, 3, "Timed", false) == 1, "stop by day and text");
  CHECK(today_has("\"running\":null,\"source\":\"Timed\""), "stopped");
  CHECK(corvane_track(db, date, 0, "Nowhere", true) == 0, "timing what is not there");

  /* Covers both ends of the allowed 1 to 1440 minutes. The valid length comes last because it
     starts the session that the following checks use. */
  struct {
    int64_t minutes;
    int32_t want;
  } lengths[] = {{0, 0}, {-5, 0}, {1441, 0}, {1440, 1}};
  for (int i = 0; i < 4; ++i)
    CHECK(corvane_focus_start(db, "Write", lengths[i].minutes) == lengths[i].want, "focus of %lld minutes",
          (long long)lengths[i].minutes);
  CHECK(corvane_focus_start(db, "Again", 25) == 0, "a second session");
  char* answer = corvane_today(db);
  const char* at = answer ? strstr(answer, "\"focus\":{") : NULL;
  long long id = 0;
  if (at) at = strstr(at, "\"id\":");
  CHECK(at && sscanf(at, "\"id\":%lld", &id) == 1, "the session's id");
  corvane_free(answer);
  /* The id after the real one names no running session. Stopping it answers 1 and changes nothing,
     while a break with the same id answers 0. */
  CHECK(corvane_focus_stop(db, id + 1) == 1, "stopping another session answers 1");
  CHECK(!today_has("\"focus\":null"), "the session still runs");
  CHECK(corvane_focus_break(db, id + 1, 5) == 0, "a break of another session");
  /* Only 5, 10 and 15 minutes are accepted. */
  CHECK(corvane_focus_break(db, 0, 7) == 0, "a break of 7 minutes");
  CHECK(corvane_focus_resume(db, 0) == 0, "resuming without a break");
  /* An id of 0 means whichever session is running. */
  CHECK(corvane_focus_break(db, 0, 5) == 1, "a break of whichever runs");
  CHECK(corvane_focus_resume(db, id) == 1, "resume");
  CHECK(corvane_focus_stop(db, id) == 1, "stop");
  CHECK(today_has("\"focus\":null"), "stopped");
  CHECK(corvane_focus_stop(db, id) == 1, "stopping an ended session answers 1");
  CHECK(corvane_focus_break(db, 0, 5) == 0, "a break without a session");
}

/* ---- Adding ---- */

static void add_answers(void) {
  remove_database();
  char date[11], want[200];
  today(date);
  char* added = corvane_add_today(db, "Call mum", "", true);
  /* The literal is split before "Call" because a hex escape takes in every hex digit after it, and
     "C" is one. */
  snprintf(want, sizeof want, "{\"date\":\"%s\",\"remind\":false,\"said\":\"Added \xe2\x80\x9c" "Call mum\xe2\x80\x9d to today.\"}", date);
  CHECK(added && strcmp(added, want) == 0, "add_today:\n got %s\nwant %s", added ? added : "NULL", want);
  corvane_free(added);
  char* empty = corvane_add_today(db, "   ", "", false);
  CHECK(empty && strncmp(empty, "{\"err\":\"", 8) == 0, "an empty entry: %s", empty ? empty : "NULL");
  corvane_free(empty);
  char* nothing = corvane_add_shared(db, " ", "", "");
  CHECK(nothing && strcmp(nothing, "{\"err\":\"There is no text or link here to make a task of.\"}") == 0,
        "nothing shared: %s", nothing ? nothing : "NULL");
  corvane_free(nothing);
  corvane_lang("pl");
  /* The Polish wording is not spelled out: the test asks for an "err" answer without the English
     words. */
  char* polish = corvane_add_shared(db, "", "", "");
  CHECK(polish && strncmp(polish, "{\"err\":\"", 8) == 0 && !strstr(polish, "There is no"),
        "the refusal in Polish: %s", polish ? polish : "NULL");
  corvane_free(polish);
  /* The language belongs to the whole process, so it is set back for the calls that follow. */
  corvane_lang("en");
  char* link = corvane_add_shared(db, "", "https://example.org/page", "A page");
  CHECK(link && strstr(link, "A page"), "a shared link: %s", link ? link : "NULL");
  corvane_free(link);
}

/* ---- Language ---- */

static void expect_say(const char* text, const char* want) {
  char* got = corvane_say(text);
  CHECK(got && strcmp(got, want) == 0, "corvane_say(%s): got \"%s\", want \"%s\"", text ? text : "NULL",
        got ? got : "NULL", want);
  corvane_free(got);
}

static void language_codes(void) {
  static const char* off_en = "Sync is off.";
  /* The "c" is written as \x63 because a plain one would be read as part of the escape before it. */
  static const char* off_pl = "Synchronizacja jest wy\xc5\x82\xc4\x85\x63zona.";
  static const char* off_de = "Die Synchronisierung ist aus.";
  /* The order of the cases counts: NULL and the broken byte must leave the language alone, so they
     expect the German set by "de-AT" just before. The last code is valid UTF-8 whose second letter
     takes two bytes, and it falls back to English. */
  struct {
    const char* code;
    const char* want;
  } cases[] = {
      {"pl", off_pl},    {"en", off_en},      {"PL", off_pl},  {"de_DE.UTF-8", off_de}, {"p", off_en},
      {"de-AT", off_de}, {NULL, off_de},      {"\xff", off_de}, {"fr", off_en},        {"", off_en},
      {"Pl-pl", off_pl}, {"x\xc5\x82", off_en},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    corvane_lang(cases[i].code);
    expect_say(off_en, cases[i].want);
  }
  corvane_lang("en");
}

/* ---- The library's writes are captured for sync ---- */

/* How many rows `query` (one count) answers on the database. */
static long long count(const char* query) {
  sqlite3* conn = NULL;
  sqlite3_stmt* st = NULL;
  /* Stays -1 when opening, preparing or stepping fails, so an error passes neither the "> 0" nor
     the "== 0" check. */
  long long n = -1;
  if (sqlite3_open(db, &conn) == SQLITE_OK && sqlite3_prepare_v2(conn, query, -1, &st, NULL) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  /* The statement goes first, since sqlite3_close refuses to close a connection that still has one
     open. */
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return n;
}

static void writes_become_registers(void) {
  remove_database();
  /* Creates the database that the marker rows below are written to; a failure is already counted
     by add. */
  if (!add("First of the day")) return;
  /* As if the first import had taken the local data on this device. */
  sql("INSERT OR REPLACE INTO sync_kv(key, value) VALUES('imported', '1'), ('device', 'dev1')");
  if (!add("Water the ferns")) return;
  CHECK(count("SELECT count(*) FROM sync_reg WHERE val LIKE '%Water the ferns%'") > 0,
        "no register holds the added task");
  /* The writing call itself must have captured its change, leaving nothing marked for later. */
  CHECK(count("SELECT count(*) FROM sync_dirty") == 0, "changes were left for sync to capture");
  /* The refusal test runs next and expects an empty folder. */
  remove_database();
}

int main(void) {
  snprintf(folder, sizeof folder, "%s/corvane-ffi-XXXXXX", getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  /* mkdtemp replaces the X's in place, so the database path can be built only afterwards. Exit
     code 2 means there was no folder; 1 means failed checks. */
  if (!mkdtemp(folder)) return 2;
  snprintf(db, sizeof db, "%s/corvane.sqlite", folder);
  /* A test database: its writes post no change signal. */
  setenv("CORVANE_DB", db, 1);

  expect_say(NULL, "");
  expect_say("\xc3(", "");
  expect_say("Sync is off.", "Sync is off.");
  /* The part from "##" on is not shown. */
  expect_say("File##menu", "File");
  expect_say("Nothing to translate", "Nothing to translate");
  corvane_free(NULL);

  /* First of the calls that open a store, so that none before has set up
     the library's sync for it. */
  writes_become_registers();
  refusals_leave_the_folder_empty();
  today_on_an_empty_database();
  tracking_switch();
  removals_inside_the_undo_minute();
  tasks_by_day_index_and_text();
  a_stale_widget_stops_nothing_it_did_not_show();
  add_answers();
  language_codes();

  remove_database();
  /* rmdir removes only an empty folder, so the database files have to go first. */
  rmdir(folder);
  if (failures) return 1;
  puts("ffi_c_test: ok");
  return 0;
}
