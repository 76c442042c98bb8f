/*
 * Rebuilds the lines of a day's page from its registers. Rows are gathered per uid into a Raw,
 * settled into a Unit (live or not, day, parent, order, text), hung under their effective parents,
 * sorted, rendered, and checked so that task lines still read as tasks. LineCache carries settled
 * units, parents and days between the steps, so a cache keeps answering from the registers as
 * first read and does not notice later writes by itself. The last functions go the other way: they
 * split a page line into indent and text, and find the task lines of a text.
 */
#include "core/sync/state/day_lines.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "core/md/md_text.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/day_regs.h"
#include "core/sync/state/json.h"
#include "core/sync/state/records.h"
#include "core/base/utf8.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

bool all_strings(const json& v, std::size_t n) {
  if (!v.is_array() || v.size() != n) return false;
  return std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
}

// Reads one JSON string without escapes from the front of `rest`, as the
// general parser would read it; none when anything is unusual (escapes,
// control characters, broken UTF-8), which the general parser then reads.
std::optional<std::string_view> plain_string(std::string_view& rest) {
  // `rest` is advanced only on success. For "ab", followed by a comma, `end` is 3, the inner text
  // is the 2 bytes from 1, and 4 bytes are removed, which leaves the comma for the caller.
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::size_t end = 1;
  while (end < rest.size() && rest[end] != '"') {
    // Without the cast, bytes from 0x80 up could be negative where char is signed, fall below
    // 0x20, and send all non-ASCII text to the slower parser.
    const auto c = static_cast<unsigned char>(rest[end]);
    if (c == '\\' || c < 0x20) return std::nullopt;
    ++end;
  }
  if (end == rest.size()) return std::nullopt;
  const std::string_view inner = rest.substr(1, end - 1);
  if (!utf8::valid(inner)) return std::nullopt;
  rest.remove_prefix(end + 1);
  return inner;
}

// A whole value that is one plain string.
std::optional<std::string_view> plain_value(std::string_view val) {
  // `val` is this function's own copy, so plain_string may shorten it. Whatever is left after the
  // closing quote makes the value not plain.
  auto s = plain_string(val);
  if (!s || !val.empty()) return std::nullopt;
  return s;
}

// A whole value that is a compact array of exactly n plain strings.
template <std::size_t n>
std::optional<std::array<std::string, n>> plain_strings(std::string_view val) {
  if (val.empty() || val.front() != '[') return std::nullopt;
  val.remove_prefix(1);
  std::array<std::string, n> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (val.empty() || val.front() != ',') return std::nullopt;
      val.remove_prefix(1);
    }
    auto s = plain_string(val);
    if (!s) return std::nullopt;
    out[i] = std::string(*s);
  }
  // Too few strings already failed at the missing comma. Too many leave a comma here, and so does
  // not match the closing bracket.
  if (val != "]") return std::nullopt;
  return out;
}

// The registers read most (placement, text, indent and order of every
// line) are plain strings or arrays of them, stored compact: those are
// read directly, everything else through the JSON parser.
bool take_plain(Raw& raw, std::string_view field, std::string_view val, std::int64_t ms) {
  // On false, `raw` is untouched, since a slot is assigned only after its whole value was read.
  // take_row can therefore hand the same value to the JSON parser.
  if (field == "at") {
    auto a = plain_strings<3>(val);
    if (!a) return false;
    raw.at = std::move(*a);
    raw.at_ms = ms;
  } else if (field == "p") {
    auto a = plain_strings<2>(val);
    if (!a) return false;
    raw.p = std::move(*a);
    raw.p_ms = ms;
  } else if (field == "o" || field == "s" || field == "in") {
    auto t = plain_value(val);
    if (!t) return false;
    if (field == "o") {
      raw.o = std::string(*t);
      raw.o_ms = ms;
    } else if (field == "s") {
      raw.s = std::string(*t);
    } else {
      raw.in = std::string(*t);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Adds one register row to `raw`. A row of kind "t" makes the unit a task whatever its field or
// value. Each field fills a slot of its own, and stamps are compared later in finish, so "at", "p"
// and "o" may come in any order.
void take_row(Raw& raw, std::string_view kind, std::string_view field, std::string_view val, std::int64_t ms) {
  if (kind == "t") raw.task = true;
  if (take_plain(raw, field, val, ms)) return;
  const json v = parse_json(val).value_or(json());  // not JSON reads as null
  if (field == "at") {
    // A value of the wrong shape is skipped as if the register were not there; without a readable
    // "at" the line then counts as absent.
    if (all_strings(v, 3)) {
      raw.at = {v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<std::string>()};
      raw.at_ms = ms;
    }
  } else if (field == "p") {
    if (all_strings(v, 2)) {
      raw.p = {v[0].get<std::string>(), v[1].get<std::string>()};
      raw.p_ms = ms;
    }
  } else if (field == "o") {
    if (v.is_string()) {
      raw.o = v.get<std::string>();
      raw.o_ms = ms;
    }
  } else if (field == "s") {
    if (v.is_string()) raw.s = v.get<std::string>();
  } else if (field == "in") {
    // Unlike the fields above, a value that is no string clears the indent instead of leaving it
    // as it was.
    raw.in = v.is_string() ? v.get<std::string>() : std::string();
  } else if (field == "done") {
    // Any value but null means ticked, a time as well as a plain 1.
    raw.done = !v.is_null();
  } else if (field == "gone") {
    // Everything but false counts as a removal, even a value that is not JSON, which reads as
    // null. A stamp of zero or less removes nothing.
    if (ms <= 0 || v == json(false)) return;
    // Only a plain line can be gone into a task. On a task row a string is an ordinary removal.
    if (kind == "l" && v.is_string()) raw.gone_into = v.get<std::string>();
    else raw.gone = true;
  } else if (field == "drop") {
    raw.purged = is_purged_drop(val);
  } else if (field == "rout") {
    raw.rout = v;
  }
}

namespace {

// Settles liveness and placement; none without a readable "at".
store::Result<std::optional<Unit>> finish(LineCache& cache, const std::string& uid, const Raw& raw) {
  if (!raw.at) return std::optional<Unit>();
  Unit u;
  u.task = raw.task;
  u.done = raw.done;
  u.day = (*raw.at)[0];
  u.under = (*raw.at)[1];
  u.order = (*raw.at)[2];
  u.ms = raw.at_ms;
  // "p" moves a line within its day: it replaces parent and order but never the day, and must be
  // strictly newer than "at". `u.ms` then holds the stamp of the placement in force.
  if (raw.p && raw.p_ms > raw.at_ms) {
    u.under = (*raw.p)[0];
    u.order = (*raw.p)[1];
    u.ms = raw.p_ms;
  }
  // "o" counts only when newer than that placement. With "at" at 1000 and "p" at 2000, an "o" at
  // 1500 is ignored and one at 2500 sets the order, while `u.ms` stays 2000.
  if (raw.o && raw.o_ms > u.ms) u.order = *raw.o;
  u.indent = raw.in;
  u.text = raw.s.value_or("");
  u.gone_into = raw.gone_into;
  // A line whose text register is missing or unreadable is not shown, although it is kept as a
  // unit with a day and a parent.
  u.live = raw.s && !raw.gone && !raw.purged;
  if (u.live && u.gone_into) {
    // A plain line taken along by a task's removal shows exactly while that
    // task shows.
    auto target = unit_ptr(cache, *u.gone_into);
    // This can settle further lines through unit_ptr, which is why callers mark the uid in
    // `reading` before they call finish.
    if (!target) return target.error();
    u.live = *target && (*target)->task && (*target)->live;
  }
  if (u.live && u.task) {
    auto replaced = handout_replaced_by(cache.db, uid, u.day, raw.rout);
    if (!replaced) return replaced.error();
    if (*replaced) u.live = false;
  }
  return std::optional<Unit>(std::move(u));
}

// Settles a unit from its registers and keeps it in the cache.
store::Result<const Unit*> unit_from(LineCache& cache, const std::string& uid, const Raw& raw) {
  if (raw.rout.is_string()) cache.other_regs = true;
  cache.reading.insert(uid);
  auto unit = finish(cache, uid, raw);
  cache.reading.erase(uid);
  if (!unit) return unit.error();
  // An absent line is kept too, as an empty optional, so it is not read again. Callers hold the
  // returned pointer while more units are added, so `units` must be a container whose entries do
  // not move when it grows.
  const std::optional<Unit>& kept = cache.units.emplace(uid, std::move(*unit)).first->second;
  return kept ? &*kept : nullptr;
}

}  // namespace

// Returns the uids homed on the day, live or not, and settles those the cache does not know yet.
// Lines from other days that belong under its tasks are found later by lines_from.
store::Result<std::vector<std::string>> read_day_units(LineCache& cache, std::string_view day) {
  // The list from an earlier read is good enough only if the caller asked for days to be read once
  // and needs neither the remembered registers nor the day's texts.
  if (cache.days_once && !cache.remember && !cache.keep_texts)
    if (auto it = cache.homed.find(std::string(day)); it != cache.homed.end()) return it->second;
  std::shared_ptr<const DayRegs> regs;
  if (cache.remember) {
    auto kept = remembered_day_regs(cache.db, day);
    if (!kept) return kept.error();
    regs = std::move(*kept);
  } else {
    auto read = read_day_regs(cache.db, day);
    if (!read) return read.error();
    regs = std::make_shared<const DayRegs>(std::move(*read));
  }
  std::vector<std::string> uids;
  uids.reserve(regs->units.size());
  // Settling one line can settle a later one of the same day through its "gone" target, so the
  // cache is asked again for every line.
  for (const auto& [uid, raw] : regs->units) {
    uids.push_back(uid);
    // A line this cache already knows is not read again.
    if (cache.units.count(uid) || cache.reading.count(uid)) continue;
    if (raw.rout.is_string()) cache.other_regs = true;
    cache.reading.insert(uid);
    auto unit = finish(cache, uid, raw);
    cache.reading.erase(uid);
    if (!unit) return unit.error();
    cache.units.emplace(uid, std::move(*unit));
  }
  if (cache.keep_texts) cache.day_texts[std::string(day)] = regs;
  // Lists are extended, not replaced, because several days read into one cache can hold lines
  // under the same task. A uid listed twice does no harm: lines_from collects it once.
  for (const auto& [under, kids] : regs->below) {
    auto& list = cache.below[under];
    list.insert(list.end(), kids.begin(), kids.end());
  }
  cache.homed[std::string(day)] = uids;
  return uids;
}

namespace {

// These are candidates that name `uid` as their parent. They may be removed or cut loose, so the
// caller still has to compare parent_of.
store::Result<std::vector<std::string>> children_of(LineCache& cache, const std::string& uid) {
  if (auto it = cache.below.find(uid); it != cache.below.end()) return it->second;
  return lines_where(cache.db, "under", uid);
}

bool before(std::string_view a, std::string_view b) { return a < b; }

}  // namespace

std::string end_uid(std::string_view day) {
  // A capture asks for the same day's several times; deriving one hashes.
  thread_local std::string last_day, last_uid;
  // The check for an empty uid covers the first call, when an empty `day` would equal the initial
  // `last_day` and return no uid.
  if (last_uid.empty() || last_day != day) {
    last_uid = crypt::derived_id({"end", day});
    last_day = day;
  }
  return last_uid;
}
// Derived from the orphan's uid or from the day, so the same gap gets the same uid on every
// rebuild, and a blank line already standing there is recognised instead of added twice.
std::string gap_uid(std::string_view of) { return crypt::derived_id({"gap", of}); }

store::Result<std::optional<Unit>> unit_of(LineCache& cache, const std::string& uid) {
  auto unit = unit_ptr(cache, uid);
  if (!unit) return unit.error();
  return *unit ? std::optional<Unit>(**unit) : std::optional<Unit>();
}

// Answers from the cache, else reads the line's rows and settles them; null means no readable
// placement. If plain line A is gone into B and B into A, reading A asks for B, B finds A being
// read and gets null, so neither is live.
store::Result<const Unit*> unit_ptr(LineCache& cache, const std::string& uid) {
  auto known = [](const std::optional<Unit>& u) -> const Unit* { return u ? &*u : nullptr; };
  if (auto it = cache.units.find(uid); it != cache.units.end()) return known(it->second);
  // A line whose "gone" text leads back to itself through other lines is
  // read as absent while it is being read, so the loop ends.
  if (cache.reading.count(uid)) return nullptr;
  Raw raw;
  {
    // In SQLite the unary plus keeps a condition from choosing an index, so the lookup goes by
    // uid. The block around the query ends it before unit_from, which may come back here and
    // prepare the same statement.
    auto q = cache.db.prepare(std::string("SELECT kind, field, val, ms FROM sync_reg WHERE uid = ?1 AND +kind IN ('l', "
                                          "'t') AND +field IN ") +
                              std::string(kUnitFields));
    if (!q) return q.error();
    q->bind(1, uid);
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      take_row(raw, q->text_view(0), q->text_view(1), q->text_view(2), q->int64(3));
    }
  }
  return unit_from(cache, uid, raw);
}

// Differs from unit_ptr only in reading an unknown line through read_line_regs. A unit already in
// the cache is returned as it is, not read anew.
store::Result<const Unit*> fresh_unit_ptr(LineCache& cache, const std::string& uid) {
  if (cache.units.count(uid) || cache.reading.count(uid)) return unit_ptr(cache, uid);
  auto raw = read_line_regs(cache.db, uid);
  if (!raw) return raw.error();
  return unit_from(cache, uid, *raw);
}

store::Result<std::vector<std::string>> lines_where(store::Connection& db, std::string_view column,
                                                    std::string_view value) {
  // Only the two lookup columns are ever named; the name is not outside input.
  const bool home = column == "home";
  auto q = db.prepare(home ? "SELECT DISTINCT uid FROM sync_reg WHERE home = ?1 AND kind IN ('l', 't')"
                           : "SELECT DISTINCT uid FROM sync_reg WHERE under = ?1 AND kind IN ('l', 't')");
  if (!q) return q.error();
  q->bind(1, value);
  auto uids = q->texts();
  return uids;
}

// Finds the effective parent: the line named by `under`, provided it is a live task, is not cut to
// break a cycle, and is not too deep. It walks up to a root, a settled line or a cycle, then
// settles the path from the top down, since a depth needs the parent's depth first.
store::Result<std::optional<std::string>> parent_of(LineCache& cache, const std::string& uid) {
  if (auto it = cache.parents.find(uid); it != cache.parents.end()) return it->second.uid;
  struct Step {
    std::string uid;
    std::optional<std::string> parent;
  };
  std::vector<Step> path;
  std::unordered_map<std::string, std::size_t> at;
  std::optional<std::size_t> cycle;  // where the cycle starts on the path
  std::string current = uid;
  for (;;) {
    if (cache.parents.count(current)) break;  // anchor
    if (auto it = at.find(current); it != at.end()) {
      cycle = it->second;
      break;
    }
    std::optional<std::string> parent;
    auto unit = unit_ptr(cache, current);
    if (!unit) return unit.error();
    if (*unit && !(*unit)->under.empty()) {
      auto above = unit_ptr(cache, (*unit)->under);
      if (!above) return above.error();
      // A parent that is absent, removed or a plain line is dropped here. The line becomes a root,
      // and lines_from shows it as an orphan because its `under` is not empty.
      if (*above && (*above)->live && (*above)->task) parent = (*unit)->under;
    }
    at.emplace(current, path.size());
    path.push_back({current, parent});
    if (!parent) break;  // root
    current = *parent;
  }
  auto settle = [&](const Step& step) {
    Parent entry;
    if (step.parent) {
      const int depth = cache.parents.at(*step.parent).depth + 1;
      // A line at exactly kMaxDepth keeps its parent. One level deeper it becomes a root itself,
      // and the lines below it count from there.
      if (depth <= kMaxDepth) entry = {step.parent, depth};
    }
    cache.parents[step.uid] = entry;
  };
  std::size_t outside = path.size();  // entries before the cycle, or all
  if (cycle) {
    const std::size_t first = *cycle, n = path.size() - first;
    // The cut falls on the greatest uid of the cycle, so the outcome does not depend on the line
    // at which the walk came in.
    std::size_t cut = first;
    for (std::size_t i = first; i < path.size(); ++i)
      if (before(path[cut].uid, path[i].uid)) cut = i;
    cache.parents[path[cut].uid] = Parent{};
    // From the cut down to its child on the path and on round the cycle.
    for (std::size_t k = 1; k < n; ++k) settle(path[first + (cut - first + n - k) % n]);
    outside = first;
  }
  for (std::size_t i = outside; i-- > 0;) settle(path[i]);
  return cache.parents.at(uid).uid;
}

// A line shows on the day of its topmost effective parent, whatever day its own "at" names. The
// walk ends because parent_of has cut all cycles, and every line passed on the way gets the same
// answer.
store::Result<std::optional<std::string>> day_of(LineCache& cache, const std::string& uid) {
  std::vector<std::string> passed;
  std::string current = uid;
  std::optional<std::string> day;
  for (;;) {
    if (auto it = cache.days.find(current); it != cache.days.end()) {
      day = it->second;
      break;
    }
    passed.push_back(current);
    auto parent = parent_of(cache, current);
    if (!parent) return parent.error();
    if (!*parent) {
      auto unit = unit_ptr(cache, current);
      if (!unit) return unit.error();
      if (*unit) day = (*unit)->day;
      break;
    }
    current = **parent;
  }
  for (const std::string& u : passed) cache.days[u] = day;
  return day;
}

// Collects the days whose pages a change to this line can alter: for it and everything below it,
// both the day it names and the day it shows on. `visited` lives in the cache, so calls that share
// a cache must also share `days`, or the later set misses lines seen before.
store::Status touched_days(LineCache& cache, const std::string& uid, std::set<std::string>& days) {
  std::vector<std::string> stack{uid};
  while (!stack.empty()) {
    std::string u = std::move(stack.back());
    stack.pop_back();
    if (!cache.visited.insert(u).second) continue;
    auto unit = unit_ptr(cache, u);
    if (!unit) return unit.error();
    if (*unit) days.insert((*unit)->day);
    auto day = day_of(cache, u);
    if (!day) return day.error();
    if (*day) days.insert(**day);
    // Goes by the stored "under" and not by the effective parent, because lines that name this one
    // without standing under it are affected when it comes or goes.
    auto below = lines_where(cache.db, "under", u);
    if (!below) return below.error();
    for (auto& c : *below) stack.push_back(std::move(c));
  }
  return {};
}

store::Status touch_all(LineCache& cache, const std::set<std::string>& uids, std::set<std::string>& days) {
  for (const std::string& u : uids)
    if (auto s = touched_days(cache, u, days); !s) return s;
  return {};
}

store::Status removed_tasks_of(LineCache& cache, const std::string& day, std::vector<std::string>& out) {
  auto q = cache.db.prepare("SELECT uid FROM sync_reg WHERE home = ?1 AND kind = 't' AND field = 'at'");
  if (!q) return q.error();
  q->bind(1, day);
  auto uids = q->texts();
  q->reset();
  if (!uids) return uids.error();
  for (const std::string& uid : *uids) {
    auto unit = unit_of(cache, uid);
    if (!unit) return unit.error();
    // Appends to `out` without clearing it. Tasks without a readable placement are left out,
    // though they are not live either.
    if (*unit && !unit->value().live) out.push_back(uid);
  }
  return {};
}

namespace {

// A task line that the page would no longer read as a task, rewritten so
// that it is one again at the top of the day.
std::string fixed_task_text(std::string_view text) {
  const std::string_view t = text.substr(md::text::trim_front(text, 0, text.size()));
  // Parsed alone and without indentation, the text may be a task already; then only its position
  // was wrong and the words stay as they are.
  if (md::tasks(t).size() == 1) return std::string(t);
  auto box = split_box(t);
  const char mark = box && (box->mark == 'x' || box->mark == 'X') ? 'x' : ' ';
  // The tail begins with the closing bracket, which substr(1) drops. "[X] milk" becomes "- [x]
  // milk" and "milk" becomes "- [ ] milk"; a capital mark is not kept.
  const std::string_view rest = box ? md::text::trim(std::string_view(box->tail).substr(1)) : md::text::trim(t);
  std::string fixed = "- [";
  fixed += mark;
  fixed += "] ";
  fixed += rest;
  return fixed;
}

// Moves task lines that do not read as tasks where they stand to the top
// of the day, with one blank line after them; a few passes, since a move
// can change how the lines below read.
// With `pages` set, texts are parsed through that connection's memory.
std::vector<Line> repair_tasks(std::vector<Line> lines, std::string_view day, const Known* known,
                               std::optional<Parsed>* parsed, store::Connection* pages, bool* repaired) {
  const std::string gap = gap_uid(day);
  // A pass with nothing to fix returns early and hands over its parse. After the fourth pass the
  // lines are returned as they stand and `parsed` is not filled.
  for (int pass = 0; pass < 4; ++pass) {
    std::string text = joined(lines);
    std::vector<md::Task> tasks;
    std::set<std::size_t> numbers;
    // A text already parsed elsewhere keeps the task lines found there.
    const bool reuse = pass == 0 && known && known->task_lines && text == known->text;
    if (reuse) {
      numbers = *known->task_lines;
    } else if (pages) {
      auto page = parsed_page(*pages, text);
      numbers = page->task_lines;
      tasks = page->parsed.tasks;
    } else {
      tasks = md::tasks(text);
      numbers = task_line_numbers(text, tasks);
    }
    std::vector<Line> fixed, unchanged;
    // Index i is also line number i in `text`, because joined puts one break between entries. That
    // holds as long as no entry contains a line break.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].task && !numbers.count(i))
        fixed.push_back({lines[i].uid, fixed_task_text(lines[i].text), true});
      else
        unchanged.push_back(std::move(lines[i]));
    }
    if (repaired && !fixed.empty()) *repaired = true;
    if (fixed.empty()) {
      if (parsed && !reuse) *parsed = Parsed{std::move(text), std::move(tasks)};
      return unchanged;
    }
    if (std::none_of(unchanged.begin(), unchanged.end(), [&](const Line& l) { return l.uid == gap; }))
      fixed.push_back({gap, "", false});
    // Lifted tasks come first, then the gap line, then the rest in their old order: a text line
    // followed by a misread task becomes task, blank, text.
    for (Line& l : unchanged) fixed.push_back(std::move(l));
    lines = std::move(fixed);
  }
  return lines;
}

struct Entry {
  bool orphan = false;
  std::string order;
  std::string uid;
};

bool entry_less(const Entry& a, const Entry& b) {
  // Orphans sort after the lines that belong at the top. The uid settles equal order keys, so the
  // result does not depend on the order in which lines were found.
  return std::tie(a.orphan, a.order, a.uid) < std::tie(b.orphan, b.order, b.uid);
}

store::Result<std::vector<Line>> lines_from(LineCache& cache, std::string_view day, std::vector<std::string> homed,
                                            const Known* known, std::optional<Parsed>* parsed, bool* plain) {
  // Collect the live lines of the day and, below live task lines, the
  // lines that have them as effective parent, wherever those are homed.
  std::unordered_set<std::string> collected;
  std::vector<std::string> found;
  std::vector<std::string> stack = std::move(homed);
  while (!stack.empty()) {
    std::string uid = std::move(stack.back());
    stack.pop_back();
    auto unit = unit_ptr(cache, uid);
    if (!unit) return unit.error();
    if (!*unit || !(*unit)->live) continue;
    if (!collected.insert(uid).second) continue;
    found.push_back(uid);
    if (!(*unit)->task) continue;  // only a task line has lines under it
    auto below = children_of(cache, uid);
    if (!below) return below.error();
    for (std::string& c : *below) {
      auto parent = parent_of(cache, c);
      if (!parent) return parent.error();
      // Only effective children are followed. A line that names this task but was cut loose by a
      // cycle or by depth is left to its own day.
      if (*parent == uid) stack.push_back(std::move(c));
    }
  }

  const std::string end = end_uid(day);
  bool has_end = false;
  std::vector<Entry> top;
  std::unordered_map<std::string, std::vector<Entry>> groups;
  for (const std::string& uid : found) {
    auto parent = parent_of(cache, uid);
    if (!parent) return parent.error();
    const Unit& unit = *cache.units.at(uid);
    if (*parent) {
      // A line homed here whose parent stands on another day lands in a group the walk never
      // reaches, so it shows only below that parent.
      groups[**parent].push_back({false, unit.order, uid});
    } else if (unit.day == day) {
      // The end line stands for the page's final line break. It is kept out of the sorting and
      // added last, whatever its order key.
      if (uid == end) has_end = true;
      else top.push_back({!unit.under.empty(), unit.order, uid});
    }
  }
  std::sort(top.begin(), top.end(), entry_less);
  bool orphans = false;
  for (const Entry& e : top) orphans = orphans || e.orphan;
  for (auto& [_, group] : groups) std::sort(group.begin(), group.end(), entry_less);

  struct Item {
    std::string uid;
    std::size_t strip = 0;
    bool orphan = false;
  };
  std::vector<Item> walk;
  // `walk` is a stack, so entries go in backwards and come out in order. Children pushed after
  // their parent come out before its next sibling.
  for (auto it = top.rbegin(); it != top.rend(); ++it) walk.push_back({it->uid, 0, it->orphan});
  std::vector<Line> lines;
  while (!walk.empty()) {
    Item item = std::move(walk.back());
    walk.pop_back();
    auto unit = unit_ptr(cache, item.uid);
    if (!unit) return unit.error();
    if (!*unit) continue;
    const Unit& u = **unit;
    std::size_t strip = item.strip;
    if (item.orphan) {
      // An orphan moves to the top without its indentation, and the lines
      // under it lose the same width; a plain one is kept apart from the
      // text before it by a blank line.
      strip = leading_blanks(u.indent);
      if (!u.task && !lines.empty() && !md::text::blank(lines.back().text) && !collected.count(gap_uid(item.uid)))
        lines.push_back({gap_uid(item.uid), "", false});
    }
    std::string text = render_line(u);
    // With an orphan indented by 4 and a child by 6, the strip of 4 leaves them at 0 and 2. The
    // smaller of the two widths is used so that a child with only 2 blanks loses those and none of
    // its text.
    text.erase(0, std::min(strip, leading_blanks(text)));
    lines.push_back({item.uid, std::move(text), u.task});
    if (auto g = groups.find(item.uid); g != groups.end())
      for (auto it = g->second.rbegin(); it != g->second.rend(); ++it) walk.push_back({it->uid, strip, false});
  }
  if (has_end && !lines.empty()) lines.push_back({end, "", false});
  bool repaired = false;
  auto out = repair_tasks(std::move(lines), day, known, parsed, cache.remember ? &cache.db : nullptr, &repaired);
  // `plain` tells the caller that the page follows from the registers as placed, with no orphan
  // moved and no task line rewritten.
  if (plain) *plain = !orphans && !repaired;
  return out;
}

}  // namespace

store::Result<std::vector<Line>> day_lines(LineCache& cache, std::string_view day, std::optional<Parsed>* parsed,
                                           bool* plain) {
  auto homed = read_day_units(cache, day);
  if (!homed) return homed.error();
  return lines_from(cache, day, std::move(*homed), nullptr, parsed, plain);
}

store::Result<std::vector<Line>> day_lines_of(LineCache& cache, std::string_view day, std::vector<std::string> homed,
                                              const Known* known) {
  // No day is read here. Units and children that the cache lacks are fetched one by one from the
  // database.
  return lines_from(cache, day, std::move(homed), known, nullptr, nullptr);
}

// Breaks stand between lines, so a final break needs a last empty line: "a" and "" give "a" with a
// break after it. No lines and one empty line both give an empty text.
std::string joined(const std::vector<Line>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i].text;
  }
  return text;
}

std::optional<std::string> string_value(std::string_view val) {
  if (auto plain = plain_value(val)) return std::string(*plain);
  auto v = parse_json(val);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::size_t leading_blanks(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
  return n;
}

std::optional<Box> split_box(std::string_view text) {
  const std::size_t open = text.find('[');
  // Only the first "[" is tried. "- [x] milk" gives "- [", x and "] milk", while "[ab] [x]" gives
  // none. The size check comes first so that the index stays inside the text.
  if (open == std::string_view::npos || open + 2 >= text.size() || text[open + 2] != ']') return std::nullopt;
  return Box{std::string(text.substr(0, open + 1)), text[open + 1], std::string(text.substr(open + 2))};
}

std::string render_line(const Unit& unit) {
  // Several trailing "X"s are accepted from other devices; all of them are
  // the mark, none of them is indentation.
  std::string_view indent = unit.indent;
  // A trailing X in the indent records a capital tick. Indent "  X" with text "- [ ] milk" renders
  // as "  - [X] milk" when done and as "  - [ ] milk" when not.
  const bool mark = !indent.empty() && indent.back() == 'X';
  while (!indent.empty() && indent.back() == 'X') indent.remove_suffix(1);
  std::string line(indent);
  if (unit.task && unit.done) {
    if (auto box = split_box(unit.text)) {
      line += box->head;
      line += mark ? 'X' : 'x';
      line += box->tail;
      return line;
    }
  }
  line += unit.text;
  return line;
}

LineParts split_parts(std::string_view line, bool task) {
  // Other devices refuse an indent register over 400 bytes; 399 leaves room
  // for the mark.
  constexpr std::size_t kMaxIndent = 399;
  // Blanks beyond the limit stay at the front of the text. Of 405 blanks, 399 go to the indent and
  // 6 to the head, and rendering puts them together again.
  const std::size_t n = std::min(leading_blanks(line), kMaxIndent);
  LineParts parts;
  parts.indent = line.substr(0, n);
  const std::string_view rest = line.substr(n);
  parts.head = rest;
  // The box as split_box finds it, read in place.
  const std::size_t open = task ? rest.find('[') : std::string_view::npos;
  if (open != std::string_view::npos && open + 2 < rest.size() && rest[open + 2] == ']') {
    parts.capital = rest[open + 1] == 'X';
    parts.head = rest.substr(0, open + 1);
    parts.boxed = true;
    parts.tail = rest.substr(open + 2);
  }
  return parts;
}

std::pair<std::string, std::string> split_line(std::string_view line, bool task) {
  const LineParts parts = split_parts(line, task);
  std::string indent(parts.indent);
  if (parts.capital) indent += 'X';
  std::string text;
  text.reserve(parts.head.size() + parts.boxed + parts.tail.size());
  text.append(parts.head);
  // The mark is stored as a space, so ticking a task does not change its text. "  - [X] milk"
  // gives "  X" and "- [ ] milk". A small x leaves no trace here and has to be recorded as done by
  // the caller.
  if (parts.boxed) text.append(1, ' ').append(parts.tail);
  return {std::move(indent), std::move(text)};
}

std::size_t task_line_number(std::string_view text, const md::Task& task) {
  // The number counts from zero: it is the number of breaks before the marker. A marker position
  // past the end is cut to the length of the text.
  const std::size_t at = std::min(task.marker_at, text.size());
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

std::vector<std::size_t> task_line_list(std::string_view text, const std::vector<md::Task>& tasks) {
  std::vector<std::size_t> numbers;
  numbers.reserve(tasks.size());
  // Tasks come in text order, so one walk counts every line break once.
  std::size_t counted = 0, breaks = 0;
  for (const md::Task& t : tasks) {
    const std::size_t at = std::min(t.marker_at, text.size());
    // A task that starts before the point already counted gets a full count of its own, and the
    // running count stays valid for the tasks after it.
    if (at < counted) {
      numbers.push_back(task_line_number(text, t));
      continue;
    }
    breaks += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                  text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    counted = at;
    numbers.push_back(breaks);
  }
  return numbers;
}

std::set<std::size_t> task_line_numbers(std::string_view text, const std::vector<md::Task>& tasks) {
  // The list has one number per task, while the set keeps a line once even if several tasks fall
  // on it.
  const std::vector<std::size_t> list = task_line_list(text, tasks);
  return std::set<std::size_t>(list.begin(), list.end());
}

}  // namespace corvane::sync::state
