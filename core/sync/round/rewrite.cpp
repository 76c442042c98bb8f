/*
 * Moves a device onto freshly written files in two durable transactions, with the slow carrier
 * work between them. rewrite brings local edits into the document, pack_all queues it in sync_out
 * under a new device id, and each queued file is then put at the place and fetched back. A
 * Rewritten collects the id, last number, digest and heads on the way, and adopt_rewrite turns it
 * into the stored sync state. tops_of and check_caught_up are the gate before all this; rewrite
 * does not call them, so its callers have to.
 */
#include "core/sync/round/rewrite.h"

#include <algorithm>

#include "core/base/l10n.h"
#include "core/sync/state/device.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/round/own_files.h"
#include "core/sync/state/publish.h"
#include "core/sync/round/receive.h"
#include "core/sync/state/records.h"
#include "core/sync/keys/sealed.h"
#include "core/sync/state/state.h"
#include "core/sync/carrier/sync_place.h"

namespace corvane::sync {
namespace {

using state::kv_get;
using state::kv_int;
using state::kv_set;

RewriteHook g_hook = nullptr;

// A failure from the hook leaves rewrite at that point, but what earlier steps committed or put at
// the place stays.
store::Status step_done(std::string_view step) { return g_hook ? g_hook(step) : store::Status(); }

store::Error unreadable() {
  return store::Error::message(l10n::fill("What was written could not be read back. Nothing was switched."));
}

// Packs everything as this replica's first files under a new device id.
// The id given up is marked out of use, as turning on and a key change
// mark theirs: other devices would otherwise wait on it for ever.
store::Result<std::vector<std::int64_t>> pack_all(store::Connection& db, const crypt::Keys& keys,
                                                  doc::Doc& document) {
  // Constructed outside the transaction, so it is still in force when the transaction commits.
  DurableScope durable(db);
  return immediate(db, [&]() -> store::Result<std::vector<std::int64_t>> {
    // Read before new_device puts another id in its place; want_snapshot needs the one given up.
    auto before = kv_get(db, kv::kDevice);
    if (!before) return before.error();
    if (auto id = state::new_device(db); !id) return id.error();
    if (auto s = state::want_snapshot(db, before->value_or("")); !s) return s.error();
    if (auto s = db.exec("DELETE FROM sync_device"); !s) return s.error();
    if (auto s = pack(db, keys, document, true); !s) return s.error();
    // The ascending order matters: rewrite takes the last number it writes as the highest one.
    auto q = db.prepare("SELECT n FROM sync_out ORDER BY n");
    if (!q) return q.error();
    return q->int64s();
  });
}

// One queued file's bytes: the rewrite holds one file at a time.
store::Result<Bytes> queued(store::Connection& db, std::int64_t n) {
  auto q = db.prepare("SELECT bytes FROM sync_out WHERE n = ?1");
  if (!q) return q.error();
  q->bind(1, n);
  auto row = q->step();
  if (!row) return row.error();
  // A number without a row is an error, so an empty file is never written in its stead.
  if (!*row) return unreadable();
  return q->blob(0);
}

}  // namespace

void set_rewrite_hook_for_testing(RewriteHook hook) { g_hook = hook; }

// Names that are not device files are skipped, and the listing may come in any order: files 3 and
// 7 of one device give 7.
Tops tops_of(std::span<const std::string> listing) {
  Tops tops;
  for (const std::string& name : listing)
    if (auto f = parse_device_file(name)) {
      auto& top = tops[f->device];
      top = std::max(top, f->n);
    }
  return tops;
}

// The checks run from cheap local state to the listing. Passing null for tops skips the comparison
// with the place and leaves only the local checks.
store::Status check_caught_up(store::Connection& db, const Tops* tops) {
  auto on = kv_get(db, kv::kOn);
  if (!on) return on.error();
  // Only the presence of the entry counts, not its value.
  if (!*on) return store::Error::message(l10n::fill("Sync is off."));
  auto imported = kv_get(db, kv::kImported);
  if (!imported) return imported.error();
  auto waiting = kv_int(db, kv::kWaitingIn);
  if (!waiting) return waiting.error();
  if (!*imported || waiting->value_or(0) > 0)
    return store::Error::message(
        l10n::fill("Sync is still waiting for files from another device. Try again when it has them."));
  if (!tops) return {};
  auto device = kv_get(db, kv::kDevice);
  if (!device) return device.error();
  auto stuck = kv_words(db, kv::kStuck);
  if (!stuck) return stuck.error();
  for (const auto& [id, top] : *tops) {
    if (id == device->value_or("") || std::find(stuck->begin(), stuck->end(), id) != stuck->end()) continue;
    auto pos = device_pos(db, id);
    if (!pos) return pos.error();
    // With a top of 7, a position of 5 is refused and 7 passes. A device with no position here is
    // refused as soon as it has a file numbered above 0.
    if ((!*pos && top > 0) || (*pos && **pos < top))
      return store::Error::message(
          l10n::fill("There are changes from another device that are not here yet. Sync first."));
  }
  return {};
}

store::Status rewrite(store::Connection& db, DocCache& cache, Carrier& carrier, const crypt::Keys& keys,
                      const RewriteFor& what) {
  // Runs before publish_all so that edits not yet captured are part of the document that gets
  // packed.
  if (auto s = immediate(db, [&]() -> store::Status {
        if (auto c = state::capture(db); !c) return c;
        return state::finish_focus(db);
      });
      !s)
    return s;
  auto document = publish_all(db, cache);
  if (!document) return document.error();
  Rewritten done;
  // Taken before the document is moved into the cache below. Adoption stores them as what was
  // sent, so they must describe exactly what pack_all packs.
  done.heads = doc::text_of_heads(doc::heads(*document));
  auto numbers = pack_all(db, keys, *document);
  if (!numbers) return numbers.error();
  if (auto s = keep_document(db, cache, std::move(*document)); !s) return s;
  // This is the new id, already committed by pack_all; the file names are built from it.
  auto device = kv_get(db, kv::kDevice);
  if (!device) return device.error();
  done.device = device->value_or("");
  if (auto s = step_done("pack"); !s) return s;

  // Kept parallel to numbers: names[i] belongs to the i-th queued file in the loop below.
  std::vector<std::string> names;
  for (std::int64_t n : *numbers) names.push_back(file_name(done.device, n));
  if (what.reset) {
    // Named before any is written: a reset cut off from here on leaves
    // them for the next round to delete. The old files are kept with the
    // new key's id, so that a round finishing the reset under that key
    // deletes them too.
    std::vector<std::string> next{crypt::key_id_text(keys)};
    next.insert(next.end(), what.old_files.begin(), what.old_files.end());
    // Both lists are stored in one transaction, so an interruption cannot leave one without the
    // other.
    if (auto s = immediate(db, [&]() -> store::Status {
          if (auto l = kv_set_list(db, kv::kLitter, names); !l) return l;
          return kv_set_list(db, kv::kLitterNext, next);
        });
        !s)
      return s;
    if (auto s = step_done("litter"); !s) return s;
  }

  // A file counts only once it has come back byte for byte. On a mismatch the function returns
  // before adoption, so the stored key, kind and place are untouched.
  for (std::size_t i = 0; i < numbers->size(); ++i) {
    auto bytes = queued(db, (*numbers)[i]);
    if (!bytes) return bytes.error();
    if (auto s = carrier.put(names[i], *bytes); !s) return s;
    auto back = fetch(carrier, names[i]);
    if (!back) return back.error();
    if (back->state != Fetched::State::Bytes || back->bytes != *bytes) return unreadable();
    // Overwritten on each pass, so after the loop both describe the final file. With no files,
    // last stays empty and adoption skips the file numbers.
    done.last = (*numbers)[i];
    done.digest = crypt::digest_text(*bytes);
    if (auto s = step_done("file"); !s) return s;
  }
  if (what.reset) {
    // Written after every file has been read back, so the new manifest never stands at the place
    // ahead of the files that belong to it.
    if (auto s = write_manifest(carrier, keys, what.retired); !s) return s;
    if (auto s = step_done("manifest"); !s) return s;
    done.litter = what.old_files;
  } else {
    // Set for a switch only; a reset leaves both empty, and adoption then keeps the stored kind
    // and place.
    done.kind = what.kind;
    done.place = what.place;
  }
  if (auto s = adopt_rewrite(db, done, keys); !s) return s;
  return step_done("adopt");
}

store::Status adopt_rewrite(store::Connection& db, const Rewritten& done, const crypt::Keys& keys) {
  DurableScope durable(db);
  return immediate(db, [&]() -> store::Status {
    // Has to come before the loop below, which overwrites the fresh id with the one the files are
    // named by. Without a last file the fresh id stays.
    if (auto id = state::new_device(db); !id) return id.error();
    if (auto s = db.exec("DELETE FROM sync_device"); !s) return s;
    if (done.last) {
      const std::string n = std::to_string(*done.last);
      // The files are the new id's first, so the snapshot spans 1 to n: after three files, kN and
      // kSnapLast are 3 and kSnapFirst is 1.
      for (auto [key, value] : {std::pair{kv::kDevice, std::string_view(done.device)},
                                {kv::kN, n},
                                {kv::kSnapFirst, "1"},
                                {kv::kSnapLast, n},
                                {kv::kSent, done.heads}})
        if (auto s = kv_set(db, key, value); !s) return s;
      // The number and digest of the last file joined by a colon, for example "3:" followed by the
      // digest.
      if (auto s = kv_set(db, kv::kLast, n + ":" + done.digest); !s) return s;
      if (auto s = kv_set(db, kv::kNeedSnap, std::nullopt); !s) return s;
    }
    // retire_key is given only the database, so it must run while kKey still holds the old key's
    // id. A switch under the same key skips it.
    auto key = kv_get(db, kv::kKey);
    if (!key) return key.error();
    if (*key && **key != crypt::key_id_text(keys))
      if (auto s = retire_key(db); !s) return s;
    // kLitter is cleared here and filled again just below; in the opposite order the old files
    // would be forgotten and not deleted.
    for (std::string_view k : {kv::kClaims, kv::kUnread, kv::kStuck, kv::kGaps, kv::kLitter, kv::kVerify, kv::kTurn,
                               kv::kForeign, kv::kLitterNext})
      if (auto s = kv_set(db, k, std::nullopt); !s) return s;
    if (auto s = kv_set_list(db, kv::kLitter, done.litter); !s) return s;
    if (auto s = kv_set(db, kv::kKey, crypt::key_id_text(keys)); !s) return s;
    if (auto s = kv_set(db, kv::kProof, crypt::proof_text(keys)); !s) return s;
    if (done.kind)
      if (auto s = kv_set(db, kv::kKind, *done.kind); !s) return s;
    if (done.place)
      if (auto s = kv_set(db, kv::kPlace, *done.place); !s) return s;
    return kv_set(db, kv::kError, std::nullopt);
  });
}

}  // namespace corvane::sync
