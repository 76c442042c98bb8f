// What the day view makes of a task's row and line besides the stored
// fields: the note's HTML, the task's web links, its place read from JSON
// and that place's map links. These are pure functions of four texts, and
// most views show the same tasks as the view before them (every operation
// answers its day's view), so the results are remembered, up to a bounded
// size, and each is worked out once. Any thread may call this.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/md/md.h"

namespace store {

// Sets task.note_html, task.links, task.place and task.maps from the
// task's note, link and source and the row's place JSON (none when the row
// has no place, or the task no row).
void fill_derived(md::Task& task, const std::optional<std::string>& place_json);

// The same for a reader that meets each task once (an export of years),
// whose results would only push the day views' out of the memory above.
// What depends on one text alone (a note's HTML, a place read from its JSON
// with its map links) is remembered here instead, by that text, for this
// reader: years of tasks repeat their notes and places. One thread at a
// time uses one.
class DerivedOnce {
 public:
  void fill(md::Task& task, const std::optional<std::string>& place_json);

 private:
  struct Placed {
    std::optional<place::Place> place;
    std::vector<links::Link> maps;
  };
  std::unordered_map<std::string, std::string> html_;
  std::unordered_map<std::string, Placed> places_;
  std::size_t bytes_ = 0;
};

// How many results are remembered now, for tests.
std::size_t derived_remembered();

}  // namespace store
