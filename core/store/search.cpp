// Read-only lists over many days: the text search through pages, notes and
// links, the stored counts per day, progress per day, and the open tasks of
// a range of days. Nothing here writes or posts the change signal.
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
#include "core/store/open_lines.h"
#include "core/store/lists.h"
#include "core/store/store.h"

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

  Notes(Connection& db, const Search& search, const Folded& matcher) : db_(db), search_(search), matcher_(matcher) {}

  // The noted tasks of `date`; the days are asked newest first.
  Result<const std::vector<Noted>*> of(const std::string& date) {
    if (!all_read_ && asked_ >= kDaysOneByOne) {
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

Result<std::vector<Hit>> Store::find(std::string_view query, const SearchOptions& options) {
  auto search = checked(query, options);
  if (!search) return search.error();
  std::vector<Hit> hits;
  if (search->query.empty()) return hits;
  const Folded matcher(search->query);
  auto days = conn_.prepare("SELECT date, body FROM day WHERE date >= ?1 AND (?2 = '' OR date <= ?2) ORDER BY date DESC");
  if (!days) return days.error();
  days->bind(1, search->from).bind(2, search->to);
  Notes notes(conn_, *search, matcher);
  while (hits.size() < kMostHits) {
    auto more = days->step();
    if (!more) return more.error();
    if (!*more) break;
    const std::string date = days->text(0), body = days->text(1);
    DaySearch day(*search, matcher, date, body, hits);
    day.page_lines();
    if (day.full()) break;
    auto noted = notes.of(date);
    if (!noted) return noted.error();
    for (const auto& n : **noted) day.note_lines(n);
  }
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
  auto q = conn_.prepare("SELECT date, body FROM day WHERE open > 0 AND date BETWEEN ?1 AND ?2 ORDER BY date DESC");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  std::vector<DayTasks> out;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    DayTasks day{q->text(0), {}};
    auto open = fill_some_tasks(conn_, day.date, md::tasks(q->text(1)), [](const md::Task& t) { return !t.done; });
    if (!open) return open.error();
    day.tasks = std::move(*open);
    out.push_back(std::move(day));
  }
  return out;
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
  auto q = conn_.prepare("SELECT date, body FROM day WHERE open > 0 AND date BETWEEN ?1 AND ?2 ORDER BY date DESC");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  auto rows = open_rows(conn_, from, to);
  if (!rows) return rows.error();
  // The rows run by date upwards, the days downwards: each day's rows are
  // found walking back from the end.
  std::size_t end = rows->size();
  std::vector<DayTexts> out;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    DayTexts day{q->text(0), {}};
    while (end > 0 && (*rows)[end - 1].date > day.date) --end;
    std::size_t begin = end;
    while (begin > 0 && (*rows)[begin - 1].date == day.date) --begin;
    const std::string body = q->text(1);
    if (auto plain = open_line_texts(body, rows->data() + begin, end - begin)) {
      day.texts = std::move(*plain);
    } else {
      for (auto& task : md::tasks(body))
        if (!task.done) day.texts.push_back(std::move(task.text));
    }
    end = begin;
    out.push_back(std::move(day));
  }
  return out;
}

}  // namespace store
