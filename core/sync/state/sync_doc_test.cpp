// The synced document: keys and values as registers, frames, the stored
// rows and their stamp, recording and merging between devices, and the
// check of received bytes.
#include "core/sync/state/doc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <tuple>

#include "core/base/l10n.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace sync_doc_test {

namespace doc = corvane::sync::doc;
namespace state = corvane::sync::state;
using doc::Bytes;
using testing_support::TempStore;

// Takes val as ready JSON text, so a string has to bring its own quotes while a number such as 30
// is passed bare. Kind, uid and field make up the key that the tests ask for later: t, u1 and s
// are read back as "t u1 s".
state::Reg reg(std::string kind, std::string uid, std::string field, std::int64_t ms, std::string dev,
               std::string val) {
  state::Reg r;
  r.kind = std::move(kind);
  r.uid = std::move(uid);
  r.field = std::move(field);
  r.ms = ms;
  r.dev = std::move(dev);
  r.val = std::move(val);
  return r;
}

Bytes bytes_of(std::initializer_list<int> b) {
  Bytes out;
  for (int x : b) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

// Records the registers in d and hands back the bytes of the change, ready for merge or append. An
// error, or registers that add nothing new, fails the test through a non-fatal check and yields
// empty bytes, so callers must pass at least one register that changes d.
Bytes recorded(doc::Doc& d, std::vector<state::Reg> regs) {
  auto r = doc::record(d, regs);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  EXPECT_TRUE(r.ok() && r->has_value());
  return r.ok() && r->has_value() ? **r : Bytes{};
}

// A place of some 12 MiB: 30 rounds of another device's changes, 100
// registers of 4 KB each, more than a merge takes in before it packs.
doc::Doc whole_place() {
  doc::Doc theirs;
  const std::string big = "\"" + std::string(4000, 'x') + "\"";
  for (int i = 1; i <= 30; ++i) {
    std::vector<state::Reg> regs;
    // Each round writes the same 100 keys with the round number as the time, so later rounds
    // overwrite earlier ones: the result has 30 changes of history but one current value for each
    // of u0 to u99.
    for (int k = 0; k < 100; ++k) regs.push_back(reg("t", "u" + std::to_string(k), "s", i, "aaaa", big));
    recorded(theirs, regs);
  }
  return theirs;
}

TEST(SyncDocText, KeysSplitAtTheirFirstTwoSpaces) {
  struct Case {
    std::string key;
    bool splits;
    std::string kind, uid, field;
  } cases[] = {
      {"t abc s", true, "t", "abc", "s"},
      {"t abc field with spaces", true, "t", "abc", "field with spaces"},
      {"t abc", false, "", "", ""},
      {"tabc", false, "", "", ""},
      {"  ", true, "", "", ""},
  };
  // What follows the second space belongs to the field, which may hold spaces itself. In the text
  // of two spaces the splits fall at 0 and 1, giving three empty parts, and that still counts as a
  // key; text with one space or none does not.
  for (const Case& c : cases) {
    auto k = doc::split_key(c.key);
    ASSERT_EQ(k.has_value(), c.splits) << c.key;
    if (!k) continue;
    EXPECT_EQ(k->kind, c.kind);
    EXPECT_EQ(k->uid, c.uid);
    EXPECT_EQ(k->field, c.field);
  }
  EXPECT_EQ(doc::key("t", "abc", "s"), "t abc s");
}

TEST(SyncDocText, ValuesSplitIntoTimeDeviceAndJson) {
  struct Case {
    std::string value;
    bool parses;
    std::int64_t ms;
    std::string dev, val;
  } cases[] = {
      {"12 dev1 [1, 2, \"a b\"]", true, 12, "dev1", "[1, 2, \"a b\"]"},
      {"+7 d x", true, 7, "d", "x"},
      {"-70368744177664 d true", true, -70368744177664, "d", "true"},
      {"5  x", true, 5, "", "x"},
      {"5 d ", true, 5, "d", ""},
      {"12 dev1", false, 0, "", ""},
      {"12", false, 0, "", ""},
      {"+ d x", false, 0, "", ""},
      {"- d x", false, 0, "", ""},
      {" d x", false, 0, "", ""},
      {"1a d x", false, 0, "", ""},
      {"9223372036854775808 d x", false, 0, "", ""},
  };
  doc::KeyParts key{"t", "u", "s"};
  // The time may have a sign but needs digits after it and nothing else before the first space, so
  // "+7" reads as 7 while "+", "-", "1a" and an empty time fail. 9223372036854775808 is one more
  // than a signed 64-bit number holds and is refused, not wrapped. Device and value may be empty
  // as long as both spaces are there.
  for (const Case& c : cases) {
    auto r = doc::parse_register(key, c.value);
    ASSERT_EQ(r.has_value(), c.parses) << c.value;
    if (!r) continue;
    EXPECT_EQ(r->ms, c.ms);
    EXPECT_EQ(r->dev, c.dev);
    EXPECT_EQ(r->val, c.val);
    // Compares from the first space on, which leaves out how the time was spelled: "+7 d x" is
    // compared as " d x".
    EXPECT_EQ(doc::value_text(*r).substr(doc::value_text(*r).find(' ')), c.value.substr(c.value.find(' ')));
  }
}

TEST(SyncDocText, FramesRefuseBadHeaders) {
  struct Case {
    Bytes bytes;
    int frames;  // -1: not frames
  } cases[] = {
      {{}, 0},
      {bytes_of({0, 0, 0, 0, 1, 9}), 1},
      {bytes_of({0, 0, 0, 0, 1, 9, 0, 0, 0, 0, 2, 7, 7}), 2},
      {bytes_of({1, 0, 0, 0, 1, 9}), -1},
      {bytes_of({0, 0, 0, 0, 0}), -1},
      {bytes_of({0, 0, 0, 0, 2, 9}), -1},
      {bytes_of({0, 0, 0}), -1},
      {bytes_of({0, 0, 0, 0, 1, 9, 0}), -1},
  };
  // The accepted cases show four zero bytes, a length and that many bytes of body: 0 0 0 0 1 9 is
  // one frame with the body 9. The refused ones have, in turn, a first byte of 1, a length of 0, a
  // length past the end, a header cut short and a stray byte after a whole frame. No bytes at all
  // are zero frames, not an error.
  for (const Case& c : cases) {
    auto f = doc::frames(c.bytes);
    if (c.frames < 0) {
      EXPECT_FALSE(f.has_value());
      EXPECT_FALSE(doc::acceptable(c.bytes));
    } else {
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(f->size(), static_cast<std::size_t>(c.frames));
    }
  }
}

TEST(SyncDocText, HeadsAsText) {
  doc::Hash a{}, b{};
  a.fill(0xab);
  b.fill(0x01);
  const doc::Hash both[] = {a, b};
  std::string text = doc::text_of_heads(both);
  std::string ab, zero_one;
  for (int i = 0; i < 32; ++i) ab += "ab", zero_one += "01";
  EXPECT_EQ(text, ab + " " + zero_one);
  EXPECT_EQ(doc::parse_heads(text), (std::vector<doc::Hash>{a, b}));
  // Pieces that are not 64 lowercase hex digits are skipped without failing the rest: "junk" is
  // too short and the run of 'A' is uppercase, so the first hash alone remains. Tabs and newlines
  // separate as spaces do.
  EXPECT_EQ(doc::parse_heads("  junk\t" + text.substr(0, 64) + "\n" + std::string(64, 'A')), std::vector<doc::Hash>{a});
  EXPECT_TRUE(doc::parse_heads("").empty());
}

TEST(SyncDoc, EmptyTableLoadsAsOneEmptyPart) {
  TempStore s;
  auto d = doc::load(s.db());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->parts.size(), 1u);
  EXPECT_TRUE(doc::heads(*d).empty());
  EXPECT_TRUE(doc::save(*d).empty());
  EXPECT_FALSE(doc::incomplete(*d));
  // Asking about no heads is answered yes, even by a document that has no changes.
  EXPECT_TRUE(doc::knows(*d, {}));
}

TEST(SyncDoc, BadRowsAreNotFrames) {
  TempStore s;
  // append stores the bytes without checking their framing, so the damage shows when load reads
  // the row.
  ASSERT_TRUE(doc::append(s.db(), bytes_of({1, 0, 0, 0, 1, 9})).ok());
  auto d = doc::load(s.db());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text(), "The synced document could not be read: not frames");
}

TEST(SyncDoc, RecordStoreAndLoad) {
  TempStore s;
  auto d = doc::load(s.db());
  ASSERT_TRUE(d.ok());
  Bytes change = recorded(*d, {reg("t", "u1", "s", 10, "dev1", "\"milk\""), reg("t", "u1", "o", 10, "dev1", "\"a\"")});
  EXPECT_TRUE(doc::acceptable(change));
  // Read before the append so that the two stamps can be compared below. A store without a stamp
  // gives an empty optional here, which also differs from the 16 characters expected afterwards.
  auto stamp0 = state::kv_get(s.db(), "doc");
  ASSERT_TRUE(doc::append(s.db(), change).ok());
  auto stamp1 = state::kv_get(s.db(), "doc");
  ASSERT_TRUE(stamp1.ok() && stamp1->has_value());
  EXPECT_EQ((*stamp1)->size(), 16u);
  EXPECT_NE(*stamp0, *stamp1);

  // The same values again record nothing.
  auto again = doc::record(*d, std::vector<state::Reg>{reg("t", "u1", "s", 10, "dev1", "\"milk\"")});
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());

  auto back = doc::load(s.db());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(doc::heads(*back), doc::heads(*d));
  auto vals = doc::values(*back, "t u1 s");
  ASSERT_TRUE(vals.ok());
  ASSERT_EQ(vals->size(), 1u);
  EXPECT_EQ((*vals)[0].val, "\"milk\"");
  EXPECT_EQ((*vals)[0].dev, "dev1");
  EXPECT_EQ((*vals)[0].ms, 10);
  EXPECT_TRUE(doc::contains(*back, "t u1 o"));
  EXPECT_FALSE(doc::contains(*back, "t u2 o"));
  // An empty list of heads means since the beginning. The keys come back sorted, so o stands
  // before s although s was recorded first.
  EXPECT_EQ(doc::changed_keys(*back, {}), (std::vector<std::string>{"t u1 o", "t u1 s"}));
  EXPECT_EQ(doc::save(*back), doc::save(*d));
}

TEST(SyncDoc, TwoDevicesMergeToTheSameValues) {
  doc::Doc a, b;
  Bytes from_a = recorded(a, {reg("t", "u", "s", 5, "aaaa", "\"a\"")});
  Bytes from_b = recorded(b, {reg("t", "u", "s", 6, "bbbb", "\"b\""), reg("r", "q", "min", 6, "bbbb", "30")});
  auto keys = doc::merge(a, from_b);
  ASSERT_TRUE(keys.ok());
  // The key "t u s" counts as changed although a already had a value for it, because the merge
  // adds a second one beside it.
  EXPECT_EQ(*keys, (std::vector<std::string>{"r q min", "t u s"}));
  ASSERT_TRUE(doc::merge(b, from_a).ok());
  EXPECT_EQ(doc::heads(a), doc::heads(b));
  EXPECT_EQ(doc::save(a), doc::save(b));
  auto va = doc::values(a, "t u s");
  ASSERT_TRUE(va.ok());
  // Neither device had seen the other's change when it wrote, so the later time 6 does not push
  // out the value of time 5: both stay readable, and choosing between them is not the document's
  // part.
  EXPECT_EQ(va->size(), 2u);
  // Merging again changes nothing.
  auto none = doc::merge(a, from_b);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Merging without the changed keys takes in the same: the same heads, the
// same save, and a failing frame refused with what came before it kept.
TEST(SyncDoc, MergeInTakesInWhatMergeDoes) {
  doc::Doc from;
  const Bytes first = recorded(from, {reg("t", "u", "s", 5, "aaaa", "\"a\"")});
  const Bytes second = recorded(from, {reg("t", "u", "s", 6, "aaaa", "\"b\""), reg("r", "q", "min", 6, "aaaa", "30")});
  Bytes bad = second;
  // Index 9 lies past the frame's part number and length, inside its body. Flipping a bit there
  // leaves the framing whole, so the payload still splits into two frames and the failure comes
  // from the change itself. Broken framing behaves differently: BadFramesChangeNothing shows that
  // it stops the good frame as well.
  bad[5 + 4] ^= 1;
  Bytes good_then_bad = first;
  good_then_bad.insert(good_then_bad.end(), bad.begin(), bad.end());
  // The second payload alone builds on a change the empty documents lack. It is still taken
  // without error and waits, so both ways of merging must agree on that state too.
  for (const Bytes* payload : std::initializer_list<const Bytes*>{&first, &second, &good_then_bad}) {
    doc::Doc keyed, plain;
    const bool keyed_ok = doc::merge(keyed, *payload).ok();
    EXPECT_EQ(doc::merge_in(plain, *payload).ok(), keyed_ok);
    EXPECT_EQ(keyed_ok, payload != &good_then_bad);
    EXPECT_EQ(doc::heads(plain), doc::heads(keyed));
    EXPECT_EQ(doc::save(plain), doc::save(keyed));
  }
  doc::Doc taken;
  ASSERT_TRUE(doc::merge_in(taken, first).ok());
  ASSERT_TRUE(doc::merge_in(taken, second).ok());
  EXPECT_EQ(doc::save(taken), doc::save(from));
}

TEST(SyncDoc, ChangesSinceAnUnknownHeadSendsEverything) {
  doc::Doc a;
  recorded(a, {reg("t", "u", "s", 5, "aaaa", "\"a\"")});
  std::vector<doc::Hash> h1 = doc::heads(a);
  recorded(a, {reg("t", "u", "s", 6, "aaaa", "\"b\"")});
  auto since = doc::changes_since(a, h1);
  ASSERT_TRUE(since.ok());
  EXPECT_EQ(since->size(), 1u);
  // A head that the document has not seen cannot be placed in its history, so there is no telling
  // what the other side lacks. Both changes are given, where the known head h1 gave just the one
  // made after it.
  doc::Hash stranger{};
  stranger.fill(7);
  const doc::Hash unknown[] = {stranger};
  auto all = doc::changes_since(a, unknown);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 2u);
  EXPECT_FALSE(doc::knows(a, unknown));
  EXPECT_TRUE(doc::knows(a, h1));
  auto same = doc::changes_since(a, doc::heads(a));
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->empty());
}

TEST(SyncDoc, OrderedSeesTheHistoryOfTheWrite) {
  doc::Doc a;
  recorded(a, {reg("t", "b", "s", 5, "aaaa", "\"b\"")});
  recorded(a, {reg("t", "a", "s", 6, "aaaa", "\"a\"")});
  // The first key is the one whose write must have the other's write in its history. "t a s" was
  // recorded on top of "t b s", so the answer is yes this way round and no the other. A key that
  // was not written, such as "t c s", gives no.
  EXPECT_TRUE(doc::ordered(a, "t a s", "t b s"));
  EXPECT_FALSE(doc::ordered(a, "t b s", "t a s"));
  EXPECT_FALSE(doc::ordered(a, "t c s", "t a s"));
}

TEST(SyncDoc, UnacceptableRegistersAreRefused) {
  doc::Doc a;
  // ms 0 fails the value check; "z" is no kind at all.
  for (const state::Reg& r : {reg("t", "u", "s", 0, "aaaa", "\"a\""), reg("z", "u", "s", 5, "aaaa", "1"),
                              reg("t", "u", "s", 5, "aaaa", "not json")}) {
    // recorded() expects a change even for these registers: record takes them as they come, and
    // the refusal rests with acceptable, which has to find the bad register both in a single
    // change and in a full save.
    doc::Doc d;
    Bytes change = recorded(d, {r});
    EXPECT_FALSE(doc::acceptable(change));
    EXPECT_FALSE(doc::acceptable(doc::save(d)));
  }
  Bytes good = recorded(a, {reg("t", "u", "s", 5, "aaaa", "\"a\"")});
  EXPECT_TRUE(doc::acceptable(good));
  EXPECT_TRUE(doc::acceptable(doc::save(a)));
  // A flipped checksum byte.
  Bytes bad = good;
  bad[5 + 4] ^= 1;
  EXPECT_FALSE(doc::acceptable(bad));
  EXPECT_FALSE(doc::merge(a, bad).ok());
}

// Past thirty-two appended chunks the part's bytes are let go, not made a
// full save beside the document: a save gives the one document chunk when
// asked, and unloading makes it the stored form again.
TEST(SyncDoc, AppendedChunksAreLetGoAfterThirtyTwo) {
  doc::Doc d;
  for (int i = 1; i <= 32; ++i) recorded(d, {reg("t", "u", "s", i, "aaaa", std::to_string(i))});
  // Thirty-two appended chunks are still within the limit. The next record passes it, which sets
  // the count back to 0 and marks the part as dropped.
  EXPECT_EQ(d.parts[0].chunks, 32);
  EXPECT_FALSE(d.parts[0].dropped);
  Bytes before = d.parts[0].bytes;
  EXPECT_GT(before.size(), 0u);
  recorded(d, {reg("t", "u", "s", 33, "aaaa", "33")});
  EXPECT_EQ(d.parts[0].chunks, 0);
  EXPECT_TRUE(d.parts[0].dropped);
  EXPECT_TRUE(d.parts[0].bytes.empty());
  // Later changes append nothing either.
  recorded(d, {reg("t", "u", "s", 34, "aaaa", "34")});
  EXPECT_TRUE(d.parts[0].bytes.empty());
  const doc::WholeSave saved = doc::save_whole(d);
  ASSERT_EQ(saved.bodies.size(), 1u);
  // One chunk of type Document shows that the history was written as a compact whole; the recorded
  // changes put one after another would split into 34 chunks.
  auto whole = corvane::crdt::split_chunks(saved.bodies[0]);
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ(whole->front().type, corvane::crdt::ChunkType::Document);
  const auto h = doc::heads(d);
  // The part has no bytes at this point, so unload must first make them from the loaded document;
  // letting the document go without that would lose the history. Afterwards dropped is false
  // again, because the bytes are back.
  doc::unload(d);
  EXPECT_FALSE(d.parts[0].dropped);
  auto stored = corvane::crdt::split_chunks(d.parts[0].bytes);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().type, corvane::crdt::ChunkType::Document);
  EXPECT_EQ(doc::heads(d), h);
  EXPECT_TRUE(doc::contains(d, "t u s"));
}

// A gain of many MiB (a whole place merged on joining) is not copied into
// the part's bytes: they are let go, and a save still gives everything.
TEST(SyncDoc, ALargeGainLetsTheBytesGo) {
  doc::Doc theirs = whole_place();
  doc::Doc mine;
  // Gives the part bytes of its own first, so that finding them empty after the merge proves that
  // the merge let them go.
  recorded(mine, {reg("t", "mine", "s", 1, "bbbb", "\"a\"")});
  ASSERT_FALSE(mine.parts[0].dropped);
  ASSERT_FALSE(mine.parts[0].bytes.empty());
  ASSERT_TRUE(doc::merge(mine, doc::save(theirs)).ok());
  EXPECT_TRUE(mine.parts[0].dropped);
  EXPECT_TRUE(mine.parts[0].bytes.empty());
  EXPECT_EQ(mine.parts[0].chunks, 0);
  doc::Doc back;
  // With the part's bytes gone, the save has to come from the loaded document. A round trip
  // through an empty document shows that it holds both the device's own register and the last of
  // the merged keys, u99.
  ASSERT_TRUE(doc::merge(back, doc::save(mine)).ok());
  EXPECT_EQ(doc::heads(back), doc::heads(mine));
  EXPECT_TRUE(doc::contains(back, "t mine s"));
  EXPECT_TRUE(doc::contains(back, "t u99 s"));
}

// A place taken in file by file (a computer joining) is packed once a few
// MiB came in, not held plain beside the payloads until the round ends;
// what the document reads stays the same.
TEST(SyncDoc, ManyMergedFramesArePacked) {
  doc::Doc theirs = whole_place();
  auto frames = doc::changes_since(theirs, {});
  ASSERT_TRUE(frames.ok());
  ASSERT_EQ(frames->size(), 30u);
  const std::vector<const corvane::crdt::Change*> order = theirs.parts[0].doc->changes_after({});
  ASSERT_EQ(order.size(), 30u);
  // The hash names the oldest change in any document that holds it, so the same change can be
  // looked up in mine, whereas the pointers in order lead into theirs.
  const corvane::crdt::Hash first = order.front()->hash();
  doc::Doc mine;
  recorded(mine, {reg("t", "mine", "s", 1, "bbbb", "\"a\"")});
  ASSERT_TRUE(doc::merge(mine, frames->front()).ok());
  // One frame of some 400 KB stays plain.
  ASSERT_NE(mine.parts[0].doc->change(first), nullptr);
  EXPECT_FALSE(mine.parts[0].doc->change(first)->packed());
  for (std::size_t i = 1; i < frames->size(); ++i) ASSERT_TRUE(doc::merge(mine, (*frames)[i]).ok());
  EXPECT_TRUE(mine.parts[0].doc->change(first)->packed());
  // One head is the device's own first change and the other is the last of the 30. Neither builds
  // on the other, and merging adds no change that would join them.
  EXPECT_EQ(doc::heads(mine).size(), 2u);
  // Flattens the values of a key into tuples that compare with ==. A failed read gives an empty
  // list, which for theirs is caught by the size check in the loop below.
  auto held = [](doc::Doc& d, const std::string& key) {
    std::vector<std::tuple<std::int64_t, std::string, std::string>> out;
    auto got = doc::values(d, key);
    if (got.ok())
      for (const state::Reg& r : *got) out.emplace_back(r.ms, r.dev, r.val);
    return out;
  };
  for (int k = 0; k < 100; ++k) {
    const std::string key = "t u" + std::to_string(k) + " s";
    const auto want = held(theirs, key);
    // One value and not 30, since each round was recorded on top of the one before and replaced
    // what it had written.
    ASSERT_EQ(want.size(), 1u) << key;
    EXPECT_EQ(held(mine, key), want) << key;
  }
  EXPECT_TRUE(doc::contains(mine, "t mine s"));
}

TEST(SyncDoc, UnloadKeepsWhatThePartHolds) {
  TempStore s;
  doc::Doc d;
  recorded(d, {reg("t", "u", "s", 5, "aaaa", "\"a\"")});
  recorded(d, {reg("t", "u", "o", 6, "aaaa", "\"b\"")});
  const auto h = doc::heads(d);
  doc::unload(d);
  EXPECT_FALSE(d.parts[0].doc.has_value());
  EXPECT_EQ(d.parts[0].chunks, 0);
  EXPECT_EQ(doc::heads(d), h);
  EXPECT_TRUE(doc::knows(d, h));
  EXPECT_TRUE(doc::contains(d, "t u o"));
  // The table keeps the compacted document and a later change.
  ASSERT_TRUE(doc::replace(s.db(), doc::save(d)).ok());
  Bytes next = recorded(d, {reg("t", "u", "s", 7, "aaaa", "\"c\"")});
  // h was taken before this last record, so the result holds just the new change. Appended behind
  // the replaced row it makes two rows, and loading them counts two chunks: the compacted document
  // and the change.
  auto since = doc::save_since(d, h);
  ASSERT_TRUE(since.ok());
  ASSERT_TRUE(doc::append(s.db(), *since).ok());
  auto rows = s.db().query_int("SELECT count(*) FROM sync_doc");
  EXPECT_EQ(**rows, 2);
  auto back = doc::load(s.db());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(doc::heads(*back), doc::heads(d));
  EXPECT_EQ(back->parts[0].chunks, 2);
  auto same = doc::save_since(d, doc::heads(d));
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->empty());
}

// Registers enough to make a change worth packing.
std::vector<state::Reg> many(const std::string& uid, std::int64_t ms, const std::string& dev) {
  std::vector<state::Reg> out;
  for (int i = 0; i < 120; ++i)
    out.push_back(reg("t", uid + std::to_string(i), "text", ms, dev, "\"Call the bank about the card\""));
  return out;
}

// A document kept loaded without its stored form (and with its larger
// changes packed) saves, answers and unloads exactly as one that kept it,
// through recording, merging and compaction past 32 chunks.
TEST(SyncDoc, ADocumentWithoutItsBytesSavesAndUnloadsTheSame) {
  doc::Doc kept, lean, other;
  std::vector<state::Reg> first = many("m", 1, "aaaa");
  first.push_back(reg("t", "u", "s", 1, "aaaa", "\"a\""));
  recorded(kept, first);
  ASSERT_TRUE(doc::merge(lean, doc::save(kept)).ok());
  doc::drop_bytes(lean);
  EXPECT_TRUE(lean.parts[0].bytes.empty());
  // Counts the changes in lean that are held packed; the expected number grows as large changes
  // arrive.
  auto packed = [&] {
    std::size_t n = 0;
    for (const corvane::crdt::Change* c : lean.parts[0].doc->changes_after({})) n += c->packed() ? 1 : 0;
    return n;
  };
  // The one change so far has 121 registers, 120 from many() and one more, and dropping the bytes
  // packed it.
  EXPECT_EQ(packed(), 1u);
  for (int i = 2; i <= 40; ++i) {
    SCOPED_TRACE(i);
    const std::vector<doc::Hash> before = doc::heads(kept);
    // Each fifth round brings in the full save of a third device, and each tenth also a large
    // change from it. The other rounds add one small change, so the loop passes the limit of 32
    // chunks with both kinds mixed.
    if (i % 5 == 0) {
      if (i % 10 == 0) recorded(other, many("w" + std::to_string(i) + "-", i, "bbbb"));
      recorded(other, {reg("t", "w" + std::to_string(i), "s", i, "bbbb", std::to_string(i))});
      const Bytes sent = doc::save(other);
      ASSERT_TRUE(doc::merge(kept, sent).ok());
      ASSERT_TRUE(doc::merge(lean, sent).ok());
      // As a round ends: what came in large is packed too.
      doc::drop_bytes(lean);
      // One for the first change and one for each large change so far, by whole division: 1 at
      // round 5, 2 at rounds 10 and 15, and 5 at round 40. Changes of a single register stay
      // plain.
      EXPECT_EQ(packed(), 1u + static_cast<std::size_t>(i / 10));
      EXPECT_EQ(doc::changed_keys(lean, before), doc::changed_keys(kept, before));
      auto ca = doc::changes_since(lean, before), cb = doc::changes_since(kept, before);
      ASSERT_TRUE(ca.ok() && cb.ok());
      EXPECT_EQ(*ca, *cb);
    } else {
      // Recorded once and passed on as bytes, so that both documents hold the very same change and
      // their heads can be compared.
      const std::vector<state::Reg> regs{reg("t", "u", "s", i, "aaaa", std::to_string(i))};
      auto made = doc::record(kept, regs);
      ASSERT_TRUE(made.ok() && made->has_value());
      // The same change, recorded elsewhere, merged into the lean one.
      ASSERT_TRUE(doc::merge(lean, **made).ok());
    }
    EXPECT_EQ(doc::heads(lean), doc::heads(kept));
    EXPECT_TRUE(lean.parts[0].bytes.empty());
    auto a = doc::save_since(lean, before), b = doc::save_since(kept, before);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    // "t w10-3 text" arrives in round 10. Until then both documents must agree that it has no
    // value, which the comparison of sizes covers.
    for (const char* key : {"t u s", "t m7 text", "t w10-3 text"}) {
      auto va = doc::values(lean, key), vb = doc::values(kept, key);
      ASSERT_TRUE(va.ok() && vb.ok());
      ASSERT_EQ(va->size(), vb->size()) << key;
      for (std::size_t v = 0; v < va->size(); ++v) EXPECT_EQ((*va)[v].val, (*vb)[v].val) << key;
    }
  }
  doc::unload(kept);
  const Bytes whole = doc::save(kept);
  // kept is unloaded by now while lean is still loaded, so this compares a save from stored bytes
  // with one made from the live document. After lean is unloaded too, its bytes and its save are
  // compared once more.
  EXPECT_EQ(doc::save(lean), whole);
  doc::unload(lean);
  EXPECT_FALSE(lean.parts[0].doc.has_value());
  EXPECT_EQ(lean.parts[0].bytes, kept.parts[0].bytes);
  EXPECT_EQ(doc::save(lean), whole);
  EXPECT_TRUE(doc::contains(lean, "t w5 s"));
  // An empty document stays the empty byte string.
  doc::Doc empty;
  EXPECT_TRUE(doc::contains(empty, "t u s") == false);
  doc::drop_bytes(empty);
  EXPECT_TRUE(doc::save(empty).empty());
  doc::unload(empty);
  EXPECT_TRUE(empty.parts[0].bytes.empty());
}

TEST(SyncDoc, ChangesBeforeTheirDependenciesWait) {
  doc::Doc a, b;
  Bytes first = recorded(a, {reg("t", "u", "s", 5, "aaaa", "\"a\"")});
  Bytes second = recorded(a, {reg("t", "u", "s", 6, "aaaa", "\"b\"")});
  // The second change builds on the first, which b lacks. The merge succeeds but reports no keys
  // and no heads; incomplete is the sign that something waits.
  auto keys = doc::merge(b, second);
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->empty());
  EXPECT_TRUE(doc::incomplete(b));
  EXPECT_TRUE(doc::heads(b).empty());
  keys = doc::merge(b, first);
  ASSERT_TRUE(keys.ok());
  // The arrival of the first change lets the waiting one in as well, and the key that both wrote
  // is reported once.
  EXPECT_EQ(*keys, std::vector<std::string>{"t u s"});
  EXPECT_FALSE(doc::incomplete(b));
  EXPECT_EQ(doc::heads(b), doc::heads(a));
  EXPECT_EQ(doc::save(b), doc::save(a));
}

TEST(SyncDoc, BadFramesChangeNothing) {
  doc::Doc a;
  Bytes good = recorded(a, {reg("t", "u", "s", 5, "aaaa", "\"a\"")});
  doc::Doc b;
  for (Bytes bad : {bytes_of({1, 0, 0, 0, 1, 9}), bytes_of({0, 0, 0, 0, 0}), Bytes(good.begin(), good.end() - 1)}) {
    // Puts a good frame ahead of each bad tail: a first byte of 1, a length of 0, and a frame
    // short of its last byte. Framing is checked over the whole payload before anything is
    // applied, so b must stay without heads.
    Bytes both = good;
    both.insert(both.end(), bad.begin(), bad.end());
    auto r = doc::merge(b, both);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "The synced document could not be read: not frames");
    EXPECT_FALSE(doc::acceptable(both));
    EXPECT_TRUE(doc::heads(b).empty());
  }
}

// Every reason the document library gives is shown inside a sentence, so
// each must be in the message table.
TEST(SyncDocText, EveryLibraryReasonIsTranslated) {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  const std::filesystem::path root =
      dir && *dir ? std::filesystem::path(dir) : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  // Catches literals that start with a lowercase letter right after Error{ or bad( and captures
  // the text up to the closing quote.
  const std::regex reason(R"re((?:Error\{|bad\()"([a-z][^"]*)")re");
  l10n::set_current(l10n::Lang::Polish);
  int found = 0;
  for (const auto& e : std::filesystem::directory_iterator(root / "core" / "crdt")) {
    if (e.path().extension() != ".cpp" || e.path().stem().string().ends_with("_test")) continue;
    const std::string src = testing_support::read_file(e.path());
    for (std::sregex_iterator it(src.begin(), src.end(), reason), end; it != end; ++it) {
      ++found;
      // A message that comes back unchanged has no Polish entry. In English this could not be
      // told, as the text would be the same either way.
      EXPECT_NE(l10n::fill((*it)[1].str()), (*it)[1].str()) << e.path().filename() << ": " << (*it)[1];
    }
  }
  // The language stays set after this test, and other tests here compare English messages, so it
  // has to be put back.
  l10n::set_current(l10n::Lang::English);
  // Guards the search itself: if the pattern or the folder stopped matching, the loop would check
  // nothing and still pass.
  EXPECT_GT(found, 20);
}

}  // namespace sync_doc_test
}  // namespace

namespace {
namespace sync_doc_test {

// The rows of sync_doc, in order.
std::vector<Bytes> stored_rows(store::Connection& db) {
  std::vector<Bytes> rows;
  auto q = db.prepare("SELECT bytes FROM sync_doc ORDER BY n");
  EXPECT_TRUE(q.ok());
  while (true) {
    auto row = q->step();
    EXPECT_TRUE(row.ok());
    // Ends at the last row and also at a failed step, which would otherwise keep the loop running.
    if (!row.ok() || !*row) break;
    rows.push_back(q->blob(0));
  }
  return rows;
}

TEST(SyncDoc, AppendStoresTheBytesAsGivenAtAnyLength) {
  // Lengths around the slices a row is written in, and none at all.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5}, (std::size_t{1} << 20) - 1,
                              std::size_t{1} << 20, (std::size_t{1} << 20) + 1, (std::size_t{5} << 20) / 2}) {
    TempStore s;
    Bytes given(n);
    for (std::size_t i = 0; i < n; ++i) given[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 12));
    // A row of one byte goes in first, to show that append adds behind what is there and leaves it
    // as it was.
    ASSERT_TRUE(doc::append(s.db(), bytes_of({1})).ok());
    ASSERT_TRUE(doc::append(s.db(), given).ok()) << n;
    const std::vector<Bytes> rows = stored_rows(s.db());
    ASSERT_EQ(rows.size(), 2u) << n;
    EXPECT_EQ(rows[0], bytes_of({1}));
    // Compared inside EXPECT_TRUE so that a mismatch prints the length and not megabytes of bytes.
    EXPECT_TRUE(rows[1] == given) << n;
  }
}

TEST(SyncDoc, ReplacingWithAWholeSaveStoresWhatSaveGives) {
  // A part in each of its states: loaded with chunks appended, one full
  // save, dropped (kept loaded without its bytes), unloaded with chunks
  // appended, and dropped with its bodies packed; each large enough for a
  // row of several slices. Each replaced from a whole save, and from the
  // document itself, which writes a dropped part's save into the row.
  for (int state = 0; state < 10; ++state) {
    // States 0 to 4 are written from save_whole, and 5 to 9 repeat them from the document itself.
    // The seed depends on state % 5, so 2 and 7, for example, put the same texts through both
    // ways.
    const bool streamed = state >= 5;
    TempStore s;
    doc::Doc d;
    // Texts that do not deflate much, so that the save is over a slice.
    std::mt19937_64 rng(88 + state % 5);
    for (int round = 0; round < 3; ++round) {
      std::vector<state::Reg> regs;
      // The uid runs on across the rounds, 0 to 2999, then 3000 to 5999, then 6000 to 8999, so no
      // round overwrites another and the document ends with 9000 registers in three changes.
      for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int w = 0; w < 8; ++w) text += std::to_string(rng()) + " ";
        regs.push_back(reg("t", "u" + std::to_string(round * 3000 + i), "s", 10 + round, "aaaa", "\"" + text + "\""));
      }
      recorded(d, regs);
    }
    // Called for what it does to the part and not for its result: it turns the appended chunks
    // into one full save.
    if (state % 5 == 1) (void)doc::save(d);
    if (state % 5 == 2 || state % 5 == 4) doc::drop_bytes(d);
    if (state % 5 == 4) doc::pack(d);
    // Rewrites one key at times 20, 21 and 22 with unloads and a trip through the table in
    // between. It ends on an unload, so no loaded document is left and the expected bytes are made
    // from p.bytes in the else branch below.
    if (state % 5 == 3) {
      Bytes whole = doc::save(d);
      doc::Doc fresh;
      ASSERT_TRUE(doc::merge(fresh, whole).ok());
      recorded(fresh, {reg("t", "u", "o", 20, "aaaa", "\"b\"")});
      doc::unload(fresh);
      recorded(fresh, {reg("t", "u", "o", 21, "aaaa", "\"c\"")});
      d = std::move(fresh);
      ASSERT_TRUE(doc::replace(s.db(), doc::save(d)).ok());
      auto loaded = doc::load(s.db());
      ASSERT_TRUE(loaded.ok());
      d = std::move(*loaded);
      recorded(d, {reg("t", "u", "o", 22, "aaaa", "\"d\"")});
      doc::unload(d);
    }
    // What a full save gives, made from the part itself so that the
    // part is left in the state under test.
    const doc::Part& p = d.parts[0];
    Bytes expected;
    if (p.doc) {
      doc::put_frame(expected, 0, p.doc->save());
    } else {
      auto loaded = corvane::crdt::Document::load(p.bytes);
      ASSERT_TRUE(loaded.ok());
      doc::put_frame(expected, 0, loaded->save());
    }
    // Checks the premise of the test: a save of 1 MiB or less would fit into one slice, and
    // writing a row in several would go untried.
    ASSERT_GT(expected.size(), std::size_t{1} << 20) << state;
    // A leftover row that replace has to remove; if it stayed, there would be two rows.
    ASSERT_TRUE(doc::append(s.db(), bytes_of({1, 2, 3})).ok());
    ASSERT_TRUE((streamed ? doc::replace(s.db(), d) : doc::replace(s.db(), doc::save_whole(d))).ok()) << state;
    const std::vector<Bytes> rows = stored_rows(s.db());
    ASSERT_EQ(rows.size(), 1u) << state;
    EXPECT_TRUE(rows[0] == expected) << state;
    // Writing the row must not disturb the document, which still has to give the same save
    // afterwards.
    EXPECT_TRUE(doc::save(d) == expected) << state;
  }
}

}  // namespace sync_doc_test
}  // namespace
