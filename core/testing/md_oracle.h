// Independent checks of the day-page model for the random tests and the
// fuzz target: what the event layer promises about its ranges, and what
// every page edit promises about the page it leaves behind. They judge by
// the tree's nesting and the tasks' depths, not by the item ranges the edits
// cut along, so a wrong range shows up as a broken promise instead of
// proving itself. Each check answers the empty text when all holds, or a
// sentence saying what broke. No test framework needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace md_oracle {

// Every event range lies in the page, start <= end; exact texts equal their
// bytes; task markers are "[ ]", "[x]" or "[X]"; starts and ends balance;
// every block lies inside the block that holds it and starts at or after
// the end of the block before it; the walk proved every range.
std::string events(std::string_view page);

// Runs one edit of each kind on the page, each aimed by `pick` (any number;
// it chooses the task, the state, the new text, the block), and checks each
// answer: refused, or every other task keeps its text, state, depth and
// order, the headings stay, the edited task is as asked and the page keeps
// its line endings. `other` is a second page that lends blocks to insert.
std::string edits(std::string_view page, std::string_view other, std::size_t pick);

}  // namespace md_oracle
