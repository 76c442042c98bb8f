/*
 * Turns button presses and shortcut actions into calls on the core, and its answers into a dialog
 * or a failure sentence. An answer of 1 is success and any other a refusal. The task buttons that
 * go by index share one guard, goal_step. The shortcut actions have sentences of their own, and
 * start_focus reads the day again after a refusal to choose between two. Adding a task takes no
 * database path here: the text is trimmed, cut and handed to outside::add.
 */
#include "ext/perform.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <memory>

#include "core/ffi/ffi.h"
#include "core/base/l10n.h"
#include "core/base/utf8.h"
#include "ext/focus_length.h"
#include "ext/focus_view.h"
#include "ext/tasks.h"

namespace ext {
namespace {

Said task_changed() { return outside::Failure{l10n::fill("That task changed. Open Corvane to see the latest.")}; }
Said focus_changed() {
  return outside::Failure{l10n::fill("The focus session changed. Open Corvane to see the latest.")};
}

// Checks the index and the path before `call` runs, so the callers' lambdas can rely on both. They
// send the text along with the index, which lets the core refuse when another task now stands at
// that index.
Said goal_step(const Db& db, std::int64_t index, const std::function<int(const char*)>& call) {
  if (index < 0 || !db) return task_changed();
  return call(db->c_str()) == 1 ? Said(std::string()) : task_changed();
}

}  // namespace

Said toggle_goal(const Db& db, const std::string& date, std::int64_t index, const std::string& text, bool done) {
  return goal_step(db, index, [&](const char* p) { return corvane_set_done(p, date.c_str(), index, text.c_str(), done); });
}

Said remove_goal(const Db& db, const std::string& date, std::int64_t index, const std::string& text) {
  return goal_step(db, index, [&](const char* p) { return corvane_remove(p, date.c_str(), index, text.c_str()); });
}

Said undo_remove(const Db& db, std::int64_t id) {
  if (!db) return task_changed();
  return corvane_restore(db->c_str(), id) == 1 ? Said(std::string()) : task_changed();
}

Said track_goal(const Db& db, const std::string& date, std::int64_t index, const std::string& text, bool start) {
  return goal_step(db, index, [&](const char* p) { return corvane_track(p, date.c_str(), index, text.c_str(), start); });
}

Said start_focus_widget(const Db& db, const std::string& text, std::int64_t minutes) {
  if (!db || corvane_focus_start(db->c_str(), text.c_str(), minutes) != 1) return focus_changed();
  return std::string();
}

// Success does not prove that `id` was running: the core also accepts the id of a session that is
// gone.
Said give_up_focus(const Db& db, std::int64_t id) {
  if (!db || corvane_focus_stop(db->c_str(), id) != 1) return focus_changed();
  return std::string();
}

std::int64_t change_focus_length(std::int64_t by) {
  auto file = focus_length_path();
  const auto stored = file ? read_focus_length(*file) : std::nullopt;
  const std::int64_t minutes = changed_focus_minutes(stored, by);
  // The result of writing is not looked at, so the caller gets the new length even when it could
  // not be kept.
  if (file) write_focus_length(*file, minutes);
  return minutes;
}

std::string trim_space(std::string_view text) {
  std::size_t start = 0, end = text.size();
  // `start` moves only after a character proves to be white space. For " Mail" it becomes 1, and
  // reading the M moves `i` but leaves `start` on it.
  for (std::size_t i = 0; i < text.size();) {
    if (!utf8::is_space(utf8::next(text, i))) break;
    start = i;
  }
  // For text that is all white space `start` has already reached the end, so this loop does not
  // run and the result is empty.
  while (end > start) {
    std::size_t i = end;
    if (!utf8::is_space(utf8::previous(text, i))) break;
    end = i;
  }
  return std::string(text.substr(start, end - start));
}

std::string first_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);  // fewer bytes than characters asked for
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // This call only measures. Having no buffer, it leaves an overflow error in `status`, which must
  // be reset or the real conversion would return at once.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  // Text that is not valid UTF-8 cannot be converted, so it is cut by bytes instead, which still
  // keeps it within `limit`.
  if (U_FAILURE(status)) return std::string(text.substr(0, limit));
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
      ubrk_open(UBRK_CHARACTER, "", wide.data(), length, &status), &ubrk_close);
  if (U_FAILURE(status)) return std::string(text.substr(0, limit));
  int32_t cut = 0;
  std::size_t count = 0;
  // Each boundary ends one character, and `cut` holds the last one within the limit. For two
  // accented letters of two units each and a limit of 1, `cut` becomes 2 and the boundary at 4 is
  // not taken.
  for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE && count < limit; b = ubrk_next(it.get()), ++count) cut = b;
  if (count < limit) return std::string(text);
  // Back to UTF-8: the first `cut` UTF-16 units.
  std::string out;
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  // `cut` counts UTF-16 units, not bytes, so it cannot be used on `text` directly.
  u_strToUTF8(nullptr, 0, &bytes, wide.data(), cut, &status);
  out.resize(static_cast<std::size_t>(bytes));
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), bytes, nullptr, wide.data(), cut, &status);
  return out;
}

Said add_task(std::string_view text, const std::function<bool()>& app_runs) {
  const std::string trimmed = trim_space(text);
  if (trimmed.empty()) return outside::Failure{l10n::fill("What needs doing?")};
  // Trimming comes first so that leading white space does not use up any of the 2000 characters.
  auto added = outside::add(first_characters(trimmed, 2000));
  if (!added) return std::move(added).error();
  std::string said = added->said;
  // app_runs is asked only when the new task has a reminder.
  if (added->remind && !app_runs()) said += " " + l10n::fill("The reminder is set when Corvane next opens.");
  return said;
}

Said start_focus(const Db& db, std::int64_t minutes, const std::optional<std::string>& task_text) {
  const std::string text = task_text.value_or("");
  if (db && corvane_focus_start(db->c_str(), text.c_str(), minutes) == 1)
    return l10n::fill("Focus started: {n} minutes.", {{"n", minutes}});
  // The start is tried first and the day read only after a refusal, to tell a running session from
  // other causes. Without a path there is no day to read, so the general sentence is given.
  auto today = load_open_today(db);
  if (today && today->focus) return outside::Failure{l10n::fill("A focus session is already running.")};
  return focus_changed();
}

Said take_break(const Db& db, std::int64_t minutes) {
  // The 0 stands in place of a session id, so the caller needs none. A refused length gives the
  // same failure as no session, so callers must check the length first.
  if (db && corvane_focus_break(db->c_str(), 0, minutes) == 1)
    return l10n::fill("Enjoy your break. Your session waits for you.");
  return outside::Failure{l10n::fill("No focus session is running.")};
}

Said resume_focus(const Db& db) {
  if (db && corvane_focus_resume(db->c_str(), 0) == 1) return l10n::fill("Welcome back. Focus goes on.");
  return outside::Failure{l10n::fill("There is no break to end.")};
}

Said show_today(const std::function<bool(const char*)>& open) {
  (void)open("corvane://today");
  return std::string();
}

}  // namespace ext
