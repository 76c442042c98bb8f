// The perform steps of the widgets' buttons and of the shortcut actions:
// each calls the core's C interface on the database and answers the dialog
// to show (empty when there is none) or the sentence of its failure. A
// missing database path (none) fails like a refusal. On Linux no timeline
// reload is asked for: the change signal every write posts reaches every
// widget host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.h"
#include "hosts/outside.h"

namespace ext {

using Db = std::optional<std::string>;
using Said = Expected<std::string, outside::Failure>;

// ---- The Today's Tasks widget's buttons: a refusal is always "That task
//      changed. Open Corvane to see the latest."; a negative index fails
//      before the database is touched.
Said toggle_goal(const Db& db, const std::string& date, std::int64_t index, const std::string& text, bool done);
Said remove_goal(const Db& db, const std::string& date, std::int64_t index, const std::string& text);
Said undo_remove(const Db& db, std::int64_t id);
Said track_goal(const Db& db, const std::string& date, std::int64_t index, const std::string& text, bool start);

// ---- The Focus widget's buttons: a refusal is "The focus session changed.
//      Open Corvane to see the latest."
Said start_focus_widget(const Db& db, const std::string& text, std::int64_t minutes);
Said give_up_focus(const Db& db, std::int64_t id);
// Moves the stored length by `by` (held in 5 to 180) and answers the new
// length; never fails: a length that cannot be stored is still answered.
std::int64_t change_focus_length(std::int64_t by);

// ---- Shortcut actions

// A task from a line of text: trimmed, at most 2000 characters (grapheme
// clusters), read as a quick entry. With a reminder set while the app is
// not running, the dialog says when the reminder takes effect.
Said add_task(std::string_view text, const std::function<bool()>& app_runs);

// Focus for `minutes` on the chosen task's text, or on nothing.
Said start_focus(const Db& db, std::int64_t minutes, const std::optional<std::string>& task_text);
// A break of 5, 10 or 15 minutes of whichever session runs.
Said take_break(const Db& db, std::int64_t minutes);
Said resume_focus(const Db& db);
// Hands "corvane://today" to `open`; answers no dialog whatever it says.
Said show_today(const std::function<bool(const char* uri)>& open);

// The text cut to its first `limit` user-perceived characters.
std::string first_characters(std::string_view text, std::size_t limit);
// The text without Unicode white space at either end.
std::string trim_space(std::string_view text);

}  // namespace ext
