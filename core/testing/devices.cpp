/*
 * Plays several syncing devices in one process, each with its own database and an in-memory
 * document beside it. A local change travels from the tables into the document by publishing, into
 * another device's document by receiving, and from there into that device's tables by taking in. A
 * round runs these steps in that order, and settling repeats rounds until the devices show the
 * same content. Failures throw, after rolling back the transaction that was open.
 */
#include "core/testing/devices.h"

#include <algorithm>
#include <stdexcept>

#include "core/store/day.h"
#include "core/sync/state/device.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/publish.h"
#include "core/sync/state/records.h"
#include "core/sync/state/state.h"
#include "core/sync/state/take_in.h"
#include "core/testing/synced.h"

namespace testing_support {

namespace state = corvane::sync::state;
namespace doc = corvane::sync::doc;

namespace {

void check(const store::Status& s, const char* what) {
  if (!s) throw std::runtime_error(std::string(what) + ": " + s.error().text());
}

}  // namespace

// A device made without sync gets only its id, so a test can fill it first and call turn_on()
// later. The document is loaded last, after start_sync has done its writes.
Device::Device(std::string id, bool synced) : id_(std::move(id)) {
  if (synced) {
    start_sync(db(), id_);
  } else {
    check(state::kv_set(db(), "device", id_), "device id");
  }
  auto loaded = doc::load(db());
  if (!loaded) throw std::runtime_error(loaded.error().text());
  doc_ = std::make_unique<doc::Doc>(std::move(*loaded));
}

void Device::begin() { check(db().begin_immediate(), "begin"); }

void Device::commit() { check(db().commit(), "commit"); }

void Device::publish() {
  begin();
  try {
    // Captured edits and finished focuses have to be recorded first, or the publishing below would
    // miss them.
    check(state::capture(db()), "capture");
    check(state::finish_focus(db()), "finish focus");
    // publish reports whether more is left, so it is called until it says no. All batches share
    // one transaction: the database gets the whole of them or none.
    for (;;) {
      auto more = state::publish(db(), *doc_, 5000);
      if (!more) throw std::runtime_error("publish: " + more.error().text());
      if (!*more) break;
    }
  } catch (...) {
    db().rollback_quietly();
    throw;
  }
  commit();
}

std::size_t Device::receive(Device& from) {
  // The sender remembers per receiver which heads it has handed over. A first meeting creates an
  // empty entry here, so the receiver is given everything from the start.
  auto& handed = from.handed_[id_];
  auto changes = doc::changes_since(*from.doc_, handed);
  if (!changes) throw std::runtime_error("changes: " + changes.error().text());
  begin();
  try {
    for (const doc::Bytes& frames : *changes) {
      // Frames are checked before the merge, since a refused change must not reach the document.
      if (!doc::acceptable(frames)) throw std::runtime_error("a change from " + from.id_ + " is not acceptable");
      auto keys = doc::merge(*doc_, frames);
      if (!keys) throw std::runtime_error("merge: " + keys.error().text());
      check(doc::append(db(), frames), "append");
    }
  } catch (...) {
    db().rollback_quietly();
    throw;
  }
  commit();
  // The mark moves only after the commit; if a merge or append throws, the same changes are
  // offered again next time.
  handed = doc::heads(*from.doc_);
  return changes->size();
}

void Device::take_in() {
  std::vector<std::string> keys;
  begin();
  try {
    auto ahead = state::check_clock(db());
    if (!ahead) throw std::runtime_error("clock: " + ahead.error().text());
    // Keys that the clock check returns are judged again along with the changed ones, even if the
    // document has nothing new for them.
    for (const doc::KeyParts& k : *ahead) keys.push_back(doc::key(k.kind, k.uid, k.field));
  } catch (...) {
    db().rollback_quietly();
    throw;
  }
  commit();
  auto shown = state::kv_get(db(), "shown");
  if (!shown) throw std::runtime_error(shown.error().text());
  const auto since = doc::parse_heads(shown->value_or(""));
  for (std::string& k : doc::changed_keys(*doc_, since)) keys.push_back(std::move(k));
  // A key can come from both sources; sorting brings equal ones together so that unique leaves
  // each key once.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // pick_winners fills in the latest time seen from other devices, which check_own_clock needs
  // below, so the winners must be picked first.
  state::OtherClocks clocks{id_, 0};
  auto winners = state::pick_winners(*doc_, keys, &clocks);
  if (!winners) throw std::runtime_error("winners: " + winners.error().text());
  begin();
  try {
    auto own = state::check_own_clock(db(), clocks.latest);
    check(own ? store::Status() : store::Status(own.error()), "own clock");
    check(state::capture(db()), "capture");
    check(state::take_in(db(), *winners), "take-in");
    // The heads are stored in the same transaction as the rows they stand for. If taking in fails,
    // the old mark remains and the same keys come up again.
    check(state::kv_set(db(), "shown", doc::text_of_heads(doc::heads(*doc_))), "shown");
  } catch (...) {
    db().rollback_quietly();
    throw;
  }
  commit();
}

// Taking in comes last so that winners are picked with both this device's edits and the others'
// changes in the document. The others are read as they stand: what they haven't published yet
// isn't received.
void Device::round(const std::vector<Device*>& others) {
  publish();
  for (Device* d : others)
    if (d != this) receive(*d);
  take_in();
}

void Device::turn_on() {
  begin();
  try {
    check(state::ensure_imported(db(), false), "import");
  } catch (...) {
    db().rollback_quietly();
    throw;
  }
  commit();
}

std::string Device::page(std::string_view date) {
  auto d = store().day(date);
  if (!d) throw std::runtime_error(d.error().text());
  return d->body;
}

void settle(const std::vector<Device*>& devices, int limit) {
  std::vector<std::string> before;
  // A return before the limit needs equal devices and a pass that changed nothing, so it takes at
  // least two passes. With two devices, the first can receive an edit of the second only in pass
  // two, as the second publishes after it. Running out of passes isn't reported; the caller has to
  // compare visible() itself.
  for (int pass = 0; pass < limit; ++pass) {
    for (Device* d : devices) d->round(devices);
    std::vector<std::string> now;
    for (Device* d : devices) now.push_back(visible(d->db()));
    const bool same = std::all_of(now.begin(), now.end(), [&](const std::string& v) { return v == now.front(); });
    if (same && now == before) return;
    before = std::move(now);
  }
}

// Row ids and the exact done time are left out, since they may differ between devices that agree
// on the content. Each query is ordered, so equal content gives equal text.
std::string visible(store::Connection& db) {
  std::string out;
  auto add = [&](std::string_view sql) {
    auto q = db.prepare(sql);
    if (!q) throw std::runtime_error(q.error().text());
    for (;;) {
      auto row = q->step();
      if (!row) throw std::runtime_error(row.error().text());
      if (!*row) break;
      for (int c = 0; c < q->columns(); ++c) {
        // Values are quoted and NULL is not, which keeps a missing value apart from the text
        // "NULL".
        out += q->is_null(c) ? "NULL" : "'" + q->text(c) + "'";
        out += c + 1 < q->columns() ? " " : "\n";
      }
    }
    q->reset();
  };
  add("SELECT 'day', date, body FROM day WHERE body <> '' ORDER BY date");
  add("SELECT 'task', date, pos, text, done_at IS NOT NULL, note, link, coalesce(place, ''), muted FROM task "
      "WHERE removed_at IS NULL AND date <> '' ORDER BY date, pos");
  add("SELECT 'setting', key, value FROM setting ORDER BY key");
  return out;
}

}  // namespace testing_support
