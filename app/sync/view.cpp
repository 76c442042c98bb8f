#include "app/sync/view.h"

#include <mutex>

#include "app/json/sync_json.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/sync/words.h"
#include "core/store/store.h"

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

std::string view_of(const corvane::sync::SyncStatus& status, const PlanView& plan) {
  nlohmann::json m = json::sync_status_map(status);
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

Answered sync_view(SyncApp& app) {
  auto status = read_status(app);
  if (!status) return fail(std::move(status).error());
  PlanHooks h = current_hooks();
  return view_of(*status, h.read ? h.read() : PlanView{});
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
