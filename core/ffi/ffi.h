/* The core's C interface for the platform layer and the programs outside
 * the desktop app (widgets, shortcuts, the share target). Every program
 * that is not the app reaches the plan only through these functions.
 *
 * Strings crossing it are NUL-terminated UTF-8; a NULL pointer or text that
 * is not valid UTF-8 is refused and never read past its NUL. A string the
 * core returns belongs to the caller until it is handed to corvane_free,
 * exactly once. Integers are 64-bit signed; an int answer is 1 (done) or 0
 * (not done, for whatever reason: the reason is not reported).
 *
 * Each function that takes a database path opens its own connection to the
 * file, does one operation and closes the connection on every path before
 * it returns, so any thread may call any function, also several at once and
 * from several processes: a database kept busy by another process longer
 * than the store waits gives 0 or NULL. Every committed write posts the
 * change signal, as every store write does. Nothing inside unwinds into the
 * caller. */
#ifndef CORVANE_CORE_FFI_H
#define CORVANE_CORE_FFI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* `text` translated into the process language through the message table.
 * A null pointer or text that is not valid UTF-8 gives an empty string; a
 * translation that holds a NUL byte gives a null pointer. */
char* corvane_say(const char* text);

/* Releases a string returned by the core. A null pointer is ignored. */
void corvane_free(char* text);

/* Sets the process language from a language or locale code: its first two
 * letters in any case, "pl" Polish, "de" German, anything else English. A
 * NULL or non-UTF-8 code leaves the language as it was. Safe to call from
 * any thread; meant to be called once, before other calls. */
void corvane_lang(const char* code);

/* ---- Today and the days (JSON answers) ---- */

/* Today's day as a JSON object with its keys in byte order: the day's
 * "date", "body", "rev", "base_rev", "touched", "html" and "tasks", and
 * "tracking", "removed" (the task removed from today less than a minute
 * ago, or null), "focus" (the running session or null), "label_colors"
 * (label name to colour, null when the label list cannot be read) and
 * "undo_seconds" (60). Routine tasks due today are handed out first, so the
 * call may write; with nothing to hand out it writes nothing. NULL on
 * failure. */
char* corvane_today(const char* db);

/* The day `date` ("YYYY-MM-DD") as the routine hand-out will leave it,
 * without writing anything: read through a read-only connection of an
 * existing database at this build's schema version. A past day comes as
 * stored. NULL on failure. */
char* corvane_preview(const char* db, const char* date);

/* ---- One task, named by its day, its index among the day's task lines and
 *      its text; a negative index names no task ---- */

/* Checks the task off (done) or on again. */
int32_t corvane_set_done(const char* db, const char* date, int64_t index, const char* text, bool done);
/* Removes the task with its subtasks, kept for undo. */
int32_t corvane_remove(const char* db, const char* date, int64_t index, const char* text);
/* Puts a removed task (by the "id" of today's "removed") back. */
int32_t corvane_restore(const char* db, int64_t id);
/* With `on`, starts timing the task (ending any other timing). Without, stops
 * the timing only when it runs for a task of that day with that text;
 * timing of another task, or none, is left alone and answered with 1, so a
 * stale widget never stops what it does not show. */
int32_t corvane_track(const char* db, const char* date, int64_t index, const char* text, bool on);

/* ---- Focus sessions; an id is the "id" of today's "focus" ---- */

/* Starts a session of 1 to 1440 minutes; 0 while another one runs. */
int32_t corvane_focus_start(const char* db, const char* text, int64_t minutes);
/* Stops the running session when its id is `id`; 1 also when no session or
 * another one runs (nothing is stopped then). */
int32_t corvane_focus_stop(const char* db, int64_t id);
/* A break of 5, 10 or 15 minutes of the running session, when its id is
 * `id` or `id` is 0. */
int32_t corvane_focus_break(const char* db, int64_t id, int64_t minutes);
/* Ends the running break early, when the session's id is `id` or `id` is 0. */
int32_t corvane_focus_resume(const char* db, int64_t id);

/* ---- Adding from outside: answers {"date","remind","said"} or {"err"} ---- */

/* Adds a task: with `shared` the text as written to today, else read as a
 * quick entry (its day, time and reminder words). `link` may be empty. */
char* corvane_add_today(const char* db, const char* text, const char* link, bool shared);
/* Adds what another app shared: a task of today made of the text, the link
 * and the title (each may be empty). */
char* corvane_add_shared(const char* db, const char* text, const char* link, const char* title);

#ifdef __cplusplus
}

#include <string_view>

namespace ffi {

// A copy of `text` that corvane_free releases, for every C function of the
// core that returns text; null when `text` holds a NUL byte.
char* to_c(std::string_view text);

}  // namespace ffi
#endif

#endif /* CORVANE_CORE_FFI_H */
