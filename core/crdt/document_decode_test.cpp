// The one byte form: every value has exactly one encoding, and the decoder
// refuses any other, so a decoded chunk encodes back to its bytes. Also the
// bounds of decoding and the checks of a change against its history.
#include <gtest/gtest.h>

#include <zlib.h>

#include "core/crdt/codec.h"
#include "core/crdt/doc.h"

namespace {

using namespace corvane::crdt;
namespace codec = corvane::crdt::codec;

// Fills the whole id with one byte, so actor(1), actor(2) and actor(3) are distinct writers. The
// hand-written bodies further down spell out actor(1) as seventeen bytes of 1.
Actor actor(std::uint8_t n) {
  Actor a{};
  a.fill(n);
  return a;
}

// With pred left empty, the write names no earlier operation as replaced; a test that overwrites a
// value has to pass the ids itself.
BuiltOp put(std::string key, std::string value, std::vector<OpId> pred = {}) {
  return BuiltOp{Action::Put, std::move(key), std::move(value), std::move(pred)};
}

// Always writes as actor(1). Tests that need a second writer call ChangeBuilder::body directly
// with another actor.
Bytes body(std::uint64_t seq, std::uint64_t start, std::vector<Hash> deps, std::vector<BuiltOp> ops) {
  return ChangeBuilder::body(actor(1), seq, start, deps, ops);
}

// Takes ints so that a list can mix numbers, characters and values such as 0x81 without a cast at
// each element; each is cut down to one byte.
Bytes bytes(std::initializer_list<int> b) {
  Bytes out;
  for (int x : b) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Window bits of -15 ask zlib for a bare deflate stream, with no zlib header or trailer. The
// output buffer has deflateBound's worst-case size, so a single call with Z_FINISH ends the
// stream, and total_out then trims the unused tail.
Bytes raw_deflate(const Bytes& in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The content is the inflated size as a uleb, then the stream. The size is taken from plain and
// never compared with the stream, so a test can pair a body with a stream in another form.
Bytes deflated_chunk(const Bytes& plain, const Bytes& stream) {
  Bytes b;
  codec::put_uleb(b, plain.size());
  return make_chunk(ChunkType::Deflated, cat({b, stream}));
}

// Layout: a version byte, the number of bodies, then each body behind its own length. Bodies are
// written in the order given, with no sorting and no check for repeats, which lets the tests below
// build documents that load must refuse.
Bytes saved(std::vector<Bytes> bodies, std::uint8_t version = 1) {
  Bytes b{version};
  codec::put_uleb(b, bodies.size());
  for (const Bytes& c : bodies) {
    codec::put_uleb(b, c.size());
    b.insert(b.end(), c.begin(), c.end());
  }
  return make_chunk(ChunkType::Document, b);
}

Result<Document> load(const Bytes& b) { return Document::load(b); }

TEST(DocumentDecode, GoodFormsReadBackToTheirBytes) {
  Bytes small = body(1, 1, {}, {put("k", "v")});
  Bytes large = body(1, 1, {}, {put("k", std::string(400, 'v'))});
  // One body for each chunk form: small is 27 bytes and stays plain, large carries a value of 400
  // bytes and goes out deflated. Both must come back with the same hash and the same chunk bytes.
  for (const Bytes& plain : {small, large}) {
    auto c = Change::decode_body(plain);
    ASSERT_TRUE(c.ok()) << c.error().text;
    Bytes chunk = c->chunk();
    auto chunks = split_chunks(chunk);
    ASSERT_TRUE(chunks.ok());
    auto back = decode_change(chunks->front());
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(back->chunk(), chunk);
    EXPECT_EQ(back->hash(), c->hash());
    auto d = load(chunk);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->save(), load(d->save())->save());
  }
  // Byte 8 of a chunk is its type, after four bytes of mark and four of checksum. Without this
  // check the loop could pass with both bodies plain and never read a deflated one.
  EXPECT_EQ(Change::decode_body(large)->chunk()[8], static_cast<std::uint8_t>(ChunkType::Deflated));
}

TEST(DocumentDecode, ChangeBodiesInAnyOtherFormAreRefused) {
  // The bodies are spelled out by hand because the cases need forms outside the accepted one. The
  // order is actor, seq, start_op, dependency count and hashes, operation count, operations. An
  // operation is action, key length and key, value length and value, then pred count and preds,
  // each pred a counter followed by an actor. Numbers are ulebs: 0x81 0x00 is 1 with a needless
  // second byte, and 0x81 0x40 is 1 + 64 * 128 = 8193.
  const Bytes a1 = bytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  const Bytes op = bytes({0, 1, 'k', 1, 'v', 0});
  Bytes h1(32, 1), h2(32, 2);
  Bytes pred_a = cat({bytes({1}), a1}), pred_b = cat({bytes({2}), a1});
  struct Case {
    const char* what;
    Bytes body;
  } cases[] = {
      {"seq in a long form", cat({a1, bytes({0x81, 0x00, 1, 0, 1}), op})},
      {"start_op in a long form", cat({a1, bytes({1, 0x81, 0x00, 0, 1}), op})},
      {"seq 0", cat({a1, bytes({0, 1, 0, 1}), op})},
      {"start_op 0", cat({a1, bytes({1, 0, 0, 1}), op})},
      {"unsorted dependencies", cat({a1, bytes({1, 1, 2}), h2, h1, bytes({1}), op})},
      {"repeated dependency", cat({a1, bytes({1, 1, 2}), h1, h1, bytes({1}), op})},
      {"dependencies past the end", cat({a1, bytes({1, 1, 3}), h1, h2})},
      {"no operations", cat({a1, bytes({1, 1, 0, 0})})},
      {"more operations than bytes", cat({a1, bytes({1, 1, 0, 0xff, 0xff, 0x03}), op})},
      {"an insert", cat({a1, bytes({1, 1, 0, 1, 2, 1, 'k', 0})})},
      {"a counter", cat({a1, bytes({1, 1, 0, 1, 5, 1, 'k', 0})})},
      {"unsorted preds", cat({a1, bytes({1, 1, 0, 1, 0, 1, 'k', 1, 'v', 2}), pred_b, pred_a})},
      {"repeated pred", cat({a1, bytes({1, 1, 0, 1, 0, 1, 'k', 1, 'v', 2}), pred_a, pred_a})},
      {"pred counter 0", cat({a1, bytes({1, 1, 0, 1, 0, 1, 'k', 1, 'v', 1, 0}), a1})},
      {"key over the cap", cat({a1, bytes({1, 1, 0, 1, 0, 0x81, 0x40})})},
      {"bytes left over", cat({a1, bytes({1, 1, 0, 1}), op, bytes({0})})},
      {"cut short", cat({a1, bytes({1, 1, 0, 1, 0, 1, 'k', 1})})},
      {"actor cut short", bytes({1, 1, 1})},
  };
  for (const Case& c : cases) {
    // Each body is tried bare and again inside a chunk made by make_chunk, so a refusal has to
    // reach the caller of Document::load as well as the caller of decode_body.
    EXPECT_FALSE(Change::decode_body(c.body).ok()) << c.what;
    EXPECT_FALSE(load(make_chunk(ChunkType::Change, c.body)).ok()) << c.what;
  }
  // The same bytes in the one form decode.
  EXPECT_TRUE(Change::decode_body(cat({a1, bytes({1, 1, 0, 1}), op})).ok());
  // The same two preds as in the unsorted case, now with counter 1 before counter 2: only their
  // order decides.
  EXPECT_TRUE(Change::decode_body(cat({a1, bytes({1, 1, 0, 1, 0, 1, 'k', 1, 'v', 2}), pred_a, pred_b})).ok());
}

TEST(DocumentDecode, ChunksInAnyOtherFormAreRefused) {
  const Bytes small = body(1, 1, {}, {put("k", "v")});
  const Bytes large = body(1, 1, {}, {put("k", std::string(400, 'v'))});
  const Bytes good = make_chunk(ChunkType::Change, small);
  Bytes bad_sum = good;
  bad_sum[4] ^= 1;
  Bytes bad_mark = good;
  bad_mark[0] = 0x84;
  Bytes bad_type = good;
  bad_type[8] = 3;
  Bytes long_length = good;
  long_length[9] |= 0x80;
  // The body is 27 bytes, so its length fits in the single byte at 9. Setting the high bit and
  // inserting a zero after it gives 0x9b 0x00, which still reads as 27 but takes two bytes.
  long_length.insert(long_length.begin() + 10, 0x00);
  Bytes trailing = cat({good, bytes({0})});
  Bytes other_level = deflated_chunk(large, raw_deflate(large, 1));
  Bytes one_form = deflated_chunk(large, raw_deflate(large, 6));
  Bytes small_deflated = deflated_chunk(small, raw_deflate(small, 6));
  Bytes stream_tail = deflated_chunk(large, cat({raw_deflate(large, 6), bytes({0})}));
  // Announces 2^30 bytes in front of a stream that inflates to a few hundred.
  Bytes size_lie = [&] {
    Bytes b;
    codec::put_uleb(b, 1u << 30);
    return make_chunk(ChunkType::Deflated, cat({b, raw_deflate(large, 6)}));
  }();
  struct Case {
    const char* what;
    Bytes chunk;
  } cases[] = {
      {"wrong checksum", bad_sum},
      {"wrong mark", bad_mark},
      {"unknown type", bad_type},
      {"length in a long form", long_length},
      {"a byte after the chunk", trailing},
      {"a large change not deflated", make_chunk(ChunkType::Change, large)},
      {"deflated at another level", other_level},
      {"a small change deflated", small_deflated},
      {"bytes after the stream", stream_tail},
      {"an inflated size that is a lie", size_lie},
      {"a change inside a saved document's type", make_chunk(ChunkType::Document, small)},
  };
  // If both levels gave the same bytes, the "deflated at another level" case would hold the
  // accepted form and prove nothing about levels.
  if (other_level == one_form) ADD_FAILURE() << "levels 6 and 1 deflate this body alike; pick another body";
  for (const Case& c : cases) EXPECT_FALSE(load(c.chunk).ok()) << c.what;
  EXPECT_TRUE(load(good).ok());
  // Built by the same helpers as the refused deflated chunks, so it shows that the helpers produce
  // an acceptable chunk when the level is 6 and the body is large.
  EXPECT_TRUE(load(one_form).ok());
}

TEST(DocumentDecode, SavedDocumentsInAnyOtherFormAreRefused) {
  const Bytes first = body(1, 1, {}, {put("a", "1")});
  const Hash first_hash = Change::decode_body(first)->hash();
  // Starts at operation 2 because its dependency, first, holds operation 1. The change called lone
  // has no dependencies and is therefore concurrent with both.
  const Bytes second = ChangeBuilder::body(actor(2), 1, 2, std::vector<Hash>{first_hash}, std::vector<BuiltOp>{put("b", "2")});
  const Bytes lone = ChangeBuilder::body(actor(3), 1, 1, {}, std::vector<BuiltOp>{put("c", "3")});
  Document d;
  ASSERT_TRUE(d.load_incremental(saved({first, second})).ok());
  ASSERT_TRUE(d.load_incremental(make_chunk(ChunkType::Change, lone)).ok());
  const Bytes good = d.save();
  EXPECT_TRUE(load(good).ok());
  EXPECT_EQ(load(good)->save(), good);

  EXPECT_FALSE(load(saved({second, first})).ok()) << "dependency after its dependent";
  EXPECT_FALSE(load(saved({first, first})).ok()) << "a change twice";
  EXPECT_FALSE(load(saved({first}, 2)).ok()) << "unknown version";
  // A count larger than the bytes could hold.
  EXPECT_FALSE(load(make_chunk(ChunkType::Document, bytes({1, 0xff, 0xff, 0xff, 0x0f}))).ok());
  // Version 1 and a count of zero, followed by one byte that belongs to no change.
  EXPECT_FALSE(load(make_chunk(ChunkType::Document, cat({bytes({1, 0}), bytes({0})}))).ok()) << "bytes left over";
  // Ties between changes with no order between them go by hash.
  Hash h_first = first_hash, h_lone = Change::decode_body(lone)->hash();
  // Which hash is smaller depends on the encoded bytes, so the test compares them instead of
  // fixing an order. Exactly one of the two arrangements is the accepted one.
  Bytes by_hash = h_first < h_lone ? saved({first, lone}) : saved({lone, first});
  Bytes against = h_first < h_lone ? saved({lone, first}) : saved({first, lone});
  EXPECT_TRUE(load(by_hash).ok());
  EXPECT_FALSE(load(against).ok());
}

TEST(DocumentDecode, ChangesMustFollowTheirHistory) {
  const Bytes first = body(1, 1, {}, {put("a", "1"), put("b", "1")});
  const Hash h = Change::decode_body(first)->hash();
  Document d;
  ASSERT_TRUE(d.load_incremental(make_chunk(ChunkType::Change, first)).ok());
  // The first change's operations are 1 and 2: the next starts at 3.
  Bytes wrong_start = ChangeBuilder::body(actor(2), 1, 2, std::vector<Hash>{h}, std::vector<BuiltOp>{put("a", "2")});
  // actor(1) already used seq 1 in first. The start of 3 is right, so the repeated seq is what is
  // wrong here.
  Bytes reused_seq = ChangeBuilder::body(actor(1), 1, 3, std::vector<Hash>{h}, std::vector<BuiltOp>{put("a", "3")});
  Bytes fine = ChangeBuilder::body(actor(2), 1, 3, std::vector<Hash>{h},
                                  std::vector<BuiltOp>{put("a", "4", {OpId{1, actor(1)}})});
  EXPECT_FALSE(d.load_incremental(make_chunk(ChunkType::Change, wrong_start)).ok());
  EXPECT_FALSE(d.load_incremental(make_chunk(ChunkType::Change, reused_seq)).ok());
  // Refused changes must leave no trace: the head is still the first change alone.
  EXPECT_EQ(d.heads(), std::vector<Hash>{h});
  ASSERT_TRUE(d.load_incremental(make_chunk(ChunkType::Change, fine)).ok());
  // The pred names operation 1 of actor(1), the earlier write of "a", so the new value replaces it
  // instead of standing beside it.
  EXPECT_EQ(d.values("a").size(), 1u);
  // A waiting change that turns out not to follow its history is left out
  // when its dependency arrives; the rest is taken in.
  Document e;
  // Loading succeeds because the start can't be checked until the dependency is known; the change
  // is only held back.
  ASSERT_TRUE(e.load_incremental(make_chunk(ChunkType::Change, wrong_start)).ok());
  EXPECT_TRUE(e.waiting());
  // The failure reports the waiting change, not first itself. First is applied all the same, as
  // the heads and the save below show, so a failed load here does not mean an unchanged document.
  EXPECT_FALSE(e.load_incremental(make_chunk(ChunkType::Change, first)).ok());
  EXPECT_FALSE(e.waiting());
  EXPECT_EQ(e.heads(), std::vector<Hash>{h});
  EXPECT_EQ(e.save(), load(make_chunk(ChunkType::Change, first))->save());
}

// Each write is a single byte over its cap. A refused commit must add no change, hence the size of
// 0 after both.
TEST(DocumentDecode, WritesOverTheCapsAreRefused) {
  Document d;
  Write long_key{std::string(kMaxKey + 1, 'k'), "v"};
  Write long_value{"k", std::string(kMaxValue + 1, 'v')};
  EXPECT_FALSE(d.commit(actor(1), std::span<const Write>(&long_key, 1)).ok());
  EXPECT_FALSE(d.commit(actor(1), std::span<const Write>(&long_value, 1)).ok());
  EXPECT_EQ(d.size(), 0u);
}

}  // namespace
