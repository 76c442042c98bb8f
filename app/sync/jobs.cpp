/*
 * Keeps one table from command name to job, filled by defaults() on first use and guarded by one
 * mutex. Replacements go on top of that full set, and lookups hand out a copy, so the caller runs
 * a job after the lock is released and a job waiting on a prompt does not hold up the table. The
 * small jobs here answer JSON text or a failure sentence; the longer ones come from the included
 * modules.
 */
#include "app/sync/jobs.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/json/writer.h"
#include "app/sync/keyring.h"
#include "app/sync/now.h"
#include "app/sync/round.h"
#include "app/sync/settings_jobs.h"
#include "app/sync/sign_in.h"
#include "app/sync/words.h"
#include "core/base/l10n.h"
#include "core/store/store.h"

namespace app::sync {

namespace {

Answered words_answer(const store::Result<Secret>& words) {
  if (!words) return fail(words.error().text());
  json::Writer w;
  w.text(words->text());
  return w.take();
}

// The words are made only when owner_refusal finds nothing, so a refusal returns before
// words_of_key runs.
Answered show_words(SyncApp& app, JobArgs&) {
  if (auto refused = owner_refusal(app.platform.confirm_owner(owner_reason()))) return fail(refused->text());
  return words_answer(words_of_key(secrets::sync_service()));
}

// The dialog was closed while the password prompt was up: the prompt goes
// with it, and the waiting show_words answers as a "no" nobody sees.
Answered cancel_show_words(SyncApp& app, JobArgs&) {
  app.platform.cancel_owner();
  return std::string("null");
}

// Words holding a NUL byte are refused before the platform sees them; empty text passes this check
// and is handed on.
Answered copy_words(SyncApp& app, JobArgs& args) {
  std::string_view text = args.words.text();
  if (text.find('\0') != std::string_view::npos) return fail(l10n::fill("Nothing to copy."));
  app.platform.copy_secret(text);
  return std::string("null");
}

Answered missing(SyncApp&, JobArgs&) { return fail(not_available()); }

// The folder the user picks for sync; null when the chooser was cancelled.
Answered choose_folder(SyncApp& app, JobArgs&) {
  auto picked = pick_folder(app.platform);
  if (!picked) return std::string("null");
  json::Writer w;
  w.text(*picked);
  return w.take();
}

std::map<std::string, Job, std::less<>> defaults() {
  std::map<std::string, Job, std::less<>> t;
  // A name added to kJobNames without an entry below still answers a sentence, and set_job can
  // find it.
  for (std::string_view name : kJobNames) t.emplace(std::string(name), missing);
  t["sync_status"] = [](SyncApp& app, JobArgs&) { return sync_view(app); };
  t["sync_new_words"] = [](SyncApp&, JobArgs&) { return words_answer(new_words(Purpose::New)); };
  t["sync_reset_words"] = [](SyncApp&, JobArgs&) { return words_answer(new_words(Purpose::Reset)); };
  t["sync_show_words"] = show_words;
  t["sync_copy_words"] = copy_words;
  t["sync_cancel_words"] = cancel_show_words;
  t["sync_now"] = sync_now_job;
  t["sync_probe"] = probe_job;
  t["sync_create"] = create_job;
  t["sync_join"] = join_job;
  t["sync_join_shared"] = join_shared_job;
  t["sync_off"] = off_job;
  t["sync_forget"] = forget_job;
  t["sync_reset"] = reset_job;
  t["sync_switch"] = switch_job;
  t["sync_delete_cloud"] = delete_cloud_job;
  t["sync_choose_folder"] = choose_folder;
  t["google_sign_in"] = sign_in_job;
  t["google_sign_out"] = sign_out_job;
  return t;
}

std::mutex table_mutex;

// Callers hold table_mutex for as long as they use the reference; only the building of the static
// is thread-safe by itself.
std::map<std::string, Job, std::less<>>& table() {
  static std::map<std::string, Job, std::less<>> t = defaults();
  return t;
}

}  // namespace

void set_job(std::string_view name, Job job) {
  std::lock_guard lock(table_mutex);
  auto it = table().find(name);
  // An unknown name ends the process instead of adding an entry that no command would ask for.
  if (it == table().end()) {
    std::fprintf(stderr, "set_job: %.*s is no sync command\n", int(name.size()), name.data());
    std::abort();
  }
  it->second = std::move(job);
}

// An unknown name gives an empty Job, so test the result before calling it: an empty std::function
// throws when called.
Job job(std::string_view name) {
  std::lock_guard lock(table_mutex);
  auto it = table().find(name);
  return it == table().end() ? Job() : it->second;
}

void reset_jobs_for_testing() {
  std::lock_guard lock(table_mutex);
  table() = defaults();
}

std::string not_available() { return l10n::fill("Sync is not available in this version of Corvane."); }

}  // namespace app::sync
