#include "core/sync/state/capture_days.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <unordered_map>

#include "core/sync/state/day_lines.h"
#include "core/sync/state/json.h"
#include "core/sync/state/order_keys.h"
#include "core/sync/state/times.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;

// Beyond this many lines under one parent the weighted choice, which is
// quadratic, gives way to the plain longest rising run.
constexpr std::size_t kWeighedLines = 3000;

const char* kind_of(bool task) { return task ? "t" : "l"; }

store::Status put(const Writer& w, Mode mode, std::int64_t ms, bool task, const std::string& uid,
                  std::string_view field, const json& value, const json& default_value) {
  return status_of(set_reg(w, mode == Mode::Import, ms, kind_of(task), uid, field, value, default_value));
}

json at_value(std::string_view day, std::string_view parent, std::string_view key) {
  return json::array({std::string(day), std::string(parent), std::string(key)});
}

// Whether a text line's box is ticked; a plain line counts as open.
bool ticked(const ViewLine& line) {
  if (!line.task) return false;
  auto box = split_box(std::string_view(line.text).substr(leading_blanks(line.text)));
  return box && (box->mark == 'x' || box->mark == 'X');
}

// One line of a placement group.
struct Member {
  std::size_t line = 0;  // index into the view
  const Unit* unit = nullptr;  // as the line cache holds it
  std::optional<std::string> key;  // the key it may keep
  int weight = 1;
  bool left = false;  // first import: placed by the import itself
  std::optional<std::string> new_key;
};

// New keys for the runs of members not chosen, between the chosen keys
// around them. When two chosen keys leave no room, the upper one gives up
// its key and the run goes on to the next; at the end there is no upper
// key, so room is always found.
store::Status fill_runs(std::vector<Member>& group, std::vector<bool>& chosen) {
  std::string lower;
  std::size_t i = 0;
  while (i < group.size()) {
    if (chosen[i]) {
      lower = *group[i].key;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < group.size() && !chosen[j]) ++j;
    for (;;) {
      std::size_t count = 0;
      for (std::size_t k = i; k < j; ++k) count += !group[k].left;
      if (count == 0) break;
      std::optional<std::string_view> upper;
      if (j < group.size()) upper = *group[j].key;
      auto keys = keys_between(lower, upper, count);
      if (!keys) return keys.error();
      if (*keys) {
        std::size_t n = 0;
        for (std::size_t k = i; k < j; ++k)
          if (!group[k].left) group[k].new_key = std::move((**keys)[n++]);
        break;
      }
      chosen[j] = false;
      for (++j; j < group.size() && !chosen[j];) ++j;
    }
    i = j;
  }
  return {};
}

// Chooses the members that keep their keys.
std::vector<bool> choose(const std::vector<Member>& group, bool import) {
  std::vector<std::optional<std::string>> keys;
  std::vector<int> weights;
  for (const Member& m : group) {
    keys.push_back(m.key);
    weights.push_back(m.weight);
  }
  if (import || group.size() > kWeighedLines) return longest_rising(keys);
  return heaviest_rising(keys, weights);
}

// Writes the placement of one member that got a new key.
store::Status place(const Writer& w, const DayView& view, const Member& m, const std::string& parent, bool import,
                    std::int64_t now, const std::unordered_set<std::string>& rebuilt) {
  const ViewLine& line = view.view[m.line];
  Mode mode = Mode::Capture;
  std::int64_t t = now;
  // Low mode (stamp 1) stamps every line 1, task lines too.
  if (import && line.task && now != 1) {
    auto early = early_ms(w.db, line.uid, "at");
    if (!early) return early.error();
    if (*early) {
      t = **early;
    } else {
      auto added = added_ms(w.db, line.uid);
      if (!added) return added.error();
      t = *added;
    }
    mode = Mode::Import;
  } else {
    auto stamp = handout_ms(w.db, line.uid, import, now);
    if (!stamp) return stamp.error();
    std::tie(mode, t) = *stamp;
  }
  const std::string& key = *m.new_key;
  if (m.unit && mode == Mode::Capture && m.unit->day == view.day && m.unit->order != "~") {
    const std::int64_t after = std::max(m.unit->ms + 1, t);
    if (m.unit->under == parent) return put(w, mode, after, line.task, line.uid, "o", key, json());
    if (rebuilt.count(line.uid))
      return put(w, mode, after, line.task, line.uid, "p", json::array({parent, key}), json());
  }
  return put(w, mode, t, line.task, line.uid, "at", at_value(view.day, parent, key), json());
}

}  // namespace

std::vector<bool> longest_rising(const std::vector<std::optional<std::string>>& keys) {
  std::vector<bool> marked(keys.size(), false);
  std::vector<std::size_t> tails;
  std::vector<std::optional<std::size_t>> pred(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i]) continue;
    auto at = std::lower_bound(tails.begin(), tails.end(), *keys[i],
                               [&](std::size_t t, const std::string& k) { return *keys[t] < k; });
    if (at != tails.begin()) pred[i] = *(at - 1);
    if (at == tails.end()) tails.push_back(i);
    else *at = i;
  }
  if (tails.empty()) return marked;
  for (std::optional<std::size_t> i = tails.back(); i; i = pred[*i]) marked[*i] = true;
  return marked;
}

std::vector<bool> heaviest_rising(const std::vector<std::optional<std::string>>& keys,
                                  const std::vector<int>& weights) {
  std::vector<bool> marked(keys.size(), false);
  std::vector<long> score(keys.size(), 0);
  std::vector<std::optional<std::size_t>> pred(keys.size());
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i]) continue;
    score[i] = weights[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (!keys[j] || !(*keys[j] < *keys[i])) continue;
      if (score[j] + weights[i] > score[i]) {
        score[i] = score[j] + weights[i];
        pred[i] = j;
      }
    }
    if (!best || score[i] > score[*best]) best = i;
  }
  for (std::optional<std::size_t> i = best; i; i = pred[*i]) marked[*i] = true;
  return marked;
}

namespace {

std::atomic<int> placement_shortcuts{0}, held_lines{0};

// Whether every line of the view keeps its key, so that the placement
// writes nothing but the end line's: each line (the end line aside) has a
// unit under the line's parent in the text (at the top, on this day) with
// an order key, and the keys rise within each parent's lines in text
// order. The weighted choice then keeps the whole rising run: a line's
// best score is the score of the line before it plus its own weight, and
// the last line scores highest.
store::Result<bool> keys_hold(const DayView& view, LineCache& cache, const std::string& end) {
  static const std::string top;
  // The last key seen under each parent line; slot 0 is the top level.
  std::vector<const std::string*> last(view.view.size() + 1, nullptr);
  for (const ViewLine& line : view.view) {
    if (line.uid == end) continue;
    auto unit = unit_ptr(cache, line.uid);
    if (!unit) return unit.error();
    if (!*unit) return false;
    const Unit& u = **unit;
    const std::string& parent = line.has_parent ? view.view[line.parent].uid : top;
    const bool here = u.under == parent && (!parent.empty() || u.day == view.day);
    if (!here || u.order == "~" || !order_key_chars(u.order)) return false;
    const std::string*& before = last[line.has_parent ? line.parent + 1 : 0];
    if (before && !(*before < u.order)) return false;
    before = &u.order;
  }
  return true;
}

// The placement of the lines other than the end line. With `planned` set
// nothing is written: the uid and field of every write are added there.
store::Status place_groups(const Writer& w, const DayView& view, LineCache& cache, bool import, std::int64_t now,
                           bool recapture, const std::string& end, std::vector<std::string>* planned) {
  std::unordered_set<std::string> rebuilt;
  for (const Line& l : view.lines) rebuilt.insert(l.uid);

  // Groups by parent, in the order of their first lines.
  std::vector<std::vector<Member>> groups;
  std::vector<std::string> parents;
  std::unordered_map<long long, std::size_t> group_of;  // parent line, or -1 at the top
  for (std::size_t n = 0; n < view.view.size(); ++n) {
    const ViewLine& line = view.view[n];
    if (line.uid == end) continue;
    const bool nested = line.has_parent && !recapture;
    const long long key = nested ? static_cast<long long>(line.parent) : -1;
    auto [it, fresh] = group_of.emplace(key, groups.size());
    if (fresh) {
      groups.emplace_back();
      parents.push_back(nested ? view.view[line.parent].uid : "");
    }
    Member m;
    m.line = n;
    groups[it->second].push_back(std::move(m));
  }

  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<Member>& group = groups[g];
    const std::string& parent = parents[g];
    for (Member& m : group) {
      const ViewLine& line = view.view[m.line];
      auto unit = unit_ptr(cache, line.uid);
      if (!unit) return unit.error();
      m.unit = *unit;
      // A line the registers do not know yet gets a new key like any
      // other, in the first import too: nothing else would place it.
      if (!m.unit) continue;
      const Unit& u = *m.unit;
      if (ticked(line) == u.done && split_line(line.text, line.task).second == u.text) m.weight = 2;
      const bool here = u.under == parent && (!parent.empty() || u.day == view.day);
      // A key that is not an order key (the end line's "~", or one this
      // device cannot order) is never kept.
      if (here && u.order != "~" && order_key_chars(u.order) && !recapture) m.key = u.order;
      if (import) {
        auto early = early_ms(w.db, line.uid, "at");
        if (!early) return early.error();
        if (*early && **early > u.ms) {
          m.key.reset();
        }
      }
    }
    std::vector<bool> chosen = choose(group, import);
    if (auto s = fill_runs(group, chosen); !s) return s;
    for (const Member& m : group) {
      if (!m.new_key) continue;
      if (planned) {
        planned->push_back(view.view[m.line].uid);
        continue;
      }
      if (auto s = place(w, view, m, parent, import, now, rebuilt); !s) return s;
    }
  }
  return {};
}

// In the capture, when every line keeps its key, the groups are not built:
// only the end line is placed. Checking (for tests) works out the full
// placement too, and writes it when it would write anything.
store::Status place_with(const Writer& w, const DayView& view, LineCache& cache, bool import, std::int64_t now,
                         bool recapture) {
  const std::string end = end_uid(view.day);
  bool hold = false;
  if (!import && !recapture) {
    auto h = keys_hold(view, cache, end);
    if (!h) return h.error();
    hold = *h;
  }
  if (hold) ++placement_shortcuts;
  if (hold && checking_shortcuts()) {
    std::vector<std::string> planned;
    if (auto s = place_groups(w, view, cache, import, now, recapture, end, &planned); !s) return s;
    note_shortcut(planned.empty());
    hold = planned.empty();
  }
  if (!hold)
    if (auto s = place_groups(w, view, cache, import, now, recapture, end, nullptr); !s) return s;

  if (!view.view.empty() && view.view.back().uid == end)
    return put(w, import ? Mode::Import : Mode::Capture, now, false, end, "at", at_value(view.day, "", "~"), json());
  return {};
}

}  // namespace

CaptureShortcuts capture_shortcuts_for_testing() { return {placement_shortcuts.load(), held_lines.load()}; }

store::Status place_lines(const Writer& w, const DayView& view, bool import, std::int64_t now, bool recapture) {
  LineCache cache(w.db);
  if (auto homed = read_day_units(cache, view.day); !homed) return homed.error();
  return place_with(w, view, cache, import, now, recapture);
}

namespace {

// The text, indent and removal registers of the lines homed on a day, read
// in one query; other uids are asked for one by one.
class LineRegs {
 public:
  explicit LineRegs(store::Connection& db) : db_(db) {}

  store::Status read_day(std::string_view day) {
    auto q = db_.prepare(
        "SELECT uid, kind, field, ms, val FROM sync_reg WHERE uid IN "
        "(SELECT uid FROM sync_reg WHERE home = ?1 AND kind IN ('l', 't')) "
        "AND +kind IN ('l', 't') AND +field IN ('s', 'in', 'gone')");  // one seek per uid
    if (!q) return q.error();
    q->bind(1, day);
    day_.reset();
    regs_.clear();
    homed_.clear();
    {
      auto h = db_.prepare("SELECT uid FROM sync_reg WHERE home = ?1 AND kind IN ('l', 't')");
      if (!h) return h.error();
      h->bind(1, day);
      for (;;) {
        auto row = h->step();
        if (!row) return row.error();
        if (!*row) break;
        homed_.insert(h->text(0));
      }
    }
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      Reg r;
      r.uid = q->text(0);
      r.kind = q->text(1);
      r.field = q->text(2);
      r.ms = q->int64(3);
      r.val = q->text(4);
      regs_[r.uid].push_back(std::move(r));
    }
    return {};
  }

  // The same registers as a whole-day read of `cache` kept them; answers
  // false when the cache did not read the day whole or kept no texts.
  bool take(const LineCache& cache, const std::string& day) {
    auto texts = cache.day_texts.find(day);
    if (!cache.keep_texts || !cache.homed.count(day) || texts == cache.day_texts.end()) return false;
    day_ = texts->second;
    return true;
  }

  // The text, indent and removal registers of a line, each null when
  // absent; they stay put while this reader lives.
  struct Texts {
    const Reg* s = nullptr;
    const Reg* in = nullptr;
    const Reg* gone = nullptr;
  };
  store::Result<Texts> get(std::string_view kind, const std::string& uid) {
    Texts t;
    const auto& regs = day_ ? day_->texts : regs_;
    auto it = regs.find(uid);  // only homed lines have registers here
    if (it != regs.end()) {
      for (const Reg& r : it->second) {
        if (std::string_view(r.kind) != kind) continue;
        const std::string_view field = r.field;
        if (field == "s") t.s = &r;
        else if (field == "in") t.in = &r;
        else if (field == "gone") t.gone = &r;
      }
      return t;
    }
    if ((day_ ? day_->homed : homed_).count(uid)) return t;
    for (auto [field, out] : {std::pair{"s", &t.s}, std::pair{"in", &t.in}, std::pair{"gone", &t.gone}}) {
      auto read = read_reg(db_, kind, uid, field);
      if (!read) return read.error();
      if (*read) *out = &read_.emplace_back(std::move(**read));
    }
    return t;
  }

 private:
  store::Connection& db_;
  // Taken from a whole-day read, or else read here.
  std::shared_ptr<const DayRegs> day_;
  std::unordered_set<std::string> homed_;
  std::unordered_map<std::string, std::vector<Reg>> regs_;
  std::deque<Reg> read_;  // registers of lines homed elsewhere, read one by one
};

// Whether JSON writes the text as it is between quotes: printable ASCII
// without quotes or backslashes.
bool plain_text(std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

// A register text in up to three pieces, read in place and joined only
// when it must be.
struct Pieces {
  std::array<std::string_view, 3> parts;

  std::string joined() const {
    std::string out;
    out.reserve(parts[0].size() + parts[1].size() + parts[2].size());
    for (std::string_view part : parts) out.append(part);
    return out;
  }
  bool plain() const { return std::all_of(parts.begin(), parts.end(), plain_text); }
  // Whether `val` is the pieces between quotes, as they are.
  bool quoted_in(std::string_view val) const {
    const std::size_t size = parts[0].size() + parts[1].size() + parts[2].size();
    if (val.size() != size + 2 || val.front() != '"' || val.back() != '"') return false;
    val.remove_prefix(1);
    for (std::string_view part : parts) {
      if (val.substr(0, part.size()) != part) return false;
      val.remove_prefix(part.size());
    }
    return true;
  }
};

// Whether a register value is the compact JSON of the text: read directly
// when the text is plain.
bool holds_string(std::string_view val, const Pieces& s) {
  if (!s.plain()) return val == compact(s.joined());
  return s.quoted_in(val);
}

// Whether a register value is a JSON string other than `text`; the common
// answer, the same plain text, needs no parse.
bool other_text(std::string_view val, const Pieces& text) {
  if (text.plain() && text.quoted_in(val)) return false;
  auto old = string_value(val);
  return old && *old != text.joined();
}

// The time and mode of a text line's own registers in the first import.
struct Stamp {
  Mode mode = Mode::Capture;
  std::int64_t ms = 0;
};

store::Result<Stamp> import_stamp(const Writer& w, const ViewLine& line, const std::vector<RevisionMs>& revs,
                                  std::int64_t now) {
  if (now == 1) return Stamp{Mode::Import, 1};
  // The oldest version of the newest unbroken run holding the line.
  std::optional<std::int64_t> run;
  for (std::size_t i = revs.size(); i-- > 0 && has_line(revs[i].body, line.text);) run = revs[i].ms;
  const std::int64_t r = std::max<std::int64_t>(1, run.value_or(now));
  // A version is timed by the wall clock when it was saved; one that reads
  // later than now (the clock was set back since) would stamp the line
  // ahead, and the household stores such a stamp demoted while this
  // computer keeps it whole, so their pages would part.
  if (!line.task) return Stamp{Mode::Import, run ? std::min(r, now) : now};
  auto early = early_ms(w.db, line.uid, "s");
  if (!early) return early.error();
  if (!*early) {
    auto added = added_ms(w.db, line.uid);
    if (!added) return added.error();
    return Stamp{Mode::Import, *added};
  }
  auto added = w.db.query_int("SELECT coalesce(max(added_at), 0) * 1000 FROM task WHERE uid = ?1", line.uid);
  if (!added) return added.error();
  const std::int64_t from = added->value_or(0);
  return Stamp{Mode::Import, from <= r && r <= **early ? r : **early};
}

// One day's pass over its text lines.
struct TextPass {
  const Writer& w;
  bool import = false;
  std::int64_t now = 0;
  const std::unordered_set<std::string>& keep;
  std::vector<RevisionMs> revs;  // the day's versions, in the first import
  LineRegs& regs;
  std::vector<std::string>& touched;
};

// Whether the text registers read for a line still hold, so that its
// writes need not read them again: in the capture, nothing wrote the uid
// since the day's registers were read (every write since went through the
// writer, which notes the uids). Checking reads them too, and a register
// that differs means they do not hold.
store::Result<bool> held_regs(const TextPass& p, const ViewLine& line, const LineRegs::Texts& regs) {
  const Writer& w = p.w;
  if (p.import || !w.written || w.written->count(line.uid)) return false;
  ++held_lines;
  if (!checking_shortcuts()) return true;
  const char* kind = kind_of(line.task);
  bool agreed = true;
  for (auto [field, known] : {std::pair{"s", regs.s}, std::pair{"in", regs.in}, std::pair{"gone", regs.gone}}) {
    auto read = read_reg(w.db, kind, line.uid, field);
    if (!read) return read.error();
    agreed = agreed && (*read ? known && known->ms == (*read)->ms && known->val == (*read)->val : !known);
  }
  note_shortcut(agreed);
  return agreed;
}

// A capture write of a line's text or indent; `stored` is its register as
// read, used when `held`.
store::Status put_text(const Writer& w, const Stamp& st, const ViewLine& line, std::string_view field,
                       const std::string& value, bool held, const Reg* stored) {
  if (held && st.mode == Mode::Capture)
    return status_of(set_read_reg(w, st.ms, kind_of(line.task), line.uid, field, value, json(), stored));
  return put(w, st.mode, st.ms, line.task, line.uid, field, value, json());
}

// The first import's "gone" = false of a text line whose own registers
// are stamped `ms`; `gone` is its stored removal register.
store::Status import_not_gone(const TextPass& p, const ViewLine& line, std::int64_t ms, const Reg* gone) {
  const Writer& w = p.w;
  std::int64_t t = ms;
  if (p.now == 1) {
    t = 1;
  } else if (line.task) {
    auto early = early_ms(w.db, line.uid, "gone");
    if (!early) return early.error();
    auto added = added_ms(w.db, line.uid);
    if (!added) return added.error();
    t = std::max({early->value_or(0), ms, *added});
  }
  const char* kind = kind_of(line.task);
  if (gone && gone->val == "false" && gone->ms >= 1 && gone->ms < t)
    return build_reg(w, kind, line.uid, "gone", t, "false");
  return put(w, Mode::Import, t, line.task, line.uid, "gone", false, false);
}

// The text, indent and removal registers of one text line; `seen` is the
// rebuilt line of the same uid, if any.
store::Status capture_line(TextPass& p, const ViewLine& line, const Line* seen) {
  const Writer& w = p.w;
  const char* kind = kind_of(line.task);
  // Most lines keep their text and indent: they are compared in place.
  const LineParts parts = split_parts(line.text, line.task);
  using namespace std::string_view_literals;
  const Pieces indent{{parts.indent, parts.capital ? "X"sv : ""sv, {}}};
  const Pieces text{{parts.head, parts.boxed ? " "sv : ""sv, parts.tail}};
  // Worked out when a text register is written: most lines keep theirs.
  std::optional<Stamp> stamp;
  auto stamp_of = [&]() -> store::Result<Stamp> {
    if (stamp) return *stamp;
    if (p.import) {
      auto s = import_stamp(w, line, p.revs, p.now);
      if (!s) return s.error();
      stamp = *s;
    } else if (line.task) {
      auto s = handout_ms(w.db, line.uid, false, p.now);
      if (!s) return s.error();
      stamp = Stamp{s->first, s->second};
    } else {
      stamp = Stamp{Mode::Capture, p.now};  // only a task is a routine's hand-out
    }
    return *stamp;
  };
  if (p.import)
    if (auto s = stamp_of(); !s) return s.error();

  auto regs = p.regs.get(kind, line.uid);
  if (!regs) return regs.error();
  // Worked out at the first write, which is the first to note the uid.
  std::optional<bool> held;
  auto held_now = [&]() -> store::Result<bool> {
    if (!held) {
      auto h = held_regs(p, line, *regs);
      if (!h) return h.error();
      held = *h;
    }
    return *held;
  };
  const Reg* before = regs->s;
  bool skipped = p.import && p.keep.count(line.uid);
  if (p.import && !line.task && before) skipped = true;
  if (!skipped) {
    // An unchanged line splits as it did; only a changed one is split.
    const bool same = seen && seen->task == line.task &&
                      (seen->text == line.text || split_line(seen->text, line.task).second == text.joined());
    if (!same) {
      auto st = stamp_of();
      if (!st) return st.error();
      auto h = held_now();
      if (!h) return h.error();
      if (auto s = put_text(w, *st, line, "s", text.joined(), *h, before); !s) return s;
    }
    const Reg* in = regs->in;
    const bool in_same = in && in->ms > 0 && holds_string(in->val, indent);
    if (!in_same) {
      auto st = stamp_of();
      if (!st) return st.error();
      auto h = held_now();
      if (!h) return h.error();
      if (auto s = put_text(w, *st, line, "in", indent.joined(), *h, in); !s) return s;
    }
  }

  const Reg* gone = regs->gone;
  if (!p.import) {
    // Back, or edited here after a removal elsewhere: an edit wins.
    const bool back = gone && gone->ms >= 1 && gone->val != "false";
    if (back || (before && other_text(before->val, text))) {
      auto h = held_now();
      if (!h) return h.error();
      if (auto s = *h ? touch_read_reg(w, p.now, kind, line.uid, "gone", false, gone)
                      : touch_reg(w, p.now, kind, line.uid, "gone", false);
          !s)
        return s;
      if (line.task && gone && gone->val == "true") p.touched.push_back(line.uid);
    }
    return {};
  }
  if (line.task && skipped) return {};
  return import_not_gone(p, line, stamp->ms, gone);  // the stamp was set above in the import
}

// Whether every view's text lines carry the uids of its rebuilt lines, in
// the same order: then no line left the captured days or came back to
// them, and the rebuilt line of a text line is the one at its place.
bool same_uids(const std::vector<DayView>& views) {
  for (const DayView& v : views) {
    if (v.view.size() != v.lines.size()) return false;
    for (std::size_t n = 0; n < v.view.size(); ++n)
      if (v.view[n].uid != v.lines[n].uid) return false;
  }
  return true;
}

}  // namespace

store::Result<std::vector<std::string>> capture_days(const Writer& w, const std::vector<DayView>& views, bool import,
                                                     std::int64_t now,
                                                     const std::unordered_set<std::string>& keep) {
  std::vector<std::string> touched;
  const bool moved = !same_uids(views);
  std::unordered_set<std::string> text_uids, rebuilt_uids, revived;
  std::unordered_map<std::string, std::optional<std::string>> parent_before;  // plain rebuilt lines that left
  if (moved) {
    LineCache cache(w.db);
    for (const DayView& v : views) {
      for (const ViewLine& l : v.view) text_uids.insert(l.uid);
      for (const Line& l : v.lines) rebuilt_uids.insert(l.uid);
    }
    for (const DayView& v : views) {
      for (const ViewLine& l : v.view) {
        if (!l.task || rebuilt_uids.count(l.uid)) continue;
        auto unit = unit_of(cache, l.uid);
        if (!unit) return unit.error();
        if (*unit && !(*unit)->live) revived.insert(l.uid);
      }
      for (const Line& l : v.lines) {
        if (l.task || text_uids.count(l.uid)) continue;
        auto parent = parent_of(cache, l.uid);
        if (!parent) return parent.error();
        parent_before[l.uid] = *parent;
      }
    }
  }

  LineRegs regs(w.db);
  for (const DayView& v : views) {
    // Until the first day's registers are written, its view's line cache
    // still holds what a fresh read would give.
    const bool fresh_cache = &v == &views.front() && v.cache;
    // Read before this day's placement is written; placement registers are
    // not among those read.
    if (!fresh_cache || !regs.take(*v.cache, v.day))
      if (auto s = regs.read_day(v.day); !s) return s.error();
    if (auto s = fresh_cache ? place_with(w, v, *v.cache, import, now, false) : place_lines(w, v, import, now, false);
        !s)
      return s.error();
    TextPass pass{w, import, now, keep, {}, regs, touched};
    if (import && now >= 2) {
      auto r = revisions_ms(w.db, v.day);
      if (!r) return r.error();
      pass.revs = std::move(*r);
    }
    if (!moved) {
      for (std::size_t n = 0; n < v.view.size(); ++n)
        if (auto s = capture_line(pass, v.view[n], &v.lines[n]); !s) return s.error();
      continue;
    }
    std::unordered_map<std::string, const Line*> rebuilt;
    for (const Line& l : v.lines) rebuilt.emplace(l.uid, &l);
    for (const ViewLine& line : v.view) {
      auto seen = rebuilt.find(line.uid);
      if (auto s = capture_line(pass, line, seen == rebuilt.end() ? nullptr : seen->second); !s) return s.error();
    }
  }
  if (import || !moved) return touched;

  // Lines that left every captured day: gone, unless a task lives on
  // elsewhere. A plain line under a task removed with it follows the task.
  struct Vanished {
    const Line* line;
    const DayView* view;
  };
  std::vector<Vanished> vanished;
  std::unordered_set<std::string> vanished_tasks;
  for (const DayView& v : views) {
    for (const Line& l : v.lines) {
      if (text_uids.count(l.uid)) continue;
      if (l.task) {
        auto elsewhere = w.db.query_int(
            "SELECT EXISTS(SELECT 1 FROM task WHERE uid = ?1 AND removed_at IS NULL AND date <> ?2)", l.uid, v.day);
        if (!elsewhere) return elsewhere.error();
        if (elsewhere->value_or(0)) continue;
        vanished_tasks.insert(l.uid);
      }
      vanished.push_back({&l, &v});
    }
  }
  for (const auto& [l, v] : vanished) {
    auto at = read_reg(w.db, kind_of(l->task), l->uid, "at");
    if (!at) return at.error();
    if (!*at) continue;
    auto stamp = handout_ms(w.db, l->uid, false, now);
    if (!stamp) return stamp.error();
    json value = true;
    if (!l->task) {
      auto p = parent_before.find(l->uid);
      if (p != parent_before.end() && p->second && vanished_tasks.count(*p->second)) value = *p->second;
    }
    if (auto s = put(w, stamp->first, stamp->second, l->task, l->uid, "gone", value, false); !s) return s.error();
    if (l->task) touched.push_back(l->uid);
  }

  // A task that came back does not bring back the lines that were removed
  // with it and are not back with it.
  std::vector<std::string> back(revived.begin(), revived.end());
  std::sort(back.begin(), back.end());
  for (const std::string& r : back) {
    auto below = lines_where(w.db, "under", r);
    if (!below) return below.error();
    std::sort(below->begin(), below->end());
    for (const std::string& c : *below) {
      if (text_uids.count(c)) continue;
      auto gone = read_json(w.db, "l", c, "gone");
      if (!gone) return gone.error();
      if (gone->is_string() && gone->get_ref<const std::string&>() == r)
        if (auto s = put(w, Mode::Capture, now, false, c, "gone", true, false); !s) return s.error();
    }
  }
  return touched;
}

}  // namespace corvane::sync::state
