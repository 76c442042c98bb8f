// Registers between this device's table and the shared document: moving
// the ones written here into the document, the clock check that keeps a
// device whose clock ran far ahead from winning every key, and picking the
// winning value of each document key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/doc.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// A value stamped more than this far ahead of the local clock is too far
// ahead: 60 days in milliseconds.
inline constexpr std::int64_t kAheadMs = 5'184'000'000;

// One change carries at most this many bytes of register keys and values
// (and always at least one register), so that the file holding it stays
// well inside what a device accepts to open.
inline constexpr std::size_t kMaxChangeBytes = std::size_t{4} << 20;

// Moves at most `limit` outgoing registers (out = 1), in key order and
// within kMaxChangeBytes, into the document as one change appended to
// sync_doc, setting `unsent`; `shown` follows the new heads when it showed
// the old ones. A register failing the value check is left out with a line
// on standard error. Answers whether more are waiting. Runs in the
// caller's transaction, which must roll back on error.
store::Result<bool> publish(store::Connection& db, doc::Doc& document, std::int64_t limit);

// Records the clock in `clock` and answers the registers from elsewhere
// whose ahead-state changed: now too far ahead, or demoted and no longer
// ahead. Clears `ahead` once nothing can be ahead.
store::Result<std::vector<doc::KeyParts>> check_clock(store::Connection& db);

// Whether some register has a negative stamp or one later than `limit`.
store::Result<bool> any_register_ahead(store::Connection& db, std::int64_t limit);

// The winning register of each key (in the given order) that holds an
// acceptable value: values too far ahead demoted, a drop or purge over no
// drop, a given-up focus session over one that ran out, then the register
// order. Keys without one are left out.
// With `clocks`, also finds the latest stamp among the values of those keys
// that a device other than `clocks->own` wrote.
struct OtherClocks {
  std::string own;
  std::int64_t latest = 0;
};
store::Result<std::vector<Reg>> pick_winners(doc::Doc& document, std::span<const std::string> keys,
                                             OtherClocks* clocks = nullptr);

// Whether this device's clock is too far ahead of the others', from the
// latest stamp of another device's value a round found (`latest`, 0 for
// none). A value the others wrote since, stamped more than 60 days before
// this clock, says it is (the first one seen here only sets the mark: a
// joining device also reads what was written long ago); it no longer is
// once the latest such stamp is within 60 days of this clock. Keeps the
// answer in `clock_ahead`, in the caller's transaction.
store::Result<bool> check_own_clock(store::Connection& db, std::int64_t latest);

// The number of days whose rebuild was put off.
store::Result<std::int64_t> count_later(store::Connection& db);

}  // namespace corvane::sync::state
