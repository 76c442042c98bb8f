// The stamps of captured registers: when a task counts as added, what
// sync_early remembers of a record from before sync, and the stamp every
// device gives a routine's hand-out so that two devices handing out the
// same task agree on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync::state {

// How a register is written: capture mode stamps it after the stored one
// and skips a first default; import mode keeps the given stamp and never
// replaces a newer one.
enum class Mode { Capture, Import };

// The task's added time and date when it is its routine's hand-out.
struct HandOutDate {
  std::int64_t added_at = 0;
  std::string date;
};
store::Result<std::optional<HandOutDate>> handout_date(store::Connection& db, std::string_view uid);

// When the task counts as added, in milliseconds: a hand-out from its
// date's floor, any other task from its added time; at least 1.
store::Result<std::int64_t> added_ms(store::Connection& db, std::string_view uid);

// The latest sync_early stamp of the record's field or of its "*"; for a
// hand-out, only when it is later than the hand-out itself (or the field
// is "gone" and was stamped), raised to at least its date's floor + 1.
store::Result<std::optional<std::int64_t>> early_ms(store::Connection& db, std::string_view uid,
                                                    std::string_view field);

// Whether the field is "gone" and sync_early stamped it for the uid.
store::Result<bool> gone_early(store::Connection& db, std::string_view uid, std::string_view field);

// The (mode, stamp) of a line's registers: import mode at `ms` on request;
// a routine's hand-out at its date's floor until its "added" register
// exists, then at least one after it; anything else `ms` in capture mode.
store::Result<std::pair<Mode, std::int64_t>> handout_ms(store::Connection& db, std::string_view uid, bool import,
                                                        std::int64_t ms);

// Whether a line of `text`, trimmed, equals `line` trimmed.
bool has_line(std::string_view text, std::string_view line);

// Every stored version of a day, oldest first, with its time in ms.
struct RevisionMs {
  std::string body;
  std::int64_t ms = 0;
};
store::Result<std::vector<RevisionMs>> revisions_ms(store::Connection& db, std::string_view date);

}  // namespace corvane::sync::state
