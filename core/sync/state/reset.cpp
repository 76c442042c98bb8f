// The sync side of restoring a backup: the restored data must not speak
// for this device as it was when the backup was made, nor keep syncing
// into a place whose contents moved on, so sync is turned off and the user
// joins again.
#include <optional>
#include <string>

#include "core/sync/state/device.h"
#include "core/sync/join/import.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/state.h"

namespace corvane::sync::state {
namespace {

// The text that the desktop app and `corvane sync` show as the state of
// sync after a restore; stored in English, translated when shown.
constexpr std::string_view kRestored =
    "A backup was restored, so sync was turned off. Turn it on again to join the others; what changed there "
    "since is kept.";

}  // namespace

store::Status renew_device(store::Connection& copy, const std::string& old_device) {
  if (auto id = new_device(copy); !id) return id.error();
  // Whatever the copy brings that the registers lack is stamped to lose
  // to anything any device wrote since.
  if (auto s = finish_import(copy, true); !s) return s;
  if (old_device.empty()) return {};
  return want_snapshot(copy, old_device);
}

store::Status reset_after_restore(store::Connection& copy, bool present_imported, std::string_view present_device) {
  auto imported = kv_get(copy, "imported");
  if (!imported) return imported.error();
  if (!present_imported && !*imported) return {};
  auto device = kv_get(copy, "device");
  if (!device) return device.error();
  if (auto s = renew_device(copy, device->value_or("")); !s) return s;
  // The id the replaced data synced under ends here too: the copy takes a
  // new one, and a device still counting on the old one would keep old
  // files at the place for its sake for good.
  if (!present_device.empty() && present_device != device->value_or(""))
    if (auto s = want_snapshot(copy, present_device); !s) return s;
  if (auto s = forget_place(copy); !s) return s;
  if (auto s = copy.exec("DELETE FROM sync_dirty"); !s) return s;
  return copy.run("INSERT INTO sync_kv(key, value) VALUES('error', ?1) "
                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                  kRestored);
}

}  // namespace corvane::sync::state
