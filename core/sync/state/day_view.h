// The day view: a day's stored text with a uid for every line, so that the
// line capture can write registers line by line. Task lines carry the uid
// of their task row; every other line continues the line record whose text
// it matches among the lines the registers give the day (by position, then
// equal text, trimmed text and likeness), or starts a new one.
//
// Building it may write task rows (the day's mirror, and rows re-pointed
// at the uids the registers use for the same task) inside the caller's
// transaction; it never writes registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// One stored line of the day.
struct ViewLine {
  bool has_parent = false;
  std::size_t parent = 0;  // index of the task line it belongs to, when has_parent
  std::string uid;
  std::string text;  // the stored line, without its line break
  bool task = false;
  friend bool operator==(const ViewLine&, const ViewLine&) = default;
};

struct DayView {
  std::string day;
  std::string body;          // the stored text
  std::vector<Line> lines;   // the day as the registers give it
  bool plain = false;        // whether each of `lines` is its unit rendered (day_lines)
  std::vector<ViewLine> view;  // one per stored line, in text order
  // The numbers of the stored text's task lines (shared with the parse the
  // connection remembers of the text).
  std::shared_ptr<const std::set<std::size_t>> task_lines;
  // The line registers as read for this view. They hold only until a
  // register is written; the capture reuses them for the placement of a
  // day that nothing has written to since.
  std::shared_ptr<LineCache> cache;
};

// The view of one day. `import` is set by the first import: new plain
// lines then get uids derived from their text, and nothing is matched by
// likeness or re-pointed.
store::Result<DayView> day_view(store::Connection& db, std::string_view day, bool import);

// Position -> uid of the day's live task rows (none for a row without uid).
store::Result<std::map<std::int64_t, std::optional<std::string>>> live_rows(store::Connection& db,
                                                                            std::string_view day);

// The line of `text` that starts at `offset`, without its "\n" and without
// one "\r" before it.
std::string line_at(std::string_view text, std::size_t offset);
// The same without a copy.
std::string_view line_view(std::string_view text, std::size_t offset);

// The derived uid of a plain line from before sync: the same history gives
// the same uid on every device that imports it.
store::Result<std::string> line_uid(store::Connection& db, std::string_view date, std::string_view text,
                                    std::size_t occurrence);

// The first import's pass over a day's stored versions: plain lines that
// were there once and are gone now are registered as gone, stamped with the
// last second they were seen.
store::Status import_gone_lines(const Writer& w, const DayView& view);

}  // namespace corvane::sync::state
