// A packed document reads as the same document: two replicas get the
// same random writes and merges, one of them packs its changes at random
// moments, and everything a reader can see of them must stay the same,
// also the bytes of their saves and chunks, and what they go on to write.
// More changes are packed than a thread keeps unpacked at once, so reads
// go back and forth between bodies that were let go.
//
// The seed is random and printed with every failure; CORVANE_SEED=<n>
// repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "core/crdt/doc.h"

namespace {

using namespace corvane::crdt;

std::uint64_t base_seed() {
  static const std::uint64_t seed = [] {
    if (const char* s = std::getenv("CORVANE_SEED")) return static_cast<std::uint64_t>(std::strtoull(s, nullptr, 10));
    return std::uint64_t{std::random_device{}()} << 32 | std::random_device{}();
  }();
  return seed;
}

std::string hash_text(const Hash& h) { return std::string(reinterpret_cast<const char*>(h.data()), h.size()); }

// Everything a reader can see, the history included.
std::string picture(const Document& d) {
  std::string out;
  for (const Hash& h : d.heads()) out += hash_text(h) + '|';
  out += "\n";
  for (const std::string& k : d.keys()) {
    out += k + ":";
    for (const Value& v : d.values(k)) {
      out += std::to_string(v.id.counter) + "/" + std::to_string(v.id.actor[0]) + "=" + v.text + ",";
      const Change* c = d.change_of(v.id);
      out += c ? hash_text(c->hash()) : "none";
      // What the key held before the change that wrote the value.
      if (c) {
        for (const Value& b : d.values_at(k, c->deps())) out += "<" + b.text;
      }
    }
    out += "\n";
  }
  for (const Change* c : d.changes_after({})) {
    const Bytes chunk = c->chunk();
    out += std::string(chunk.begin(), chunk.end());
    for (std::size_t i = 0; i < c->op_count(); ++i) {
      const Op op = c->op(i);
      out += std::string(op.key) + "=" + std::string(op.value) + ";";
    }
  }
  std::size_t visited = 0;
  EXPECT_TRUE(d.all_values([&](std::string_view, std::string_view) { return ++visited > 0; }));
  out += "#" + std::to_string(visited);
  return out;
}

struct Twins {
  std::mt19937_64 rng;
  Document plain, packed;
  // A second writer whose changes both twins take in.
  Document other;
  Actor mine{}, theirs{};
  std::vector<Bytes> late;

  explicit Twins(std::uint64_t seed) : rng(seed) {
    mine.fill(0x21);
    theirs.fill(0x42);
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

  std::vector<Write> writes() {
    std::vector<Write> out;
    for (std::size_t i = 0, n = 1 + pick(40); i < n; ++i) {
      std::string key = "k " + std::to_string(pick(60)) + " f";
      if (pick(8) == 0) {
        out.push_back({key, std::nullopt});
      } else {
        // Repetitive text, as registers are, so that bodies shrink; now
        // and then a value longer than the pieces a body is packed in.
        const std::size_t size = pick(20) == 0 ? 8000 + pick(12000) : pick(200);
        out.push_back({key, std::to_string(pick(1000)) + " dev " + std::string(size, "abc"[pick(3)])});
      }
    }
    return out;
  }

  void step() {
    switch (pick(4)) {
      case 0: {
        const std::vector<Write> w = writes();
        auto a = plain.commit(mine, w);
        auto b = packed.commit(mine, w);
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_EQ(*a, *b);
        break;
      }
      case 1: {
        auto h = other.commit(theirs, writes());
        ASSERT_TRUE(h.ok());
        if (!*h) break;
        late.push_back(other.change(**h)->chunk());
        // Some arrive after later ones, and wait (packed or not) for them.
        if (pick(3) == 0) break;
        std::shuffle(late.begin(), late.end(), rng);
        for (std::size_t n = 1 + pick(late.size()); n > 0; --n) {
          ASSERT_TRUE(plain.load_incremental(late.back()).ok());
          ASSERT_TRUE(packed.load_incremental(late.back()).ok());
          late.pop_back();
        }
        break;
      }
      case 2:
        ASSERT_TRUE(other.load_incremental(plain.save_after(other.heads())).ok());
        break;
      default:
        packed.pack(pick(2) == 0 ? 1 : kPackFrom);
        if (pick(3) == 0) forget_unpacked();
    }
  }
};

TEST(DocumentPack, APackedDocumentReadsAndWritesAsItsPlainTwin) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("CORVANE_SEED=" + std::to_string(base_seed()) + " round " + std::to_string(round));
    Twins t(base_seed() + static_cast<std::uint64_t>(round));
    for (int s = 0; s < 60; ++s) {
      t.step();
      if (testing::Test::HasFatalFailure()) return;
      if (s % 15 == 14) {
        ASSERT_EQ(picture(t.packed), picture(t.plain)) << "after step " << s;
      }
    }
    for (const Bytes& chunk : t.late) {
      ASSERT_TRUE(t.plain.load_incremental(chunk).ok());
      ASSERT_TRUE(t.packed.load_incremental(chunk).ok());
    }
    EXPECT_FALSE(t.packed.waiting());
    t.packed.pack(1);
    std::size_t packed = 0;
    for (const Change* c : t.packed.changes_after({})) packed += c->packed() ? 1 : 0;
    // More than the few bodies a thread keeps unpacked.
    EXPECT_GT(packed, 8u);
    EXPECT_EQ(picture(t.packed), picture(t.plain));
    EXPECT_EQ(t.packed.save(), t.plain.save());
    const std::vector<Hash> heads = t.plain.heads();
    const std::vector<Hash> some(heads.begin(), heads.begin() + static_cast<std::ptrdiff_t>(t.pick(heads.size() + 1)));
    EXPECT_EQ(t.packed.save_after(some), t.plain.save_after(some));
    // Loaded again, the packed one's save is the same document.
    auto back = Document::load(t.packed.save());
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(picture(*back), picture(t.plain));
  }
}

// A save handed out in pieces is the save: every byte written once, the
// body in order some megabyte at a time, the checksum last; packed bodies
// and plain ones alike.
TEST(DocumentPack, ASaveHandedOutInPiecesIsTheSave) {
  for (const bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "packed" : "plain");
    Document d;
    Actor a{};
    a.fill(3);
    std::mt19937_64 rng(17);
    for (int c = 0; c < 40; ++c) {
      std::vector<Write> writes;
      for (int i = 0; i < 300; ++i)
        writes.push_back({"k " + std::to_string(c) + " " + std::to_string(i),
                          std::to_string(rng()) + std::string(200 + rng() % 200, "xyz"[rng() % 3])});
      ASSERT_TRUE(d.commit(a, writes).ok());
    }
    ASSERT_TRUE(d.commit(a, std::vector<Write>{{"small", std::string("s")}}).ok());
    if (pack) d.pack();
    const Bytes whole = d.save();
    ASSERT_GT(whole.size(), std::size_t{3} << 20);
    EXPECT_EQ(d.saved_size(), whole.size());
    Bytes put(whole.size());
    std::vector<char> written(whole.size());
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    d.save_to([&](std::size_t at, ByteView bytes) {
      ASSERT_LE(at + bytes.size(), put.size());
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_FALSE(written[at + i]) << at + i;
        written[at + i] = 1;
        put[at + i] = bytes[i];
      }
      calls.emplace_back(at, bytes.size());
    });
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](char w) { return w != 0; }));
    EXPECT_TRUE(put == whole);
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls.back(), (std::pair<std::size_t, std::size_t>{4, 4}));
    calls.pop_back();
    EXPECT_EQ(calls.front(), (std::pair<std::size_t, std::size_t>{0, 4}));
    calls.erase(calls.begin());
    std::size_t next = 8;
    for (const auto& [at, size] : calls) {
      EXPECT_EQ(at, next);
      EXPECT_LT(size, std::size_t{2} << 20);
      next = at + size;
    }
    EXPECT_EQ(next, whole.size());
  }
}

// A document that packs its changes as it decodes them is the document
// that loads them plain: whatever a reader sees, its saves, and what it
// takes in after; only its larger bodies are packed.
TEST(DocumentPack, PackingAsItDecodesLoadsTheSameDocument) {
  Document from, other;
  Actor a{}, b{};
  a.fill(5);
  b.fill(6);
  std::mt19937_64 rng(23);
  auto writes = [&](int n) {
    std::vector<Write> out;
    for (int i = 0; i < n; ++i) {
      const std::string key = "k " + std::to_string(rng() % 500) + " f";
      if (rng() % 9 == 0) {
        out.push_back({key, std::nullopt});
      } else {
        out.push_back({key, std::to_string(rng() % 1000) + std::string(rng() % 300, "pq"[rng() % 2])});
      }
    }
    return out;
  };
  for (int c = 0; c < 30; ++c) ASSERT_TRUE(from.commit(a, writes(c % 3 == 0 ? 2 : 120)).ok());
  const Bytes saved = from.save();
  const std::vector<Hash> middle = from.heads();
  ASSERT_TRUE(other.load_incremental(saved).ok());
  for (int c = 0; c < 10; ++c) ASSERT_TRUE(other.commit(b, writes(80)).ok());
  const Bytes later = other.save_after(middle);
  for (int c = 0; c < 5; ++c) ASSERT_TRUE(from.commit(a, writes(60)).ok());
  const Bytes ours = from.save_after(middle);

  auto plain = Document::load(saved);
  auto packed = Document::load(saved, true);
  ASSERT_TRUE(plain.ok() && packed.ok());
  std::size_t n_packed = 0, n_plain = 0;
  for (const Change* c : packed->changes_after({})) (c->packed() ? n_packed : n_plain) += 1;
  EXPECT_GT(n_packed, 10u);
  EXPECT_GT(n_plain, 5u);  // the small ones stay plain
  for (const Change* c : plain->changes_after({})) EXPECT_FALSE(c->packed());
  EXPECT_EQ(picture(*packed), picture(*plain));
  EXPECT_EQ(packed->save(), saved);
  // Taking more in, packing as it decodes or not, changes nothing either.
  ASSERT_TRUE(plain->load_incremental(later).ok());
  ASSERT_TRUE(packed->load_incremental(later, true).ok());
  ASSERT_TRUE(plain->load_incremental(ours, true).ok());
  ASSERT_TRUE(packed->load_incremental(ours).ok());
  EXPECT_EQ(picture(*packed), picture(*plain));
  EXPECT_EQ(packed->save(), plain->save());
  forget_unpacked();
  EXPECT_EQ(picture(*packed), picture(*plain));
}

TEST(DocumentPack, OnlyBodiesThatShrinkArePacked) {
  Document d;
  Actor a{};
  a.fill(7);
  // A value of many different bytes does not shrink; a run of one does.
  std::string noise;
  std::mt19937 rng(5);
  for (int i = 0; i < 6000; ++i) noise += static_cast<char>(rng());
  auto first = d.commit(a, std::vector<Write>{{"noise", noise}});
  auto second = d.commit(a, std::vector<Write>{{"run", std::string(6000, 'r')}});
  auto small = d.commit(a, std::vector<Write>{{"small", std::string(100, 's')}});
  ASSERT_TRUE(first.ok() && second.ok() && small.ok());
  d.pack();
  EXPECT_FALSE(d.change(**first)->packed());
  EXPECT_TRUE(d.change(**second)->packed());
  EXPECT_FALSE(d.change(**small)->packed());  // below the size worth packing
  EXPECT_EQ(d.values("run").at(0).text, std::string(6000, 'r'));
  EXPECT_EQ(d.change(**second)->body_size(), d.change(**second)->body().size());
}

}  // namespace
