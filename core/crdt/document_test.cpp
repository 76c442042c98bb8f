// The document library: writes and their values, concurrent values,
// waiting changes, saves and their one byte form.
#include "core/crdt/doc.h"

#include <gtest/gtest.h>

#include "core/crdt/codec.h"

namespace {
namespace document_test {

using namespace corvane::crdt;

// Drives Document through its public calls: it commits single writes as made-up actors, passes
// full and partial saves between copies, and compares values, heads and saved bytes. The helpers
// report a failed step with EXPECT and go on with an empty result, so one broken commit or load
// can make later checks fail too. The tests share no documents.
Actor actor(std::uint8_t n) {
  Actor a{};
  a.fill(n);
  return a;
}

// Commits one write as a change of its own; nullopt deletes the key. It expects a change to come
// out, so a write that alters nothing has to call commit directly.
Hash put(Document& d, std::uint8_t who, std::string key, std::optional<std::string> value) {
  Write w{std::move(key), std::move(value)};
  auto h = d.commit(actor(who), std::span<const Write>(&w, 1));
  EXPECT_TRUE(h.ok());
  EXPECT_TRUE(h.ok() && h->has_value());
  return h.ok() && h->has_value() ? **h : Hash{};
}

std::vector<std::string> texts(const std::vector<Value>& vs) {
  std::vector<std::string> out;
  for (const Value& v : vs) out.push_back(v.text);
  return out;
}

Document loaded(const Bytes& b) {
  auto d = Document::load(b);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().text);
  return d.ok() ? std::move(*d) : Document();
}

TEST(Doc, PutOverwriteDelete) {
  Document d;
  Hash first = put(d, 1, "k", "a");
  EXPECT_EQ(texts(d.values("k")), std::vector<std::string>{"a"});
  put(d, 1, "k", "b");
  EXPECT_EQ(texts(d.values("k")), std::vector<std::string>{"b"});
  EXPECT_EQ(d.keys(), std::vector<std::string>{"k"});
  put(d, 1, "k", std::nullopt);
  EXPECT_TRUE(d.values("k").empty());
  EXPECT_TRUE(d.keys().empty());
  // As of the first change, the first value.
  const Hash at[] = {first};
  // The key is deleted by now, yet reading at the first change's hash still gives "a".
  EXPECT_EQ(texts(d.values_at("k", at)), std::vector<std::string>{"a"});
  EXPECT_EQ(d.heads().size(), 1u);
}

TEST(Doc, SameValueWritesNothing) {
  Document d;
  put(d, 1, "k", "a");
  Write w{"k", "a"};
  // Another actor repeats the value already there: the commit succeeds but carries no hash, which
  // is different from an error.
  auto h = d.commit(actor(2), std::span<const Write>(&w, 1));
  ASSERT_TRUE(h.ok());
  EXPECT_FALSE(h->has_value());
  Write del{"none", std::nullopt};
  h = d.commit(actor(2), std::span<const Write>(&del, 1));
  ASSERT_TRUE(h.ok());
  EXPECT_FALSE(h->has_value());
}

TEST(Doc, ConcurrentValuesStayUntilOverwritten) {
  Document a, b;
  put(a, 1, "k", "from a");
  put(b, 2, "k", "from b");
  ASSERT_TRUE(a.load_incremental(b.save()).ok());
  // By now a holds both changes, so b is handed its own change again and must not count it twice.
  ASSERT_TRUE(b.load_incremental(a.save()).ok());
  EXPECT_EQ(texts(a.values("k")), (std::vector<std::string>{"from a", "from b"}));
  EXPECT_EQ(a.heads(), b.heads());
  EXPECT_EQ(a.heads().size(), 2u);
  // The copies got the two changes in opposite orders, so equal bytes show that a save does not
  // depend on arrival order.
  EXPECT_EQ(a.save(), b.save());
  // This commit is made with both heads known, so it replaces both values and leaves one head.
  put(a, 3, "k", "both");
  EXPECT_EQ(texts(a.values("k")), std::vector<std::string>{"both"});
  EXPECT_EQ(a.heads().size(), 1u);
}

TEST(Doc, ChangesWaitForTheirDependencies) {
  Document a;
  Hash h1 = put(a, 1, "x", "1");
  Hash h2 = put(a, 1, "y", "2");
  const Hash after1[] = {h1};
  // Holds the second change without the first, which it depends on.
  Bytes second = a.save_after(after1);
  Document b;
  ASSERT_TRUE(b.load_incremental(second).ok());
  EXPECT_TRUE(b.waiting());
  EXPECT_EQ(b.missing_deps(), std::vector<Hash>{h1});
  EXPECT_TRUE(b.values("y").empty());
  EXPECT_FALSE(b.has(h2));
  // A save keeps the waiting change; loading it waits again.
  Document c = loaded(b.save());
  EXPECT_TRUE(c.waiting());
  ASSERT_TRUE(b.load_incremental(a.save()).ok());
  EXPECT_FALSE(b.waiting());
  EXPECT_EQ(b.heads(), std::vector<Hash>{h2});
  EXPECT_EQ(b.save(), a.save());
}

TEST(Doc, SaveLoadGivesTheSameBytes) {
  Document d;
  // Three actors write k0 to k6 with values of 0 to 780 bytes. A key's value is longer at each
  // turn, so no write is skipped and put's check holds.
  for (int i = 0; i < 40; ++i) put(d, static_cast<std::uint8_t>(i % 3), "k" + std::to_string(i % 7), std::string(i * 20, 'v'));
  Bytes saved = d.save();
  Document again = loaded(saved);
  EXPECT_EQ(again.save(), saved);
  EXPECT_EQ(again.heads(), d.heads());
  for (const std::string& k : d.keys()) EXPECT_EQ(texts(again.values(k)), texts(d.values(k)));
  // Incremental chunks, small and deflated, read back to the same change.
  for (const Change* c : d.changes_after({})) {
    Bytes chunk = c->chunk();
    auto chunks = split_chunks(chunk);
    ASSERT_TRUE(chunks.ok());
    auto back = decode_change(chunks->front());
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(back->hash(), c->hash());
    EXPECT_EQ(back->chunk(), c->chunk());
  }
}

TEST(Doc, EmptyDocument) {
  Document d;
  EXPECT_TRUE(d.heads().empty());
  Document again = loaded(d.save());
  EXPECT_EQ(again.size(), 0u);
  // No bytes at all also load, as an empty document.
  EXPECT_TRUE(loaded(Bytes{}).heads().empty());
}

}  // namespace document_test
}  // namespace
