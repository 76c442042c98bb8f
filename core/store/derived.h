// What the day view makes of a task's row and line besides the stored
// fields: the note's HTML, the task's web links, its place read from JSON
// and that place's map links. These are pure functions of four texts, and
// most views show the same tasks as the view before them (every operation
// answers its day's view), so the results are remembered, up to a bounded
// size, and each is worked out once. Any thread may call this.
#pragma once

#include <optional>
#include <string>

#include "core/md/md.h"

namespace store {

// Sets task.note_html, task.links, task.place and task.maps from the
// task's note, link and source and the row's place JSON (none when the row
// has no place, or the task no row).
void fill_derived(md::Task& task, const std::optional<std::string>& place_json);

// How many results are remembered now, for tests.
std::size_t derived_remembered();

}  // namespace store
