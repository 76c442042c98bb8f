#include "core/store/open_lines.h"

#include <sqlite3.h>

#include <array>

namespace store {

Result<std::vector<OpenRow>> open_rows(Connection& db, std::string_view from, std::string_view to) {
  // Read from the index of open tasks alone, already in date and line order.
  auto q = db.prepare(
      "SELECT date, pos, text FROM task WHERE removed_at IS NULL AND done_at IS NULL AND date BETWEEN ?1 AND ?2 "
      "ORDER BY date, pos");
  if (!q) return q.error();
  q->bind(1, from).bind(2, to);
  std::vector<OpenRow> out;
  for (;;) {
    auto more = q->step();
    if (!more) return more.error();
    if (!*more) break;
    sqlite3_stmt* raw = q->raw();
    const auto* date = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 2));
    OpenRow row;
    row.date.assign(date ? date : "", date ? static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)) : 0);
    row.pos = q->int64(1);
    row.text.assign(text ? text : "", text ? static_cast<std::size_t>(sqlite3_column_bytes(raw, 2)) : 0);
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<std::vector<std::string>> open_line_texts(std::string_view page, const OpenRow* rows, std::size_t n) {
  // Code, HTML, escapes, entities, tables, fences of tildes and tabs change
  // what a line's text is. Looked up in a table: a search for any of a set
  // of characters goes through the set again for each of the page's.
  static constexpr auto kUnplain = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("`<~\\&|\t\r")) t[c] = true;
    return t;
  }();
  for (unsigned char c : page)
    if (kUnplain[c]) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(n);
  std::int64_t index = 0;  // of the task line among the page's
  std::size_t at = 0;
  std::size_t last_indent = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    if (end == std::string_view::npos) end = page.size();
    const std::string_view line = page.substr(at, end - at);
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
    if (indent > (index == 0 ? 3 : last_indent + 4)) return std::nullopt;
    last_indent = indent;
    const std::string_view raw = rest.substr(6);
    if (raw.back() == ' ') return std::nullopt;
    const std::int64_t k = index++;
    const bool open = mark == ' ';
    const bool has_row = out.size() < n && rows[out.size()].pos == k;
    if (open != has_row) return std::nullopt;
    if (!open) continue;
    const std::string& text = rows[out.size()].text;
    // The text is the line's, or the line's inside one wrapping of bold or
    // italics; anything else is read in full.
    const std::size_t inner = text.empty() ? std::string_view::npos : raw.find(text);
    if (inner == std::string_view::npos) return std::nullopt;
    const auto wraps = [](std::string_view s) { return s.find_first_not_of("*_") == std::string_view::npos; };
    if (!wraps(raw.substr(0, inner)) || !wraps(raw.substr(inner + text.size()))) return std::nullopt;
    out.push_back(text);
  }
  if (out.size() != n) return std::nullopt;
  return out;
}

}  // namespace store
