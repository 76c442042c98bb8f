// A part's stored bytes after recording and merging are what they always
// were: the bytes before with the document's incremental save since the
// heads before appended; once enough chunks were appended they are let go,
// and a full save of the document stands for them; and the frames a record
// hands back hold the change's chunk.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sync/state/doc.h"

namespace {

namespace doc = corvane::sync::doc;
namespace state = corvane::sync::state;
using doc::Bytes;

state::Reg reg(std::string uid, std::string field, std::int64_t ms, std::string val) {
  state::Reg r;
  r.kind = "t";
  r.uid = std::move(uid);
  r.field = std::move(field);
  r.ms = ms;
  r.dev = "00000000000000aa";
  r.val = std::move(val);
  return r;
}

// Whether a part's bytes are let go by a change that moved its heads on.
bool lets_go(bool was_dropped, int old_chunks) { return was_dropped || old_chunks + 1 > doc::kCompactAfter; }

// The bytes a part held before a change moved its heads on from `before`,
// grown as the stored form grows (none once they are let go).
Bytes expected_bytes(const doc::Part& p, Bytes old, int old_chunks, bool was_dropped,
                     const std::vector<doc::Hash>& before) {
  if (lets_go(was_dropped, old_chunks)) return Bytes();
  const Bytes more = p.doc->save_after(before);
  old.insert(old.end(), more.begin(), more.end());
  return old;
}

TEST(DocBytes, RecordingAndMergingGrowThePartAsAnIncrementalSave) {
  std::mt19937_64 rng(4115);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  doc::Doc mine, theirs;
  for (int step = 0; step < 150; ++step) {
    const bool merge = step > 0 && pick(4) == 0;
    doc::Doc& d = merge ? mine : (pick(3) == 0 ? theirs : mine);
    // Some changes large enough to travel deflated.
    std::vector<state::Reg> regs;
    for (std::size_t i = 0, n = 1 + pick(pick(5) == 0 ? 400 : 6); i < n; ++i)
      regs.push_back(reg("u" + std::to_string(pick(500)), pick(2) ? "note" : "text", 10 + step,
                         "\"v" + std::to_string(pick(1000)) + "\""));
    doc::Part& p = d.parts[0];
    const std::vector<doc::Hash> before = p.doc ? p.doc->heads() : std::vector<doc::Hash>{};
    const Bytes old = p.bytes;
    const int old_chunks = p.chunks;
    const bool was_dropped = p.dropped;
    if (merge) {
      const Bytes sent = doc::save(theirs);
      ASSERT_TRUE(doc::merge(mine, sent).ok());
    } else {
      auto made = doc::record(d, regs);
      ASSERT_TRUE(made.ok());
      if (made->has_value()) {
        // The frames hold the one new change's chunk.
        const auto changes = p.doc->changes_after(before);
        ASSERT_EQ(changes.size(), 1u);
        Bytes framed;
        doc::put_frame(framed, 0, changes.front()->chunk());
        EXPECT_EQ(**made, framed) << "step " << step;
      }
    }
    if (p.doc && p.doc->heads() != before) {
      EXPECT_EQ(p.bytes, expected_bytes(p, old, old_chunks, was_dropped, before)) << "step " << step;
      EXPECT_EQ(p.dropped, lets_go(was_dropped, old_chunks)) << "step " << step;
    } else {
      EXPECT_EQ(p.bytes, old) << "step " << step;
      EXPECT_EQ(p.dropped, was_dropped) << "step " << step;
    }
    // Without its bytes, a full save is the document.
    if (p.dropped) {
      doc::Doc back;
      ASSERT_TRUE(doc::merge(back, doc::save(d)).ok()) << "step " << step;
      EXPECT_EQ(doc::heads(back), doc::heads(d)) << "step " << step;
    }
    // The stored form reads back as the document.
    if (p.doc && !p.bytes.empty()) {
      auto back = corvane::crdt::Document::load(p.bytes);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back->heads(), p.doc->heads());
    }
  }
}

}  // namespace
