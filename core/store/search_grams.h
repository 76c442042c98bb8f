// What the store remembers beside the pages so that a search need not read
// ten years of them: for each day, the three-byte pieces of its lines and
// of its live tasks' notes and links, lower-cased as the search compares
// them, hashed into a small set of bits.
//
// The bits only ever rule a day out: a day whose bits lack one of the
// query's pieces cannot hold the query, any other day is read and matched
// as before. So a day whose bits are missing, stale or not as written here
// costs a read, never a hit.
//
// Triggers on the day and task tables forget the bits of a day's month on
// every write that could add text to the day, whoever writes: this build, a sync take-in,
// another program or an older build. A search reads the days of a forgotten
// month in full and, when it may write at once, remembers their bits
// afterwards. None
// of this is part of the schema's version: a file without it gets it at its
// next open, and a connection that cannot read it searches every day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/store/db.h"
#include "core/store/fact_hold.h"

namespace store {

// Makes the bits' table and triggers when any of them is missing, every
// day's bits still to be gathered. Run at every open.
Status ensure_search_grams(Connection& db);

// What ensure_search_grams looks for, for the one check of every family at open.
Made search_grams_made();

// Takes the table and its triggers away, so the next ensure_search_grams
// makes them afresh.
Status drop_search_grams(Connection& db);

// A task's note and link, as the search reads them.
struct NoteAndLink {
  std::string note, link;
};

// The bits of one day: its page's lines and its live tasks' notes and
// links. Empty when no line holds three bytes.
std::string day_grams(std::string_view body, const std::vector<NoteAndLink>& notes);

// Whether a day whose bits are `grams` may hold the lower-cased `query`.
class GramFilter {
 public:
  explicit GramFilter(std::string_view query);
  // False for a query shorter than a piece: then every day may hold it.
  bool active() const { return active_; }
  bool may_hold(std::string_view grams) const;

 private:
  bool active_ = false;
  std::vector<std::uint32_t> pieces_;
};

// The days are remembered by month: the first seven characters of a date.
std::string month_of(std::string_view date);

// The dates and pages of the days of `month`, in date order.
Result<std::vector<std::pair<std::string, std::string>>> days_of_month(Connection& db, std::string_view month);

// One day's bits, as a month keeps them.
struct DayGrams {
  std::string date, bits;
};
struct DayGramsView {
  std::string_view date, bits;
};

// A month's days' bits as the month's row keeps them (each date at most
// 255 bytes long), and back in the same order; none when the bytes are not
// as written here.
std::string month_grams(const std::vector<DayGrams>& days);
std::optional<std::vector<DayGramsView>> month_days(std::string_view bytes);

// Gathers and remembers the bits of the days of `months` whose bits are to
// be gathered, in a write of its own, when the file can be written this
// moment and no transaction is open; otherwise, or on any failure,
// remembers nothing.
void remember_search_grams(Connection& db, const std::vector<std::string>& months);

// Marks every month's bits to be gathered again, under the same terms.
void forget_search_grams(Connection& db);

}  // namespace store
