// The task mirror: pairs a day's task lines with its task rows so that a
// task keeps its id, times and state through every edit of the page
// (typing, reordering, ticking, cutting and pasting), and writes only the
// rows that changed.
//
// The pairing runs in five passes, each looser than the one before, so the
// cheap and certain matches are taken first: equal texts by their places,
// exact text and state, exact text, similar text, and finally one rewritten
// line left alone at its own place. Rows removed a moment ago are candidates too, so a line cut and
// pasted back gets its own row again.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/md/md_move.h"
#include "core/md/md_text.h"
#include "core/base/dates.h"
#include "core/store/notice_memory.h"
#include "core/store/store.h"

namespace store {
namespace {

// How long a row removed by an edit can still be paired again.
constexpr std::int64_t kRevivalWindow = 600;
// Rows and lines at least this alike are taken for the same task.
constexpr double kLikenessThreshold = 0.5;
// Lines and rows of one text are aligned by their places while the table
// of that alignment stays this small; beyond it they pair in order.
constexpr std::size_t kAlignLimit = 1 << 20;

// Decodes UTF-8 into scalar values; a byte that starts no valid sequence
// stands for itself, above the Unicode range, so it only equals itself.
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      ok = (cb & 0xC0) == 0x80;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) {
      out.push_back(0x110000 + b);
      ++i;
      continue;
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

// Likeness of two decoded texts (see store::likeness).
double likeness_of(const std::vector<char32_t>& x, const std::vector<char32_t>& y) {
  if (x.empty() || y.empty()) return 0;
  // Most pairs differ at both ends; they are told apart without a walk.
  if (x.front() != y.front() && x.back() != y.back()) return 0;
  const std::size_t s = std::min(x.size(), y.size()), l = std::max(x.size(), y.size());
  std::size_t p = 0, q = 0;
  while (p < s && x[p] == y[p]) ++p;
  while (q < s && x[x.size() - 1 - q] == y[y.size() - 1 - q]) ++q;
  const double sd = static_cast<double>(s), ld = static_cast<double>(l);
  if (p == s || q == s) return 0.9 + 0.1 * sd / ld;
  return static_cast<double>(std::min(p + q, s)) / ld;
}

struct Row {
  std::int64_t id = 0;
  std::string text;
  std::int64_t pos = 0;
  std::optional<std::int64_t> done_at;
  bool removed = false;
};

// The candidates of one text, in list order. Entries are only ever taken
// out, so each list keeps a head past its taken front and every lookup is
// amortised constant.
struct Queue {
  std::vector<std::size_t> all, live, live_open, live_done;
  std::size_t head_all = 0, head_open = 0, head_done = 0;
  std::vector<std::size_t> lines;  // the lines of this text, in text order
};

class Pairing {
 public:
  Pairing(std::vector<Row> rows, const std::vector<md::Task>& lines)
      : rows_(std::move(rows)), lines_(lines), row_taken_(rows_.size(), false),
        line_row_(lines.size()) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      Queue& q = queues_[rows_[i].text];
      q.all.push_back(i);
      if (rows_[i].removed) continue;
      q.live.push_back(i);
      (rows_[i].done_at ? q.live_done : q.live_open).push_back(i);
    }
  }

  void run() {
    by_place();
    exact();
    same_text();
    similar_text();
    lone_rewrite();
  }

  const std::vector<Row>& rows() const { return rows_; }
  bool row_taken(std::size_t r) const { return row_taken_[r]; }
  const std::optional<std::size_t>& row_of(std::size_t line) const { return line_row_[line]; }

 private:
  std::optional<std::size_t> first_free(const std::vector<std::size_t>& list, std::size_t& head) const {
    while (head < list.size() && row_taken_[list[head]]) ++head;
    if (head == list.size()) return std::nullopt;
    return list[head];
  }

  // The live row of the text in the line's own done state.
  std::optional<std::size_t> same_state(Queue& q, bool done) const {
    return done ? first_free(q.live_done, q.head_done) : first_free(q.live_open, q.head_open);
  }

  void pair(std::size_t line, std::size_t row) {
    row_taken_[row] = true;
    line_row_[line] = row;
  }

  Queue* queue_of(std::size_t line) {
    auto it = queues_.find(lines_[line].text);
    return it == queues_.end() ? nullptr : &it->second;
  }

  // Equal texts pair up in the order they stand, each line with the live
  // row nearest its place: ticking or editing one of two equal lines must
  // not hand it the other one's row (its note, plan, place, tracking). The
  // done state only breaks ties.
  void by_place() {
    for (std::size_t l = 0; l < lines_.size(); ++l)
      if (Queue* q = queue_of(l)) q->lines.push_back(l);
    for (auto& entry : queues_) align(entry.second.lines, entry.second.live);
  }

  // How far apart a line and a row stand; a different done state counts
  // less than one place.
  std::size_t distance(std::size_t line, std::size_t row) const {
    const auto index = static_cast<std::int64_t>(lines_[line].index);
    const std::int64_t pos = rows_[row].pos;
    const bool same_state = lines_[line].done == rows_[row].done_at.has_value();
    return 2 * static_cast<std::size_t>(pos > index ? pos - index : index - pos) + (same_state ? 0 : 1);
  }

  // Pairs min(lines, rows) of them keeping their order, at the least total
  // distance; on a tie the earlier ones pair.
  void align(const std::vector<std::size_t>& lines, const std::vector<std::size_t>& rows) {
    const std::size_t m = lines.size(), k = rows.size();
    if (m == 0 || k == 0) return;
    if (m == k || m * k > kAlignLimit) {
      for (std::size_t i = 0; i < std::min(m, k); ++i) pair(lines[i], rows[i]);
      return;
    }
    // The shorter list `a` is matched into the longer list `b`.
    const bool lines_short = m < k;
    const auto& a = lines_short ? lines : rows;
    const auto& b = lines_short ? rows : lines;
    const std::size_t na = a.size(), nb = b.size();
    auto cost = [&](std::size_t i, std::size_t j) {
      return lines_short ? distance(a[i], b[j]) : distance(b[j], a[i]);
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1) / 2;
    // best[i][j]: the least cost of matching a[0..i) into b[0..j).
    std::vector<std::size_t> best((na + 1) * (nb + 1), kNone);
    std::vector<bool> took((na + 1) * (nb + 1), false);
    auto at = [&](std::size_t i, std::size_t j) { return i * (nb + 1) + j; };
    for (std::size_t j = 0; j <= nb; ++j) best[at(0, j)] = 0;
    for (std::size_t i = 1; i <= na; ++i) {
      for (std::size_t j = i; j <= nb; ++j) {
        const std::size_t skip = j > i ? best[at(i, j - 1)] : kNone;
        const std::size_t take = best[at(i - 1, j - 1)] + cost(i - 1, j - 1);
        took[at(i, j)] = take < skip;
        best[at(i, j)] = std::min(skip, take);
      }
    }
    for (std::size_t i = na, j = nb; i > 0; --j) {
      if (!took[at(i, j)]) continue;
      --i;
      if (lines_short) pair(a[i], b[j - 1]);
      else pair(b[j - 1], a[i]);
    }
  }

  void exact() {
    for (std::size_t l = 0; l < lines_.size(); ++l) {
      if (line_row_[l]) continue;
      if (Queue* q = queue_of(l))
        if (auto r = same_state(*q, lines_[l].done)) pair(l, *r);
    }
  }

  void same_text() {
    for (std::size_t l = 0; l < lines_.size(); ++l) {
      if (line_row_[l]) continue;
      Queue* q = queue_of(l);
      if (!q) continue;
      auto r = same_state(*q, lines_[l].done);
      if (!r) r = first_free(q->all, q->head_all);
      if (r) pair(l, *r);
    }
  }

  void similar_text() {
    std::vector<std::size_t> left;
    std::vector<std::vector<char32_t>> left_text;  // decoded once, compared many times
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      if (rows_[r].removed || row_taken_[r]) continue;
      left.push_back(r);
      left_text.push_back(scalars(rows_[r].text));
    }
    for (std::size_t l = 0; l < lines_.size() && !left.empty(); ++l) {
      if (line_row_[l]) continue;
      const auto line_text = scalars(lines_[l].text);
      std::optional<std::size_t> best;  // index into `left`
      double best_like = 0;
      std::int64_t best_gap = 0;
      const auto index = static_cast<std::int64_t>(lines_[l].index);
      for (std::size_t k = 0; k < left.size(); ++k) {
        const double like = likeness_of(left_text[k], line_text);
        if (like < kLikenessThreshold) continue;
        const std::int64_t pos = rows_[left[k]].pos;
        const std::int64_t gap = pos > index ? pos - index : index - pos;
        // Later entries win a full tie, hence <= on the gap.
        if (!best || like > best_like || (like == best_like && gap <= best_gap)) {
          best = k;
          best_like = like;
          best_gap = gap;
        }
      }
      if (!best) continue;
      pair(l, left[*best]);
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(*best));
      left_text.erase(left_text.begin() + static_cast<std::ptrdiff_t>(*best));
    }
  }

  void lone_rewrite() {
    std::optional<std::size_t> line, row;
    for (std::size_t l = 0; l < lines_.size(); ++l) {
      if (line_row_[l]) continue;
      if (line) return;
      line = l;
    }
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      if (rows_[r].removed || row_taken_[r]) continue;
      if (row) return;
      row = r;
    }
    if (!line || !row) return;
    if (rows_[*row].pos != static_cast<std::int64_t>(lines_[*line].index)) return;
    std::string_view a = first_word(rows_[*row].text), b = first_word(lines_[*line].text);
    if (a.empty() || b.empty() || labels::lower(a) != labels::lower(b)) return;
    pair(*line, *row);
  }

  static std::string_view first_word(std::string_view text) {
    std::size_t start = md::text::trim_front(text, 0, text.size());
    std::size_t end = start;
    while (end < text.size() && md::text::space_at(text, end) == 0) ++end;
    return text.substr(start, end - start);
  }

  std::vector<Row> rows_;
  const std::vector<md::Task>& lines_;
  std::vector<bool> row_taken_;
  std::vector<std::optional<std::size_t>> line_row_;
  std::unordered_map<std::string, Queue> queues_;
};

Result<std::vector<Row>> candidates(Connection& db, std::string_view date, std::int64_t now) {
  auto q = db.prepare(
      "SELECT id, text, pos, done_at, removed_at IS NOT NULL FROM task WHERE date = ?1 AND "
      "(removed_at IS NULL OR (removed_at > ?2 AND dropped_at IS NULL)) "
      "ORDER BY removed_at IS NOT NULL, pos");
  if (!q) return q.error();
  q->bind(1, date).bind(2, now - kRevivalWindow);
  std::vector<Row> rows;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    rows.push_back({q->int64(0), q->text(1), q->int64(2), q->opt_int64(3), q->int64(4) != 0});
  }
  return rows;
}

Status write_line(Connection& db, std::string_view date, const md::Task& line, const Row* row,
                  std::int64_t now) {
  const auto pos = static_cast<std::int64_t>(line.index);
  if (!row) {
    std::optional<std::int64_t> done;
    if (line.done) done = now;
    return db.run("INSERT INTO task(date, pos, text, added_at, done_at) VALUES(?1, ?2, ?3, ?4, ?5)", date,
                  pos, line.text, now, done);
  }
  std::optional<std::int64_t> done;
  if (line.done) done = row->done_at ? *row->done_at : now;
  if (!row->removed && row->pos == pos && row->text == line.text && row->done_at == done) return {};
  return db.run("UPDATE task SET pos = ?2, text = ?3, done_at = ?4, removed_at = NULL WHERE id = ?1", row->id,
                pos, line.text, done);
}

}  // namespace

double likeness(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return 0;
  return likeness_of(scalars(a), scalars(b));
}

std::vector<std::optional<std::size_t>> pair_versions(const std::vector<md::Task>& before,
                                                      const std::vector<md::Task>& after) {
  std::vector<Row> rows;
  rows.reserve(before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::optional<std::int64_t> done;
    if (before[i].done) done = 0;
    rows.push_back({static_cast<std::int64_t>(i), before[i].text, static_cast<std::int64_t>(before[i].index), done});
  }
  Pairing pairing(std::move(rows), after);
  pairing.run();
  std::vector<std::optional<std::size_t>> paired(after.size());
  for (std::size_t l = 0; l < after.size(); ++l)
    if (const auto& r = pairing.row_of(l)) paired[l] = static_cast<std::size_t>(pairing.rows()[*r].id);
  return paired;
}

Status mirror_tasks(Connection& db, std::string_view date, const std::vector<md::Task>& lines,
                    std::int64_t now) {
  auto rows = candidates(db, date, now);
  if (!rows) return rows.error();
  Pairing pairing(std::move(*rows), lines);
  pairing.run();
  const auto& all = pairing.rows();
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const auto& r = pairing.row_of(l);
    if (auto s = write_line(db, date, lines[l], r ? &all[*r] : nullptr, now); !s) return s;
  }
  for (std::size_t r = 0; r < all.size(); ++r) {
    if (all[r].removed || pairing.row_taken(r)) continue;
    if (auto s = db.run("UPDATE task SET removed_at = ?2 WHERE id = ?1", all[r].id, now); !s) return s;
  }
  return db.run(
      "UPDATE track SET ended = max(started, ?2) WHERE ended IS NULL AND task_id IN "
      "(SELECT id FROM task WHERE date = ?1 AND (done_at IS NOT NULL OR removed_at IS NOT NULL))",
      date, now);
}

}  // namespace store

namespace store {

Result<std::int64_t> task_id(Store& store, std::string_view date, std::size_t index, std::string_view text) {
  Connection& db = store.db();
  auto stored = read_day(db, date);
  if (!stored) return stored.error();
  const auto lines = md::tasks(stored->body);
  if (auto s = mirror_tasks(db, date, lines, now()); !s) return s.error();
  auto found = md::locate(lines, index, text, md::Want::Any);
  if (!found) return Error::no_task(std::string(text));
  auto id = db.query_int("SELECT id FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date,
                         static_cast<std::int64_t>(*found));
  if (!id) return id.error();
  if (!*id) return Error::no_task(std::string(text));
  return **id;
}

Result<std::size_t> insert_task(Store& store, std::string_view date, std::string_view text) {
  Connection& db = store.db();
  auto stored = read_day(db, date);
  if (!stored) return stored.error();
  const std::int64_t at = now();
  if (auto s = mirror_tasks(db, date, md::tasks(stored->body), at); !s) return s.error();
  std::string block = "- [ ] ";
  block += text;
  // A page that cannot take the line cleanly is left alone: reporting an
  // added task without its line (or its row) would lose it silently.
  std::optional<md::Inserted> placed = md::insert_block_at(stored->body, block);
  if (!placed) return Error::message(md::add_refused());
  md::Inserted& inserted = *placed;
  if (inserted.page != stored->body && inserted.page.size() > std::max(kDayLimit, stored->body.size()))
    return day_too_long();
  const auto lines = md::tasks(inserted.page);
  if (inserted.index < lines.size()) {
    const std::string& line = lines[inserted.index].text;
    const auto pos = static_cast<std::int64_t>(inserted.index);
    // A removed row with this text must not be revived for the new line.
    if (auto s = db.run("UPDATE task SET removed_at = 1 WHERE date = ?1 AND text = ?2 AND removed_at IS NOT NULL",
                        date, line);
        !s)
      return s.error();
    if (auto s = db.run("UPDATE task SET pos = pos + 1 WHERE date = ?1 AND pos >= ?2 AND removed_at IS NULL", date,
                        pos);
        !s)
      return s.error();
    if (auto s = db.run("INSERT INTO task(date, pos, text, added_at) VALUES(?1, ?2, ?3, ?4)", date, pos, line, at);
        !s)
      return s.error();
  }
  if (auto s = write_day(db, date, *stored, inserted.page, false); !s) return s.error();
  return inserted.index;
}

namespace {

// The task line a text becomes on a page of its own, as the day-text model
// reads it back.
std::optional<std::string> text_read_alone(std::string_view text) {
  std::string page = "- [ ] ";
  page += text;
  auto lines = md::tasks(page);
  if (lines.size() != 1) return std::nullopt;
  return std::move(lines[0].text);
}

// The lines of one call put in one after another, as one block: the page
// and the index of the first line, or none when the block does not read
// back as exactly those lines (then they are put in one by one).
std::optional<md::Inserted> insert_together(const std::string& body, const std::vector<md::Task>& before,
                                            const std::vector<std::string>& texts,
                                            std::vector<std::string>& line_texts) {
  std::string block;
  for (const auto& text : texts) {
    if (!block.empty()) block += '\n';
    block += "- [ ] ";
    block += text;
  }
  auto placed = md::insert_block_at(body, block);
  if (!placed) return std::nullopt;
  const auto lines = md::tasks(placed->page);
  const std::size_t k = placed->index;
  if (lines.size() != before.size() + texts.size() || k > before.size()) return std::nullopt;
  line_texts.clear();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const md::Task& line = lines[k + i];
    auto alone = text_read_alone(texts[i]);
    if (!alone || line.done || line.depth != 0 || line.text != *alone) return std::nullopt;
    line_texts.push_back(line.text);
  }
  return placed;
}

}  // namespace

Result<std::vector<std::optional<std::int64_t>>> insert_tasks(Store& store, std::string_view date,
                                                              const std::vector<std::string>& texts) {
  Connection& db = store.db();
  std::vector<std::optional<std::int64_t>> ids;
  // One by one, each line with its own write of the page: for lines that
  // do not go in as one block.
  auto one_by_one = [&]() -> Result<std::vector<std::optional<std::int64_t>>> {
    for (const auto& text : texts) {
      auto k = insert_task(store, date, text);
      if (!k) return k.error();
      auto id = db.query_int("SELECT id FROM task WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL", date,
                             static_cast<std::int64_t>(*k));
      if (!id) return id.error();
      ids.push_back(*id);
    }
    return ids;
  };
  if (texts.size() < 2) return one_by_one();
  auto stored = read_day(db, date);
  if (!stored) return stored.error();
  const std::int64_t at = now();
  const auto before = md::tasks(stored->body);
  if (auto s = mirror_tasks(db, date, before, at); !s) return s.error();
  std::vector<std::string> line_texts;
  auto placed = insert_together(stored->body, before, texts, line_texts);
  if (!placed) return one_by_one();
  // Each line makes the page longer, so the page after the last line is
  // the one the size rule sees first.
  if (placed->page.size() > std::max(kDayLimit, stored->body.size())) return day_too_long();
  const auto k = static_cast<std::int64_t>(placed->index);
  const auto n = static_cast<std::int64_t>(texts.size());
  // Removed rows with a new line's text must not be revived for it.
  std::unordered_map<std::string_view, bool> adding;
  for (const auto& t : line_texts) adding.emplace(t, true);
  auto removed = db.prepare("SELECT id, text FROM task WHERE date = ?1 AND removed_at IS NOT NULL");
  if (!removed) return removed.error();
  removed->bind(1, date);
  std::vector<std::int64_t> retired;
  for (;;) {
    auto more = removed->step();
    if (!more) return more.error();
    if (!*more) break;
    if (adding.count(removed->text(1))) retired.push_back(removed->int64(0));
  }
  for (const std::int64_t id : retired)
    if (auto s = db.run("UPDATE task SET removed_at = 1 WHERE id = ?1", id); !s) return s.error();
  if (auto s = db.run("UPDATE task SET pos = pos + ?3 WHERE date = ?1 AND pos >= ?2 AND removed_at IS NULL", date,
                      k, n);
      !s)
    return s.error();
  for (std::int64_t i = 0; i < n; ++i) {
    if (auto s = db.run("INSERT INTO task(date, pos, text, added_at) VALUES(?1, ?2, ?3, ?4)", date, k + i,
                        line_texts[static_cast<std::size_t>(i)], at);
        !s)
      return s.error();
    ids.push_back(db.last_insert_rowid());
  }
  if (auto s = write_day(db, date, *stored, placed->page, false); !s) return s.error();
  return ids;
}

Result<std::optional<TaskSpot>> Store::find_task(std::int64_t id) {
  auto q = conn_.prepare("SELECT date, pos, text FROM task WHERE id = ?1 AND removed_at IS NULL");
  if (!q) return q.error();
  q->bind(1, id);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<TaskSpot>();
  return std::optional<TaskSpot>(TaskSpot{q->text(0), q->int64(1), q->text(2)});
}

// Asked after every change together with the notification schedule, and
// so kept by the schedule's memory of the open tasks.
Result<std::vector<std::int64_t>> Store::live_task_ids() {
  NoticeRead hold(*this);
  return open_task_ids(*this);
}

}  // namespace store
