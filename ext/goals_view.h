// What the Today's Tasks widget shows for one entry, as a view model: the
// header (panda eyes, date, count, add link), the rows in their order with
// the row limit, the more-line and the undo row, each row's visible text,
// label dots and buttons, and the cane. Texts are in the process language.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ext/look.h"
#include "ext/today.h"

namespace ext {

// The task's text without its label words ("#work", also with trailing
// punctuation); the text as it stands when it has no labels or nothing
// else is left.
std::string visible_text(const Goal& goal);

// "sag" with nothing planned, "arch" when all is done, else "open".
std::string_view panda_eyes(std::size_t done, std::size_t total);

nlohmann::ordered_json goals_view(const Entry& entry, const Look& look);

}  // namespace ext
