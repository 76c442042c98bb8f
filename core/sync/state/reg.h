// Registers: one last-writer-wins value per synced field, a row of sync_reg.
//
// Every register carries the time of its write (Unix milliseconds, by the
// writing device's clock) and the writing device's id. Of two registers of
// one key the newer wins by `compare` below, the one order every part of
// sync uses. A register written here is stamped later than the one it
// replaces, so a device's own writes always follow each other.
//
// All functions run on the caller's connection, inside the caller's
// transaction when they write, and return SQLite's error unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync::state {

// A value written more than 60 days ahead of the local clock is stored this
// much earlier, so that it loses to every ordinary stamp.
inline constexpr std::int64_t kDemotion = std::int64_t{1} << 47;

struct Reg {
  std::string kind;  // one letter of the key space
  std::string uid;
  std::string field;
  std::int64_t ms = 0;  // negative: a demoted stamp
  std::string dev;
  std::string val;  // compact JSON text
  bool out = false;  // written here and not yet in the shared document
  std::optional<std::string> home;   // lookup: the day of a line
  std::optional<std::string> under;  // lookup: a parent, anchor or task uid
};

// The register order: negative when `a` loses to `b`, positive when it
// wins, 0 when both are the same write. The greater `ms` wins (signed, so
// a demoted stamp loses to every ordinary one); then the greater `dev`,
// then the greater `val`, both compared byte by byte (a prefix is smaller).
int compare(std::int64_t a_ms, std::string_view a_dev, std::string_view a_val, std::int64_t b_ms,
            std::string_view b_dev, std::string_view b_val);
int compare(const Reg& a, const Reg& b);
// Whether `a` wins over `b` by that order.
bool newer(const Reg& a, const Reg& b);

// The register on the current row of a query whose first six columns are
// kind, uid, field, ms, dev, val (in that order, as sync_reg holds them).
Reg reg_from_row(const store::Stmt& q);

// This device's id and the connection; registers written through it carry
// that id and are marked as written here.
struct Writer {
  store::Connection& db;
  std::string device;
  // When set, every uid a register is written for is added here, so that
  // a caller can tell which of the registers it read before still hold.
  std::unordered_set<std::string>* written = nullptr;
};

// The writer of this device; "Sync has lost its device id." when sync_kv
// has no `device`.
store::Result<Writer> writer(store::Connection& db);

// The stored register of the key (kind, uid, field, ms, dev and val), or
// none.
store::Result<std::optional<Reg>> read_reg(store::Connection& db, std::string_view kind, std::string_view uid,
                                           std::string_view field);

// The stored value as JSON; null when there is no register or its text is
// not JSON.
store::Result<nlohmann::json> read_json(store::Connection& db, std::string_view kind, std::string_view uid,
                                        std::string_view field);

// Inserts or replaces the row, with `out` as given and the lookup columns
// `home` and `under` taken from the value (the register's own are ignored).
store::Status put_reg(store::Connection& db, const Reg& reg, bool out);

// The lookup columns of a register, as put_reg stores them.
struct Lookup {
  std::optional<std::string> home;
  std::optional<std::string> under;
};
Lookup lookup_columns(std::string_view kind, std::string_view field, std::string_view val);

// Writes (kind, uid, field) = `val` stamped `ms`, by this device, as
// written here.
store::Status build_reg(const Writer& w, std::string_view kind, std::string_view uid, std::string_view field,
                        std::int64_t ms, std::string_view val);

// The capture write: writes `value` only when it changed, stamped after the
// stored register. `import` is false for a local change (ms = now) and true
// when data from before sync is taken over (ms = its early stamp, or 1);
// then an older stamp never replaces a newer one. A task's text, note,
// link, place and drop never come back once the task was purged. Answers
// whether it wrote.
store::Result<bool> set_reg(const Writer& w, bool import, std::int64_t ms, std::string_view kind, std::string_view uid,
                            std::string_view field, const nlohmann::json& value, const nlohmann::json& default_value);

// The same local change (not an import) for a caller that read the stored
// register itself (`stored`, null when there is none) and knows nothing
// wrote it since: it is not read again.
store::Result<bool> set_read_reg(const Writer& w, std::int64_t ms, std::string_view kind, std::string_view uid,
                                 std::string_view field, const nlohmann::json& value,
                                 const nlohmann::json& default_value, const Reg* stored);

// A capture write's answer as a plain status, for callers that do not ask
// whether it wrote.
inline store::Status status_of(const store::Result<bool>& wrote) {
  if (!wrote) return wrote.error();
  return {};
}

// Writes `value` whatever is stored, stamped at least 1 ms after it.
store::Status touch_reg(const Writer& w, std::int64_t ms, std::string_view kind, std::string_view uid,
                        std::string_view field, const nlohmann::json& value);

// The same with the stored register already read, as for set_read_reg.
store::Status touch_read_reg(const Writer& w, std::int64_t ms, std::string_view kind, std::string_view uid,
                             std::string_view field, const nlohmann::json& value, const Reg* stored);

// Every register of a task's uid (kind 't'), as read_reg reads each, by
// field.
store::Result<std::map<std::string, Reg, std::less<>>> read_task_regs(store::Connection& db, std::string_view uid);

// Whether the text of a drop register marks a purged task: an array whose
// 3rd and 7th elements (dropped Markdown and text) are both empty strings.
// False for anything else, including text that is not JSON.
bool is_purged_drop(std::string_view val);

// The earliest moment at which the date ("YYYY-MM-DD") begins anywhere on
// Earth: its midnight UTC minus 14 hours, in Unix milliseconds, at least 1.
// 1 for a text that is not such a date.
std::int64_t day_floor_ms(std::string_view date);

}  // namespace corvane::sync::state
