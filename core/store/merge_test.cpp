/*
 * Checks store::merge_day in two ways. A fixed table gives the exact page wanted from a base and
 * two edited versions of it. A random test lets one Editor change two copies of a generated Page,
 * notes in Edits what each side touched or ticked, and asserts only what must hold for base lines
 * neither side touched. Line ids come from one counter and are part of the task texts, which is
 * how a base line is found again in the merged page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/store/store.h"

namespace {

using store::merge_day;

// want is the whole merged page, so the order of its lines counts too. In the last case stored
// renames P while mine ticks its child; P stays with the ticked child and P2 is added without one.
struct Case {
  const char* name;
  const char* base;
  const char* mine;
  const char* stored;
  const char* want;
};

// The rules before the line merge, a clean line merge, and the task passes
// of a conflict.
const Case kCases[] = {
    {"stored unchanged takes mine", "- [ ] A\n", "- [ ] B\n", "- [ ] A\n", "- [ ] B\n"},
    {"mine unchanged takes stored", "- [ ] A\n", "- [ ] A\n", "- [ ] C\n", "- [ ] C\n"},
    {"clean merge keeps both", "- [ ] A\n- [ ] B\n- [ ] C\n- [ ] D\n", "- [ ] A2\n- [ ] B\n- [ ] C\n- [ ] D\n",
     "- [ ] A\n- [ ] B\n- [ ] C\n- [x] D\n", "- [ ] A2\n- [ ] B\n- [ ] C\n- [x] D\n"},
    {"conflict: stored tick carried", "- [ ] A\n- [ ] B\n", "- [ ] A2\n- [ ] B\n", "- [x] A\n- [x] B\n",
     "- [ ] A2\n- [x] B\n"},
    {"conflict: stored untick carried", "- [x] A\n- [x] B\n", "- [x] A2\n- [x] B\n", "- [ ] A\n- [ ] B\n",
     "- [ ] B\n- [x] A2\n"},
    {"conflict: untick on both sides once", "- [x] A\n- [x] B\n", "- [x] A2\n- [ ] B\n", "- [ ] A\n- [ ] B\n",
     "- [x] A2\n- [ ] B\n"},
    {"conflict: stored addition inserted", "- [ ] A\n", "- [ ] A\n- [ ] Mine\n", "- [ ] A\n- [ ] Theirs\n",
     "- [ ] A\n- [ ] Mine\n- [ ] Theirs\n"},
    {"conflict: unchanged block removed", "- [ ] A\n- [ ] B\n- [ ] C\n", "- [ ] A\n- [ ] B\n- [ ] C2\n",
     "- [ ] A\n- [ ] C3\n", "- [ ] A\n- [ ] C2\n- [ ] C3\n"},
    {"conflict: changed block stays", "- [ ] A\n- [ ] B\n", "- [ ] A\n- [ ] B\n  - [ ] under\n", "- [ ] A\n",
     "- [ ] A\n- [ ] B\n  - [ ] under\n"},
    {"renamed parent keeps one child", "- [ ] P\n  - [ ] C\n- [ ] Z\n", "- [ ] P\n  - [x] C\n- [ ] Z\n",
     "- [ ] P2\n  - [ ] C\n- [ ] Z\n", "- [ ] P\n  - [x] C\n- [ ] Z\n- [ ] P2\n"},
};

TEST(MergeDay, Cases) {
  for (const auto& c : kCases) EXPECT_EQ(merge_day(c.base, c.mine, c.stored), c.want) << c.name;
}

// ---- Two editors on one page, at random ----

struct Line {
  int id = 0;
  int depth = 0;
  bool done = false;
  std::string text;
};

struct Page {
  std::vector<Line> lines;
  std::string render() const {
    std::string out = "# Day\n\n";
    for (const auto& l : lines)
      out += std::string(static_cast<std::size_t>(2 * l.depth), ' ') + "- [" + (l.done ? "x" : " ") + "] " + l.text +
             "\n";
    out += "\nNotes for the day.\n";
    return out;
  }
  // The end of the block that starts at `i`.
  std::size_t block_end(std::size_t i) const {
    // With depths 0, 1, 2, 1 and i = 1 the walk passes the depth 2 line and stops at 3, since a
    // sibling is not part of the block.
    std::size_t e = i + 1;
    while (e < lines.size() && lines[e].depth > lines[i].depth) ++e;
    return e;
  }
};

// What one editor did to the tasks of the base.
struct Edits {
  std::set<int> touched;  // retitled, removed or moved
  // Holds only lines that went from open to done; no edit unticks, so a tick on either side must
  // survive the merge.
  std::set<int> ticked;
};

class Editor {
 public:
  Editor(std::mt19937& rng, int& next_id) : rng_(rng), next_(next_id) {}

  // The id makes the text unique across the base and both edited copies, which lets the test look
  // tasks up by text.
  std::string fresh(int id) { return "task " + std::to_string(id) + " " + std::to_string(rng_() % 1000); }

  Page random_page() {
    Page p;
    const int n = 3 + static_cast<int>(rng_() % 12);
    for (int i = 0; i < n; ++i) {
      // A line is at most one level below the one above it and never deeper than 2, and the first
      // is top-level. Walking up from a nested line therefore reaches its parent.
      const int max_depth = p.lines.empty() ? 0 : std::min(2, p.lines.back().depth + 1);
      const int depth = static_cast<int>(rng_() % static_cast<unsigned>(max_depth + 1));
      const int id = next_++;
      p.lines.push_back({id, depth, rng_() % 5 == 0, fresh(id)});
    }
    return p;
  }

  void edit(Page& p, Edits& e) {
    const int steps = 1 + static_cast<int>(rng_() % 4);
    for (int s = 0; s < steps; ++s) one(p, e);
  }

 private:
  // n must not be 0, because of the modulo: one() handles the empty page first, and top_gaps has
  // at least the end of the page.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  // Top-level insertion points: where the next line is top-level or none.
  std::vector<std::size_t> top_gaps(const Page& p) {
    std::vector<std::size_t> gaps;
    // For depths 0, 1, 0 the gaps are 0, 2 and 3; inserting at 1 would part the first task from
    // its child.
    for (std::size_t i = 0; i <= p.lines.size(); ++i)
      if (i == p.lines.size() || p.lines[i].depth == 0) gaps.push_back(i);
    return gaps;
  }

  void one(Page& p, Edits& e) {
    if (p.lines.empty()) {
      const int id = next_++;
      p.lines.push_back({id, 0, false, fresh(id)});
      return;
    }
    const std::size_t i = pick(p.lines.size());
    switch (rng_() % 5) {
      case 0: {  // add a task at the top level
        auto gaps = top_gaps(p);
        const int id = next_++;
        p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(gaps[pick(gaps.size())]), {id, 0, false, fresh(id)});
        break;
      }
      case 1:  // tick
        if (!p.lines[i].done) {
          p.lines[i].done = true;
          e.ticked.insert(p.lines[i].id);
        }
        break;
      case 2:  // retitle
        e.touched.insert(p.lines[i].id);
        // The new text takes a number of its own from the counter, so it cannot equal a text the
        // other side writes.
        p.lines[i].text = fresh(next_++);
        break;
      case 3: {  // remove the block
        const std::size_t end = p.block_end(i);
        for (std::size_t k = i; k < end; ++k) e.touched.insert(p.lines[k].id);
        p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(i), p.lines.begin() + static_cast<std::ptrdiff_t>(end));
        break;
      }
      default: {  // move a top-level block elsewhere
        // The first line is top-level after each kind of edit, so this walk upwards ends before
        // the index would pass 0.
        std::size_t top = i;
        while (p.lines[top].depth > 0) --top;
        const std::size_t end = p.block_end(top);
        std::vector<Line> block(p.lines.begin() + static_cast<std::ptrdiff_t>(top),
                                p.lines.begin() + static_cast<std::ptrdiff_t>(end));
        for (const auto& l : block) e.touched.insert(l.id);
        p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(top), p.lines.begin() + static_cast<std::ptrdiff_t>(end));
        // Taken after the erase, which shifted the positions. The gap drawn may be the old place;
        // the block still counts as touched, which only leaves those lines unchecked.
        auto gaps = top_gaps(p);
        p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(gaps[pick(gaps.size())]), block.begin(),
                       block.end());
        break;
      }
    }
  }

  std::mt19937& rng_;
  int& next_;
};

// Whatever merge_day answers, a task both sides kept (ticking aside) is in
// the result exactly once, and ticked when either side ticked it.
TEST(MergeDay, KeepsWhatBothSidesKept) {
  std::mt19937 rng(20240510);
  int next_id = 1;
  Editor editor(rng, next_id);
  for (int round = 0; round < 400; ++round) {
    const Page base = editor.random_page();
    Page mine = base, stored = base;
    Edits by_me, by_them;
    editor.edit(mine, by_me);
    editor.edit(stored, by_them);
    const std::string b = base.render(), m = mine.render(), s = stored.render();
    const std::string merged = merge_day(b, m, s);
    std::map<std::string, std::vector<bool>> found;
    for (const auto& t : md::tasks(merged)) found[t.text].push_back(t.done);
    for (const auto& l : base.lines) {
      if (by_me.touched.count(l.id) || by_them.touched.count(l.id)) continue;
      // A text missing from the merged page gets an empty list here and a doubled one has two
      // entries, so the size check catches both.
      const auto& states = found[l.text];
      ASSERT_EQ(states.size(), 1U) << "round " << round << ", " << l.text << "\nbase:\n"
                                   << b << "mine:\n" << m << "stored:\n" << s << "merged:\n" << merged;
      if (by_me.ticked.count(l.id) || by_them.ticked.count(l.id)) {
        EXPECT_TRUE(states.front()) << "round " << round << ", " << l.text << "\nmerged:\n" << merged;
      }
    }
  }
}

}  // namespace
