#include "core/store/reconcile.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/md/md.h"
#include "core/md/md_edit.h"
#include "core/md/md_move.h"

namespace store {
namespace {

using Uids = std::vector<std::string>;

// The first entry from index 1 on that is (or is not) in `kept`.
std::optional<std::size_t> first_from_one(const Uids& uids, const std::unordered_set<std::string>& kept,
                                          bool in_kept) {
  for (std::size_t i = 1; i < uids.size(); ++i)
    if (kept.count(uids[i]) == (in_kept ? 1U : 0U)) return i;
  return std::nullopt;
}

// Takes the entries [from, from + n) out of `uids` (as many as there are).
Uids take_entries(Uids& uids, std::size_t from, std::size_t n) {
  const std::size_t end = std::min(uids.size(), from + n);
  Uids out(uids.begin() + static_cast<std::ptrdiff_t>(from), uids.begin() + static_cast<std::ptrdiff_t>(end));
  uids.erase(uids.begin() + static_cast<std::ptrdiff_t>(from), uids.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

// Moves the kept lines of a piece cut out of the block up under the block's
// first line; what is left of the piece is dropped.
void lift_kept(Listed& listed, std::string piece, Uids piece_uids, const std::unordered_set<std::string>& kept) {
  while (piece_uids.size() > 1) {
    auto k = first_from_one(piece_uids, kept, true);
    if (!k) return;
    const auto lines = md::tasks(piece);
    if (*k >= lines.size()) return;
    auto cut = md::take(piece, *k, lines[*k].text);
    if (!cut) return;
    Uids cut_uids = take_entries(piece_uids, *k, md::tasks(cut->block).size());
    auto in = md::insert_under(listed.block, 0, cut->block);
    if (!in) return;
    const std::size_t at = std::min(in->index, listed.uids.size());
    listed.uids.insert(listed.uids.begin() + static_cast<std::ptrdiff_t>(at), cut_uids.begin(), cut_uids.end());
    listed.block = std::move(in->page);
    piece = std::move(cut->rest);
  }
}

// Replaces the task's own text, when it runs over more than one line, by
// the row's text; none when the page would lose or gain a task.
std::optional<std::string> retitle_lines(const std::string& block, const md::Task& line, const std::string& text,
                                         std::size_t count) {
  const std::size_t from = line.marker_at + 3;
  const std::size_t feed = block.find('\n', from);
  if (feed == std::string::npos || feed >= line.text_end || line.text_end > block.size()) return std::nullopt;
  // The whole old text goes, not only its first line: the row's text already
  // holds what the continuation lines said.
  std::string out = block.substr(0, from) + " " + text + block.substr(line.text_end);
  if (md::tasks(out).size() != count) return std::nullopt;
  return out;
}

}  // namespace

Listed leave_out_unknown(Listed listed, const std::unordered_set<std::string>& kept) {
  for (;;) {
    auto i = first_from_one(listed.uids, kept, false);
    if (!i) return listed;
    const auto lines = md::tasks(listed.block);
    if (*i >= lines.size()) return listed;
    auto cut = md::take(listed.block, *i, lines[*i].text);
    if (!cut) return listed;
    Uids piece_uids = take_entries(listed.uids, *i, md::tasks(cut->block).size());
    listed.block = std::move(cut->rest);
    lift_kept(listed, std::move(cut->block), std::move(piece_uids), kept);
  }
}

Result<std::string> take_row_state(Connection& db, std::string block, const std::vector<std::string>& uids) {
  if (uids.size() != md::tasks(block).size()) return block;
  for (std::size_t j = uids.size(); j-- > 0;) {
    const auto lines = md::tasks(block);
    if (j >= lines.size()) continue;
    const md::Task& line = lines[j];
    auto q = db.prepare("SELECT text, done_at IS NOT NULL FROM task WHERE uid = ?1");
    if (!q) return q.error();
    q->bind(1, uids[j]);
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) continue;
    const std::string text = q->text(0);
    const bool done = q->int64(1) != 0;
    if (done != line.done && line.marker_at + 3 <= block.size()) block.replace(line.marker_at, 3, done ? "[x]" : "[ ]");
    if (text.empty() || text == line.text) continue;
    if (auto whole = retitle_lines(block, line, text, lines.size())) {
      block = std::move(*whole);
    } else if (auto retitled = md::set_label(block, j, line.text, text)) {
      block = std::move(retitled->page);
    }
  }
  return block;
}

}  // namespace store
