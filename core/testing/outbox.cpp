/*
 * Builds keys and registers for sync tests, drives them through recording and packing, and reads
 * the results back from the database. A usual path is title_reg into record, which changes the
 * document and stores the change, then pack_now, then outbox for the rows and open_file for their
 * contents. The same key set must serve packing and opening. Failures inside the helpers are
 * mostly reported as test failures, while pack_now and open_file hand theirs to the caller.
 */
#include "core/testing/outbox.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "core/sync/state/kv.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/round/own_files.h"
#include "core/sync/keys/sealed.h"

namespace testing_support {

namespace sync = corvane::sync;

// Bytes wrap past 255: a first of 250 gives 250 to 255, then 0, 1 and so on.
std::array<std::uint8_t, 32> account_key(std::uint8_t first) {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), first);
  return k;
}

sync::crypt::Keys sync_keys(std::uint8_t first) { return sync::crypt::derive_keys(account_key(first)); }

// The value carries its own quotes: title_reg(3, "Milk") has uid task-3 and a val of six
// characters.
sync::state::Reg title_reg(int i, std::string title, std::int64_t ms) {
  sync::state::Reg r;
  r.kind = "t";
  r.uid = "task-" + std::to_string(i);
  r.field = "title";
  r.ms = ms;
  r.dev = "0123456789abcdef";
  r.val = "\"" + title + "\"";
  return r;
}

// ASSERT leaves only this function, so a caller that must stop checks for a fatal failure itself.
void record(store::Connection& db, sync::doc::Doc& doc, const std::vector<sync::state::Reg>& regs) {
  auto frames = sync::doc::record(doc, regs);
  ASSERT_TRUE(frames.ok()) << frames.error().text();
  ASSERT_TRUE(frames->has_value());
  auto appended = sync::doc::append(db, **frames);
  ASSERT_TRUE(appended.ok()) << appended.error().text();
}

store::Status pack_now(store::Connection& db, const sync::crypt::Keys& keys, sync::doc::Doc& doc, bool snapshot) {
  // Declared before the transaction starts, so the scope is still in force when it ends.
  sync::DurableScope durable(db);
  return sync::immediate(db, [&] { return sync::pack(db, keys, doc, snapshot); });
}

std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> outbox(store::Connection& db) {
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> rows;
  auto q = db.prepare("SELECT n, bytes FROM sync_out ORDER BY n");
  EXPECT_TRUE(q.ok());
  if (!q) return rows;
  while (true) {
    auto row = q->step();
    // EXPECT, since ASSERT can't be used in a function that returns a value; the break below ends
    // the loop on an error as well as after the last row.
    EXPECT_TRUE(row.ok());
    if (!row || !*row) break;
    rows.emplace_back(q->int64(0), q->blob(1));
  }
  return rows;
}

std::optional<OpenedFile> open_file(const sync::crypt::Keys& keys, const std::string& name,
                                    const std::vector<std::uint8_t>& sealed) {
  auto plain = sync::crypt::open_sealed(keys, name, sealed);
  if (!plain) return std::nullopt;
  auto read = sync::read_plaintext(plain->span());
  if (!read) return std::nullopt;
  // The payload is copied because `plain` ends with this function.
  return OpenedFile{read->content, std::vector<std::uint8_t>(read->payload.begin(), read->payload.end())};
}

std::string kv(store::Connection& db, std::string_view key) {
  auto v = sync::state::kv_get(db, key);
  EXPECT_TRUE(v.ok());
  return v.ok() ? v->value_or("") : "";
}

}  // namespace testing_support
