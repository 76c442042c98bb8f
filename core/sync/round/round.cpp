// One sync round, from listing the place to storing its outcome. The
// Store's sync_run wraps it with the sync lock and records its failure.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/notify.h"
#include "core/base/dates.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/round/own_files.h"
#include "core/sync/state/publish.h"
#include "core/sync/round/round.h"
#include "core/sync/carrier/sync_place.h"

namespace corvane::sync {
namespace {

using state::kv_get;
using state::kv_int;
using state::kv_set;

constexpr std::int64_t kDay = 86400;
constexpr std::size_t kJoinBatch = 10000;
// Kept in English, as every notice of a round is; the status translates it.
constexpr std::string_view kClockAheadNotice =
    "This computer's clock is more than 60 days ahead of your other devices, so they don't show the same pages. "
    "Set its date and time right, then sync again.";

class Round {
 public:
  Round(store::Connection& db, DocCache& cache, Carrier& carrier, const crypt::Keys& keys, bool notify)
      : db_(db), cache_(cache), carrier_(carrier), keys_(keys), notify_(notify) {}

  store::Result<RoundReport> run();

 private:
  store::Status check_key();
  store::Status sweep_litter();
  store::Status check_own();
  store::Status daily_backup();
  store::Status settle_ended_focus();
  store::Result<std::vector<std::string>> changed(doc::Doc& document);
  store::Status merge_and_apply(bool imported, std::vector<std::string> changed, doc::Doc document);
  store::Status apply_postponed();
  store::Status finish(const std::vector<std::string>& notices);

  store::Connection& db_;
  DocCache& cache_;
  Carrier& carrier_;
  const crypt::Keys& keys_;
  bool notify_;
  std::vector<std::string> listing_;
  DeviceMap devices_;
};

store::Status Round::check_key() {
  auto key = kv_get(db_, kv::kKey);
  if (!key) return key.error();
  const bool changed = key->has_value() && **key != crypt::key_id_text(keys_);
  bool adopt = changed;
  if (!changed) {
    auto proof = kv_get(db_, kv::kProof);
    if (!proof) return proof.error();
    adopt = !proof->has_value() || **proof != crypt::proof_text(keys_);
  }
  if (adopt) return adopt_key(db_, changed, keys_);
  // Keeping its key, the round drops the old files a reset cut off before
  // its adoption meant to delete: that reset never happened.
  auto next = kv_get(db_, kv::kLitterNext);
  if (!next) return next.error();
  if (!*next) return {};
  return immediate(db_, [&]() { return kv_set(db_, kv::kLitterNext, std::nullopt); });
}

store::Status Round::sweep_litter() {
  auto litter = kv_get(db_, kv::kLitter);
  if (!litter) return litter.error();
  if (!*litter) return {};
  auto names = kv_words(db_, kv::kLitter);
  if (!names) return names.error();
  for (const std::string& name : *names)
    if (std::find(listing_.begin(), listing_.end(), name) != listing_.end())
      if (auto s = carrier_.remove(name); !s) return s;
  return immediate(db_, [&]() { return kv_set(db_, kv::kLitter, std::nullopt); });
}

store::Status Round::check_own() {
  auto device = kv_get(db_, kv::kDevice);
  if (!device) return device.error();
  std::vector<std::int64_t> own;
  if (*device)
    if (auto it = devices_.find(**device); it != devices_.end()) own = it->second;
  auto conflict = verify_own(db_, carrier_, keys_, own);
  if (!conflict) return conflict.error();
  return *conflict ? fork(db_) : store::Status();
}

store::Status Round::daily_backup() {
  auto at = kv_int(db_, kv::kBackupAt);
  if (!at) return at.error();
  std::int64_t since = 0;
  if (__builtin_sub_overflow(store::now(), at->value_or(0), &since) || since > kDay || since < -kDay)
    return backup_now(db_);
  return {};
}

store::Status Round::settle_ended_focus() {
  auto waiting = db_.query_int(
      "SELECT EXISTS(SELECT 1 FROM focus WHERE (ends <= ?1 OR given_up IS NOT NULL) AND over = 0 AND NOT"
      " (paused IS NOT NULL AND cap > ?1))",
      store::now());
  if (!waiting) return waiting.error();
  return waiting->value_or(0) ? settle_focus(db_) : store::Status();
}

store::Result<std::vector<std::string>> Round::changed(doc::Doc& document) {
  auto shown = kv_get(db_, kv::kShown);
  if (!shown) return shown.error();
  const std::vector<doc::Hash> since = doc::parse_heads(shown->value_or(""));
  std::vector<std::string> keys = doc::changed_keys(document, since);
  auto ahead = immediate(db_, [&]() { return state::check_clock(db_); });
  if (!ahead) return ahead.error();
  for (const doc::KeyParts& k : *ahead) keys.push_back(doc::key(k.kind, k.uid, k.field));
  // The changed keys come sorted; the clock check's seldom add any.
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

store::Status Round::merge_and_apply(bool imported, std::vector<std::string> changed, doc::Doc document) {
  // The newest stamp other devices wrote, seen while the winners are
  // picked, tells whether this computer's own clock runs far ahead.
  auto device = kv_get(db_, kv::kDevice);
  if (!device) return device.error();
  state::OtherClocks clocks{device->value_or(""), 0};
  auto check_clock = [&]() -> store::Status {
    return immediate(db_, [&]() -> store::Status {
      auto checked = state::check_own_clock(db_, clocks.latest);
      if (!checked) return checked.error();
      return {};
    });
  };
  if (imported) {
    auto winners = state::pick_winners(document, changed, &clocks);
    if (!winners) return winners.error();
    if (auto s = check_clock(); !s) return s;
    // On a first round the changed keys are every key of the account.
    std::vector<std::string>().swap(changed);
    if (auto s = apply_round(db_, false, *winners, document); !s) return s;
  } else {
    // Joining: the place's registers go in first in short batches, then the
    // local data is imported against them, then everything is applied. The
    // winners are picked batch by batch: a whole place's registers at once
    // would be held in memory all together for nothing.
    for (std::size_t at = 0; at < changed.size(); at += kJoinBatch) {
      const std::size_t end = std::min(changed.size(), at + kJoinBatch);
      auto winners = state::pick_winners(document, std::span(changed).subspan(at, end - at), &clocks);
      if (!winners) return winners.error();
      if (auto s = merge_batch(db_, *winners); !s) return s;
      pause_ms(20);
    }
    std::vector<std::string>().swap(changed);
    if (auto s = check_clock(); !s) return s;
    if (auto s = import_all(db_); !s) return s;
    if (auto s = apply_round(db_, true, {}, document); !s) return s;
  }
  return keep_document(db_, cache_, std::move(document));
}

store::Status Round::apply_postponed() {
  std::optional<std::int64_t> before;
  for (;;) {
    auto n = later_count(db_);
    if (!n) return n.error();
    if (*n == 0 || (before && *n >= *before)) return {};
    before = *n;
    pause_ms(120);
    if (auto s = apply_later(db_); !s) return s;
  }
}

store::Status Round::finish(const std::vector<std::string>& notices) {
  std::string joined;
  for (const std::string& n : notices) joined += (joined.empty() ? "" : "\n") + n;
  return immediate(db_, [&]() -> store::Status {
    if (auto s = kv_set(db_, kv::kLastSync, std::to_string(store::now_ms() / 1000)); !s) return s;
    return kv_set(db_, kv::kError, notices.empty() ? std::nullopt : std::optional<std::string_view>(joined));
  });
}

store::Result<RoundReport> Round::run() {
  if (auto s = create_step(db_); !s) return s.error();
  auto listing = carrier_.list();
  if (!listing) return listing.error();
  listing_ = std::move(*listing);
  const bool has_manifest =
      std::find(listing_.begin(), listing_.end(), std::string(kManifestFile)) != listing_.end();
  if (auto s = check_manifest(db_, carrier_, keys_, has_manifest); !s) return s.error();
  devices_ = device_map(listing_);
  for (auto step : {&Round::check_key, &Round::sweep_litter, &Round::check_own, &Round::daily_backup,
                    &Round::settle_ended_focus})
    if (auto s = (this->*step)(); !s) return s.error();

  auto document = publish_all(db_, cache_);
  if (!document) return document.error();
  const std::vector<doc::Hash> before = doc::heads(*document);
  auto received = receive(db_, carrier_, keys_, devices_, *document);
  if (!received) return received.error();

  auto imported_key = kv_get(db_, kv::kImported);
  if (!imported_key) return imported_key.error();
  const bool imported = imported_key->has_value();
  auto joining = kv_get(db_, kv::kJoining);
  if (!joining) return joining.error();
  // A device that has not imported its own data yet, or is still to join
  // it with the account's, waits for the whole place before it merges
  // anything: the account's things applied before the join could no
  // longer be paired with this device's own, and joining against half of
  // the place would double what the missing files hold.
  const bool stop = (!imported && (received->waiting > 0 || received->error_notice.has_value())) ||
                    (joining->has_value() && received->waiting > 0);

  std::vector<std::string> keys;
  if (!stop) {
    // Kept only to be stashed when the round stops: the document holds
    // what they said, and on a joining computer they are the whole place.
    std::vector<Bytes>().swap(received->payloads);
    auto k = changed(*document);
    if (!k) return k.error();
    keys = std::move(*k);
  }
  auto gaps = keep_received(db_, *received, stop, *document, before);
  if (!gaps) return gaps.error();
  // What was received is in the document and the database now.
  std::vector<Bytes>().swap(received->payloads);
  std::vector<Bytes>().swap(received->stash);
  if (!stop) {
    if (auto s = merge_and_apply(imported, std::move(keys), std::move(*document)); !s) return s.error();
    if (auto s = apply_postponed(); !s) return s.error();
  }
  if (!stop && (!imported || received->changed)) {
    if (notify_) {
      ::notify::post();
    } else {
      ::notify::post_here();
    }
  }

  std::int64_t written = 0;
  if (!stop) {
    auto sent = send(db_, cache_, carrier_, keys_, listing_, devices_);
    if (!sent) return sent.error();
    written = *sent;
  }

  std::vector<std::string> notices = received->notices;
  if (*gaps > 2 && received->gap_notice) notices.push_back(*received->gap_notice);
  auto clock_ahead = kv_get(db_, kv::kClockAhead);
  if (!clock_ahead) return clock_ahead.error();
  if (*clock_ahead) notices.emplace_back(kClockAheadNotice);
  notices.erase(std::unique(notices.begin(), notices.end()), notices.end());
  if (received->error_notice) return store::Error::message(*received->error_notice);
  if (auto s = finish(notices); !s) return s.error();
  return RoundReport{written, stop ? 0 : received->read, received->waiting};
}

}  // namespace

store::Result<RoundReport> run_round(store::Connection& db, DocCache& cache, Carrier& carrier,
                                     const crypt::Keys& keys, bool notify) {
  // Every commit of a round is flushed before the next carrier call: a
  // commit lost to a power cut would hand out file numbers again.
  DurableScope durable(db);
  return Round(db, cache, carrier, keys, notify).run();
}

}  // namespace corvane::sync
