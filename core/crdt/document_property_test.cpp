// Replicas of one document write on their own and hand their changes to
// each other in random orders, with duplicates and with changes before
// their dependencies. Whatever the order, they end with the same heads,
// the same values (operation ids too) and byte-identical saves; merging is
// commutative, associative and idempotent; saves and incremental saves
// read back to the same document.
//
// The seed is random and printed with every failure; CORVANE_SEED=<n>
// repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "core/crdt/doc.h"

namespace {
namespace document_property_test {

using namespace corvane::crdt;

std::uint64_t base_seed() {
  static const std::uint64_t seed = [] {
    if (const char* s = std::getenv("CORVANE_SEED")) return static_cast<std::uint64_t>(std::strtoull(s, nullptr, 10));
    return std::uint64_t{std::random_device{}()} << 32 | std::random_device{}();
  }();
  return seed;
}

struct World {
  std::mt19937_64 rng;
  std::vector<Document> replicas;
  std::vector<Actor> actors;
  std::vector<Bytes> sent;  // every change chunk ever made
  std::vector<std::vector<Bytes>> inbox;

  World(std::uint64_t seed, int n) : rng(seed), replicas(n), actors(n), inbox(n) {
    for (int i = 0; i < n; ++i) actors[i].fill(static_cast<std::uint8_t>(0x10 + i));
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

  void write(int r) {
    std::vector<Write> writes;
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
      std::string key = "k" + std::to_string(pick(4));
      if (pick(5) == 0) {
        writes.push_back({key, std::nullopt});
      } else {
        // Sometimes large enough to travel deflated.
        std::string value = "v" + std::to_string(pick(6)) + std::string(pick(4) == 0 ? 300 : 0, 'x');
        writes.push_back({key, value});
      }
    }
    auto h = replicas[r].commit(actors[r], writes);
    ASSERT_TRUE(h.ok()) << h.error().text;
    if (!*h) return;
    Bytes chunk = replicas[r].change(**h)->chunk();
    sent.push_back(chunk);
    // The change goes to some of the others now, to the rest later.
    for (int o = 0; o < static_cast<int>(replicas.size()); ++o) {
      if (o != r && pick(2) == 0) inbox[o].push_back(chunk);
    }
  }

  // Delivers some of a replica's inbox in random order, some twice.
  void deliver(int r, bool all) {
    auto& box = inbox[r];
    std::shuffle(box.begin(), box.end(), rng);
    std::size_t n = all ? box.size() : pick(box.size() + 1);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(replicas[r].load_incremental(box[i]).ok());
      if (pick(4) == 0) {
        ASSERT_TRUE(replicas[r].load_incremental(box[i]).ok());
      }
    }
    box.erase(box.begin(), box.begin() + static_cast<std::ptrdiff_t>(n));
  }
};

// Everything a reader can see of a document.
std::string picture(const Document& d) {
  std::string out;
  for (const Hash& h : d.heads()) out.append(reinterpret_cast<const char*>(h.data()), h.size()) += '|';
  out += "\n";
  for (const std::string& k : d.keys()) {
    out += k + ":";
    for (const Value& v : d.values(k)) {
      out += std::to_string(v.id.counter) + "/" + std::to_string(v.id.actor[0]) + "=" + v.text + ",";
    }
    out += "\n";
  }
  return out;
}

Document merged(std::initializer_list<const Document*> docs) {
  Document out;
  for (const Document* d : docs) EXPECT_TRUE(out.load_incremental(d->save()).ok());
  return out;
}

TEST(DocumentProperty, ReplicasConverge) {
  for (int round = 0; round < 40; ++round) {
    const std::uint64_t seed = base_seed() + static_cast<std::uint64_t>(round);
    SCOPED_TRACE("CORVANE_SEED=" + std::to_string(base_seed()) + " round " + std::to_string(round));
    World w(seed, 3);
    for (int step = 0; step < 60; ++step) {
      int r = static_cast<int>(w.pick(3));
      if (w.pick(3) != 0) {
        w.write(r);
      } else {
        w.deliver(r, false);
      }
      if (testing::Test::HasFatalFailure()) return;
    }
    // Every change to every replica, shuffled, duplicated.
    for (int r = 0; r < 3; ++r) {
      w.inbox[r] = w.sent;
      w.inbox[r].insert(w.inbox[r].end(), w.sent.begin(), w.sent.begin() + static_cast<std::ptrdiff_t>(w.pick(w.sent.size() + 1)));
      w.deliver(r, true);
    }
    const Bytes saved = w.replicas[0].save();
    for (const Document& d : w.replicas) {
      EXPECT_FALSE(d.waiting());
      EXPECT_EQ(picture(d), picture(w.replicas[0]));
      EXPECT_EQ(d.save(), saved);
    }
    auto back = Document::load(saved);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->save(), saved);
    EXPECT_EQ(picture(*back), picture(w.replicas[0]));
  }
}

TEST(DocumentProperty, MergeIsCommutativeAssociativeAndIdempotent) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("CORVANE_SEED=" + std::to_string(base_seed()) + " round " + std::to_string(round));
    World w(base_seed() + 1000 + static_cast<std::uint64_t>(round), 3);
    for (int step = 0; step < 30; ++step) {
      w.write(static_cast<int>(w.pick(3)));
      if (w.pick(3) == 0) w.deliver(static_cast<int>(w.pick(3)), false);
      if (testing::Test::HasFatalFailure()) return;
    }
    const Document &a = w.replicas[0], &b = w.replicas[1], &c = w.replicas[2];
    EXPECT_EQ(merged({&a, &b}).save(), merged({&b, &a}).save());
    Document ab = merged({&a, &b}), bc = merged({&b, &c});
    EXPECT_EQ(merged({&ab, &c}).save(), merged({&a, &bc}).save());
    EXPECT_EQ(picture(merged({&ab, &c})), picture(merged({&a, &bc})));
    Document aa = merged({&a, &a});
    EXPECT_EQ(aa.save(), merged({&a}).save());
    EXPECT_EQ(picture(aa), picture(a));
  }
}

TEST(DocumentProperty, IncrementalSavesReadBackInTurn) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("CORVANE_SEED=" + std::to_string(base_seed()) + " round " + std::to_string(round));
    World w(base_seed() + 2000 + static_cast<std::uint64_t>(round), 2);
    Bytes stored;
    std::vector<Hash> last;
    for (int step = 0; step < 40; ++step) {
      w.write(static_cast<int>(w.pick(2)));
      if (w.pick(2) == 0) w.deliver(0, false);
      if (testing::Test::HasFatalFailure()) return;
      if (w.pick(4) == 0) {
        Bytes more = w.replicas[0].save_after(last);
        stored.insert(stored.end(), more.begin(), more.end());
        last = w.replicas[0].heads();
      }
    }
    Bytes more = w.replicas[0].save_after(last);
    stored.insert(stored.end(), more.begin(), more.end());
    auto back = Document::load(stored);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(picture(*back), picture(w.replicas[0]));
    // Waiting changes are not part of an incremental save; the applied ones
    // read back exactly.
    if (!w.replicas[0].waiting()) {
      EXPECT_EQ(back->save(), w.replicas[0].save());
    }
  }
}

}  // namespace document_property_test
}  // namespace
