// The open task texts the store remembers beside the pages, so the
// unfinished list need not read ten years of pages for every answer: a row
// a month holding, for each of its days with a page, the texts of the
// page's tasks not done, in line order, as the full reading of the page
// gives them, and whether the day's stored open count is above zero, which
// puts it in the list.
//
// The texts depend on the pages alone. Triggers on the day table forget a
// month on every insert, change or removal of one of its days' rows,
// whoever writes it: this build's day writer, a sync take-in, another
// program or an older build. The day writer brings the month of the page
// it writes up to date at once; a forgotten month is read from its pages
// the next time the list is asked for, and remembered then when the file
// can be written at once. None of this is part of the schema's version: a
// file without it gets it at its next open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/store/db.h"
#include "core/store/fact_hold.h"

namespace md {
struct Task;
}

namespace store {

struct DayTexts;

// Makes the remembered texts' table (a row for every month with a page,
// still to be read) and triggers when any of them is missing. Run at every
// open.
Status ensure_open_texts(Connection& db);

// What ensure_open_texts looks for, for the one check of every family at open.
Made open_texts_made();

// Takes the remembered texts away altogether (table and triggers), so the
// next ensure_open_texts makes them afresh.
Status drop_open_texts(Connection& db);

// What the day writer reads before it writes a day: the remembered row of
// the day's month, when it is known.
struct OpenTextsBefore {
  bool known = false;
  std::string days;
};
OpenTextsBefore open_texts_before(Connection& db, std::string_view date);

// Brings the month of `date` up to date with the page just written for it,
// whose tasks are `tasks` and stored open count `open`, when it was known
// before; runs inside the day writer's transaction.
Status remember_open_texts(Connection& db, std::string_view date, std::int64_t open,
                           const std::vector<md::Task>& tasks, const OpenTextsBefore& before);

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
