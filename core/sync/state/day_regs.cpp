#include "core/sync/state/day_regs.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <tuple>

#include <sqlite3.h>

#include "core/sync/state/day_lines.h"

namespace corvane::sync::state {
namespace {

bool unit_field(std::string_view f) {
  return f == "at" || f == "o" || f == "p" || f == "s" || f == "in" || f == "gone" || f == "done" || f == "drop" ||
         f == "rout";
}

bool text_field(std::string_view f) { return f == "s" || f == "in" || f == "gone"; }

Reg text_reg(std::string_view kind, const std::string& uid, std::string_view field, std::string_view val,
             std::int64_t ms) {
  Reg r;
  r.kind = kind;
  r.uid = uid;
  r.field = field;
  r.ms = ms;
  r.val = val;
  return r;
}

// More written uids than this are cheaper to forget than to read again.
constexpr std::size_t kMaxWritten = 64;
// Days remembered per connection; a capture touches one or two.
constexpr std::size_t kMaxDays = 8;

constexpr const char* kFunction = "corvane_line_reg_written";

// What a uid's line registers say now.
struct Fresh {
  bool unit = false;  // it has registers take_row reads
  Raw raw;
  std::vector<Reg> texts;
  std::set<std::string, std::less<>> homes, unders;
};

struct Memory {
  sqlite3* db = nullptr;
  bool installed = false;  // the triggers exist
  bool verify = false;     // whether they still do is to be seen
  bool forget = false;     // forget every day at the next use
  std::int64_t data_version = -1, schema_version = -1;
  std::unordered_set<std::string> written;  // uids of line registers written since the last use
  // Uids written since the last rollback: a rollback undoes at most their
  // writes, so those are read again. Read-only transactions end in a
  // rollback too, which keeps this short.
  std::unordered_set<std::string> undoable;
  bool undoable_overflow = false;
  bool installed_since_rollback = false;
  std::map<std::string, std::shared_ptr<DayRegs>, std::less<>> days;
  std::vector<std::shared_ptr<const Page>> pages;  // the latest last
  // Days' finished lines, dropped at the first line register written.
  std::map<std::string, std::shared_ptr<KeptLines>, std::less<>> kept;
  // Uids read afresh since they were last written (read_line_regs): the
  // next use takes these reads instead of reading them again. A write of
  // the uid, a rollback that names it and forgetting drop its read.
  std::map<std::string, Fresh, std::less<>> preread;
  // Uids of line registers written since start_noting_lines.
  bool noting = false;
  std::unordered_set<std::string> noted;
  bool noted_overflow = false;
};

// Pages remembered per connection: a day's text and the one before it.
constexpr std::size_t kMaxPages = 4;

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

// The memory of each open connection; an entry leaves when SQLite drops
// the function that owns it, at the latest when the connection closes.
std::unordered_map<sqlite3*, Memory*>& registry() {
  static std::unordered_map<sqlite3*, Memory*> r;
  return r;
}

void mark(Memory& m, std::string_view uid) {
  if (!m.preread.empty())
    if (auto p = m.preread.find(uid); p != m.preread.end()) m.preread.erase(p);
  if (m.noting && !m.noted_overflow) {
    if (m.noted.size() >= kMaxWritten) {
      m.noted_overflow = true;
      m.noted.clear();
    } else {
      m.noted.emplace(uid);
    }
  }
  if (m.forget || (m.days.empty() && m.kept.empty())) return;
  if (m.written.size() >= kMaxWritten) {
    m.forget = true;
    m.written.clear();
    return;
  }
  m.written.emplace(uid);
}

void on_written(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* m = static_cast<Memory*>(sqlite3_user_data(ctx));
  const auto* kind = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!kind || (std::string_view(kind) != "l" && std::string_view(kind) != "t")) return;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (!text) return;
  const std::string_view uid(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
  if (!m->undoable_overflow) {
    if (m->undoable.size() >= kMaxWritten) {
      m->undoable_overflow = true;
      m->undoable.clear();
    } else {
      m->undoable.emplace(uid);
    }
  }
  mark(*m, uid);
}

// A rollback undoes the writes since the one before: their uids are read
// again. The triggers themselves may be undone when they were made since.
void on_rollback(void* p) {
  auto* m = static_cast<Memory*>(p);
  if (m->undoable_overflow) m->forget = true;
  for (const std::string& uid : m->undoable) mark(*m, uid);
  if (m->installed_since_rollback) m->verify = true;
  m->undoable.clear();
  m->undoable_overflow = false;
  m->installed_since_rollback = false;
}

void on_drop(void* p) {
  auto* m = static_cast<Memory*>(p);
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto it = registry().find(m->db);
    if (it != registry().end() && it->second == m) registry().erase(it);
  }
  delete m;
}

Memory* find_memory(sqlite3* db) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto it = registry().find(db);
  return it == registry().end() ? nullptr : it->second;
}

store::Result<Memory*> memory_of(store::Connection& db) {
  if (Memory* m = find_memory(db.raw())) return m;
  auto* m = new Memory;
  m->db = db.raw();
  // On failure SQLite calls on_drop itself.
  const int rc = sqlite3_create_function_v2(db.raw(), kFunction, 2, SQLITE_UTF8, m, on_written, nullptr, nullptr,
                                            on_drop);
  if (rc != SQLITE_OK) return db.error(rc);
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry()[db.raw()] = m;
  }
  sqlite3_rollback_hook(db.raw(), on_rollback, m);
  return m;
}

// The triggers name the uid of every line register written on this
// connection; a change of "out" alone changes nothing read here.
store::Status install(store::Connection& db, Memory& m) {
  if (m.installed) return {};
  if (auto s = db.exec(
          "CREATE TEMP TRIGGER IF NOT EXISTS corvane_line_reg_insert AFTER INSERT ON main.sync_reg BEGIN "
          "SELECT corvane_line_reg_written(NEW.kind, NEW.uid); END;"
          "CREATE TEMP TRIGGER IF NOT EXISTS corvane_line_reg_update "
          "AFTER UPDATE OF kind, uid, field, ms, val, home, under ON main.sync_reg BEGIN "
          "SELECT corvane_line_reg_written(OLD.kind, OLD.uid); SELECT corvane_line_reg_written(NEW.kind, NEW.uid); "
          "END;"
          "CREATE TEMP TRIGGER IF NOT EXISTS corvane_line_reg_delete AFTER DELETE ON main.sync_reg BEGIN "
          "SELECT corvane_line_reg_written(OLD.kind, OLD.uid); END;");
      !s)
    return s;
  m.installed = true;
  m.installed_since_rollback = true;
  m.forget = true;  // what was written before the triggers is unknown
  return {};
}

store::Status check_versions(store::Connection& db, Memory& m) {
  // Two plain pragmas: as table-valued functions they would prepare a
  // statement of their own at every use.
  auto data_read = db.query_int("PRAGMA data_version");
  if (!data_read) return data_read.error();
  auto schema_read = db.query_int("PRAGMA schema_version");
  if (!schema_read) return schema_read.error();
  const std::int64_t data = data_read->value_or(-1), schema = schema_read->value_or(-1);
  if (data != m.data_version || schema != m.schema_version) {
    m.forget = true;
    // A new schema may have dropped sync_reg and its triggers with it.
    if (schema != m.schema_version) m.installed = false;
    m.data_version = data;
    m.schema_version = schema;
  }
  return {};
}

store::Result<Fresh> read_uid(store::Connection& db, const std::string& uid) {
  // With the kind as an index term SQLite would build a temporary table
  // of the two kinds at every use; one seek for the uid does.
  auto q = db.prepare(
      "SELECT kind, field, val, ms, home, under FROM sync_reg WHERE uid = ?1 AND +kind IN ('l', 't') "
      "ORDER BY kind, field");
  if (!q) return q.error();
  q->bind(1, uid);
  Fresh f;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    const std::string_view kind = q->text_view(0), field = q->text_view(1), val = q->text_view(2);
    const std::int64_t ms = q->int64(3);
    if (!q->is_null(4))
      if (const std::string_view home = q->text_view(4); !f.homes.count(home)) f.homes.emplace(home);
    if (!q->is_null(5))
      if (const std::string_view under = q->text_view(5); !f.unders.count(under)) f.unders.emplace(under);
    if (!unit_field(field)) continue;
    f.unit = true;
    if (text_field(field)) f.texts.push_back(text_reg(kind, uid, field, val, ms));
    take_row(f.raw, kind, field, val, ms);
  }
  return f;
}

bool same_fresh(const Fresh& a, const Fresh& b) {
  auto same_reg = [](const Reg& x, const Reg& y) {
    return x.kind == y.kind && x.uid == y.uid && x.field == y.field && x.ms == y.ms && x.val == y.val;
  };
  return a.unit == b.unit && a.raw == b.raw && a.homes == b.homes && a.unders == b.unders &&
         std::equal(a.texts.begin(), a.texts.end(), b.texts.begin(), b.texts.end(), same_reg);
}

// A written uid's registers: the read made since it was last written, if
// any, else a read now.
store::Result<Fresh> fresh_read(store::Connection& db, Memory& m, const std::string& uid) {
  auto p = m.preread.find(uid);
  if (p == m.preread.end()) return read_uid(db, uid);
  Fresh f = std::move(p->second);
  m.preread.erase(p);
  if (checking_shortcuts()) {
    auto now = read_uid(db, uid);
    if (!now) return now.error();
    note_shortcut(same_fresh(f, *now));
    return now;
  }
  return f;
}

store::Result<std::vector<std::string>> children(store::Connection& db, const std::string& uid) {
  auto q = db.prepare("SELECT DISTINCT uid FROM sync_reg WHERE under = ?1 AND kind IN ('l', 't')");
  if (!q) return q.error();
  q->bind(1, uid);
  return q->texts();
}

bool same_texts(std::vector<Reg> a, std::vector<Reg> b) {
  auto key = [](const Reg& r) { return std::tie(r.kind, r.field, r.ms, r.val); };
  auto less = [&](const Reg& x, const Reg& y) { return key(x) < key(y); };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Reg& x, const Reg& y) { return key(x) == key(y); });
}

// Whether a uid homed on the day reads as the remembered day has it, and
// still is homed there.
bool reads_as_before(const DayRegs& r, const std::string& day, const std::string& uid, const Fresh& f) {
  if (!r.homed.count(uid) || !f.homes.count(day)) return false;
  auto unit = r.units.find(uid);
  if ((unit != r.units.end()) != f.unit || (f.unit && !(unit->second == f.raw))) return false;
  auto texts = r.texts.find(uid);
  if (!same_texts(texts == r.texts.end() ? std::vector<Reg>() : texts->second, f.texts)) return false;
  std::set<std::string, std::less<>> unders;
  for (const auto& [under, kids] : r.below)
    if (std::find(kids.begin(), kids.end(), uid) != kids.end()) unders.insert(under);
  for (const std::string& u : f.unders)
    if (r.homed.count(u) && !unders.count(u)) return false;
  for (const std::string& u : unders)
    if (!f.unders.count(u)) return false;
  return true;
}

// Brings one remembered day up to date with the uids read afresh.
store::Status apply(store::Connection& db, const std::string& day, DayRegs& r,
                    const std::map<std::string, Fresh>& fresh) {
  std::vector<std::string> entered;
  for (const auto& [uid, f] : fresh) {
    const bool was = r.homed.count(uid) > 0, now = f.homes.count(day) > 0;
    r.units.erase(uid);
    r.texts.erase(uid);
    if (now) {
      r.homed.insert(uid);
      if (f.unit) r.units[uid] = f.raw;
      if (f.unit && !f.texts.empty()) r.texts[uid] = f.texts;
    } else {
      r.homed.erase(uid);
    }
    if (was && !now) r.below.erase(uid);
    if (!was && now) entered.push_back(uid);
  }
  for (auto& [_, kids] : r.below) std::erase_if(kids, [&](const std::string& k) { return fresh.count(k) > 0; });
  for (const std::string& uid : entered) {
    auto kids = children(db, uid);
    if (!kids) return kids.error();
    std::erase_if(*kids, [&](const std::string& k) { return fresh.count(k) > 0; });
    r.below[uid] = std::move(*kids);
  }
  for (const auto& [uid, f] : fresh)
    for (const std::string& under : f.unders)
      if (r.homed.count(under)) r.below[under].push_back(uid);
  for (const auto& [uid, _] : r.units) r.below.try_emplace(uid);
  return {};
}

store::Status refresh(store::Connection& db, Memory& m) {
  if (m.verify) {
    auto there = db.query_int("SELECT count(*) FROM sqlite_temp_master WHERE type = 'trigger' AND name LIKE "
                              "'corvane_line_reg_%'");
    if (!there) return there.error();
    if (there->value_or(0) != 3) m.installed = false;
    m.verify = false;
  }
  if (!m.installed)
    if (auto s = install(db, m); !s) return s;
  if (auto s = check_versions(db, m); !s) return s;
  if (!m.installed) {
    if (auto s = install(db, m); !s) return s;
    if (auto s = check_versions(db, m); !s) return s;
  }
  if (m.forget) {
    m.days.clear();
    m.kept.clear();
    m.written.clear();
    m.preread.clear();
    m.forget = false;
    return {};
  }
  if (m.written.empty()) {
    m.preread.clear();
    return {};
  }
  std::map<std::string, Fresh> fresh;
  for (const std::string& uid : m.written) {
    auto f = fresh_read(db, m, uid);
    if (!f) return f.error();
    fresh.emplace(uid, std::move(*f));
  }
  m.written.clear();
  m.preread.clear();
  // Kept lines hold while every uid read again is one of their day's and
  // reads as before: a rollback names the uids it may have undone, and most
  // often it undid nothing (a read ends in one).
  for (auto it = m.kept.begin(); it != m.kept.end();) {
    auto d = m.days.find(it->first);
    const bool holds = d != m.days.end() && std::all_of(fresh.begin(), fresh.end(), [&](const auto& f) {
                         return reads_as_before(*d->second, it->first, f.first, f.second);
                       });
    it = holds ? std::next(it) : m.kept.erase(it);
  }
  for (auto& [day, regs] : m.days) {
    // An answer handed out before may still be read; it keeps its copy.
    if (regs.use_count() > 1) regs = std::make_shared<DayRegs>(*regs);
    if (auto s = apply(db, day, *regs, fresh); !s) return s;
  }
  return {};
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

store::Result<DayRegs> read_day_regs(store::Connection& db, std::string_view day) {
  DayRegs out;
  {
    auto q = db.prepare("SELECT uid FROM sync_reg WHERE home = ?1 AND kind IN ('l', 't')");
    if (!q) return q.error();
    q->bind(1, day);
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      out.homed.emplace(q->text_view(0));
    }
  }
  {
    // Kind and field carry a unary "+": as index terms the two lists would
    // make SQLite seek every (kind, field) pair of every uid, where one seek
    // per uid and a short walk over its few registers suffice.
    auto q = db.prepare(
        std::string("SELECT uid, kind, field, val, ms FROM sync_reg WHERE uid IN "
                    "(SELECT uid FROM sync_reg WHERE home = ?1 AND kind IN ('l', 't')) "
                    "AND +kind IN ('l', 't') AND +field IN ") +
        std::string(kUnitFields) + " ORDER BY uid");
    if (!q) return q.error();
    q->bind(1, day);
    Raw* raw = nullptr;
    const std::string* uid = nullptr;
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      const std::string_view id = q->text_view(0);
      if (!uid || *uid != id) {
        auto it = out.units.try_emplace(std::string(id)).first;
        uid = &it->first;
        raw = &it->second;
      }
      const std::string_view kind = q->text_view(1), field = q->text_view(2), val = q->text_view(3);
      const std::int64_t ms = q->int64(4);
      if (text_field(field)) out.texts[*uid].push_back(text_reg(kind, *uid, field, val, ms));
      take_row(*raw, kind, field, val, ms);
    }
  }
  {
    auto q = db.prepare(
        "SELECT DISTINCT under, uid FROM sync_reg WHERE under IN "
        "(SELECT uid FROM sync_reg WHERE home = ?1 AND kind IN ('l', 't')) AND kind IN ('l', 't')");
    if (!q) return q.error();
    q->bind(1, day);
    for (const auto& [uid, _] : out.units) out.below.try_emplace(uid);
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      out.below[q->text(0)].emplace_back(q->text_view(1));
    }
  }
  return out;
}

store::Result<std::shared_ptr<const DayRegs>> remembered_day_regs(store::Connection& db, std::string_view day) {
  auto m = memory_of(db);
  if (!m) return m.error();
  if (auto s = refresh(db, **m); !s) return s.error();
  auto& days = (*m)->days;
  if (auto it = days.find(day); it != days.end()) return std::shared_ptr<const DayRegs>(it->second);
  auto read = read_day_regs(db, day);
  if (!read) return read.error();
  if (days.size() >= kMaxDays) days.erase(days.begin());
  auto regs = std::make_shared<DayRegs>(std::move(*read));
  days.emplace(std::string(day), regs);
  return std::shared_ptr<const DayRegs>(regs);
}

store::Result<Raw> read_line_regs(store::Connection& db, const std::string& uid) {
  auto f = read_uid(db, uid);
  if (!f) return f.error();
  Raw raw = f->raw;
  Memory* m = find_memory(db.raw());
  if (m && m->installed && !m->forget) m->preread.insert_or_assign(uid, std::move(*f));
  return raw;
}

void forget_day_regs(store::Connection& db) {
  if (Memory* m = find_memory(db.raw())) {
    m->forget = true;
    m->verify = true;
  }
}

void committed_day_regs(store::Connection& db) {
  Memory* m = find_memory(db.raw());
  if (!m) return;
  m->undoable.clear();
  m->undoable_overflow = false;
  m->installed_since_rollback = false;
}

store::Status set_aside_day_regs(store::Connection& db) {
  Memory* m = find_memory(db.raw());
  if (!m) return {};
  if (auto s = db.exec("DROP TRIGGER IF EXISTS temp.corvane_line_reg_insert;"
                       "DROP TRIGGER IF EXISTS temp.corvane_line_reg_update;"
                       "DROP TRIGGER IF EXISTS temp.corvane_line_reg_delete;");
      !s)
    return s;
  // What is written until they are back is unknown.
  m->installed = false;
  m->forget = true;
  return {};
}

void start_noting_lines(store::Connection& db) {
  Memory* m = find_memory(db.raw());
  if (!m) return;
  m->noting = true;
  m->noted.clear();
  m->noted_overflow = false;
}

store::Status keep_lines(store::Connection& db, std::string_view day, std::shared_ptr<KeptLines> lines,
                         const std::unordered_set<std::string>& accounted) {
  Memory* m = find_memory(db.raw());
  if (!m) return {};
  bool clean = m->noting && !m->noted_overflow;
  for (const std::string& uid : m->noted) clean = clean && accounted.count(uid) > 0;
  m->noting = false;
  m->noted.clear();
  m->noted_overflow = false;
  // The registers written since the memory was last used are read now, so
  // that the lines kept are dropped by later writes alone.
  if (auto s = refresh(db, *m); !s) return s;
  if (!clean || !m->days.count(day)) return {};
  if (m->kept.size() >= kMaxDays) m->kept.erase(m->kept.begin());
  m->kept[std::string(day)] = std::move(lines);
  return {};
}

std::shared_ptr<KeptLines> take_kept_lines(store::Connection& db, std::string_view day) {
  Memory* m = find_memory(db.raw());
  if (!m || !m->days.count(day)) return nullptr;
  auto it = m->kept.find(day);
  if (it == m->kept.end()) return nullptr;
  auto lines = std::move(it->second);
  m->kept.erase(it);
  return lines;
}

namespace {

std::shared_ptr<const Page> keep_page(Memory* m, std::string_view text, std::vector<md::Task> tasks) {
  auto page = std::make_shared<Page>();
  page->parsed.text = text;
  page->parsed.tasks = std::move(tasks);
  page->task_lines = task_line_numbers(text, page->parsed.tasks);
  if (m) {
    auto& pages = m->pages;
    if (pages.size() >= kMaxPages) pages.erase(pages.begin());
    pages.push_back(page);
  }
  return page;
}

}  // namespace

std::shared_ptr<const Page> parsed_page(store::Connection& db, std::string_view text) {
  auto m = memory_of(db);
  if (m)
    for (const auto& page : (*m)->pages)
      if (page->parsed.text == text) return page;
  return keep_page(m ? *m : nullptr, text, md::tasks(text));
}

void offer_page(store::Connection& db, std::string_view text, std::vector<md::Task> tasks) {
  Memory* m = find_memory(db.raw());
  if (!m || m->pages.empty()) return;
  for (const auto& page : m->pages)
    if (page->parsed.text == text) return;
  keep_page(m, text, std::move(tasks));
}

bool same_day_regs(const DayRegs& a, const DayRegs& b) {
  if (a.homed != b.homed || a.units != b.units || a.texts.size() != b.texts.size()) return false;
  for (const auto& [uid, regs] : a.texts) {
    auto it = b.texts.find(uid);
    if (it == b.texts.end() || it->second.size() != regs.size()) return false;
    for (std::size_t i = 0; i < regs.size(); ++i) {
      const Reg &x = regs[i], &y = it->second[i];
      if (x.kind != y.kind || x.uid != y.uid || x.field != y.field || x.ms != y.ms || x.val != y.val) return false;
    }
  }
  auto lists = [](const DayRegs& r) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [uid, kids] : r.below)
      if (!kids.empty()) out[uid] = sorted(kids);
    return out;
  };
  return lists(a) == lists(b);
}

store::Result<std::optional<DayRegs>> remembered_for_testing(store::Connection& db, std::string_view day) {
  Memory* m = find_memory(db.raw());
  if (!m) return std::optional<DayRegs>();
  if (auto s = refresh(db, *m); !s) return s.error();
  auto it = m->days.find(day);
  if (it == m->days.end()) return std::optional<DayRegs>();
  return std::optional<DayRegs>(*it->second);
}

}  // namespace corvane::sync::state
