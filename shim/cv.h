/* The platform layer of the desktop app on Linux: every native service the
 * app uses passes these C functions.
 *
 * Conventions of the whole interface:
 * - Text arguments are NUL-terminated UTF-8, read during the call only.
 *   Text results are fresh copies made with the C allocator; the caller
 *   frees them with free(). NULL means "nothing".
 * - Callbacks are plain function pointers without a context; registering
 *   one again replaces the stored pointer; nothing unregisters one.
 * - The main thread is the process's first thread, the one that runs
 *   GLib's default main context. Functions marked "hop" run their body
 *   there: called on the main thread they run at once; called on another
 *   thread they queue the body and wait for it. A worker in such a call
 *   waits for the main thread, so it must hold nothing the main thread may
 *   wait for, except through cv_quit below.
 * - Once cv_quit was called, every hop answers at once with its failure
 *   value (NULL, false, 0, -1 or nothing), hops already queued included,
 *   so no worker stays blocked in one while the app stops its threads.
 * - Failures a result cannot carry are written as one line to standard
 *   error: "Corvane: <topic>: <detail>".
 */
#ifndef CORVANE_SHIM_CV_H
#define CORVANE_SHIM_CV_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Quitting: from now on hops fail at once; queued ones are answered. The
 * app calls it when its quit begins, and again after its loop returned.
 * Any thread; calling it again changes nothing. */
void cv_quit(void);

/* Widgets: there are none on Linux; does nothing. Any thread. */
void cv_reload_widgets(void);

/* Sets every window's icon (and the default of later windows) to the PNG
 * image in `bytes`; NULL, a length of 0 or less, or bytes that are no PNG
 * image restore the app's own icon. Copies the bytes and returns at once;
 * the change happens on the main thread. */
void cv_dock_icon(const uint8_t* bytes, intptr_t length);

/* The login item, an XDG autostart entry "<group>.desktop" that starts the
 * app with --autostart. Status: 1 when the entry is there and not hidden
 * or disabled, else 0. Calling thread. */
int32_t cv_login_status(void);
/* Writes (on) or removes (off) the entry; false when the system refused
 * (the reason goes to standard error). Calling thread. */
bool cv_login_set(bool on);
/* True only when this process was started by the autostart entry, that is
 * with --autostart as its first argument. Calling thread. */
bool cv_launched_at_login(void);
/* Opens the autostart folder in the file manager. Calling thread. */
void cv_open_login_settings(void);

/* Calls `callback` on the main thread on a new local day (midnight), when
 * the clock is set, when the time zone changes and on every wake. Adds a
 * new watch on every call. */
void cv_on_day_change(void (*callback)(void));
/* Calls `callback` on the main thread with true before the machine sleeps
 * and false after it woke (logind's PrepareForSleep on the system bus);
 * without a system bus it is never called. Adds a listener on every call. */
void cv_on_sleep(void (*callback)(bool));

/* Main thread only: keeps the GtkWindow `window` above others, on every
 * workspace, without a taskbar entry. */
void cv_over_fullscreen(void* window);

/* Stores the callback that receives text handed in by a second start of
 * the app with --add-text (see shim/services.h). It answers NULL when the
 * text was taken, or an error text for the user, allocated by the core and
 * given back with corvane_free. Hop. */
void cv_services(char* (*callback)(const char* text));

/* 1 (Monday) to 7 (Sunday): the first day of the week of the time locale
 * (LC_TIME); 7 for the C locale. Calling thread. */
int32_t cv_first_weekday(void);
/* "en", "pl" or "de": CORVANE_LANG, else the first entry of LANGUAGE unless
 * the locale is C or POSIX, else the locale; "en" when none names one of
 * the three. Never NULL. Calling thread. */
char* cv_language(void);
/* This device's name: PRETTY_HOSTNAME of /etc/machine-info, else the host
 * name, else "Linux". Never NULL. Calling thread. */
char* cv_computer_name(void);
/* Opens an http or https link with a host in the user's browser, through
 * xdg-open started by argument list and reaped. False for any other text
 * and when the opener cannot be started. Calling thread. */
bool cv_browse(const char* url);

/* Places for a typed name or address: a JSON array of at most 8 objects
 * {"name", "address", "lat", "lon"}, never NULL; "[]" when nothing was
 * found, the search failed or took longer than 10 seconds, when no place
 * server was configured at build time, and at once on the main thread.
 * Blocks its caller; meant for worker threads. */
char* cv_search_places(const char* query);
/* A folder chosen by the user in the system's folder chooser, for an
 * export; NULL when cancelled. The path's bytes are returned as they are:
 * the one text of this interface that may not be UTF-8. Hop. */
char* cv_choose_folder(void);
/* The same for the folder sync goes through (its own question and button):
 * the folder the user picks; NULL when cancelled. Hop. */
char* cv_choose_sync_folder(void);

/* Private items of this computer in the Secret Service's default
 * collection (schema "<group>.Secret" with the attributes service and
 * account, label "Corvane Sync", binary values). Statuses: 0 success,
 * -25300 no item, -25308 locked and unlocking failed, -128 the unlock
 * prompt dismissed, -25291 no Secret Service on the session bus. There is
 * never a file fallback. Calling thread; each may block on an unlock
 * prompt. */
/* Stores `length` bytes (NULL or 0: an empty value); an existing item
 * keeps its label and gets only the new value. */
int32_t cv_secret_set(const char* service, const char* account, const uint8_t* bytes, intptr_t length);
/* With `buffer` NULL: 0 when the item exists. Else copies the value and
 * returns its length, or -26275 (nothing copied) when it is longer than
 * `capacity`; other failures as negative statuses. */
intptr_t cv_secret_get(const char* service, const char* account, uint8_t* buffer, intptr_t capacity);
/* Deletes the item; -25300 when there was none. */
int32_t cv_secret_delete(const char* service, const char* account);
/* No keyring carries items between computers here: set stores nothing
 * and answers 0; get answers NULL and writes -25300. */
int32_t cv_shared_key_set(const char* service, const char* value);
char* cv_shared_key_get(const char* service, int32_t* status);

/* Asks polkit whether the owner may see the recovery words (the action
 * "<app id>.show-recovery-words"): 1 yes, 0 no, cancelled, no answer
 * within 120 seconds or quitting; -1 without polkit or the action; -2
 * when polkit would ask but no authentication agent runs in the session.
 * Blocks its caller; meant for worker threads. */
int32_t cv_confirm_owner(const char* reason);
/* Withdraws the owner checks in flight, if any: polkit dismisses their
 * prompts, and each check answers 0. Blocks for at most a few seconds. */
void cv_cancel_owner(void);

/* Puts `text` on the clipboard, offered with the password managers' hint
 * (x-kde-passwordManagerHint "secret") and never handed to a clipboard
 * manager, and clears the clipboard 120 seconds later only if it still
 * holds this copy. Hop. */
void cv_copy_secret(const char* text);

/* Watches `folder` (and the device folders in it) for other processes'
 * changes and calls `callback` on the watch's thread about a second after
 * one; replaces any earlier watch (the same folder again leaves one);
 * NULL stops it. Returns once the change is made; the callback must not
 * call cv_watch. */
void cv_watch(const char* folder, void (*callback)(void));
/* Calls `callback` on the network thread, with whether the network is
 * usable, at every change GLib's network monitor reports. Registering
 * again replaces the callback. */
void cv_on_network(void (*callback)(bool));

/* iCloud does not exist here: cv_icloud_on false; cv_icloud_container
 * NULL; cv_cloud_fetch false (nothing to download); cv_coordinate runs
 * `body` with `context` at once on the calling thread and answers 0;
 * cv_cloud_ping does nothing. */
bool cv_icloud_on(void);
char* cv_icloud_container(void);
bool cv_cloud_fetch(const char* path);
int32_t cv_coordinate(const char* path, int32_t mode, void* context, void (*body)(void*));
void cv_cloud_ping(const char* folder, const char* name);

/* Reminders. Linux notification servers hold nothing for later, so the
 * shim keeps the pending requests itself (shim/notify.h) and shows each
 * through the notification server when due.
 * cv_notify_init: stores the action callback, called on the main thread
 * with the reminder's id and the chosen action's code (0 a click on the
 * notification itself, 1 done, 2 to 5 the snoozes, 6 mute, 7 join, 8 to
 * 10 the breaks, 11 keep going, 12 resume); reads the saved schedule.
 * Hop. */
void cv_notify_init(void (*callback)(int64_t id, int32_t code));
/* Hands over the whole schedule (the app's JSON text {"list", "live"});
 * returns at once. `on_synced` is called exactly once: true when every
 * new request was taken, false when the text is unreadable, no
 * notification server answered, or a request could not be shown. Any
 * thread. */
void cv_notify_sync(const char* text, void (*on_synced)(bool ok));
/* 1 when a notification server answers within 2 seconds, else 0. Never 2:
 * nobody is asked for permission here. Blocks its caller up to 2 seconds. */
int32_t cv_notify_status(void);
/* Plays "default" (the theme's message sound) or the app's sound file of
 * that name; any other name plays nothing. Returns at once; failures
 * (no sound device) are ignored. Any thread. */
void cv_play_sound(const char* name);

/* Software updates: the distribution updates the app, so there is no
 * update service. available: false; start, check and set_auto: nothing;
 * auto: -1. */
bool cv_updates_available(void);
void cv_updates_start(void);
void cv_updates_check(void);
int32_t cv_updates_auto(void);
void cv_updates_set_auto(bool on);

#ifdef __cplusplus
}
#endif

#endif
