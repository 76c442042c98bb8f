#include "core/store/plain_lines.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace store {

Result<std::unordered_map<std::string, std::vector<RowLine>>> live_rows_by_day(Connection& db,
                                                                               std::string_view from,
                                                                               std::string_view to) {
  // Read in the table's own order: one pass over it costs far less than
  // the date index's row-by-row lookups over years of days.
  // Only the texts that can hold labels are read.
  auto q = db.prepare(
      "SELECT date, pos, CASE WHEN instr(text, '#') > 0 THEN text END, done_at IS NOT NULL "
      "FROM task NOT INDEXED WHERE removed_at IS NULL AND date BETWEEN ?1 AND ?2");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  std::unordered_map<std::string, std::vector<RowLine>> out;
  out.reserve(4096);
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    sqlite3_stmt* raw = q->raw();
    const auto* date = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 2));
    RowLine row{q->int64(1), std::string(text ? text : "", text ? sqlite3_column_bytes(raw, 2) : 0), q->int64(3) != 0};
    out[std::string(date ? date : "", date ? sqlite3_column_bytes(raw, 0) : 0)].push_back(std::move(row));
  }
  for (auto it = out.begin(); it != out.end();) {
    auto& rows = it->second;
    std::sort(rows.begin(), rows.end(), [](const RowLine& a, const RowLine& b) { return a.pos < b.pos; });
    bool in_order = true;
    for (std::size_t i = 0; i < rows.size() && in_order; ++i) in_order = rows[i].pos == static_cast<std::int64_t>(i);
    it = in_order ? std::next(it) : out.erase(it);
  }
  return out;
}

std::optional<std::vector<PlainLine>> plain_lines(std::string_view page, const std::vector<RowLine>& rows) {
  // Code, HTML, escapes, entities, tables, fences of tildes and tabs change
  // what a line's text is, or hide labels in it.
  if (page.find_first_of("`<~\\&|\t\r") != std::string_view::npos) return std::nullopt;
  std::vector<PlainLine> out;
  out.reserve(rows.size());
  std::size_t at = 0;
  std::size_t last_indent = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    if (end == std::string_view::npos) end = page.size();
    const std::string_view line = page.substr(at, end - at);
    const std::size_t line_start = at;
    at = end + 1;
    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    const std::string_view rest = line.substr(indent);
    const bool item = rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest[1] == ' ';
    if (!item || rest.size() < 3 || rest[2] != '[') continue;
    // A list item opening with "[": plain only as a checkbox, one space, text.
    if (rest.size() < 7 || rest[4] != ']' || rest[5] != ' ' || rest[6] == ' ') return std::nullopt;
    const char mark = rest[3];
    if (mark != ' ' && mark != 'x' && mark != 'X') return std::nullopt;
    if (indent > (out.empty() ? 3 : last_indent + 4)) return std::nullopt;
    last_indent = indent;
    const std::string_view raw = rest.substr(6);
    if (raw.back() == ' ') return std::nullopt;
    if (out.size() >= rows.size()) return std::nullopt;
    const RowLine& row = rows[out.size()];
    PlainLine task;
    task.done = mark != ' ';
    if (task.done != row.done) return std::nullopt;
    const bool needed = raw.find('#') != std::string_view::npos || row.text.find('#') != std::string::npos;
    if (needed) {
      // The text is the line's, or the line's inside one wrapping of bold
      // or italics; anything else is read in full.
      const std::size_t inner = row.text.empty() ? std::string_view::npos : raw.find(row.text);
      if (inner == std::string_view::npos) return std::nullopt;
      const auto wraps = [](std::string_view s) { return s.find_first_not_of("*_") == std::string_view::npos; };
      if (!wraps(raw.substr(0, inner)) || !wraps(raw.substr(inner + row.text.size()))) return std::nullopt;
      task.checked = true;
      task.text_start = line_start + indent + 6 + inner;
      task.text_end = task.text_start + row.text.size();
    }
    out.push_back(task);
  }
  if (out.size() != rows.size()) return std::nullopt;
  return out;
}

}  // namespace store
