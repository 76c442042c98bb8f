/*
 * Carries registers between the sync_reg table and the shared document, and judges their stamps by
 * this device's clock. Going out, rows flagged `out` are recorded as a change that is appended to
 * the database; coming back, one winner per key is picked from the concurrent values the document
 * holds. A stamp more than kAheadMs ahead is lowered by kDemotion instead of being refused, and
 * the clock check names the keys to pick again once time alters that verdict. Nothing here opens a
 * transaction, so the caller has to hold one around the steps that belong together.
 */
#include "core/sync/state/publish.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/base/dates.h"
#include "core/sync/state/json.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/list_merge.h"
#include "core/sync/state/valid.h"

namespace corvane::sync::state {
namespace {

// The bytes a register adds to a change: its key and value texts.
std::size_t register_bytes(const Reg& r) {
  return r.kind.size() + r.uid.size() + r.field.size() + r.dev.size() + r.val.size() + 24;
}

// `regs` is an unbroken run from the start of the key order. Publish relies on that when it clears
// the flags up to the last one.
struct Outgoing {
  std::vector<Reg> regs;
  bool more = false;
};

// The outgoing registers in key order, at most `limit` and within the
// change budget; `more` when some are left waiting.
store::Result<Outgoing> read_outgoing(store::Connection& db, std::int64_t limit) {
  auto q = db.prepare(
      "SELECT kind, uid, field, ms, dev, val FROM sync_reg WHERE out = 1 ORDER BY uid, kind, field LIMIT ?1");
  if (!q) return q.error();
  // Asks for one row more than wanted: with a limit of 2 and 3 rows waiting, the third is not
  // taken but sets `more`. The largest limit is passed as it is, since adding 1 would overflow.
  q->bind(1, limit < INT64_MAX ? limit + 1 : limit);
  Outgoing got;
  std::size_t bytes = 0;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    if (static_cast<std::int64_t>(got.regs.size()) >= limit) {
      got.more = true;
      break;
    }
    Reg r = reg_from_row(*q);
    const std::size_t size = register_bytes(r);
    // The first register is taken whatever its size. Otherwise one larger than the budget would
    // never leave and would block those behind it.
    if (!got.regs.empty() && bytes + size > kMaxChangeBytes) {
      got.more = true;
      break;
    }
    bytes += size;
    got.regs.push_back(std::move(r));
  }
  q->reset();
  return got;
}

bool is_drop_key(std::string_view key) { return key.starts_with("t ") && key.ends_with(" drop"); }

// A focus session's value with a given-up time: a 4th element not null.
bool given_up(std::string_view val) {
  // Text that does not parse, is no array or has fewer than 4 elements counts as not given up.
  auto v = parse_json(val);
  return v && v->is_array() && v->size() >= 4 && !(*v)[3].is_null();
}

// The winner of the label list register, carrying the merge of the
// concurrent values the document holds there.
store::Result<std::optional<Reg>> label_list_winner(doc::Doc& document, const std::string& key, std::int64_t limit) {
  auto held = doc::values_with_bases(document, key);
  if (!held) return held.error();
  // Also changes the register it checks: a stamp too far ahead is demoted in place, by the same
  // rule pick_winners uses for other keys.
  auto acceptable = [limit](Reg& r) {
    if (!valid_value(r)) return false;
    if (r.ms > limit) r.ms -= kDemotion;
    return true;
  };
  auto stronger = [](const Reg& a, const Reg& b) { return compare(a, b) > 0; };
  std::vector<std::pair<Reg, std::optional<Reg>>> values;
  for (doc::HeldValue& h : *held) {
    if (!acceptable(h.reg)) continue;
    std::optional<Reg> base;
    // Of the earlier values this one was based on, the strongest valid one serves as the base for
    // the merge. With none, the base stays empty.
    for (Reg& b : h.before) {
      if (acceptable(b) && (!base || stronger(b, *base))) base = std::move(b);
    }
    values.emplace_back(std::move(h.reg), std::move(base));
  }
  if (values.empty()) return std::optional<Reg>();
  std::sort(values.begin(), values.end(), [&](const auto& a, const auto& b) { return stronger(a.first, b.first); });
  std::vector<ListValue> lists;
  // These point into `values`, which must not grow or be reordered from here on.
  for (const auto& [reg, base] : values) lists.push_back({&reg, base ? &*base : nullptr});
  // A copy, because the merge on the next line still reads the original through `lists`. Stamp and
  // device stay those of the strongest value even when the merged text replaces its own.
  Reg winner = values.front().first;
  if (auto merged = merged_label_list(lists)) winner.val = std::move(*merged);
  return std::optional<Reg>(std::move(winner));
}

}  // namespace

store::Result<bool> publish(store::Connection& db, doc::Doc& document, std::int64_t limit) {
  // A limit of 0 would read no register and return false, as if nothing were waiting.
  if (limit < 1) limit = 1;
  auto outgoing = read_outgoing(db, limit);
  if (!outgoing) return outgoing.error();
  if (outgoing->regs.empty()) return false;
  // The registers read are every outgoing one up to the last read, in key
  // order: one statement clears their flags.
  {
    const Reg& last = outgoing->regs.back();
    // The row comparison uses the same column order as the ORDER BY of the read; if they differed,
    // flags of unread rows would be cleared. It has to run before the loop below moves the
    // registers away.
    if (auto s = db.run("UPDATE sync_reg SET out = 0 WHERE out = 1 AND (uid, kind, field) <= (?2, ?1, ?3)", last.kind,
                        last.uid, last.field);
        !s)
      return s.error();
  }
  std::vector<Reg> kept;
  kept.reserve(outgoing->regs.size());
  for (Reg& r : outgoing->regs) {
    // Its flag is already cleared, so an invalid register is reported once and not tried again on
    // each call.
    if (!valid_value(r)) {
      std::fprintf(stderr, "sync: %s of %s %s was left out\n", r.field.c_str(), r.kind.c_str(), r.uid.c_str());
      continue;
    }
    kept.push_back(std::move(r));
  }
  // Taken before recording, which moves the heads.
  const std::string before = doc::text_of_heads(doc::heads(document));
  auto change = doc::record(document, kept);
  if (!change) return change.error();
  if (*change) {
    if (auto s = doc::append(db, **change); !s) return s.error();
    if (auto s = kv_set(db, kv::kUnsent, "1"); !s) return s.error();
    auto shown = kv_get(db, kv::kShown);
    if (!shown) return shown.error();
    // The shown mark moves along only if it stood at the heads from before this change. If it was
    // behind, it stays, so other changes not yet shown are not skipped.
    if (shown->value_or("") == before) {
      if (auto s = kv_set(db, kv::kShown, doc::text_of_heads(doc::heads(document))); !s) return s.error();
    }
  }
  return outgoing->more;
}

store::Result<std::vector<doc::KeyParts>> check_clock(store::Connection& db) {
  const std::int64_t now = store::now_ms();
  const std::int64_t limit = now + kAheadMs;
  auto stored = kv_int(db, kv::kClock);
  if (!stored) return stored.error();
  std::int64_t clock = stored->value_or(0);
  // The stored clock only moves forward, so it keeps the latest time this device has had even
  // after its clock is set back.
  if (clock < now) {
    clock = now;
    if (auto s = kv_set(db, kv::kClock, std::to_string(now)); !s) return s.error();
  }
  auto ahead = kv_get(db, kv::kAhead);
  if (!ahead) return ahead.error();
  std::vector<doc::KeyParts> changed;
  // The usual quick way out: no stamp is marked ahead, and the clock has not fallen more than
  // kAheadMs behind its latest time.
  if (!*ahead && limit >= clock) return changed;
  // Finds stamps that are now beyond the limit, and demoted ones whose real stamp is within it
  // again: 5 - kDemotion plus kDemotion is 5, long past. Rows still waiting to be published are
  // passed over.
  auto q = db.prepare(
      "SELECT kind, uid, field FROM sync_reg WHERE out = 0 AND (ms > ?1 OR (ms < 0 AND ms + ?2 <= ?1))");
  if (!q) return q.error();
  q->bind_all(limit, kDemotion);
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    changed.push_back({q->text(0), q->text(1), q->text(2)});
  }
  q->reset();
  // The mark goes only when nothing needs picking again and no register is still ahead. While keys
  // are returned it stays, and a later call can clear it after they are merged.
  if (changed.empty() && limit >= clock) {
    auto any = any_register_ahead(db, limit);
    if (!any) return any.error();
    if (!*any) {
      if (auto s = kv_set(db, kv::kAhead, std::nullopt); !s) return s.error();
    }
  }
  return changed;
}

store::Result<bool> any_register_ahead(store::Connection& db, std::int64_t limit) {
  // A negative stamp is a demoted one, so it counts as ahead whatever the limit.
  auto found = db.query_int("SELECT EXISTS(SELECT 1 FROM sync_reg WHERE ms < 0 OR ms > ?1)", limit);
  if (!found) return found.error();
  return found->value_or(0) != 0;
}

store::Result<std::vector<Reg>> pick_winners(doc::Doc& document, std::span<const std::string> keys,
                                             OtherClocks* clocks) {
  const std::int64_t limit = store::now_ms() + kAheadMs;
  std::vector<Reg> winners;
  for (const std::string& key : keys) {
    if (is_label_list_key(key)) {
      auto list = label_list_winner(document, key, limit);
      if (!list) return list.error();
      if (*list) winners.push_back(std::move(**list));
      continue;
    }
    auto held = doc::values(document, key);
    if (!held) return held.error();
    std::vector<Reg> values;
    for (Reg& r : *held) {
      if (!valid_value(r)) continue;
      // Noted before the demotion below, so it is the stamp the other device really wrote.
      if (clocks && r.dev != clocks->own) clocks->latest = std::max(clocks->latest, r.ms);
      if (r.ms > limit) r.ms -= kDemotion;
      values.push_back(std::move(r));
    }
    // These rules outrank the stamps. With null at 9, a plain drop at 7 and a purge at 5, the
    // first step removes the null and the second the plain drop, so the purge wins.
    if (is_drop_key(key)) {
      if (std::any_of(values.begin(), values.end(), [](const Reg& r) { return r.val != "null"; }))
        std::erase_if(values, [](const Reg& r) { return r.val == "null"; });
      if (std::any_of(values.begin(), values.end(), [](const Reg& r) { return is_purged_drop(r.val); }))
        std::erase_if(values, [](const Reg& r) { return !is_purged_drop(r.val); });
    } else if (key.starts_with("f ")) {
      if (std::any_of(values.begin(), values.end(), [](const Reg& r) { return given_up(r.val); }))
        std::erase_if(values, [](const Reg& r) { return !given_up(r.val); });
    }
    // A key without a valid value gets no winner, so the result can be shorter than `keys`.
    if (values.empty()) continue;
    winners.push_back(*std::max_element(values.begin(), values.end(),
                                        [](const Reg& a, const Reg& b) { return compare(a, b) < 0; }));
  }
  return winners;
}

store::Result<bool> check_own_clock(store::Connection& db, std::int64_t latest) {
  const std::int64_t now = store::now_ms();
  auto stored = kv_int(db, kv::kElsewhere);
  if (!stored) return stored.error();
  auto marked = kv_get(db, kv::kClockAhead);
  if (!marked) return marked.error();
  bool ahead = marked->has_value();
  std::int64_t seen = stored->value_or(0);
  // A stamp no newer than what was seen before changes neither the stored value nor the verdict
  // here.
  if (latest > seen) {
    if (auto s = kv_set(db, kv::kElsewhere, std::to_string(latest)); !s) return s.error();
    // Only news from elsewhere can tell: an old value from a device that
    // has been away says nothing of this clock.
    if (*stored) ahead = latest < now - kAheadMs;
    seen = latest;
  }
  // Also lifts the mark without fresh news, once this clock is back within kAheadMs of the latest
  // stamp seen.
  if (ahead && seen >= now - kAheadMs) ahead = false;
  if (ahead != marked->has_value()) {
    if (auto s = kv_set(db, kv::kClockAhead, ahead ? std::optional<std::string_view>("1") : std::nullopt); !s)
      return s.error();
  }
  return ahead;
}

store::Result<std::int64_t> count_later(store::Connection& db) {
  // Counts an id once, however many 'later' rows it has.
  auto n = db.query_int("SELECT count(DISTINCT id) FROM sync_dirty WHERE kind = 'later'");
  if (!n) return n.error();
  return n->value_or(0);
}

}  // namespace corvane::sync::state
