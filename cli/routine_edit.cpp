// Changing some fields of a routine and keeping the others.
#include "cli/print.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace cli {

// Loads the routine, replaces the fields that were given and saves the whole under the same id; an
// absent optional keeps the current value.
Status edit_routine(store::Store& store, std::int64_t id, const std::optional<std::string>& text,
                    const std::optional<nlohmann::json>& rule, const std::optional<std::string>& at,
                    std::optional<std::int64_t> minutes) {
  auto list = store.routines();
  if (!list) return list.error();
  auto found = std::find_if(list->begin(), list->end(), [&](const store::Routine& r) { return r.id == id; });
  if (found == list->end()) return said("That routine no longer exists.");
  const store::Routine& current = *found;
  // A broken routine has no readable rule to carry over, so only an edit that brings a new one may
  // go on.
  if (current.broken && !rule) return said("That routine's rule can't be read. Give it a new one.");
  routine::Rule new_rule = current.rule;
  if (rule) {
    // The new rule replaces the old one whole. Members it leaves out are not taken from the
    // current rule, and an object without `start` begins today.
    auto read = rule_of(*rule);
    if (!read) return read.error();
    new_rule = std::move(*read);
  }
  std::optional<std::string> remind = current.remind;
  // The empty time clears the reminder.
  if (at) remind = at->empty() ? std::nullopt : at;
  auto saved = store.save_routine(id, text.value_or(current.text), new_rule, remind, minutes.value_or(current.minutes));
  if (!saved) return saved.error();
  return {};
}

}  // namespace cli
