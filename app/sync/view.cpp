#include "app/sync/view.h"

#include <mutex>

#include "app/json/sync_json.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/settings_jobs.h"
#include "app/sync/words.h"
#include "core/store/store.h"
#include "core/sync/kv.h"
#include "core/sync/kv_keys.h"

namespace app::sync {

namespace {

std::mutex hooks_mutex;

PlanHooks& hooks() {
  static PlanHooks h;
  return h;
}

PlanHooks current_hooks() {
  std::lock_guard lock(hooks_mutex);
  return hooks();
}

Expected<corvane::sync::SyncStatus, std::string> read_status(SyncApp& app) {
  return app.db.with([](store::Store& s) { return s.sync_status(); });
}

// The code of the key in use, for joining another device by it; none
// while sync is off.
std::optional<std::string> code_of(SyncApp& app, const corvane::sync::SyncStatus& status) {
  if (!status.on) return std::nullopt;
  auto id = app.db.with([](store::Store& s) { return corvane::sync::state::kv_get(s.db(), corvane::sync::kv::kKey); });
  if (!id || !*id) return std::nullopt;
  std::string code = key_code(**id);
  if (code.empty()) return std::nullopt;
  return code;
}

std::string view_of(const corvane::sync::SyncStatus& status, const PlanView& plan, const std::optional<std::string>& code) {
  nlohmann::json m = json::sync_status_map(status);
  m["code"] = code ? nlohmann::json(*code) : nlohmann::json(nullptr);
  std::string service = secrets::sync_service();
  bool key = secrets::exists(service, kKey);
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

void set_plan_hooks(PlanHooks h) {
  std::lock_guard lock(hooks_mutex);
  hooks() = std::move(h);
}

void clear_plan_trouble() {
  PlanHooks h = current_hooks();
  if (h.clear_trouble) h.clear_trouble();
}

Answered sync_view(SyncApp& app) {
  auto status = read_status(app);
  if (!status) return fail(std::move(status).error());
  PlanHooks h = current_hooks();
  return view_of(*status, h.read ? h.read() : PlanView{}, code_of(app, *status));
}

Answered emit_sync_status(SyncApp& app) {
  auto view = sync_view(app);
  if (view) app.shell.emit("sync", "*", *view);
  return view;
}

Answered rearm(SyncApp& app) {
  auto status = read_status(app);
  if (!status) return fail(std::move(status).error());
  PlanHooks h = current_hooks();
  if (h.rearm) h.rearm(*status);
  return emit_sync_status(app);
}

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
