#include "core/sync/state/reg.h"

#include <algorithm>
#include <limits>

#include "core/base/civil.h"
#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/sync/state/json.h"
#include "core/sync/state/keyspace.h"
#include "core/sync/state/kv.h"

namespace corvane::sync::state {
namespace {

int sign(int c) { return (c > 0) - (c < 0); }

// One millisecond after `ms`, without overflowing on a corrupt stamp.
std::int64_t after(std::int64_t ms) { return ms == std::numeric_limits<std::int64_t>::max() ? ms : ms + 1; }

bool is_kind(std::string_view kind, char letter) { return kind.size() == 1 && kind[0] == letter; }

// Fields of a task whose text must stay blank once the task was purged.
bool purge_guarded(std::string_view field) {
  return field == "s" || field == "note" || field == "link" || field == "place" || field == "drop";
}

// Whether a task field's new value is blank: a purged drop for `drop`, the
// default or an empty string for the others.
bool blank(std::string_view field, const nlohmann::json& value, std::string_view text, std::string_view default_text) {
  if (field == "drop") return is_purged_drop(text);
  return text == default_text || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Only these registers have lookup columns; the others skip the parse.
bool has_lookup(std::string_view kind, std::string_view field) {
  return field == "p" || field == "at" || (is_kind(kind, kind::kLine) && field == "gone") ||
         (is_kind(kind, kind::kTrack) && field == "v") || (is_kind(kind, kind::kTask) && field == "drop");
}

std::optional<std::string> string_at(const nlohmann::json& v, std::size_t i) {
  if (!v.is_array() || v.size() <= i || !v[i].is_string()) return std::nullopt;
  return v[i].get<std::string>();
}

// The stamp of an import write, or none to write nothing.
std::optional<std::int64_t> import_stamp(std::string_view kind, std::string_view field, std::int64_t ms,
                                         const Reg& stored, std::string_view text) {
  if (is_kind(kind, kind::kTask) && field == "drop") {
    if (is_purged_drop(text) && !is_purged_drop(stored.val)) return std::max(ms, after(stored.ms));
    if (stored.val == "null" && text != "null") return ms;
    if (stored.ms >= ms || (text == "null" && stored.val != "null")) return std::nullopt;
    return ms;
  }
  if (stored.ms >= ms) return std::nullopt;
  return ms;
}

// Writes the row as put_reg does; with `replace` false an existing row of
// the key stays as it is. Answers whether the row was written.
store::Result<bool> write_reg(store::Connection& db, const Reg& reg, bool out, bool replace) {
  const Lookup l = lookup_columns(reg.kind, reg.field, reg.val);
  auto q = db.prepare(replace ? "INSERT OR REPLACE INTO sync_reg(kind, uid, field, ms, dev, val, out, home, under) "
                                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
                              : "INSERT INTO sync_reg(kind, uid, field, ms, dev, val, out, home, under) "
                                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT DO NOTHING");
  if (!q) return q.error();
  // Every value outlives the statement's run: none is copied.
  q->bind_in_place(1, reg.kind).bind_in_place(2, reg.uid).bind_in_place(3, reg.field);
  q->bind(4, reg.ms).bind_in_place(5, reg.dev).bind_in_place(6, reg.val);
  q->bind(7, static_cast<std::int64_t>(out)).bind_in_place(8, l.home).bind_in_place(9, l.under);
  if (auto s = q->run(); !s) return s.error();
  return replace || db.changes() > 0;
}

}  // namespace

int compare(std::int64_t a_ms, std::string_view a_dev, std::string_view a_val, std::int64_t b_ms,
            std::string_view b_dev, std::string_view b_val) {
  if (a_ms != b_ms) return a_ms < b_ms ? -1 : 1;
  // string_view compares through char_traits<char>, which orders bytes as
  // unsigned values, like memcmp.
  if (int c = a_dev.compare(b_dev); c != 0) return sign(c);
  return sign(a_val.compare(b_val));
}

int compare(const Reg& a, const Reg& b) { return compare(a.ms, a.dev, a.val, b.ms, b.dev, b.val); }

bool newer(const Reg& a, const Reg& b) { return compare(a, b) > 0; }

Reg reg_from_row(const store::Stmt& q) {
  Reg r;
  r.kind = q.text(0);
  r.uid = q.text(1);
  r.field = q.text(2);
  r.ms = q.int64(3);
  r.dev = q.text(4);
  r.val = q.text(5);
  return r;
}

store::Result<Writer> writer(store::Connection& db) {
  auto device = kv_get(db, "device");
  if (!device) return device.error();
  if (!*device) return store::Error::message(l10n::fill("Sync has lost its device id."));
  return Writer{db, std::move(**device)};
}

store::Result<std::optional<Reg>> read_reg(store::Connection& db, std::string_view kind, std::string_view uid,
                                           std::string_view field) {
  auto q = db.prepare("SELECT ms, dev, val FROM sync_reg WHERE uid = ?2 AND kind = ?1 AND field = ?3");
  if (!q) return q.error();
  q->bind_in_place(1, kind).bind_in_place(2, uid).bind_in_place(3, field);
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<Reg>();
  Reg r;
  r.kind = kind;
  r.uid = uid;
  r.field = field;
  r.ms = q->int64(0);
  r.dev = q->text(1);
  r.val = q->text(2);
  return std::optional<Reg>(std::move(r));
}

store::Result<nlohmann::json> read_json(store::Connection& db, std::string_view kind, std::string_view uid,
                                        std::string_view field) {
  auto reg = read_reg(db, kind, uid, field);
  if (!reg) return reg.error();
  if (!*reg) return nlohmann::json();
  return parse_json((*reg)->val).value_or(nlohmann::json());
}

Lookup lookup_columns(std::string_view kind, std::string_view field, std::string_view val) {
  Lookup l;
  if (!has_lookup(kind, field)) return l;
  auto value = parse_json(val);
  if (!value) return l;
  if (field == "p") {
    l.under = string_at(*value, 0);
  } else if (field == "at") {
    l.home = string_at(*value, 0);
    l.under = string_at(*value, 1);
  } else if (is_kind(kind, kind::kLine)) {  // gone
    if (value->is_string()) l.under = value->get<std::string>();
  } else if (is_kind(kind, kind::kTrack)) {  // v
    l.under = string_at(*value, 0);
  } else if (value->is_array() && value->size() > 3) {  // a task's drop
    l.under = string_at(*value, 3);
  }
  return l;
}

store::Status put_reg(store::Connection& db, const Reg& reg, bool out) {
  auto wrote = write_reg(db, reg, out, true);
  if (!wrote) return wrote.error();
  return {};
}

// The register this device writes for the key.
Reg own_reg(const Writer& w, std::string_view kind, std::string_view uid, std::string_view field, std::int64_t ms,
            std::string_view val) {
  Reg r;
  r.kind = kind;
  r.uid = uid;
  r.field = field;
  r.ms = ms;
  r.dev = w.device;
  r.val = val;
  return r;
}

store::Status build_reg(const Writer& w, std::string_view kind, std::string_view uid, std::string_view field,
                        std::int64_t ms, std::string_view val) {
  Reg r = own_reg(w, kind, uid, field, ms, val);
  if (w.written) w.written->insert(r.uid);
  return put_reg(w.db, r, true);
}

namespace {

// Whether the task's drop register, if any, marks it purged.
store::Result<bool> purged(store::Connection& db, std::string_view kind, std::string_view uid) {
  auto d = read_reg(db, kind, uid, "drop");
  if (!d) return d.error();
  return *d && is_purged_drop((*d)->val);
}

// The import's write of a key it has not written yet, which is most of
// them: without a stored register it is written at `ms` whatever it holds,
// so it is inserted unless a row of the key exists, without reading one
// first. Answers whether it wrote.
store::Result<bool> insert_new(const Writer& w, std::string_view kind, std::string_view uid, std::string_view field,
                               std::int64_t ms, std::string_view text) {
  const Reg r = own_reg(w, kind, uid, field, ms, text);
  auto wrote = write_reg(w.db, r, true, false);
  if (wrote && *wrote && w.written) w.written->insert(r.uid);
  return wrote;
}

}  // namespace

namespace {

// A capture write's value as text, and whether a purged task refuses it.
struct Texts {
  std::string text;
  std::string default_text;
  bool guarded = false;
};

Texts texts_of(std::string_view kind, std::string_view field, const nlohmann::json& value,
               const nlohmann::json& default_value) {
  Texts t;
  t.text = compact(value);
  t.default_text = default_value.is_null() ? "null" : compact(default_value);
  t.guarded = is_kind(kind, kind::kTask) && purge_guarded(field) && !blank(field, value, t.text, t.default_text);
  return t;
}

// Whether the guard refuses the write: a purged task keeps its texts. A
// drop is guarded by the stored register itself, read later.
store::Result<bool> refused(const Writer& w, std::string_view kind, std::string_view uid, std::string_view field,
                            const Texts& t) {
  if (!t.guarded || field == "drop") return false;
  return purged(w.db, kind, uid);
}

// The rest of the capture write, once the stored register (or none) is known.
store::Result<bool> set_over(const Writer& w, bool import, std::int64_t ms, std::string_view kind,
                             std::string_view uid, std::string_view field, const Texts& t, const Reg* stored) {
  if (t.guarded && field == "drop" && stored && is_purged_drop(stored->val)) return false;
  std::optional<std::int64_t> stamp;
  if (!stored) {
    if (import || t.text != t.default_text) stamp = ms;
  } else if (stored->val != t.text || stored->ms <= 0) {
    stamp = import ? import_stamp(kind, field, ms, *stored, t.text) : std::max(ms, after(stored->ms));
  }
  if (!stamp) return false;
  if (auto s = build_reg(w, kind, uid, field, *stamp, t.text); !s) return s.error();
  return true;
}

}  // namespace

store::Result<bool> set_reg(const Writer& w, bool import, std::int64_t ms, std::string_view kind, std::string_view uid,
                            std::string_view field, const nlohmann::json& value, const nlohmann::json& default_value) {
  const Texts t = texts_of(kind, field, value, default_value);
  auto no = refused(w, kind, uid, field, t);
  if (!no) return no.error();
  if (*no) return false;
  if (import && !(t.guarded && field == "drop")) {
    auto wrote = insert_new(w, kind, uid, field, ms, t.text);
    if (!wrote) return wrote.error();
    if (*wrote) return true;
  }
  auto stored = read_reg(w.db, kind, uid, field);
  if (!stored) return stored.error();
  return set_over(w, import, ms, kind, uid, field, t, *stored ? &**stored : nullptr);
}

store::Result<bool> set_read_reg(const Writer& w, std::int64_t ms, std::string_view kind, std::string_view uid,
                                 std::string_view field, const nlohmann::json& value,
                                 const nlohmann::json& default_value, const Reg* stored) {
  const Texts t = texts_of(kind, field, value, default_value);
  auto no = refused(w, kind, uid, field, t);
  if (!no) return no.error();
  if (*no) return false;
  return set_over(w, false, ms, kind, uid, field, t, stored);
}

store::Result<std::map<std::string, Reg, std::less<>>> read_task_regs(store::Connection& db, std::string_view uid) {
  // The kind is written out: bound, it would have SQLite weigh the partial
  // indexes that hold one kind and prepare the statement again at every
  // use.
  auto q = db.prepare("SELECT field, ms, dev, val FROM sync_reg WHERE uid = ?1 AND kind = 't'");
  if (!q) return q.error();
  q->bind_in_place(1, uid);
  const std::string_view kind = "t";
  std::map<std::string, Reg, std::less<>> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    Reg r;
    r.kind = kind;
    r.uid = uid;
    r.field = q->text(0);
    r.ms = q->int64(1);
    r.dev = q->text(2);
    r.val = q->text(3);
    std::string field = r.field;
    out.emplace(std::move(field), std::move(r));
  }
  return out;
}

store::Status touch_reg(const Writer& w, std::int64_t ms, std::string_view kind, std::string_view uid,
                        std::string_view field, const nlohmann::json& value) {
  auto stored = read_reg(w.db, kind, uid, field);
  if (!stored) return stored.error();
  return touch_read_reg(w, ms, kind, uid, field, value, *stored ? &**stored : nullptr);
}

store::Status touch_read_reg(const Writer& w, std::int64_t ms, std::string_view kind, std::string_view uid,
                             std::string_view field, const nlohmann::json& value, const Reg* stored) {
  const std::int64_t stamp = stored ? std::max(ms, after(stored->ms)) : ms;
  return build_reg(w, kind, uid, field, stamp, compact(value));
}

bool is_purged_drop(std::string_view val) {
  auto v = parse_json(val);
  if (!v || !v->is_array() || v->size() < 7) return false;
  const auto& markdown = (*v)[2];
  const auto& text = (*v)[6];
  return markdown.is_string() && markdown.get_ref<const std::string&>().empty() && text.is_string() &&
         text.get_ref<const std::string&>().empty();
}

std::int64_t day_floor_ms(std::string_view date) {
  if (!store::valid_date(date)) return 1;
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (date[i] - '0');
    return v;
  };
  const std::int64_t days = civil::days_from_civil(num(0, 4), num(5, 2), num(8, 2));
  return std::max<std::int64_t>(1, days * 86'400'000 - 50'400'000);
}

}  // namespace corvane::sync::state
