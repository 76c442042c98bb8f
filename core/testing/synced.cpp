/*
 * Lets tests look at what change capture leaves in the database: registers in sync_reg and pending
 * entries in sync_dirty. registers() loads the whole table, and fields_of() and expect_captured()
 * filter its result, while value_of() reads a single register by its key. Failed lookups throw, so
 * a broken query is not taken for an empty answer.
 */
#include "core/testing/synced.h"
#include "core/testing/store_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/day_lines.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/state.h"

namespace testing_support {

namespace state = corvane::sync::state;

std::string derived_id(std::initializer_list<std::string_view> parts) {
  return corvane::sync::crypt::derived_id(parts);
}

CaptureScope::CaptureScope(std::function<store::Status(store::Connection&)> capture) {
  state::set_capture_for_testing(std::move(capture));
}

// An empty function takes the test's capture out again.
CaptureScope::~CaptureScope() { state::set_capture_for_testing({}); }

void start_sync(store::Connection& db, std::string_view device) {
  // The second key is not written when the first fails; either failure throws.
  if (!state::kv_set(db, "imported", "1").ok() || !state::kv_set(db, "device", device).ok())
    throw std::runtime_error("could not start sync");
}

std::string rebuilt_day(store::Connection& db, std::string_view day) {
  // A new cache for each call, so nothing remembered from an earlier call can hide a later change.
  state::LineCache cache(db);
  auto lines = state::day_lines(cache, day);
  if (!lines) throw std::runtime_error(lines.error().text());
  return state::joined(*lines);
}

std::vector<state::Reg> registers(store::Connection& db) {
  // Sorting by uid first keeps the registers of one record together, which gives fields_of() its
  // order by kind and then field.
  auto q = db.prepare("SELECT kind, uid, field, ms, dev, val, out FROM sync_reg ORDER BY uid, kind, field");
  if (!q) throw std::runtime_error(q.error().text());
  std::vector<state::Reg> regs;
  while (*q->step()) {
    state::Reg r = state::reg_from_row(*q);
    // The flag is filled in here from column 6, so out must stay seventh in the SELECT.
    r.out = q->int64(6) != 0;
    regs.push_back(std::move(r));
  }
  return regs;
}

std::vector<std::string> fields_of(store::Connection& db, std::string_view uid) {
  std::vector<std::string> out;
  for (const state::Reg& r : registers(db))
    if (r.uid == uid) out.push_back(r.kind + " " + r.field + " " + r.val);
  return out;
}

std::string value_of(store::Connection& db, std::string_view kind, std::string_view uid, std::string_view field) {
  auto reg = state::read_reg(db, kind, uid, field);
  if (!reg) throw std::runtime_error(reg.error().text());
  // Two layers: the outer result holds an error or an answer, and the inner one is empty when the
  // register does not exist.
  return *reg ? (*reg)->val : "";
}

std::vector<std::string> dirty(store::Connection& db) {
  auto q = db.prepare("SELECT kind, id FROM sync_dirty ORDER BY 1, 2");
  if (!q) throw std::runtime_error(q.error().text());
  std::vector<std::string> rows;
  while (*q->step()) rows.push_back(q->text(0) + " " + q->text(1));
  return rows;
}

void expect_captured(const std::filesystem::path& db, std::string_view text, const std::string& context) {
  auto s = open_quiet(db);
  // ASSERT_TRUE returns from this function alone, so the caller's test goes on after a failed
  // opening.
  ASSERT_TRUE(s.ok()) << s.error().text();
  bool found = false;
  for (const auto& r : registers(s->db())) found = found || r.val.find(text) != std::string::npos;
  EXPECT_TRUE(found) << context;
  // Comparing with an empty list, rather than testing for emptiness, prints the leftover entries
  // on failure.
  EXPECT_EQ(dirty(s->db()), std::vector<std::string>{}) << context;
}

}  // namespace testing_support
