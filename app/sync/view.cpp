/*
 * Joins two sources into one JSON text for the pages: the store's part, read into a StoreView, and
 * the plan's part, read through the hooks. view_of puts them together and adds what the keyring
 * holds at that moment. Control runs from settings_changed to rearm to emit_sync_status, so the
 * plan hears of a new status before the pages do. The hooks are one set for the process, guarded
 * by a mutex.
 */
#include "app/sync/view.h"

#include <mutex>

#include "app/json/sync_json.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/settings_jobs.h"
#include "app/sync/thread.h"
#include "app/sync/words.h"
#include "core/store/store.h"
#include "core/sync/carrier/sync_place.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"

namespace app::sync {

namespace {

std::mutex hooks_mutex;

// Hands out a reference to the shared set, so a caller must hold hooks_mutex for as long as it
// uses it. The first call fills the set from plan_hooks(), even if that call comes from
// set_plan_hooks.
PlanHooks& hooks() {
  static PlanHooks h = plan_hooks();
  return h;
}

// Returns a copy so that the mutex is released before a hook runs. A hook called under the lock
// would deadlock if it came back to set_plan_hooks, as std::mutex is not recursive.
PlanHooks current_hooks() {
  std::lock_guard lock(hooks_mutex);
  return hooks();
}

Expected<corvane::sync::SyncStatus, std::string> read_status(SyncApp& app) {
  return app.db.with([](store::Store& s) { return s.sync_status(); });
}

Expected<StoreView, std::string> read_seen(SyncApp& app) {
  return app.db.with([](store::Store& s) { return read_store_view(s); });
}

// The code of the key in use, for joining another device by it; none
// while sync is off or the key is not kept at the place (then a code
// cannot join anything).
std::optional<std::string> code_of(const std::optional<std::string>& key_id) {
  if (!key_id) return std::nullopt;
  std::string code = key_code(*key_id);
  if (code.empty()) return std::nullopt;
  return code;
}

std::string view_of(const corvane::sync::SyncStatus& status, const PlanView& plan, const std::optional<std::string>& code) {
  nlohmann::json m = json::sync_status_map(status);
  m["code"] = code ? nlohmann::json(*code) : nlohmann::json(nullptr);
  std::string service = secrets::sync_service();
  bool key = secrets::exists(service, kKey);
  // With sync on and the key present, a first failed round (failures 1, failure set) raises
  // nothing even if the status holds an error; the second does. The status's own error counts only
  // while the plan reports no failure.
  m["attention"] = status.on && (!key || plan.failures >= 2 || plan.blocked || (!plan.failure && status.error));
  if (plan.failure) m["error"] = *plan.failure;
  m["sign_in"] = plan.blocked;
  m["key"] = key;
  m["google_ready"] = secrets::exists(service, kGoogleToken);
  json::Writer w;
  json::write_map(w, m);
  return w.take();
}

}  // namespace

store::Result<StoreView> read_store_view(store::Store& s) {
  // One snapshot: after a round on another connection this one's page
  // cache is stale, and one read transaction fills it once instead of once
  // per setting read.
  store::Connection& c = s.db();
  // SQL transactions do not nest, so a caller's open one is used as it is and left open at the
  // end.
  const bool own = !c.in_transaction();
  if (own)
    if (auto begun = c.begin_deferred(); !begun) return begun.error();
  StoreView seen;
  auto status = s.sync_status();
  if (status) {
    seen.status = std::move(*status);
    // A failed read of the key's place or id is not an error here: key_id stays empty and the view
    // shows no code. Only a failed status read fails the whole call.
    auto kept = corvane::sync::key_at_place(c);
    if (seen.status.on && kept && *kept) {
      auto id = corvane::sync::state::kv_get(c, corvane::sync::kv::kKey);
      if (id) seen.key_id = std::move(*id);
    }
  }
  // Comes before the status error is returned, so a transaction begun here is closed on both ways
  // out.
  if (own) c.rollback_quietly();
  if (!status) return status.error();
  return seen;
}

void set_plan_hooks(PlanHooks h) {
  std::lock_guard lock(hooks_mutex);
  hooks() = std::move(h);
}

void clear_plan_trouble() {
  PlanHooks h = current_hooks();
  if (h.clear_trouble) h.clear_trouble();
}

Answered sync_view(SyncApp& app) {
  auto seen = read_seen(app);
  if (!seen) return fail(std::move(seen).error());
  PlanHooks h = current_hooks();
  return view_of(seen->status, h.read ? h.read() : PlanView{}, code_of(seen->key_id));
}

Answered emit_sync_status(SyncApp& app) {
  auto view = sync_view(app);
  if (view) app.shell.emit("sync", "*", *view);
  return view;
}

Answered emit_sync_status(SyncApp& app, const StoreView& seen) {
  PlanHooks h = current_hooks();
  std::string view = view_of(seen.status, h.read ? h.read() : PlanView{}, code_of(seen.key_id));
  app.shell.emit("sync", "*", view);
  return view;
}

Answered rearm(SyncApp& app) {
  auto status = read_status(app);
  if (!status) return fail(std::move(status).error());
  PlanHooks h = current_hooks();
  if (h.rearm) h.rearm(*status);
  return emit_sync_status(app);
}

// The trouble is cleared before rearm builds the view, so the pages are not sent the old failure.
// After a failed command rearm still runs, but its answer is dropped for the command's error. If
// the command succeeded and rearm fails, rearm's error is the answer.
Answered settings_changed(SyncApp& app, const Expected<void, std::string>& result) {
  if (result) {
    forget_words();
    PlanHooks h = current_hooks();
    if (h.clear_trouble) h.clear_trouble();
  }
  Answered view = rearm(app);
  if (!result) return fail(result.error());
  return view;
}

}  // namespace app::sync
