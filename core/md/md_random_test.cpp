// Random day pages and random edits: every edit is either refused or leaves
// every task it was not meant to touch as it was. The seed is fixed, so a
// failure repeats; the failing page is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_edit.h"
#include "core/md/md_move.h"

namespace {

using Shape = std::tuple<std::string, bool, std::size_t>;

Shape shape(const md::Task& t) { return {t.text, t.done, t.depth}; }

std::vector<Shape> shapes(const std::vector<md::Task>& tasks) {
  std::vector<Shape> out;
  for (const md::Task& t : tasks) out.push_back(shape(t));
  return out;
}

bool inside(const md::Task& outer, const md::Task& t) {
  return t.marker_at >= outer.item_start && t.marker_at < outer.item_end;
}

class Pages {
 public:
  explicit Pages(unsigned seed) : rng_(seed) {}

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  std::string task_text() {
    static const char* texts[] = {"A", "B", "Call Ann #work", "Buy **milk**", "Pay [rent](r.md)",
                                  "run `make`", "A", "B", "Plan #Work and #work", "ä ö 😀",
                                  "two  spaces", "~~old~~ new"};
    return texts[pick(std::size(texts))];
  }

  std::string new_text() {
    static const char* texts[] = {"New", "Call Bob", "B", "x **y**", "X\n- [ ] Y", "X\n```",
                                  "# h", "a\n\nb", "*", "[x] foo", "Foo #bar", "tail\\",
                                  "<div>", "a\nb", "ünï", "1. x"};
    return texts[pick(std::size(texts))];
  }

  std::string page() {
    std::string out;
    std::size_t blocks = 1 + pick(5);
    for (std::size_t i = 0; i < blocks; ++i) {
      switch (pick(8)) {
        case 0: out += chance(50) ? "# Day\n" : "Title\n===\n"; break;
        case 1: out += "Some words [ ] not a task\n"; break;
        case 2: out += "\n"; break;
        case 3: out += "```\n- [ ] in code\n```\n"; break;
        default: list(out, chance(20) ? "> " : "", 0); break;
      }
      if (chance(60)) out += "\n";
    }
    if (chance(10)) out += "```\n- [ ] open fence\n";
    if (chance(15) && !out.empty()) out.pop_back();
    if (chance(25)) out = crlf(out);
    return out;
  }

 private:
  static std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  void list(std::string& out, const std::string& prefix, int depth) {
    bool numbered = chance(20);
    char bullet = "-*+"[pick(3)];
    std::size_t items = 1 + pick(4);
    for (std::size_t n = 1; n <= items; ++n) {
      std::string marker = numbered ? std::to_string(n) + "." : std::string(1, bullet);
      out += prefix + marker + " ";
      if (chance(80)) out += chance(30) ? "[x] " : chance(10) ? "[X] " : "[ ] ";
      out += task_text() + "\n";
      std::string inner = prefix + std::string(marker.size() + 1, ' ');
      if (chance(15)) out += inner + "more words\n";
      if (chance(8)) out += prefix + "lazy words\n";
      if (chance(8)) out += prefix + "\n" + inner + "second paragraph\n";
      if (depth < 3 && chance(35)) {
        std::string nested = chance(10) ? prefix + "\t" : inner + (chance(20) ? " " : "");
        list(out, nested, depth + 1);
      }
      if (chance(10)) out += prefix + "\n";
    }
  }

  std::mt19937 rng_;
};

struct Tally {
  int tried = 0;
  int done = 0;
};

std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

void check_set_done(Pages& gen, const std::string& page, const std::vector<md::Task>& old,
                    Tally& tally) {
  std::size_t k = gen.pick(old.size());
  bool want = gen.chance(50);
  auto got = md::set_done(page, k, old[k].text, want);
  ++tally.tried;
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), page.size());
  EXPECT_EQ(count(*got, "\n"), count(page, "\n"));
  EXPECT_EQ(count(*got, "\r"), count(page, "\r"));
  std::vector<Shape> before = shapes(old), after = shapes(md::tasks(*got));
  if (*got != page) {
    ++tally.done;
    // Exactly one task with that text changed state; all else is a reordering.
    auto flipped = std::find_if(before.begin(), before.end(), [&](const Shape& s) {
      return std::get<0>(s) == old[k].text && std::get<1>(s) != want &&
             std::count(after.begin(), after.end(), s) < std::count(before.begin(), before.end(), s);
    });
    ASSERT_NE(flipped, before.end());
    std::get<1>(*flipped) = want;
  }
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

void check_set_label(Pages& gen, const std::string& page, const std::vector<md::Task>& old,
                     Tally& tally) {
  std::size_t k = gen.pick(old.size());
  std::string text = gen.new_text();
  auto got = md::set_label(page, k, old[k].text, text);
  ++tally.tried;
  if (!got) return;
  ++tally.done;
  std::size_t at = got->index;
  ASSERT_LT(at, old.size());
  const md::Task& was = old[at];
  std::size_t to = std::max(was.marker_at + 3, was.text_end);
  EXPECT_EQ(got->page, page.substr(0, was.marker_at + 3) + " " + text + page.substr(to));
  std::vector<md::Task> now = md::tasks(got->page);
  ASSERT_EQ(now.size(), old.size());
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (i == at) {
      EXPECT_EQ(now[i].text, got->text);
      EXPECT_EQ(now[i].done, was.done);
      EXPECT_EQ(now[i].depth, was.depth);
    } else {
      EXPECT_EQ(shape(now[i]), shape(old[i]));
    }
  }
}

// The page's tasks with the block's tasks at `index`, the block's depths
// raised by `deeper`.
std::vector<Shape> with_block(std::vector<Shape> tasks, const std::vector<md::Task>& block,
                              std::size_t index, std::size_t deeper) {
  std::vector<Shape> in;
  for (const md::Task& t : block) in.emplace_back(t.text, t.done, t.depth + deeper);
  tasks.insert(tasks.begin() + static_cast<std::ptrdiff_t>(index), in.begin(), in.end());
  return tasks;
}

// A taken block goes in whole; any other text may read differently in its
// new place, but the page's own tasks stay in order around what came in.
void check_insert(const std::string& rest, const std::string& block, bool whole) {
  std::vector<md::Task> before = md::tasks(rest), mine = md::tasks(block);
  md::Inserted in = md::insert_block_at(rest, block);
  std::vector<Shape> now = shapes(md::tasks(in.page));
  if (whole) {
    EXPECT_EQ(now, with_block(shapes(before), mine, in.index, 0));
    return;
  }
  ASSERT_GE(now.size(), before.size());
  ASSERT_LE(in.index, before.size());
  auto from = now.begin() + static_cast<std::ptrdiff_t>(in.index);
  now.erase(from, from + static_cast<std::ptrdiff_t>(now.size() - before.size()));
  EXPECT_EQ(now, shapes(before));
}

void check_under(Pages& gen, const std::string& rest, const std::string& block) {
  std::vector<md::Task> before = md::tasks(rest), mine = md::tasks(block);
  if (before.empty()) return;
  std::size_t parent = gen.pick(before.size());
  auto in = md::insert_under(rest, parent, block);
  if (!in) return;
  std::vector<md::Task> now = md::tasks(in->page);
  EXPECT_EQ(shapes(now), with_block(shapes(before), mine, in->index, before[parent].depth + 1));
  EXPECT_EQ(md::parent(now, in->index), parent);
}

void check_take(Pages& gen, const std::string& page, const std::vector<md::Task>& old,
                Tally& tally) {
  std::size_t k = gen.pick(old.size());
  auto got = md::take(page, k, old[k].text);
  ++tally.tried;
  if (!got) return;
  ++tally.done;
  std::vector<Shape> want;
  for (const md::Task& t : old)
    if (!inside(old[k], t)) want.push_back(shape(t));
  EXPECT_EQ(shapes(md::tasks(got->rest)), want);
  // The rest is the page with one run of whole lines taken out.
  std::size_t same = 0;
  while (same < got->rest.size() && got->rest[same] == page[same]) ++same;
  same = same == 0 ? 0 : got->rest.rfind('\n', same - 1) + 1;
  std::size_t removed = page.size() - got->rest.size();
  EXPECT_EQ(page.substr(same + removed), got->rest.substr(same));
  check_insert(got->rest, got->block, true);
  check_under(gen, got->rest, got->block);
}

void check_cut(Pages& gen, const std::string& page, const std::vector<md::Task>& old,
               Tally& tally) {
  std::vector<std::size_t> indexes;
  for (std::size_t n = 1 + gen.pick(3); n > 0; --n) indexes.push_back(gen.pick(old.size() + 1));
  auto got = md::cut(page, indexes);
  ++tally.tried;
  bool out_of_range = std::any_of(indexes.begin(), indexes.end(),
                                  [&](std::size_t i) { return i >= old.size(); });
  if (out_of_range) {
    EXPECT_FALSE(got.has_value());
  }
  if (!got) return;
  ++tally.done;
  std::vector<bool> gone(old.size(), false);
  for (std::size_t i : indexes)
    for (std::size_t j = 0; j < old.size(); ++j)
      if (inside(old[i], old[j])) gone[j] = true;
  std::vector<Shape> want;
  for (std::size_t j = 0; j < old.size(); ++j)
    if (!gone[j]) want.push_back(shape(old[j]));
  EXPECT_EQ(shapes(md::tasks(*got)), want);
}

TEST(RandomEdits, RefuseOrKeepOtherTasks) {
  Pages gen(20240611);
  Tally ticks, titles, takes, cuts;
  for (int round = 0; round < 300; ++round) {
    std::string page = gen.page();
    std::vector<md::Task> old = md::tasks(page);
    if (old.empty()) continue;
    SCOPED_TRACE(testing::PrintToString(page));
    check_set_done(gen, page, old, ticks);
    check_set_label(gen, page, old, titles);
    check_take(gen, page, old, takes);
    check_cut(gen, page, old, cuts);
    check_insert(page, gen.page(), false);
    if (HasFatalFailure() || HasFailure()) return;
  }
  // The generator must give the edits real work, not only refusals.
  EXPECT_GT(ticks.done, ticks.tried / 4);
  EXPECT_GT(titles.done, titles.tried / 4);
  EXPECT_GT(takes.done, takes.tried / 3);
  EXPECT_GT(cuts.done, cuts.tried / 5);
}

}  // namespace
