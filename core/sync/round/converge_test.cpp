// Two devices write the same registers on their own databases with their
// own clocks, then swap rows, each keeping the greater by the register
// order. Whatever order the rows travel in, both end with the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "core/sync/state/capture.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/reg.h"
#include "core/testing/store_fixture.h"

namespace {

namespace state = corvane::sync::state;
using nlohmann::json;
using state::Reg;
using testing_support::TempStore;

std::vector<Reg> all_rows(store::Connection& db) {
  auto q = db.prepare("SELECT kind, uid, field, ms, dev, val FROM sync_reg ORDER BY uid, kind, field");
  EXPECT_TRUE(q.ok());
  std::vector<Reg> rows;
  while (*q->step()) {
    Reg r = state::reg_from_row(*q);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Takes a register from the other device when it wins over the stored one.
void take(store::Connection& db, const Reg& r) {
  auto stored = state::read_reg(db, r.kind, r.uid, r.field);
  ASSERT_TRUE(stored.ok());
  if (!*stored || state::newer(r, **stored)) {
    ASSERT_TRUE(state::put_reg(db, r, false).ok());
  }
}

struct Device {
  TempStore s;
  std::int64_t clock;
};

// Random captures and unconditional writes on one device, its clock
// mostly moving on, sometimes standing still or stepping back.
void write_randomly(Device& d, const std::string& id, std::mt19937& rng) {
  ASSERT_TRUE(state::kv_set(d.s.db(), "device", id).ok());
  auto w = state::writer(d.s.db());
  ASSERT_TRUE(w.ok());
  const char* uids[] = {"u1", "u2", "u3"};
  const char* fields[] = {"note", "link", "mute", "done"};
  for (int i = 0; i < 150; ++i) {
    d.clock += static_cast<std::int64_t>(rng() % 5) - 1;
    const char* uid = uids[rng() % 3];
    const std::string field = fields[rng() % 4];
    json value = std::string(1, static_cast<char>('a' + rng() % 3)), fallback = "";
    if (field == "mute") {
      value = rng() % 2 == 0;
      fallback = false;
    } else if (field == "done") {
      value = rng() % 3 == 0 ? json(nullptr) : json(rng() % 4);
      fallback = nullptr;
    }
    if (rng() % 4 == 0) {
      ASSERT_TRUE(state::touch_reg(*w, d.clock, "t", uid, field, value).ok());
    } else {
      ASSERT_TRUE(state::set_reg(*w, false, d.clock, "t", uid, field, value, fallback).ok());
    }
  }
}

enum class Order { AtoBThenBtoA, BtoAThenAtoB, Shuffled };

std::vector<Reg> converge(Order order, unsigned seed) {
  Device a{TempStore(), 1000}, b{TempStore(), 1003};
  std::mt19937 rng(seed);
  write_randomly(a, "aaaa", rng);
  write_randomly(b, "aaab", rng);
  auto from_a = all_rows(a.s.db()), from_b = all_rows(b.s.db());
  EXPECT_FALSE(from_a.empty() || from_b.empty());
  switch (order) {
    case Order::AtoBThenBtoA:
      for (const Reg& r : from_a) take(b.s.db(), r);
      for (const Reg& r : all_rows(b.s.db())) take(a.s.db(), r);
      break;
    case Order::BtoAThenAtoB:
      for (const Reg& r : from_b) take(a.s.db(), r);
      for (const Reg& r : all_rows(a.s.db())) take(b.s.db(), r);
      break;
    case Order::Shuffled: {
      // Each row travels on its own, in a random order, both ways at once.
      std::vector<std::pair<Device*, Reg>> trips;
      for (const Reg& r : from_a) trips.emplace_back(&b, r);
      for (const Reg& r : from_b) trips.emplace_back(&a, r);
      std::shuffle(trips.begin(), trips.end(), rng);
      for (const auto& [to, r] : trips) take(to->s.db(), r);
      break;
    }
  }
  auto rows_a = all_rows(a.s.db()), rows_b = all_rows(b.s.db());
  auto key = [](const Reg& r) { return std::tie(r.kind, r.uid, r.field, r.ms, r.dev, r.val); };
  EXPECT_EQ(rows_a.size(), rows_b.size());
  for (std::size_t i = 0; i < std::min(rows_a.size(), rows_b.size()); ++i)
    EXPECT_TRUE(key(rows_a[i]) == key(rows_b[i])) << rows_a[i].uid << " " << rows_a[i].field;
  // And each key holds the greatest write either device made of it.
  std::map<std::tuple<std::string, std::string, std::string>, Reg> best;
  for (const auto* rows : {&from_a, &from_b})
    for (const Reg& r : *rows) {
      auto [it, fresh] = best.try_emplace({r.kind, r.uid, r.field}, r);
      if (!fresh && state::newer(r, it->second)) it->second = r;
    }
  EXPECT_EQ(best.size(), rows_a.size());
  for (const Reg& r : rows_a) EXPECT_EQ(state::compare(best.at({r.kind, r.uid, r.field}), r), 0);
  return rows_a;
}

TEST(TwoDevices, EndIdenticalWhateverTheExchangeOrder) {
  // The checks after each capture's writes are also walked in full here,
  // and every capture that starts from kept lines also rebuilds the day;
  // every shortcut also works out the full answer.
  state::check_in_step_for_testing(true);
  state::check_kept_lines_for_testing(true);
  state::check_shortcuts_for_testing(true);
  const int disagreements = state::in_step_counts_for_testing().disagreements;
  const int kept_disagreements = state::kept_counts_for_testing().disagreements;
  const state::ShortcutCounts shortcuts = state::shortcut_counts_for_testing();
  for (unsigned seed : {1u, 2u, 3u}) {
    auto first = converge(Order::AtoBThenBtoA, seed);
    auto second = converge(Order::BtoAThenAtoB, seed);
    auto third = converge(Order::Shuffled, seed);
    ASSERT_EQ(first.size(), second.size());
    ASSERT_EQ(first.size(), third.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(state::compare(first[i], second[i]), 0);
      EXPECT_EQ(state::compare(first[i], third[i]), 0);
    }
  }
  EXPECT_EQ(state::in_step_counts_for_testing().disagreements, disagreements);
  EXPECT_EQ(state::kept_counts_for_testing().disagreements, kept_disagreements);
  EXPECT_EQ(state::shortcut_counts_for_testing().disagreements, shortcuts.disagreements);
  state::check_in_step_for_testing(false);
  state::check_kept_lines_for_testing(false);
  state::check_shortcuts_for_testing(false);
}

}  // namespace
