/*
 * Holds the Markdown reader and its edits to rules checked from outside, by reading a page before
 * and after. `events` follows one walk and tests the ranges and their nesting. `edits` reads the
 * page into a tree of tasks and headings, draws tasks, texts and blocks from a generator seeded by
 * `pick`, and compares each edited page with what the old tree says must be left. An edit may
 * refuse, except that set_done must accept a task that is there. Both answer the first fault as
 * text, or an empty string when they found none, and the same arguments draw the same choices.
 */
#include "core/testing/md_oracle.h"

#include <algorithm>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "core/md/md.h"
#include "core/md/md_edit.h"
#include "core/md/md_events.h"
#include "core/md/md_move.h"

namespace md_oracle {
namespace {

using Shape = std::tuple<std::string, bool, std::size_t>;

// Leaves out byte positions, which an edit may shift, so that tasks can be compared across pages.
Shape shape(const md::Task& t) { return {t.text, t.done, t.depth}; }

std::vector<Shape> shapes(const std::vector<md::Task>& tasks) {
  std::vector<Shape> out;
  for (const md::Task& t : tasks) out.push_back(shape(t));
  return out;
}

// Quotes a text so that a fault stays on one line with its control bytes visible: byte 1 becomes
// \x01. The cast to unsigned keeps bytes from 0x80 up, which are negative where char is signed,
// out of the control branch, so UTF-8 passes unchanged.
std::string shown(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '"' || c == '\\') out.append("\\").append(1, c);
    else if (static_cast<unsigned char>(c) < 0x20) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else out += c;
  }
  return out + "\"";
}

// Picks the tags whose ranges `events` checks for order and nesting; the others only count towards
// its balance of starts and ends.
bool is_block(md::Tag t) {
  switch (t) {
    case md::Tag::Paragraph:
    case md::Tag::Heading:
    case md::Tag::BlockQuote:
    case md::Tag::CodeBlock:
    case md::Tag::HtmlBlock:
    case md::Tag::List:
    case md::Tag::Item:
    case md::Tag::Table:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// What the tree says about the page, without the item ranges.

struct Tree {
  std::vector<md::Task> tasks;
  // For each heading, the tasks whose list items hold it.
  std::vector<std::vector<std::size_t>> heading_owners;
  std::vector<std::size_t> heading_starts;  // of the headings outside list items
  std::size_t headings = 0;
};

Tree tree(std::string_view page) {
  Tree out;
  out.tasks = md::tasks(page);
  std::vector<std::optional<std::size_t>> items;  // open items, with their task
  std::size_t next_task = 0;
  md::walk(page, [&](const md::Event& e) {
    if (e.kind == md::Kind::Start && e.tag == md::Tag::Item) items.push_back(std::nullopt);
    if (e.kind == md::Kind::End && e.tag == md::Tag::Item && !items.empty()) items.pop_back();
    // The innermost open item owns the box. Counting the markers gives an index into `tasks`,
    // which rests on the walk and md::tasks meeting the same boxes in the same order.
    if (e.kind == md::Kind::TaskMarker && !items.empty()) items.back() = next_task++;
    if (e.kind == md::Kind::Start && e.tag == md::Tag::Heading) {
      std::vector<std::size_t> owners;
      // Goes from the outermost item inwards and passes over items without a box, so a heading in
      // a plain list has no owners.
      for (const auto& i : items)
        if (i) owners.push_back(*i);
      out.heading_owners.push_back(std::move(owners));
      // A heading inside a list item moves with its item; the others make
      // the page's sections.
      if (items.empty()) out.heading_starts.push_back(e.start);
    }
  });
  out.headings = md::headings(page);
  return out;
}

// The task and the tasks under it, by depth alone: [k, end).
std::size_t subtree_end(const std::vector<md::Task>& tasks, std::size_t k) {
  // The subtree ends at the first later task that is no deeper. With depths 0, 1, 2, 1, 0 the task
  // at 0 ends at 4 and the task at 1 ends at 3.
  std::size_t end = k + 1;
  while (end < tasks.size() && tasks[end].depth > tasks[k].depth) ++end;
  return end;
}

std::size_t headings_before(const Tree& t, std::size_t at) {
  return static_cast<std::size_t>(
      std::count_if(t.heading_starts.begin(), t.heading_starts.end(), [&](std::size_t s) { return s < at; }));
}

// Each task's section: the headings outside list items before its box.
std::vector<std::size_t> sections(const Tree& t) {
  // Offsets shift when a page is edited, so each box is measured against the headings of its own
  // page, and only the resulting number is compared between pages.
  std::vector<std::size_t> out;
  for (const md::Task& task : t.tasks) out.push_back(headings_before(t, task.marker_at));
  return out;
}

// True when every task of `old` but those `skipped` is found in `now`, in
// order, under the same heading: `now` leaves out or adds the tasks whose
// places are false in `kept_old` and `kept_now`.
bool sections_kept(const Tree& old, const std::vector<bool>& kept_old, const Tree& now,
                   const std::vector<bool>& kept_now) {
  // Each flag list must be as long as its tree's tasks. If the two pages keep different numbers of
  // tasks, the lists differ in length and the answer is false.
  std::vector<std::size_t> a, b;
  const auto in_old = sections(old), in_now = sections(now);
  for (std::size_t i = 0; i < in_old.size(); ++i)
    if (kept_old[i]) a.push_back(in_old[i]);
  for (std::size_t i = 0; i < in_now.size(); ++i)
    if (kept_now[i]) b.push_back(in_now[i]);
  return a == b;
}

// "\n" only, "\r\n" only, or something else (mixed or bare "\r").
enum class Endings { Lf, Crlf, Mixed };

// A text without any line break answers Lf as well. The index skips the "\n" of a pair so that it
// isn't taken for a break of its own.
Endings endings(std::string_view s) {
  bool lf = false, crlf = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 >= s.size() || s[i + 1] != '\n') return Endings::Mixed;
      crlf = true;
      ++i;
    } else if (s[i] == '\n') {
      lf = true;
    }
  }
  if (lf && crlf) return Endings::Mixed;
  return crlf ? Endings::Crlf : Endings::Lf;
}

// A page with only "\n" or only "\r\n" keeps them; a page without a line
// break takes "\n".
bool endings_kept(std::string_view before, std::string_view after) {
  // A mixed page promises nothing, and a result without breaks has nothing to compare. A page "a"
  // that becomes "a\r\nb" fails, since "a" counts as Lf.
  Endings b = endings(before);
  const bool breaks = after.find_first_of("\r\n") != std::string_view::npos;
  return b == Endings::Mixed || !breaks || endings(after) == b;
}

struct Check {
  std::string_view page;
  std::string fault;

  bool fail(std::string_view edit, std::string_view what) {
    // Only the first fault is kept, so a check may go on after failing without hiding what went
    // wrong first. The answer is false so that callers can return it directly.
    if (fault.empty()) fault = std::string(edit) + " on " + shown(page) + ": " + std::string(what);
    return false;
  }
};

// ---------------------------------------------------------------------------

void check_set_done(Check& c, const Tree& old, std::mt19937& rng) {
  const auto& o = old.tasks;
  // `edits` calls this only for a page with tasks; without one the remainder would divide by zero.
  std::size_t k = rng() % o.size();
  bool want = rng() % 2 == 0;
  auto got = md::set_done(c.page, k, o[k].text, want);
  std::string edit = "set_done(" + std::to_string(k) + ", " + shown(o[k].text) + (want ? ", true)" : ", false)");
  if (!got) {
    c.fail(edit, "refused a task that is there");
    return;
  }
  if (!endings_kept(c.page, *got)) c.fail(edit, "line endings changed: " + shown(*got));
  auto f = md::locate(o, k, o[k].text, want ? md::Want::Open : md::Want::Done);
  // A task that already has the wanted state, or no task found to change, must give the page back
  // byte for byte.
  if ((k < o.size() && o[k].done == want) || !f) {
    if (*got != c.page) c.fail(edit, "changed a page that needed no change: " + shown(*got));
    return;
  }
  Tree now = tree(*got);
  const auto& n = now.tasks;
  // The edit may move the found task with everything under it as one block of `d` tasks.
  std::size_t end = subtree_end(o, *f), d = end - *f;
  if (n.size() != o.size()) {
    c.fail(edit, "task count changed: " + shown(*got));
    return;
  }
  // Splits the old tasks into that block, its first task set to the wanted state, and the rest in
  // their order. Ticking B among A, B, C leaves {B done} and {A, C}.
  std::vector<Shape> rest = shapes(o), moved(rest.begin() + *f, rest.begin() + end);
  rest.erase(rest.begin() + *f, rest.begin() + end);
  std::get<1>(moved[0]) = want;
  std::vector<Shape> is = shapes(n);
  if (now.headings != old.headings) {
    c.fail(edit, "headings changed: " + shown(*got));
    return;
  }
  // Where the edited block went; with tasks of the same words any place
  // that keeps the order of the others, the section and the parent will do.
  auto p = md::parent(o, *f);
  // Tries each place the block could have landed; the first one that passes every test ends the
  // check without a fault.
  for (std::size_t j = 0; j + d <= is.size(); ++j) {
    if (!std::equal(moved.begin(), moved.end(), is.begin() + j)) continue;
    std::vector<Shape> others = is;
    others.erase(others.begin() + j, others.begin() + j + d);
    if (others != rest) continue;
    if (headings_before(now, n[j].marker_at) != headings_before(old, o[*f].marker_at)) continue;
    std::optional<std::size_t> want_parent;
    // The parent stood before the block, so taking the block out leaves the parent's index alone.
    // Putting the block in at `j` pushes the parent back by `d` only when `j` is at or before it:
    // parent 2, `d` 1 and `j` 1 give 3.
    if (p) want_parent = *p < j ? *p : *p + d;
    if (md::parent(n, j) != want_parent) continue;
    // Every other task stays under its heading too.
    std::vector<bool> kept_old(o.size(), true), kept_now(n.size(), true);
    for (std::size_t i = *f; i < end; ++i) kept_old[i] = false;
    for (std::size_t i = j; i < j + d; ++i) kept_now[i] = false;
    if (sections_kept(old, kept_old, now, kept_now)) return;
  }
  c.fail(edit, "other tasks, the edited one, its section or its parent changed: " + shown(*got));
}

void check_set_label(Check& c, const Tree& old, std::mt19937& rng) {
  // Labels chosen to break out of a task line: line breaks, boxes, fences, headings, HTML and link
  // definitions. set_label may refuse them, but once it accepts one, the rest of the page must
  // read as before.
  static const char* texts[] = {"New", "Call Bob", "", "x **y**", "X\n- [ ] Y", "X\n```", "# h",
                                "a\n\nb", "*", "[x] foo", "Foo #bar", "tail\\", "<div>", "a\nb",
                                "1. x", "x\n===", "x\n  - [ ] y", "[r]: http://x", "`", "<!--"};
  const auto& o = old.tasks;
  std::size_t k = rng() % o.size();
  std::string_view text = texts[rng() % std::size(texts)];
  auto got = md::set_label(c.page, k, o[k].text, text);
  if (!got) return;
  std::string edit = "set_label(" + std::to_string(k) + ", " + shown(text) + ")";
  auto want_at = md::locate(o, k, o[k].text, md::Want::Any);
  Tree now = tree(got->page);
  const auto& n = now.tasks;
  // `want_at` is optional and, when empty, equals no index, so an edit accepted for a task that
  // can't be located is a fault.
  if (got->index != want_at || n.size() != o.size()) {
    c.fail(edit, "another task or the count changed: " + shown(got->page));
    return;
  }
  for (std::size_t i = 0; i < o.size(); ++i) {
    // The edited task is held to the text the edit answers with, not the one asked for, so a label
    // stored in another form still passes.
    bool same = i == got->index ? n[i].done == o[i].done && n[i].depth == o[i].depth && n[i].text == got->text
                                : shape(n[i]) == shape(o[i]);
    if (!same) c.fail(edit, "task " + std::to_string(i) + " changed: " + shown(got->page));
  }
  if (now.headings != old.headings) c.fail(edit, "headings changed: " + shown(got->page));
  if (sections(now) != sections(old)) c.fail(edit, "a task went under another heading: " + shown(got->page));
}

// The headings that go with the tasks marked removed.
std::size_t headings_removed(const Tree& t, const std::vector<bool>& removed) {
  // A heading counts once, even when several of the items around it are removed.
  std::size_t n = 0;
  for (const auto& owners : t.heading_owners)
    if (std::any_of(owners.begin(), owners.end(), [&](std::size_t i) { return removed[i]; })) ++n;
  return n;
}

bool check_removal(Check& c, std::string_view edit, const Tree& old, const std::vector<bool>& removed,
                   std::string_view now_page) {
  Tree now = tree(now_page);
  std::vector<Shape> want;
  for (std::size_t i = 0; i < old.tasks.size(); ++i)
    if (!removed[i]) want.push_back(shape(old.tasks[i]));
  if (shapes(now.tasks) != want) return c.fail(edit, "other tasks changed: " + shown(now_page));
  // Nothing may have been added, so every task of the new page has to match a kept one.
  std::vector<bool> kept_old(removed.size()), kept_now(now.tasks.size(), true);
  for (std::size_t i = 0; i < removed.size(); ++i) kept_old[i] = !removed[i];
  if (!sections_kept(old, kept_old, now, kept_now))
    return c.fail(edit, "a task went under another heading: " + shown(now_page));
  // Headings inside removed items go with them: of 5 headings with 2 in such items, exactly 3 must
  // be left.
  if (now.headings + headings_removed(old, removed) != old.headings)
    return c.fail(edit, "headings outside the blocks changed: " + shown(now_page));
  if (!endings_kept(c.page, now_page)) return c.fail(edit, "line endings changed: " + shown(now_page));
  return true;
}

// After an insert: exactly the block's tasks arrived at the answered index,
// `deeper` levels down, and everything else stayed.
bool check_insert(Check& c, std::string_view edit, std::string_view page, std::string_view block,
                  const std::optional<md::Inserted>& got, std::size_t deeper) {
  // A refused insert is no fault.
  if (!got) return true;
  std::vector<md::Task> o = md::tasks(page), mine = md::tasks(block), n = md::tasks(got->page);
  std::size_t w = got->index, r = mine.size();
  // These tests also guard the reads below: with `w` at most o.size() and the count right, `w + i`
  // stays inside `n`.
  if (r == 0 || n.size() != o.size() + r || w > o.size())
    return c.fail(edit, "wrong task count or index " + std::to_string(w) + ": " + shown(got->page));
  for (std::size_t i = 0; i < r; ++i) {
    const md::Task& t = n[w + i];
    if (t.text != mine[i].text || t.done != mine[i].done || t.depth != mine[i].depth + deeper)
      return c.fail(edit, "the block's task " + std::to_string(i) + " reads " + shown(t.text) + ": " +
                              shown(got->page));
  }
  // Old tasks before the block keep their index and the others move by `r`. With `w` 1 and `r` 2,
  // old tasks 0, 1 and 2 are looked up at 0, 3 and 4.
  for (std::size_t i = 0; i < o.size(); ++i)
    if (shape(n[i < w ? i : i + r]) != shape(o[i]))
      return c.fail(edit, "task " + std::to_string(i) + " changed: " + shown(got->page));
  std::vector<bool> kept_old(o.size(), true), kept_now(n.size(), true);
  for (std::size_t i = w; i < w + r; ++i) kept_now[i] = false;
  if (!sections_kept(tree(page), kept_old, tree(got->page), kept_now))
    return c.fail(edit, "a task went under another heading: " + shown(got->page));
  if (md::headings(got->page) != md::headings(page) + md::headings(block))
    return c.fail(edit, "headings changed: " + shown(got->page));
  if (!endings_kept(page, got->page)) return c.fail(edit, "line endings changed: " + shown(got->page));
  return true;
}

void check_inserts(Check& c, std::string_view page, std::string_view block, std::mt19937& rng) {
  // The page here needn't be c.page, as check_take passes what its edit left, so the fault text
  // names this page too.
  std::string edit = "insert_block_at(" + shown(page) + ", " + shown(block) + ")";
  check_insert(c, edit, page, block, md::insert_block_at(page, block), 0);
  std::vector<md::Task> o = md::tasks(page);
  if (o.empty()) return;
  std::size_t parent = rng() % o.size();
  edit = "insert_under(" + shown(page) + ", " + std::to_string(parent) + ", " + shown(block) + ")";
  check_insert(c, edit, page, block, md::insert_under(page, parent, block), o[parent].depth + 1);
}

void check_take(Check& c, const Tree& old, std::mt19937& rng) {
  const auto& o = old.tasks;
  std::size_t k = rng() % o.size();
  auto got = md::take(c.page, k, o[k].text);
  if (!got) return;
  std::string edit = "take(" + std::to_string(k) + ", " + shown(o[k].text) + ")";
  std::size_t f = *md::locate(o, k, o[k].text, md::Want::Any), end = subtree_end(o, f);
  std::vector<bool> removed(o.size(), false);
  for (std::size_t i = f; i < end; ++i) removed[i] = true;
  if (!check_removal(c, edit, old, removed, got->rest)) return;
  // Depths in a taken block count from its first task: 2, 3, 3 become 0, 1, 1.
  std::vector<Shape> carried;
  for (std::size_t i = f; i < end; ++i)
    carried.emplace_back(o[i].text, o[i].done, o[i].depth - o[f].depth);
  if (shapes(md::tasks(got->block)) != carried) {
    c.fail(edit, "the block reads otherwise: " + shown(got->block));
    return;
  }
  // The taken block goes back into the page it left, so a take and an insert are tested as a pair,
  // as in a move.
  check_inserts(c, got->rest, got->block, rng);
}

void check_cut(Check& c, const Tree& old, std::mt19937& rng) {
  const auto& o = old.tasks;
  std::vector<std::size_t> indexes;
  // Draws one to three indexes, possibly the same one twice. The remainder reaches o.size(), one
  // past the last task, so that refusals are tested as well.
  for (std::size_t n = 1 + rng() % 3; n > 0; --n) indexes.push_back(rng() % (o.size() + 1));
  auto got = md::cut(c.page, indexes);
  std::string edit = "cut(";
  for (std::size_t i : indexes) edit += std::to_string(i) + " ";
  edit += ")";
  // One index out of range must make cut refuse the whole call, whatever the others are.
  if (std::any_of(indexes.begin(), indexes.end(), [&](std::size_t i) { return i >= o.size(); })) {
    if (got) c.fail(edit, "took an index out of range");
    return;
  }
  if (!got) return;
  // Flags rather than a list, because the chosen subtrees may overlap: cutting a task and its
  // child marks the child twice but removes it once.
  std::vector<bool> removed(o.size(), false);
  for (std::size_t i : indexes)
    for (std::size_t j = i; j < subtree_end(o, i); ++j) removed[j] = true;
  check_removal(c, edit, old, removed, *got);
}

// A block lent by the other page: one of its tasks taken out.
std::optional<std::string> lent_block(std::string_view other, std::mt19937& rng) {
  // There is nothing to lend when the other page has no tasks or the take is refused.
  std::vector<md::Task> t = md::tasks(other);
  if (t.empty()) return std::nullopt;
  std::size_t k = rng() % t.size();
  auto got = md::take(other, k, t[k].text);
  if (!got) return std::nullopt;
  return got->block;
}

}  // namespace

std::string events(std::string_view page) {
  md::Doc doc(page);
  std::string fault;
  auto fail = [&](const std::string& what) {
    if (fault.empty()) fault = "events of " + shown(page) + ": " + what;
  };
  struct Open {
    // `last_child_end` begins at the block's own start and moves to the end of each child block as
    // it closes.
    std::size_t start, end, last_child_end;
  };
  std::vector<Open> open;
  std::size_t top_end = 0;
  int depth = 0;
  doc.walk([&](const md::Event& e) {
    // Has to return before the substr below, which throws when the start lies past the end of the
    // page.
    if (e.start > e.end || e.end > page.size()) return fail("range out of the page");
    const std::string_view src = page.substr(e.start, e.end - e.start);
    if (e.kind == md::Kind::Text && e.exact && src != e.text) fail("text not its bytes");
    if (e.kind == md::Kind::TaskMarker && !(src == "[ ]" || src == "[x]" || src == "[X]"))
      fail("task marker not a box");
    // Counts every tag, inline ones too, so it must come before the filter for blocks.
    if (e.kind == md::Kind::Start) ++depth;
    if (e.kind == md::Kind::End && --depth < 0) fail("end without start");
    if (!is_block(e.tag)) return;
    if (e.kind == md::Kind::Start) {
      // The end of the block before this one at the same level. After a block over bytes 0 to 10,
      // a sibling starting at 8 is a fault and one starting at 10 is not.
      std::size_t& before = open.empty() ? top_end : open.back().last_child_end;
      if (!open.empty() && (e.start < open.back().start || e.end > open.back().end))
        fail("a block reaches outside the block holding it at " + std::to_string(e.start));
      if (e.start < before) fail("a block starts before the one above it ends at " + std::to_string(e.start));
      open.push_back({e.start, e.end, e.start});
    } else if (e.kind == md::Kind::End && !open.empty()) {
      // Uses the end announced by the Start event, which is the range the children were checked
      // against.
      std::size_t end = open.back().end;
      open.pop_back();
      (open.empty() ? top_end : open.back().last_child_end) = end;
    }
  });
  if (depth != 0) fail("starts and ends do not balance");
  if (!doc.exact()) fail("a range was not proven");
  return fault;
}

std::string edits(std::string_view page, std::string_view other, std::size_t pick) {
  // All checks draw from this one generator in turn, so adding or reordering a draw changes what a
  // given `pick` tests.
  std::mt19937 rng(static_cast<std::mt19937::result_type>(pick));
  Check c{page, {}};
  Tree old = tree(page);
  // These four draw a task by remainder and need at least one.
  if (!old.tasks.empty()) {
    check_set_done(c, old, rng);
    check_set_label(c, old, rng);
    check_take(c, old, rng);
    check_cut(c, old, rng);
  }
  // An ordinary task, one without text, one with a child and one with a second paragraph. The
  // inserts run on pages without tasks too.
  static const char* blocks[] = {"- [ ] N", "- [ ] ", "* [x] N\n  - [ ] n1", "- [ ] N\n\n  more"};
  check_inserts(c, page, blocks[rng() % std::size(blocks)], rng);
  if (auto lent = lent_block(other, rng)) check_inserts(c, page, *lent, rng);
  return c.fault;
}

}  // namespace md_oracle
