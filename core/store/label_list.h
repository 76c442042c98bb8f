// The stored label list (the setting "labels": names with colours in the
// user's order), the colour of a label without one, and the rewrite of
// label words inside the task lines of one day. The Store operations over
// them are declared in store.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/store/store.h"

namespace labels {

// One entry of the stored list; the colour is kept as stored, checked only
// when shown.
struct Kept {
  std::string name;
  std::string color;
  friend bool operator==(const Kept&, const Kept&) = default;
};

// A label as listed: its spelling, colour and how many open and all tasks
// carry it.
struct Label {
  std::string name;
  std::string color;
  std::int64_t open = 0;
  std::int64_t total = 0;
  friend bool operator==(const Label&, const Label&) = default;
};

void to_json(nlohmann::json& j, const Label& l);
void to_json(nlohmann::ordered_json& j, const Label& l);

// The stored list; "work" (blue) and "private" (green) while nothing is
// stored. Entries whose name is no valid label name are left out.
store::Result<std::vector<Kept>> load_list(store::Store& store);
// Stores the list; runs inside the caller's write transaction.
store::Status save_list(store::Store& store, const std::vector<Kept>& list);
// The palette colour a label gets when it has none of its own: the same
// for every spelling of the name.
std::string default_color(std::string_view name);

// What a rewrite does to the label words of a task. Names are lower-cased
// except `spelling`, the form written.
struct Rewrite {
  enum class Kind { Delete, Rename, Tag };
  Kind kind = Kind::Delete;
  std::string name;      // the label acted on
  std::string new_name;  // Rename: the new name
  std::string spelling;  // Rename and Tag: as written into the page
  bool on = true;        // Tag: add (true) or take off (false)
};

// Rewrites the label words inside the task lines of the day (of the task
// at `only`, else of every task), each change proven on the page, mirrors
// the new task texts and stores the page. Runs inside the caller's write
// transaction. Answers the indexes of the tasks changed, last task first.
// A task whose change cannot be proven keeps its text; with `only` that is
// an error.
store::Result<std::vector<std::size_t>> rewrite(store::Store& store, std::string_view date,
                                                std::optional<std::size_t> only, const Rewrite& kind);

}  // namespace labels
