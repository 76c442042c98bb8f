// Read-only lists over many days: the text search through pages, notes and
// links, the stored counts per day, progress per day, and the open tasks of
// a range of days. Nothing here posts the change signal or changes a page,
// a task or what sync sends; only the search writes, and only its own
// remembered bits (search_grams.h).
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rules/game.h"
#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/md/md_text.h"
#include "core/base/dates.h"
#include "core/store/folded.h"
#include "core/store/local_time.h"
#include "core/store/search_grams.h"
#include "core/store/open_texts.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/store/unfinished_tasks.h"

namespace store {
namespace {

constexpr std::size_t kMostHits = 100;

// Full Unicode lower-casing, the way labels are compared; ASCII text, by
// far the most common, is lowered byte by byte without a conversion.
std::string lowered(std::string_view text) {
  if (!is_ascii(text)) return labels::lower(text);
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The checked search: bounds, wanted labels (lower-cased), state filter and
// the lower-cased query.
struct Search {
  std::string from, to, query;
  std::vector<std::string> labels;
  std::optional<bool> done;  // none: any state
  bool filtered() const { return done.has_value() || !labels.empty(); }

  bool passes(const md::Task& task) const {
    if (done && task.done != *done) return false;
    if (labels.empty()) return true;
    return std::any_of(task.labels.begin(), task.labels.end(), [&](const std::string& l) {
      return std::find(labels.begin(), labels.end(), lowered(l)) != labels.end();
    });
  }
};

Result<Search> checked(std::string_view query, const SearchOptions& options) {
  Search search;
  search.from = std::string(md::text::trim(options.from));
  search.to = std::string(md::text::trim(options.to));
  for (const std::string* bound : {&search.from, &search.to})
    if (!bound->empty())
      if (auto ok = valid_date(*bound); !ok) return ok.error();
  if (!search.from.empty() && !search.to.empty() && search.from > search.to) std::swap(search.from, search.to);
  for (const auto& wanted : options.labels) {
    auto name = labels::check(wanted);
    if (!name) return name.error();
    search.labels.push_back(lowered(*name));
  }
  if (options.open != options.done) search.done = options.done;
  search.query = lowered(md::text::trim(query));
  return search;
}

Hit task_hit(const std::string& date, std::string_view line, const md::Task& task) {
  return Hit{date, std::string(md::text::trim(line)), task.index, task.text, task.done, task.labels};
}

// A task's note and link, as the search reads them.
struct Noted {
  std::string text, note, link;
  std::int64_t pos = 0;
  std::int64_t id = 0;
};

// Finds the hits of one day; stops adding once the list is full.
class DaySearch {
 public:
  DaySearch(const Search& search, const Folded& matcher, std::string date, const std::string& body,
            std::vector<Hit>& hits)
      : search_(search), matcher_(matcher), date_(std::move(date)), body_(body), hits_(hits) {}

  bool full() const { return hits_.size() >= kMostHits; }

  void page_lines() {
    if (!matcher_.in(body_)) return;
    std::optional<std::size_t> last_task;
    for (std::size_t start = 0; start < body_.size() && !full();) {
      std::size_t end = body_.find('\n', start);
      if (end == std::string::npos) end = body_.size();
      const std::string_view line(body_.data() + start, end - start);
      if (matcher_.in(line)) last_task = line_hit(line, start, end, last_task);
      start = end + 1;
    }
  }

  // A task's note or link: the first of their lines that holds the query.
  void note_lines(const Noted& n) {
    if (full()) return;
    const std::string joined = n.note + "\n" + n.link;
    if (!matcher_.in(joined)) return;
    for (std::size_t start = 0; start <= joined.size();) {
      std::size_t end = joined.find('\n', start);
      if (end == std::string::npos) end = joined.size();
      std::string_view line(joined.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (matcher_.in(line)) {
        if (search_.filtered()) {
          const auto& all = tasks();
          if (n.pos < 0 || static_cast<std::size_t>(n.pos) >= all.size() ||
              !search_.passes(all[static_cast<std::size_t>(n.pos)]))
            return;
        }
        hits_.push_back(Hit{date_, n.text + ": " + std::string(md::text::trim(line)), std::nullopt, "", false, {}});
        return;
      }
      start = end + 1;
    }
  }

 private:
  const std::vector<md::Task>& tasks() {
    if (!tasks_) tasks_ = md::tasks(body_);
    return *tasks_;
  }

  // The task a line belongs to: the first whose checkbox comes before the
  // line's end and whose text ends after its start, so that the lines a
  // task's text runs on over belong to it.
  const md::Task* owner(std::size_t start, std::size_t end) {
    for (const auto& task : tasks())
      if (task.marker_at < end && task.text_end > start) return &task;
    return nullptr;
  }

  std::optional<std::size_t> line_hit(std::string_view line, std::size_t start, std::size_t end,
                                      std::optional<std::size_t> last_task) {
    const md::Task* task = owner(start, end);
    if (!task) {
      if (!search_.filtered()) hits_.push_back(Hit{date_, std::string(md::text::trim(line)), std::nullopt, "", false, {}});
      return std::nullopt;
    }
    if (search_.filtered() && !search_.passes(*task)) return last_task;
    if (last_task == task->index) return last_task;
    hits_.push_back(task_hit(date_, line, *task));
    return task->index;
  }

  const Search& search_;
  const Folded& matcher_;
  std::string date_;
  const std::string& body_;
  std::vector<Hit>& hits_;
  std::optional<std::vector<md::Task>> tasks_;
};

// The notes and links of the searched days that hold the query, in page
// order. A search mostly fills its hundred hits from the newest days, so
// the first days read their notes one day at a time, and a search over all
// of history costs what its few newest days cost. One that is still not
// full after many days reads the notes of every older day with one
// statement, from the index of noted tasks alone, instead of looking each
// day's up.
class Notes {
 public:
  // Days read one at a time before the rest are read at once.
  static constexpr int kDaysOneByOne = 64;

  // `one_by_one`: the days asked are only those that may hold the query,
  // so reading every older day's notes at once would read mostly others.
  Notes(Connection& db, const Search& search, const Folded& matcher, bool one_by_one)
      : db_(db), search_(search), matcher_(matcher), one_by_one_(one_by_one) {}

  // The noted tasks of `date`; the days are asked newest first.
  Result<const std::vector<Noted>*> of(const std::string& date) {
    if (!all_read_ && !one_by_one_ && asked_ >= kDaysOneByOne) {
      auto all = read_until(date);
      if (!all) return all.error();
      all_read_ = true;
    }
    ++asked_;
    if (all_read_) {
      auto it = by_day_.find(date);
      return it == by_day_.end() ? &none_ : &it->second;
    }
    auto q = db_.prepare(
        "SELECT text, note, link, pos FROM task WHERE date = ?1 AND removed_at IS NULL "
        "AND (note <> '' OR link <> '') ORDER BY pos, id");
    if (!q) return q.error();
    q->bind(1, date);
    day_.clear();
    for (;;) {
      auto more = q->step();
      if (!more) return more.error();
      if (!*more) break;
      std::string note = q->text(1), link = q->text(2);
      if (!matcher_.in(note) && !matcher_.in(link)) continue;
      day_.push_back(Noted{q->text(0), std::move(note), std::move(link), q->int64(3)});
    }
    return &day_;
  }

 private:
  // The notes of every searched day up to `last`, by day.
  Status read_until(const std::string& last) {
    // The index of noted tasks holds all that is read, in day order.
    auto q = db_.prepare(
        "SELECT date, text, note, link, pos, id FROM task WHERE removed_at IS NULL "
        "AND (note <> '' OR link <> '') AND date >= ?1 AND date <= ?2");
    if (!q) return q.error();
    q->bind(1, search_.from).bind(2, last);
    for (;;) {
      auto more = q->step();
      if (!more) return more.error();
      if (!*more) break;
      // Only a note or link that holds the query can give a hit: a hit is
      // one line, so it lies wholly in one of the two.
      std::string note = q->text(2), link = q->text(3);
      if (!matcher_.in(note) && !matcher_.in(link)) continue;
      by_day_[q->text(0)].push_back(Noted{q->text(1), std::move(note), std::move(link), q->int64(4), q->int64(5)});
    }
    // As the day's own statement orders them.
    for (auto& [date, list] : by_day_)
      std::sort(list.begin(), list.end(),
                [](const Noted& a, const Noted& b) { return a.pos != b.pos ? a.pos < b.pos : a.id < b.id; });
    return {};
  }

  Connection& db_;
  const Search& search_;
  const Folded& matcher_;
  bool one_by_one_;
  int asked_ = 0;
  bool all_read_ = false;
  std::vector<Noted> day_;
  std::map<std::string, std::vector<Noted>> by_day_;
  const std::vector<Noted> none_;
};

// The local date of a moment, "YYYY-MM-DD".
std::string local_date(std::int64_t seconds) { return format_time(seconds).substr(0, 10); }

// The Unix time of a checked "YYYY-MM-DD" at midnight UTC.
std::int64_t utc_midnight(std::string_view date) {
  const auto num = [&](std::size_t at, std::size_t n) { return std::stoll(std::string(date.substr(at, n))); };
  std::int64_t y = num(0, 4);
  const std::int64_t m = num(5, 2), d = num(8, 2);
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (era * 146097 + doe - 719468) * 86400;
}

// Moments that may fall on a local date of the range: no time zone is a
// day or more away from UTC, so two days either side hold them all.
std::pair<std::int64_t, std::int64_t> moments_of(std::string_view from, std::string_view to) {
  constexpr std::int64_t kDay = 86400;
  return {utc_midnight(from) - 2 * kDay, utc_midnight(to) + 3 * kDay};
}

}  // namespace

namespace {

// The searched days, newest first, with their pages: with a query of three
// bytes or more only those whose remembered bits may hold it, and every
// day of a month whose bits are still to be gathered (which it lists, to
// remember them after the search).
class SearchedDays {
 public:
  SearchedDays(Connection& db, const Search& search, bool use_bits)
      : db_(db), search_(search), filter_(search.query), use_bits_(use_bits) {}

  Status start() {
    if (use_bits_ && filter_.active()) {
      auto months = db_.prepare(
          "SELECT month, grams FROM search_month WHERE month >= ?1 AND (?2 = '' OR month <= ?2) ORDER BY month DESC");
      // A file whose bits cannot be read has every day read.
      if (months) {
        // A date's month sorts where the date does among the others'.
        months->bind(1, month_of(search_.from)).bind(2, month_of(search_.to));
        months_.emplace(std::move(*months));
        return {};
      }
    }
    auto days = db_.prepare("SELECT date, body FROM day WHERE date >= ?1 AND (?2 = '' OR date <= ?2) ORDER BY date DESC");
    if (!days) return days.error();
    days->bind(1, search_.from).bind(2, search_.to);
    days_.emplace(std::move(*days));
    return {};
  }

  // The next day to search into `date` and `body`; false after the last.
  Result<bool> next(std::string& date, std::string& body) {
    if (days_) {
      auto more = days_->step();
      if (!more) return more.error();
      if (!*more) return false;
      date = days_->text(0);
      body = days_->text(1);
      return true;
    }
    for (;;) {
      while (left_ == 0) {
        auto more = fill();
        if (!more) return more.error();
        if (!*more) return false;
      }
      const Day& day = month_[--left_];
      if (!in_range(day.date)) continue;
      if (day.body) {
        date = std::string(day.date);
        body = std::move(*day.body);
        return true;
      }
      if (!filter_.may_hold(day.bits)) continue;
      auto page = db_.prepare("SELECT body FROM day WHERE date = ?1");
      if (!page) return page.error();
      page->bind(1, day.date);
      auto row = page->step();
      if (!row) return row.error();
      if (!*row) continue;
      date = std::string(day.date);
      body = page->text(0);
      return true;
    }
  }

  // Whether the days come through their bits.
  bool filtered() const { return months_.has_value(); }

  // Whether the months passed over every day of theirs in the searched
  // range: as many as the day table holds from the oldest month read on.
  // A row lost or cut short would otherwise leave days unsearched.
  Result<bool> whole() {
    if (!months_) return true;
    const std::string from = std::max(lowest_, search_.from);
    if (!search_.from.empty() || !search_.to.empty()) {
      auto n = search_.to.empty()
                   ? db_.query_int("SELECT count(*) FROM day WHERE date >= ?1", from)
                   : db_.query_int("SELECT count(*) FROM day WHERE date >= ?1 AND date <= ?2", from, search_.to);
      if (!n) return n.error();
      return n->value_or(0) == seen_;
    }
    // A search that stopped in its newest months counts their few rows; one
    // that read most of history has SQLite count all rows page by page and
    // takes away the few older than the oldest month it read.
    if (seen_ <= 366) {
      auto n = db_.query_int("SELECT count(*) FROM day WHERE date >= ?1", from);
      if (!n) return n.error();
      return n->value_or(0) == seen_;
    }
    auto all = db_.query_int("SELECT count(*) FROM day");
    if (!all) return all.error();
    const std::int64_t total = all->value_or(0);
    auto below = db_.query_int("SELECT count(*) FROM day WHERE date < ?1", from);
    if (!below) return below.error();
    return total - below->value_or(0) == seen_;
  }

  // The months read in full, their bits still to be gathered.
  const std::vector<std::string>& unknown() const { return unknown_; }

 private:
  // A day of the month at hand: its date and bits as the month's row
  // holds them, or its date and page as read in full.
  struct Day {
    std::string_view date, bits;
    std::string* body = nullptr;
  };

  bool in_range(std::string_view date) const {
    return date >= search_.from && (search_.to.empty() || date <= search_.to);
  }

  // The days of the next month, in date order; false after the last month.
  // A month's row stays where SQLite holds it until the next month is read.
  Result<bool> fill() {
    auto more = months_->step();
    if (!more) return more.error();
    if (!*more) return false;
    month_.clear();
    full_.clear();
    const std::string_view month = months_->text_view(0);
    std::optional<std::vector<DayGramsView>> known;
    if (sqlite3_column_type(months_->raw(), 1) == SQLITE_BLOB) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(months_->raw(), 1));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(months_->raw(), 1));
      known = month_days(std::string_view(bytes, bytes ? size : 0));
    }
    // The days of a month are its own, each once, in date order. A month
    // of seven ASCII characters is the start of each of its dates.
    const bool plain = month.size() == 7 && is_ascii(month);
    if (known)
      for (std::size_t i = 0; i < known->size(); ++i) {
        const std::string_view date = (*known)[i].date;
        const bool own = plain ? date.size() >= 7 && date.substr(0, 7) == month : month_of(date) == month;
        if (!own || (i > 0 && (*known)[i - 1].date >= date)) {
          known.reset();
          break;
        }
      }
    if (known) {
      for (const auto& d : *known) month_.push_back({d.date, d.bits, nullptr});
    } else {
      auto days = days_of_month(db_, month);
      if (!days) return days.error();
      full_ = std::move(*days);
      for (auto& [d, b] : full_) month_.push_back({d, {}, &b});
      unknown_.emplace_back(month);
    }
    left_ = month_.size();
    lowest_ = std::string(month);
    for (const auto& d : month_)
      if (in_range(d.date)) ++seen_;
    return true;
  }

  Connection& db_;
  const Search& search_;
  GramFilter filter_;
  std::optional<Stmt> days_, months_;
  std::vector<Day> month_;
  std::vector<std::pair<std::string, std::string>> full_;  // a month read in full
  bool use_bits_;
  std::size_t left_ = 0;
  std::string lowest_;  // the oldest month read, "" before the first
  std::int64_t seen_ = 0;  // days of the months read in the range
  std::vector<std::string> unknown_;
};

// The hits of the search's days, and the months whose bits are to be
// gathered; false when the bits turned out not to cover every day.
Result<bool> search_days(Connection& db, const Search& search, const Folded& matcher, bool use_bits,
                         std::vector<Hit>& hits, std::vector<std::string>& unknown) {
  SearchedDays days(db, search, use_bits);
  if (auto s = days.start(); !s) return s.error();
  Notes notes(db, search, matcher, days.filtered());
  std::string date, body;
  while (hits.size() < kMostHits) {
    auto more = days.next(date, body);
    if (!more) return more.error();
    if (!*more) break;
    DaySearch day(search, matcher, date, body, hits);
    day.page_lines();
    if (day.full()) break;
    auto noted = notes.of(date);
    if (!noted) return noted.error();
    for (const auto& n : **noted) day.note_lines(n);
  }
  unknown = days.unknown();
  return days.whole();
}

}  // namespace

Result<std::vector<Hit>> Store::find(std::string_view query, const SearchOptions& options) {
  auto search = checked(query, options);
  if (!search) return search.error();
  std::vector<Hit> hits;
  if (search->query.empty()) return hits;
  const Folded matcher(search->query);
  std::vector<std::string> unknown;
  auto whole = search_days(conn_, *search, matcher, true, hits, unknown);
  if (!whole) return whole.error();
  if (!*whole) {
    // Bits that miss a day are no guide: every day is read, and the bits
    // are gathered afresh.
    hits.clear();
    unknown.clear();
    if (auto again = search_days(conn_, *search, matcher, false, hits, unknown); !again) return again.error();
    forget_search_grams(conn_);
    return hits;
  }
  // Once every statement of the search is done with.
  remember_search_grams(conn_, unknown);
  return hits;
}

Result<std::vector<DayCount>> Store::stats(std::string_view from, std::string_view to) {
  auto q = conn_.prepare(
      "SELECT date, open, done FROM day WHERE date BETWEEN ?1 AND ?2 AND trim(body) <> '' ORDER BY date");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  std::vector<DayCount> out;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    out.push_back({q->text(0), q->int64(1), q->int64(2)});
  }
  return out;
}

namespace {

Result<Progress> progress_of(Connection& conn_, std::string_view from, std::string_view to, bool lines) {
  if (auto ok = valid_date(from); !ok) return ok.error();
  if (auto ok = valid_date(to); !ok) return ok.error();
  std::map<std::string, std::int64_t> finished;
  std::vector<std::int64_t> spans;
  LocalTime local;
  // Check-offs outside the range count nowhere in the answer, so only the
  // moments that can fall on its dates are read. Over many years that is
  // most of them: one pass over the index of the live tasks' times reads
  // them all for less than finding each row by its finishing time (the
  // "+" keeps SQLite from the latter). Either way the same rows come, in
  // another order, and the answer does not depend on the order.
  const auto first = game::parse_date(from), last = game::parse_date(to);
  const bool years = first && last && game::day_number(*last) - game::day_number(*first) > 400;
  auto done = conn_.prepare(years ? "SELECT added_at, done_at FROM task WHERE +done_at IS NOT NULL AND removed_at IS NULL "
                                    "AND +done_at BETWEEN ?1 AND ?2"
                                  : "SELECT added_at, done_at FROM task WHERE done_at IS NOT NULL AND removed_at IS NULL "
                                    "AND done_at BETWEEN ?1 AND ?2");
  if (!done) return done.error();
  const auto [earliest, latest] = moments_of(from, to);
  done->bind(1, earliest).bind(2, latest);
  // Neighbouring rows are mostly finished on the same day: its text and
  // count are kept.
  std::optional<game::Date> last_day;
  std::string last_text;
  std::int64_t* last_count = nullptr;
  for (;;) {
    auto more = done->step();
    if (!more) return more.error();
    if (!*more) break;
    const std::int64_t added = done->int64(0), at = done->int64(1);
    // Check-offs come in time order, so the zone's offset is mostly known.
    auto when = local.at(at);
    if (!when || when->date != last_day || !last_count) {
      std::string date = when ? game::format_date(when->date) : local_date(at);
      last_day = when ? std::optional<game::Date>(when->date) : std::nullopt;
      last_count = &finished[date];
      last_text = std::move(date);
    }
    if (last_text >= from && last_text <= to) spans.push_back(std::max<std::int64_t>(0, at - added));
    ++*last_count;
  }
  Progress result;
  if (!spans.empty()) {
    std::sort(spans.begin(), spans.end());
    result.median_seconds = spans[spans.size() / 2];
  }
  auto days = conn_.prepare(lines ? "SELECT date, body, open, done FROM day WHERE date BETWEEN ?1 AND ?2 ORDER BY date"
                                  : "SELECT date, '', open, done FROM day WHERE date BETWEEN ?1 AND ?2 ORDER BY date");
  if (!days) return days.error();
  days->bind(1, from).bind(2, to);
  for (;;) {
    auto more = days->step();
    if (!more) return more.error();
    if (!*more) break;
    DayProgress day{days->text(0), days->int64(2), days->int64(3), 0, {}};
    if (lines)
      for (const auto& task : md::tasks(days->text(1))) day.tasks.push_back(task.done);
    if (auto it = finished.find(day.date); it != finished.end()) {
      day.finished = it->second;
      finished.erase(it);
    }
    result.days.push_back(std::move(day));
  }
  for (const auto& [date, count] : finished)
    if (date >= from && date <= to) result.days.push_back(DayProgress{date, 0, 0, count, {}});
  std::stable_sort(result.days.begin(), result.days.end(),
                   [](const DayProgress& a, const DayProgress& b) { return a.date < b.date; });
  auto totals = conn_.prepare("SELECT date, open, done FROM day WHERE open + done > 0 ORDER BY date");
  if (!totals) return totals.error();
  for (;;) {
    auto more = totals->step();
    if (!more) return more.error();
    if (!*more) break;
    result.total_done += totals->int64(2);
    if (totals->int64(1) == 0 && totals->int64(2) >= 3) result.perfect_dates.push_back(totals->text(0));
  }
  result.perfect_days = static_cast<std::int64_t>(result.perfect_dates.size());
  return result;
}

}  // namespace

Result<Progress> Store::progress(std::string_view from, std::string_view to) { return progress_of(conn_, from, to, true); }

Result<Progress> progress_counts(Store& store, std::string_view from, std::string_view to) {
  return progress_of(store.db(), from, to, false);
}

Result<std::vector<DayTasks>> Store::unfinished(std::string_view from, std::string_view to) {
  return unfinished_tasks(conn_, from, to);
}

// The stored open count of a day is the number of its page's tasks not
// done, which is what unfinished lists of it.
Result<std::int64_t> Store::unfinished_count(std::string_view from, std::string_view to) {
  auto n = conn_.query_int("SELECT sum(open) FROM day WHERE open > 0 AND date BETWEEN ?1 AND ?2", from, to);
  if (!n) return n.error();
  return n->value_or(0);
}

Result<std::vector<Hit>> Store::search(std::string_view query) { return find(query, SearchOptions{}); }

Result<std::vector<DayTexts>> Store::unfinished_texts(std::string_view from, std::string_view to) {
  return open_texts(conn_, from, to);
}

}  // namespace store
