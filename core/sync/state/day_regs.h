// The line registers of whole days, as one read of a day answers them, and
// a memory of them kept beside a connection so that the change capture of
// a day it has read before needs no query for it.
//
// The memory holds only while nothing can have changed the registers:
// - commits of other connections change PRAGMA data_version, a rebuilt
//   schema changes schema_version (both read once per use);
// - this connection's own writes to sync_reg run a TEMP trigger that names
//   the uid written, whoever writes (capture, merge, take-in, import,
//   wipe); those uids are read again before the next use;
// - a rolled-back transaction may undo what the memory read inside it, so
//   a rollback forgets everything, and so must a rollback to a savepoint
//   taken before a read through the memory (forget_day_regs).
// Everything runs on the caller's connection and thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/md/md.h"

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// What one uid's registers say, before placement and liveness are settled.
struct Raw {
  bool task = false;
  std::optional<std::array<std::string, 3>> at;
  std::int64_t at_ms = 0;
  std::optional<std::array<std::string, 2>> p;
  std::int64_t p_ms = 0;
  std::optional<std::string> o;
  std::int64_t o_ms = 0;
  std::optional<std::string> s;
  std::string in;
  bool done = false;
  bool gone = false;
  std::optional<std::string> gone_into;
  bool purged = false;
  nlohmann::json rout;
  friend bool operator==(const Raw&, const Raw&) = default;
};

// Adds one register row (kind 'l' or 't') to what a uid's registers say.
void take_row(Raw& raw, std::string_view kind, std::string_view field, std::string_view val, std::int64_t ms);

// The fields take_row reads, as an SQL list.
inline constexpr std::string_view kUnitFields = "('at', 'o', 'p', 's', 'in', 'gone', 'done', 'drop', 'rout')";

// The line registers of one day.
struct DayRegs {
  // Every uid with a line register homed on the day.
  std::unordered_set<std::string> homed;
  // Of those, the ones with registers take_row reads, by uid.
  std::map<std::string, Raw> units;
  // Their text, indent and removal registers ("s", "in", "gone").
  std::unordered_map<std::string, std::vector<Reg>> texts;
  // For homed uids: the uids of lines nested under them, in no order.
  std::unordered_map<std::string, std::vector<std::string>> below;
};

// Reads a day's line registers (two queries).
store::Result<DayRegs> read_day_regs(store::Connection& db, std::string_view day);

// The same from the connection's memory, read afresh only where it may
// have changed. The answer stays valid until the next call on `db`.
store::Result<std::shared_ptr<const DayRegs>> remembered_day_regs(store::Connection& db, std::string_view day);

// What a uid's line registers say now: take_row over every one of them.
// The memory takes this read for the uid's at its next use, unless the uid
// is written again first.
store::Result<Raw> read_line_regs(store::Connection& db, const std::string& uid);

// Forgets what the connection remembers.
void forget_day_regs(store::Connection& db);

// Tells the memory that the connection's transaction committed: a later
// rollback cannot undo its writes, so it need not read their uids again.
void committed_day_regs(store::Connection& db);

// Drops the connection's triggers on sync_reg and forgets what it
// remembers; the next use puts them back. SQLite refuses to rename a TEMP
// table away from the name sync_reg while a TEMP trigger watches
// main.sync_reg, which the first import's staging does in every slice.
store::Status set_aside_day_regs(store::Connection& db);

// Whether two reads answer the same (children compared as sets, an empty
// list as none).
bool same_day_regs(const DayRegs& a, const DayRegs& b);

// A text and the tasks the Markdown parser finds in it.
struct Parsed {
  std::string text;
  std::vector<md::Task> tasks;
};

// A parsed page with the numbers of its task lines.
struct Page {
  Parsed parsed;
  std::set<std::size_t> task_lines;
};

// The parse of `text`, remembered beside the connection for the texts
// parsed last: the capture parses a day's new text, and one write later
// the same text again as the registers rebuild it.
std::shared_ptr<const Page> parsed_page(store::Connection& db, std::string_view text);

// Offers a parse made elsewhere (the store parses every text it saves):
// kept only where the connection already remembers pages.
void offer_page(store::Connection& db, std::string_view text, std::vector<md::Task> tasks);

struct KeptLines;

// From now on the connection notes every line register written, so that
// keep_lines can tell whether the lines it is given account for them all.
void start_noting_lines(store::Connection& db);

// Keeps a day's finished lines beside the connection, as long as its memory
// of registers holds and no line register is written: a write of any line
// register after this call drops them. Nothing is kept when a line register
// outside `accounted` was written since start_noting_lines (the lines would
// not show it).
store::Status keep_lines(store::Connection& db, std::string_view day, std::shared_ptr<KeptLines> lines,
                         const std::unordered_set<std::string>& accounted);

// Takes a day's kept lines out of the connection's memory; null when it
// holds none. Valid only right after remembered_day_regs brought the memory
// up to date.
std::shared_ptr<KeptLines> take_kept_lines(store::Connection& db, std::string_view day);

// For tests: the connection's memory of `day`, brought up to date as a
// use would bring it; none when it holds nothing for the day.
store::Result<std::optional<DayRegs>> remembered_for_testing(store::Connection& db, std::string_view day);

}  // namespace corvane::sync::state
