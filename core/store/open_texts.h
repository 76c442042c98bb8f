// The open task texts the store remembers beside each page, so the
// unfinished list need not read ten years of pages for every answer: a row
// a day holding the texts of the page's tasks not done, in line order, as
// the full reading of the page gives them, and the day's stored open
// count, which says whether the list shows the day.
//
// The texts depend on the page alone. Triggers on the day table make a
// day's row afresh, its texts forgotten, on every insert or change of its
// page or count, and take it away with the day, whoever writes it: this
// build's day writer, a sync take-in, another program or an older build.
// The day writer stores the texts of the page it writes at once; a day
// without them is read from its page the next time the list is asked for,
// and remembered then when the file can be written at once. None of this
// is part of the schema's version: a file without it gets it at its next
// open.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/store/db.h"

namespace md {
struct Task;
}

namespace store {

struct DayTexts;

// Makes the remembered texts' table (a row for every day, its texts still
// to be read) and triggers when any of them is missing. Run at every open.
Status ensure_open_texts(Connection& db);

// Takes the remembered texts away altogether (table and triggers), so the
// next ensure_open_texts makes them afresh.
Status drop_open_texts(Connection& db);

// Stores the texts of the page just written for `date`, whose tasks are
// `tasks`; runs inside the day writer's transaction.
Status remember_open_texts(Connection& db, std::string_view date, const std::vector<md::Task>& tasks);

// The remembered form of the open texts of `tasks`, and back: each text as
// its length in decimal digits, a colon and the text itself. Decoding adds
// views into `stored` to `out`; false, `out` left as it was, when `stored`
// is not as written here.
std::string encode_open_texts(const std::vector<md::Task>& tasks);
bool decode_open_texts(std::string_view stored, std::vector<std::string_view>& out);

// Calls `each(date, texts)` for the days from `from` to `to` whose stored
// open count is above zero, newest first, with the texts of the page's open
// tasks in line order; the views last for the call only.
using OpenTextsEach = std::function<void(std::string_view, const std::vector<std::string_view>&)>;
Status each_open_texts(Connection& db, std::string_view from, std::string_view to, const OpenTextsEach& each);

// The same days and texts, kept.
Result<std::vector<DayTexts>> open_texts(Connection& db, std::string_view from, std::string_view to);

}  // namespace store
