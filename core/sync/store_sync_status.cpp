// The sync status: read only, each read on its own, so it never waits for
// a sync round and never holds one up.
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/state.h"
#include "core/sync/state/status.h"

namespace store {
namespace {

using corvane::sync::Device;
using corvane::sync::state::kv_get;
using corvane::sync::SyncStatus;

// An optional "+" or "-" and digits, nothing else, within 64 bits.
std::optional<std::int64_t> whole_number(std::string_view text) {
  // std::from_chars accepts a leading "-" but not a "+", so the plus is taken off first: "+3"
  // reads as 3.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it can't use and still reports success, so "12x" would
  // pass as 12 without the check of the end. The error code covers text without digits and numbers
  // beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Each line translated on its own: the engine may store several sentences.
std::string translated_lines(const std::string& text) {
  // The line breaks become single spaces, so "A\nB" comes out as the translation of A, a space and
  // the translation of B.
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (start > 0) out += ' ';
    out += l10n::fill(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // Leading, trailing and repeated spaces give no empty words: " zed  bee me " yields three. The
  // casts to unsigned char are needed because std::isspace is undefined for the negative values
  // that non-ASCII bytes may have as char.
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// This device first, then every other device whose files were read, then
// those still unread that are not listed yet.
Status list_devices(Connection& db, const std::string& device, SyncStatus& status) {
  auto name = kv_get(db, "name");
  if (!name) return name.error();
  // This device is shown as seen right now, by the clock and not by a stored row.
  status.devices.push_back(Device{device, name->value_or(""), now_ms() / 1000, true});
  // The ?1 bound below belongs to the kNotForgotten condition, which is why the query gives its
  // table the alias d. Devices with pos 0 have had nothing read and are left to the unread list.
  static const std::string sql = "SELECT id, name, seen FROM sync_device d WHERE pos > 0 AND " +
                                 std::string(corvane::sync::state::kNotForgotten) + " ORDER BY name, id";
  auto q = db.prepare(sql);
  if (!q) return q.error();
  q->bind(1, device);
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    status.devices.push_back(Device{q->text(0), q->text(1), q->int64(2), false});
  }
  auto unread = kv_get(db, "unread");
  if (!unread) return unread.error();
  for (const auto& id : words(unread->value_or(""))) {
    // An unread id may already be in the list, as this device or as one read in part. New entries
    // join the same list that is searched, so an id repeated in "unread" also shows once.
    bool listed = false;
    for (const auto& d : status.devices) listed = listed || d.id == id;
    if (!listed) status.devices.push_back(Device{id, l10n::fill("Unknown device"), 0, false});
  }
  return {};
}

// Everything of this device that has not reached the place yet.
Result<std::int64_t> waiting_out(Connection& db) {
  // The EXISTS terms add at most 1 each, however much stands behind them. Dirty rows can repeat,
  // so ('t','1') twice counts once. A focus counts when it has ended or was given up but is not
  // yet marked over, unless it is paused with its cap still ahead.
  auto n = db.query_int(
      "SELECT (SELECT count(*) FROM sync_reg WHERE out = 1)"
      " + (SELECT count(*) FROM sync_out)"
      " + EXISTS(SELECT 1 FROM sync_kv WHERE key = 'unsent')"
      " + (SELECT count(*) FROM (SELECT DISTINCT kind, id FROM sync_dirty WHERE kind NOT IN ('stale', 'later')))"
      " + (SELECT count(*) FROM focus WHERE (ends <= ?1 OR given_up IS NOT NULL) AND over = 0 AND NOT"
      " (paused IS NOT NULL AND cap > ?1))"
      " + EXISTS(SELECT 1 FROM sync_kv WHERE key = 'need_snap')"
      " + EXISTS(SELECT 1 FROM sync_device WHERE snap = 1)",
      now());
  if (!n) return n.error();
  return n->value_or(0);
}

}  // namespace

// While sync is off the device list and waiting_out keep their defaults, but the carrier, place,
// last sync, error and waiting_in are still filled in, so a stored problem stays visible. As the
// reads share no transaction, a round that commits between them can leave older and newer values
// side by side.
Result<SyncStatus> Store::sync_status() {
  SyncStatus status;
  auto device = kv_get(conn_, "device");
  if (!device) return device.error();
  auto on = kv_get(conn_, "on");
  if (!on) return on.error();
  // The presence of the key decides, not its value.
  status.on = on->has_value();
  if (status.on) {
    if (auto s = list_devices(conn_, device->value_or(""), status); !s) return s.error();
    auto imported = was_imported(conn_);
    if (!imported) return imported.error();
    // Until the first import is done nothing is counted, and waiting_out stays at its default.
    if (*imported) {
      auto out = waiting_out(conn_);
      if (!out) return out.error();
      status.waiting_out = *out;
    }
  }
  auto kind = kv_get(conn_, "kind"), place = kv_get(conn_, "place"), last = kv_get(conn_, "last_sync"),
       error = kv_get(conn_, "error"), in = kv_get(conn_, "waiting_in");
  for (auto* r : {&kind, &place, &last, &error, &in})
    if (!*r) return r->error();
  status.carrier = kind->value_or("");
  status.place = place->value_or("");
  // A last sync time that can't be read leaves the field unset, while an unreadable waiting_in
  // below becomes 0.
  if (*last) status.last = whole_number(**last);
  if (*error) status.error = translated_lines(**error);
  if (*in) status.waiting_in = whole_number(**in).value_or(0);
  return status;
}

}  // namespace store
