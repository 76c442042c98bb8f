// Lists in the sync key-value table, and the one way the sync engine
// writes: the immediate transaction.
//
// A list is stored as its items joined by single blanks; no item holds
// white space, and an empty list is no row at all.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync {

// The value under `key` split at white space; empty when the key is absent.
store::Result<std::vector<std::string>> kv_words(store::Connection& db, std::string_view key);

// Stores the items joined by single blanks; an empty list deletes the key.
store::Status kv_set_list(store::Connection& db, std::string_view key, std::span<const std::string> items);

// Runs `body` (returning Status or Result<T>) between "BEGIN IMMEDIATE" and
// "COMMIT". When the body or the commit fails, the transaction is rolled
// back (a failing rollback is dropped) and the first error is returned, so
// either all of its writes stay or none. BEGIN IMMEDIATE takes the write
// lock at once: two processes never interleave inside one transaction, and
// the connection's busy timeout lets the start wait for another writer.
//
// Unlike Store::write there is no change capture and no change signal: the
// engine's own bookkeeping is not a change of the user's data.
template <class F>
auto immediate(store::Connection& db, F&& body) -> std::invoke_result_t<F&> {
  if (auto begun = db.begin_immediate(); !begun) return begun.error();
  auto result = body();
  if (!result) {
    db.rollback_quietly();
    return result;
  }
  if (auto committed = db.commit(); !committed) {
    db.rollback_quietly();
    return committed.error();
  }
  return result;
}

}  // namespace corvane::sync
