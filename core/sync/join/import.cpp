#include "core/sync/join/import.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/base/dates.h"
#include "core/sync/state/column.h"
#include "core/sync/join/import_stage.h"
#include "core/sync/join/import_times.h"
#include "core/sync/state/json.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/state/records.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Tasks are imported this many at a time between two looks at the budget.
constexpr std::size_t kTaskChunk = 64;
// The import copies the write-ahead log back into the database once it
// holds this many pages (128 MiB of 4 KiB pages). Slices insert registers
// all over the register table, so a page is written to the log again and
// again; the longer the log, the more of those copies one copy-back
// writes once, and the fewer times both files are synced.
constexpr int kCopyBackFrames = 32768;
// While the import runs, the connection keeps a page cache of this many
// KiB, and SQLite's default of 2,000 KiB once it is done. Its slices insert
// registers all over the register table and its indexes; with the default,
// most inserts read their page back from the file first. Twice this cost
// turning sync on a third of its peak memory and saved it little time.
constexpr std::int64_t kImportCacheKiB = 32768;
constexpr std::int64_t kDefaultCacheKiB = 2000;

std::int64_t import_now() { return std::max<std::int64_t>(store::now_ms(), 2); }

struct TaskRow {
  std::string uid;
  std::optional<std::int64_t> removed_at;
};

// The next chunk of tasks after the cursor. Taking the rows a chunk at a
// time gives the same sequence as reading them all at once (importing a
// task changes no task row) without reading every remaining row in each
// slice.
store::Result<std::vector<TaskRow>> tasks_after(store::Connection& db, std::string_view at) {
  auto q = db.prepare("SELECT uid, removed_at FROM task WHERE date <> '' AND uid > ?1 ORDER BY uid LIMIT ?2");
  if (!q) return q.error();
  q->bind(1, at);
  q->bind(2, static_cast<std::int64_t>(kTaskChunk));
  std::vector<TaskRow> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    out.push_back({q->text(0), q->opt_int64(1)});
  }
  q->reset();
  return out;
}

bool whole(const json& v) { return v.is_number_integer(); }

bool strings(const json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
}

// A text as a JSON string: written as it stands when it holds nothing to
// escape, else by nlohmann (which also refuses invalid UTF-8).
void append_json_string(std::string& out, std::string_view s) {
  const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) {
    out += json(std::string(s)).dump();
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

template <class Texts>
void append_json_strings(std::string& out, const Texts& texts) {
  out += '[';
  bool first = true;
  for (const std::string& t : texts) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, t);
  }
  out += ']';
}

// The record this thread saved last, with its text. Every slice reads back
// the record that the one before it saved, tens of KiB of JSON: when the
// stored text is that one, the record is taken instead of parsed again.
struct SavedRecord {
  std::string text;
  Progress progress;
};
thread_local std::optional<SavedRecord> last_saved;

store::Result<std::string> save(store::Connection& db, const Progress& p) {
  auto text = p.serialize();
  if (!text) return text.error();
  if (auto s = kv_set(db, kv::kImport, *text); !s) return s.error();
  last_saved = SavedRecord{*text, p};
  return text;
}

// The record load_progress answers, and its text as serialize writes it.
store::Result<std::pair<Progress, std::string>> load_with_text(store::Connection& db, bool low) {
  auto stored = kv_get(db, kv::kImport);
  if (!stored) return stored.error();
  std::optional<Progress> p;
  if (*stored) {
    if (last_saved && last_saved->text == **stored) {
      if (last_saved->progress.low == low) return std::pair(last_saved->progress, last_saved->text);
    } else {
      p = Progress::parse(**stored);
    }
  }
  if (!p || p->low != low) {
    p = Progress();
    p->low = low;
    p->from = store::now_ms();
  }
  auto text = p->serialize();
  if (!text) return text.error();
  return std::pair(std::move(*p), std::move(*text));
}

// Phase 1: the days after the cursor, one at a time.
store::Status import_days(store::Connection& db, Progress& p, const std::function<bool()>& stop, bool& worked,
                          bool& halted) {
  auto dates = column(db,
                      "SELECT date FROM day WHERE (body <> '' OR date IN (SELECT date FROM revision)) AND date > ?1 "
                      "ORDER BY date",
                      p.at);
  if (!dates) return dates.error();
  for (const std::string& date : *dates) {
    if (stop()) {
      halted = true;
      return {};
    }
    if (auto s = import_day(db, date, p.low, p); !s) return s;
    p.at = date;
    worked = true;
  }
  p.phase = 2;
  p.at.clear();
  return {};
}

// Phase 2: the tasks after the cursor, a chunk at a time. `finished` says
// that no task is left; the phase ends once the registers are moved.
store::Status import_tasks(store::Connection& db, Progress& p, const std::function<bool()>& stop, bool& worked,
                           bool& halted, bool& finished) {
  const std::int64_t now = import_now();
  for (;;) {
    auto rows = tasks_after(db, p.at);
    if (!rows) return rows.error();
    if (rows->empty()) break;
    if (stop()) {
      halted = true;
      return {};
    }
    // Importing tasks writes registers only, so the chunk's rows and
    // early stamps are read once.
    auto times = TaskTimes::of_uids(db, p.at, rows->back().uid);
    if (!times) return times.error();
    const UseTaskTimes use(db, *times);
    for (const TaskRow& row : *rows)
      if (auto s = import_task(db, row.uid, row.removed_at, p.low, now, p.matched); !s) return s;
    p.at = rows->back().uid;
    worked = true;
  }
  finished = true;
  return {};
}

// Whether the device holds a day or a task that phases 1 and 2 import.
store::Result<bool> anything_to_import(store::Connection& db) {
  auto any = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM day WHERE body <> '' OR date IN (SELECT date FROM revision)) OR "
      "EXISTS(SELECT 1 FROM task WHERE date <> '')");
  if (!any) return any.error();
  return any->value_or(0) != 0;
}

// Phases 1 and 2, written into the staging, then the move of what they
// wrote into sync_reg. A staging that does not match the stored progress
// (`same` false) is begun again, and so are the days. An import in one
// call (`sliced` false) has no staging: it writes each page once anyway;
// nor has one with nothing to import (a new computer joining), whose
// staging would be a copy of all the account's registers for nothing.
store::Status import_staged(store::Connection& db, Progress& p, bool same, bool sliced,
                            const std::function<bool()>& stop, const std::function<bool()>& stop_moving,
                            bool& worked, bool& halted) {
  if (!same) {
    // Task rows already given another task's uid keep it, so `matched`
    // and `adopted` stay; the days are written again from the first.
    p.phase = 1;
    p.at.clear();
    p.revs.clear();
    auto any = sliced ? anything_to_import(db) : store::Result<bool>(true);
    if (!any) return any.error();
    if (!sliced || !*any) {
      bool finished = false;
      if (auto s = import_days(db, p, stop, worked, halted); !s) return s;
      if (auto s = import_tasks(db, p, stop, worked, halted, finished); !s) return s;
      p.phase = 3;
      p.at.clear();
      return {};
    }
    if (auto s = begin_staging(db); !s) return s;
  }
  auto copied = copy_into_staging(db, stop, worked);
  if (!copied) return copied.error();
  if (!*copied) {
    halted = true;
    return {};
  }
  bool finished = false;
  {
    StagingNamed named(db);
    if (auto s = named.open(); !s) return s;
    if (p.phase == 1)
      if (auto s = import_days(db, p, stop, worked, halted); !s) return s;
    if (!halted && p.phase == 2)
      if (auto s = import_tasks(db, p, stop, worked, halted, finished); !s) return s;
    if (auto s = named.close(); !s) return s;
  }
  if (!finished) return {};
  // The move is a unit of its own unless it has nothing to move.
  auto moved = move_staging(db, [&] {
    if (stop_moving()) return true;
    worked = true;
    return false;
  });
  if (!moved) return moved.error();
  if (!*moved) {
    halted = true;
    return {};
  }
  p.phase = 3;
  p.at.clear();
  return {};
}

// After the last slice: the whole log back into the database and the log
// file cut to nothing, so that the import does not leave a log of its own
// size on disk. Other connections' readers may hold the log; then it stays
// as it is (SQLite reuses it), since waiting for them is not worth a
// stalled sync.
store::Result<bool> shrink_log(store::Connection& db) {
  auto timeout = db.query_int("PRAGMA busy_timeout");
  if (!timeout) return timeout.error();
  if (auto s = db.busy_timeout(0); !s) return s.error();
  auto copied = db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (auto s = db.busy_timeout(static_cast<int>(timeout->value_or(0))); !s) return s.error();
  if (!copied) return copied.error();
  return true;
}

}  // namespace

store::Result<std::string> Progress::serialize() const {
  try {
    // nlohmann keeps object keys sorted; the record's order is its own, so
    // the text is put together member by member. It runs to tens of KiB (a
    // rev for every day) and is written in every slice: plain texts are
    // put in directly, as nlohmann would write them.
    std::string text = "{\"low\":";
    text += low ? "true" : "false";
    text += ",\"phase\":" + std::to_string(phase) + ",\"at\":";
    append_json_string(text, at);
    text += ",\"from\":" + std::to_string(from) + ",\"revs\":{";
    for (auto it = revs.begin(); it != revs.end(); ++it) {
      if (it != revs.begin()) text += ',';
      append_json_string(text, it->first);
      text += ':';
      text += std::to_string(it->second);
    }
    text += "},\"matched\":";
    append_json_strings(text, matched);
    text += ",\"adopted\":";
    append_json_strings(text, adopted);
    text += '}';
    return text;
  } catch (const std::exception& e) {
    return store::Error::message(e.what());
  }
}

std::optional<Progress> Progress::parse(std::string_view text) {
  auto v = parse_json(text);
  if (!v || !v->is_object()) return std::nullopt;
  for (const char* key : {"low", "phase", "at", "from", "revs", "matched", "adopted"})
    if (!v->contains(key)) return std::nullopt;
  const json& low = (*v)["low"];
  const json& phase = (*v)["phase"];
  const json& at = (*v)["at"];
  const json& from = (*v)["from"];
  const json& revs = (*v)["revs"];
  if (!low.is_boolean() || !whole(phase) || !at.is_string() || !whole(from) || !revs.is_object() ||
      !strings((*v)["matched"]) || !strings((*v)["adopted"]))
    return std::nullopt;
  // A phase past the last step matches none of them: the import would
  // never end, so such a record is not one.
  if (phase.is_number_unsigned() ? phase.get<std::uint64_t>() > 3 : (phase.get<std::int64_t>() < 0 ||
                                                                     phase.get<std::int64_t>() > 3))
    return std::nullopt;
  if (from.is_number_unsigned() && from.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  Progress p;
  p.low = low.get<bool>();
  p.phase = static_cast<int>(phase.get<std::int64_t>());
  p.at = at.get<std::string>();
  p.from = from.get<std::int64_t>();
  for (const auto& [date, rev] : revs.items()) {
    if (!whole(rev)) return std::nullopt;
    if (rev.is_number_unsigned() && rev.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    p.revs[date] = rev.get<std::int64_t>();
  }
  for (const json& uid : (*v)["matched"]) p.matched.insert(uid.get<std::string>());
  for (const json& uid : (*v)["adopted"]) p.adopted.push_back(uid.get<std::string>());
  return p;
}

store::Result<Progress> load_progress(store::Connection& db, bool low) {
  auto loaded = load_with_text(db, low);
  if (!loaded) return loaded.error();
  return std::move(loaded->first);
}

store::Result<bool> import(store::Connection& db, bool low, std::optional<std::chrono::milliseconds> budget) {
  auto imported = kv_get(db, kv::kImported);
  if (!imported) return imported.error();
  if (*imported) return true;
  const auto start = Clock::now();
  if (auto w = writer(db); !w) return w.error();
  auto loaded = load_with_text(db, low);
  if (!loaded) return loaded.error();
  Progress& p = loaded->first;
  // Asked before this call writes anything.
  auto same = staging_matches(db, loaded->second);
  if (!same) return same.error();
  // The record is put back at the end of the call. Meanwhile sync_kv is
  // without it: it runs to tens of KiB (a rev for every day), and every
  // other key's lookup that passed it in the table's page would read all
  // of it off its overflow pages (the device id, for every task).
  if (auto s = kv_set(db, kv::kImport, std::nullopt); !s) return s.error();
  bool worked = false, halted = false;
  // The first unit of a call always runs, so every call moves forward.
  const std::function<bool()> stop = [&] { return budget && worked && Clock::now() - start >= *budget; };
  // Moving rows dirties pages of sync_reg and its indexes that the commit
  // then writes to the log, unlike the staging's work before it: the move
  // leaves most of the budget's second half to its commit.
  const std::function<bool()> stop_moving = [&] {
    return budget && worked && Clock::now() - start >= *budget * 3 / 5;
  };
  if (p.phase == 0) {
    if (auto s = reidentify(db, p.matched); !s) return s.error();
    p.phase = 1;
    worked = true;
  }
  const bool staged = p.phase == 1 || p.phase == 2;
  if (staged)
    if (auto s = import_staged(db, p, *same, budget.has_value(), stop, stop_moving, worked, halted); !s) return s.error();
  auto text = save(db, p);
  if (!text) return text.error();
  if (staged && p.phase != 3)
    if (auto s = mark_staging(db, *text); !s) return s.error();
  return p.phase == 3;
}

store::Result<bool> import_slice(store::Connection& db, bool low, std::chrono::milliseconds budget,
                                 Clock::duration* held) {
  auto automatic = db.query_int("PRAGMA wal_autocheckpoint");
  if (!automatic) return automatic.error();
  if (auto s = db.exec("PRAGMA cache_size = -" + std::to_string(kImportCacheKiB)); !s) return s.error();
  if (auto s = staging_store(db, true); !s) return s.error();
  if (auto s = staging_cache(db, true); !s) return s.error();
  // In place of the automatic copy at commit: a hook that only counts the
  // pages the log holds.
  int frames = 0;
  sqlite3_wal_hook(
      db.raw(),
      [](void* count, sqlite3*, const char*, int n) {
        *static_cast<int*>(count) = n;
        return SQLITE_OK;
      },
      &frames);
  // The budget is for the whole transaction: the work stops early by as
  // long as the last commit took (at most half the budget).
  thread_local Clock::duration last_commit{};
  const auto work = std::chrono::duration_cast<std::chrono::milliseconds>(
      budget - std::min<Clock::duration>(last_commit, budget / 2));
  const auto start = Clock::now();
  Clock::time_point committing{};
  auto done = immediate(db, [&]() {
    auto r = import(db, low, work);
    committing = Clock::now();
    return r;
  });
  const auto end = Clock::now();
  last_commit = end - committing;
  if (held) *held = end - start;
  sqlite3_wal_autocheckpoint(db.raw(), static_cast<int>(automatic->value_or(1000)));
  if (!done || *done) {
    // The staging goes with its file and cache: once the import is done,
    // or when a slice failed. The failed slice's writes to the staging
    // were not rolled back (it keeps no journal), so it goes before
    // anything else can fail.
    if (auto s = staging_store(db, false); !s) {
      if (done) return s.error();
      (void)drop_staging(db);
    }
    if (auto s = db.exec("PRAGMA cache_size = -" + std::to_string(kDefaultCacheKiB)); !s) return s.error();
    if (auto s = staging_cache(db, false); !s) return s.error();
  }
  if (!done) return done;
  // A slice that wrote nothing (the import was already over) leaves the
  // log alone.
  if (*done) return frames > 0 ? shrink_log(db) : done;
  // Copying back once the log holds a few slices writes each page that
  // consecutive slices touch once, not once per slice. A busy checkpoint
  // (a reader holding old pages) copies what it can; a later one the rest.
  if (frames >= kCopyBackFrames)
    if (auto s = db.exec("PRAGMA wal_checkpoint(PASSIVE)"); !s) return s.error();
  return done;
}

store::Result<std::optional<std::optional<std::int64_t>>> task_removed_at(store::Connection& db,
                                                                         std::string_view uid) {
  auto q = db.prepare("SELECT removed_at FROM task WHERE uid = ?1 AND date <> ''");
  if (!q) return q.error();
  q->bind(1, uid);
  auto row = q->step();
  if (!row) return row.error();
  std::optional<std::optional<std::int64_t>> found;
  if (*row) found = q->opt_int64(0);
  q->reset();
  return found;
}

store::Status finish_import(store::Connection& db, bool low) {
  for (;;) {
    auto done = import(db, low, std::nullopt);
    if (!done) return done.error();
    if (*done) break;
  }
  if (auto s = drop_staging(db); !s) return s;
  auto imported = kv_get(db, kv::kImported);
  if (!imported) return imported.error();
  if (*imported) return {};
  auto w = writer(db);
  if (!w) return w.error();
  auto loaded = load_progress(db, low);
  if (!loaded) return loaded.error();
  Progress& p = *loaded;
  const std::int64_t now = import_now();
  // Gone at the end of this step anyway; gone now, it no longer slows
  // down every other lookup in sync_kv (see `import`).
  if (auto s = kv_set(db, kv::kImport, std::nullopt); !s) return s;

  // Days changed since they were imported, and their tasks.
  std::set<std::string> touched;
  {
    auto q = db.prepare("SELECT date, rev FROM day WHERE body <> '' OR date IN (SELECT date FROM revision) ORDER BY date");
    if (!q) return q.error();
    std::vector<std::string> changed;
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      auto known = p.revs.find(q->text(0));
      if (known == p.revs.end() || known->second != q->int64(1)) changed.push_back(q->text(0));
    }
    q->reset();
    for (const std::string& date : changed) {
      if (auto s = import_day(db, date, low, p); !s) return s;
      auto uids = column(db, "SELECT uid FROM task WHERE date = ?1", date);
      if (!uids) return uids.error();
      touched.insert(uids->begin(), uids->end());
    }
  }
  // Tasks changed while the slices ran.
  {
    auto q = db.prepare("SELECT DISTINCT e.uid FROM sync_early e JOIN task t ON t.uid = e.uid WHERE e.ms >= ?1");
    if (!q) return q.error();
    q->bind(1, p.from);
    for (;;) {
      auto row = q->step();
      if (!row) return row.error();
      if (!*row) break;
      touched.insert(q->text(0));
    }
    q->reset();
  }
  for (const std::string& uid : touched) {
    auto removed = task_removed_at(db, uid);
    if (!removed) return removed.error();
    if (!*removed) continue;
    if (auto s = import_task(db, uid, **removed, low, now, p.matched); !s) return s;
  }
  for (const std::string& uid : p.adopted) {
    if (auto r = set_reg(*w, true, now, "t", uid, "gone", true, json()); !r) return r.error();
  }

  const std::int64_t stamp = low ? 1 : now;
  auto routines = column(db, "SELECT uid FROM routine");
  if (!routines) return routines.error();
  for (const std::string& uid : *routines) {
    if (auto s = capture_routine(*w, uid, true, stamp); !s) return s;
  }
  auto tracks = column(db, "SELECT uid FROM track");
  if (!tracks) return tracks.error();
  for (const std::string& uid : *tracks) {
    if (auto s = capture_track(*w, uid, true, stamp); !s) return s;
  }
  if (!low) {
    // Routines and tracking rows deleted before sync began.
    for (const auto& [table, kind] : {std::pair<std::string_view, std::string_view>{"routine", "r"}, {"track", "k"}}) {
      auto q = db.prepare("SELECT uid, ms FROM sync_early e WHERE field = 'gone' AND NOT EXISTS(SELECT 1 FROM " +
                          std::string(table) + " t WHERE t.uid = e.uid)");
      if (!q) return q.error();
      std::vector<std::pair<std::string, std::int64_t>> gone;
      for (;;) {
        auto row = q->step();
        if (!row) return row.error();
        if (!*row) break;
        gone.emplace_back(q->text(0), q->int64(1));
      }
      q->reset();
      for (const auto& [uid, ms] : gone) {
        if (auto r = set_reg(*w, true, std::clamp<std::int64_t>(ms, 1, now), kind, uid, "gone", true, json()); !r)
          return r.error();
      }
    }
  }
  auto logs = column(db, "SELECT routine_id || '/' || date FROM routine_log");
  if (!logs) return logs.error();
  for (const std::string& id : *logs) {
    if (auto s = capture_log(*w, id, true, 1); !s) return s;
  }
  auto items = column(db, "SELECT item FROM purchase");
  if (!items) return items.error();
  for (const std::string& item : *items) {
    if (auto s = capture_purchase(*w, item, true, 1); !s) return s;
  }
  auto keys = column(db, "SELECT key FROM setting");
  if (!keys) return keys.error();
  for (const std::string& key : *keys) {
    if (auto s = capture_setting(*w, key, true, 1); !s) return s;
  }
  if (auto s = db.run("DELETE FROM sync_early"); !s) return s;
  if (auto s = kv_set(db, kv::kImport, std::nullopt); !s) return s;
  return kv_set(db, kv::kImported, "1");
}

}  // namespace corvane::sync::state
