// all_values visits exactly the values that keys() and values() give, so a
// check over it answers as reading key by key did, and keys() lists the
// keys whose values are not empty: random documents of concurrent writers
// and removals, and predicates that reject one value.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/crdt/doc.h"

namespace {

using namespace corvane::crdt;

// The values as read key by key, sorted, as (key, value) pairs.
std::multiset<std::pair<std::string, std::string>> by_keys(const Document& d) {
  std::multiset<std::pair<std::string, std::string>> out;
  for (const std::string& key : d.keys())
    for (const Value& v : d.values(key)) out.emplace(key, v.text);
  return out;
}

// Two replicas writing on their own, then merged, so some keys hold
// concurrent values, some were removed and some overwritten.
Document random_document(std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<Document> replicas(2);
  std::vector<Actor> actors(2);
  actors[0].fill(0x21);
  actors[1].fill(0x42);
  const std::size_t rounds = 1 + pick(12);
  for (std::size_t round = 0; round < rounds; ++round) {
    const int r = static_cast<int>(pick(2));
    std::vector<Write> writes;
    for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) {
      std::string key = "t u";
      key += std::to_string(pick(6));
      key += " f";
      if (pick(5) == 0) {
        writes.push_back({key, std::nullopt});
      } else {
        std::string value = "v";
        value += std::to_string(pick(9));
        writes.push_back({key, value});
      }
    }
    auto h = replicas[r].commit(actors[r], writes);
    EXPECT_TRUE(h.ok());
    if (pick(3) == 0) {
      EXPECT_TRUE(replicas[1 - r].load_incremental(replicas[r].save()).ok());
    }
  }
  EXPECT_TRUE(replicas[0].load_incremental(replicas[1].save()).ok());
  return std::move(replicas[0]);
}

TEST(DocumentAllValues, VisitsWhatReadingKeyByKeyGives) {
  std::mt19937_64 rng(20261219);
  for (int run = 0; run < 300; ++run) {
    const Document d = random_document(rng);
    std::multiset<std::pair<std::string, std::string>> seen;
    EXPECT_TRUE(d.all_values([&](std::string_view key, std::string_view value) {
      seen.emplace(std::string(key), std::string(value));
      return true;
    }));
    ASSERT_EQ(seen, by_keys(d)) << "run " << run;
  }
}

TEST(DocumentAllValues, AnswersAsTheKeyByKeyCheckForEveryRejectedValue) {
  std::mt19937_64 rng(7);
  for (int run = 0; run < 300; ++run) {
    const Document d = random_document(rng);
    const auto all = by_keys(d);
    // Rejecting nothing, then each held value in turn, then a value nobody holds.
    std::vector<std::string> rejected = {"none"};
    for (const auto& [key, value] : all) rejected.push_back(value);
    for (const std::string& bad : rejected) {
      bool old_answer = true;
      for (const auto& [key, value] : all) old_answer = old_answer && value != bad;
      EXPECT_EQ(d.all_values([&](std::string_view, std::string_view value) { return value != bad; }), old_answer)
          << "run " << run << ", rejecting " << bad;
    }
  }
}

// keys() lists exactly the keys that still hold a value, sorted: removed
// and never-written keys are left out.
TEST(DocumentAllValues, KeysAreThoseWhoseValuesAreNotEmpty) {
  std::mt19937_64 rng(11);
  for (int run = 0; run < 300; ++run) {
    const Document d = random_document(rng);
    std::vector<std::string> expected;
    for (int u = 0; u < 6; ++u) {
      std::string key = "t u";
      key += std::to_string(u);
      key += " f";
      if (!d.values(key).empty()) expected.push_back(key);
    }
    ASSERT_EQ(d.keys(), expected) << "run " << run;
  }
}

TEST(DocumentAllValues, AnEmptyDocumentHoldsNothingToReject) {
  const Document d;
  int calls = 0;
  EXPECT_TRUE(d.all_values([&](std::string_view, std::string_view) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 0);
}

}  // namespace
