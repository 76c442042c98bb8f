// Reading and editing JSON-with-comments text as other apps write it. The
// editing functions work on the raw text and never re-serialise it, so the
// user's comments, order and layout stay byte for byte.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "core/connect/connect.h"
#include "core/base/l10n.h"

namespace connect {
namespace {

// Deeper nesting is refused before parsing: the JSON library recurses when
// it compares and writes values, and no configuration file needs this.
constexpr int max_depth = 256;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool all_blank(std::string_view s) { return std::all_of(s.begin(), s.end(), blank); }

constexpr std::string_view bom = "\xEF\xBB\xBF";

std::size_t past_bom(std::string_view text) { return text.starts_with(bom) ? bom.size() : 0; }

// Offset just after the string literal whose opening quote is at `at`.
std::size_t string_end(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return std::min(i + 1, text.size());
}

// When a comment starts at `at`, the offset just after it; else `at`.
std::size_t comment_end(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '/') return at;
  if (text[at + 1] == '/') {
    std::size_t nl = text.find('\n', at);
    return nl == std::string_view::npos ? text.size() : nl;
  }
  if (text[at + 1] == '*') {
    std::size_t close = text.find("*/", at + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
  }
  return at;
}

// The copy that a strict JSON parser reads: comments become one space and
// trailing commas are dropped; string literals are copied untouched.
std::string cleaned(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      std::size_t end = string_end(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else if (std::size_t end = comment_end(text, i); end != i) {
      out.push_back(' ');
      i = end;
    } else {
      if (c == ']' || c == '}') {
        auto last = std::find_if_not(out.rbegin(), out.rend(), blank);
        if (last != out.rend() && *last == ',') *last = ' ';
      }
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

bool too_deep(std::string_view clean) {
  int depth = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    char c = clean[i];
    if (c == '"') i = string_end(clean, i) - 1;
    else if (c == '{' || c == '[') {
      if (++depth > max_depth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// The parser's message without its "[json.exception...] " tag.
std::string parser_message(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with('[')) {
    std::size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// Offset just after the value that starts at `at`.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  char c = text[at];
  if (c == '"') return string_end(text, at);
  if (c == '{' || c == '[') {
    int depth = 0;
    std::size_t i = at;
    while (i < text.size()) {
      char d = text[i];
      if (d == '"') {
        i = string_end(text, i);
        continue;
      }
      if (std::size_t end = comment_end(text, i); end != i) {
        i = end;
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if ((d == '}' || d == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return text.size();
  }
  std::size_t i = at;
  while (i < text.size() && !blank(text[i]) && text[i] != ',' && text[i] != '/' &&
         text[i] != ']' && text[i] != '}')
    ++i;
  return i;
}

std::optional<std::string> decode_key(std::string_view literal) {
  try {
    auto v = nlohmann::json::parse(literal);
    if (v.is_string()) return v.get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The start of the line holding `at` and the run of spaces and tabs there.
std::string_view indentation(std::string_view text, std::size_t at) {
  std::size_t line = text.rfind('\n', at);
  line = line == std::string_view::npos ? 0 : line + 1;
  std::size_t end = line;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return text.substr(line, end - line);
}

const Member* last_named(const std::vector<Member>& list, std::string_view key) {
  const Member* found = nullptr;
  for (const Member& m : list)
    if (m.key && *m.key == key) found = &m;
  return found;
}

struct Cut {
  std::size_t from, to;
};

// Grows a cut to whole lines when nothing but blanks shares its lines.
Cut whole_lines(std::string_view text, Cut cut) {
  std::size_t line = 0;
  if (cut.from > 0) {
    std::size_t nl = text.rfind('\n', cut.from - 1);
    if (nl != std::string_view::npos) line = nl + 1;
  }
  std::size_t nl = text.find('\n', cut.to);
  if (nl == std::string_view::npos) return cut;
  if (!all_blank(text.substr(line, cut.from - line)) || !all_blank(text.substr(cut.to, nl - cut.to)))
    return cut;
  return {line, nl + 1};
}

// The cuts that take member `i` of `list` and its comma out of the text.
std::vector<Cut> member_cuts(std::string_view text, const std::vector<Member>& list, std::size_t i) {
  const Member& m = list[i];
  std::size_t after = skip_blank(text, m.value_end);
  if (after < text.size() && text[after] == ',') {
    if (all_blank(text.substr(m.value_end, after - m.value_end))) return {{m.key_start, after + 1}};
    return {{m.key_start, m.value_end}, {after, after + 1}};
  }
  if (i > 0) {
    std::size_t comma = skip_blank(text, list[i - 1].value_end);
    if (comma < text.size() && text[comma] == ',') {
      if (all_blank(text.substr(comma + 1, m.key_start - comma - 1))) return {{comma, m.value_end}};
      return {{comma, comma + 1}, {m.key_start, m.value_end}};
    }
  }
  return {{m.key_start, m.value_end}};
}

}  // namespace

Expected<nlohmann::json, std::string> read_config(std::string_view text) {
  text.remove_prefix(past_bom(text));
  std::string clean = cleaned(text);
  if (!all_blank(clean)) {
    if (too_deep(clean)) return fail(l10n::fill("it is nested too deeply"));
    try {
      return nlohmann::json::parse(clean);
    } catch (const std::exception& e) {
      return fail(l10n::fill("it is not valid JSON ({e})", {{"e", parser_message(e)}}));
    }
  }
  if (!all_blank(text)) return fail(l10n::fill("it holds only comments"));
  return nlohmann::json::object();
}

std::size_t skip_blank(std::string_view text, std::size_t offset) {
  std::size_t i = offset;
  while (i < text.size()) {
    if (blank(text[i])) {
      ++i;
    } else if (std::size_t end = comment_end(text, i); end != i) {
      i = end;
    } else {
      break;
    }
  }
  return std::min(i, text.size());
}

std::vector<Member> members(std::string_view text, std::size_t open) {
  std::vector<Member> out;
  std::size_t i = skip_blank(text, open + 1);
  // Each turn passes at least the key's opening quote, so this ends even on
  // malformed text.
  while (i < text.size() && text[i] == '"') {
    Member m;
    m.key_start = i;
    std::size_t key_end = string_end(text, i);
    m.key = decode_key(text.substr(i, key_end - i));
    i = skip_blank(text, key_end);
    if (i < text.size() && text[i] == ':') ++i;
    m.value_start = skip_blank(text, i);
    m.value_end = value_end(text, m.value_start);
    out.push_back(m);
    i = skip_blank(text, m.value_end);
    if (i < text.size() && text[i] == ',') i = skip_blank(text, i + 1);
  }
  return out;
}

std::string insert_first(std::string_view text, std::size_t open, bool has_members,
                         std::string_view member) {
  std::size_t run_end = open + 1;
  while (run_end < text.size() && blank(text[run_end])) ++run_end;
  std::string_view run = text.substr(open + 1, run_end - open - 1);
  std::size_t nl = run.rfind('\n');
  std::string out(text.substr(0, open + 1));
  if (has_members) {
    std::string_view lead = run;
    if (nl != std::string_view::npos) {
      std::size_t from = nl > 0 && run[nl - 1] == '\r' ? nl - 1 : nl;
      lead = run.substr(from);
    }
    out.append(lead).append(member).append(",");
  } else if (nl != std::string_view::npos) {
    bool crlf = text.find("\r\n") != std::string_view::npos;
    out.append(crlf ? "\r\n" : "\n").append(indentation(text, open)).append("  ").append(member);
  } else {
    out.append(member);
  }
  out.append(text.substr(open + 1));
  return out;
}

namespace {

// The members of the servers object, found in the text; nothing when the
// text has no such object.
std::optional<std::vector<Member>> server_members(std::string_view text, std::string_view servers_key) {
  std::size_t top = skip_blank(text, past_bom(text));
  if (top >= text.size() || text[top] != '{') return std::nullopt;
  std::vector<Member> outer = members(text, top);
  const Member* servers = last_named(outer, servers_key);
  if (!servers || servers->value_start >= text.size() || text[servers->value_start] != '{')
    return std::nullopt;
  return members(text, servers->value_start);
}

std::string cut_out(std::string_view text, const std::vector<Cut>& cuts) {
  std::string out(text);
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    Cut cut = whole_lines(text, *it);
    out.erase(cut.from, cut.to - cut.from);
  }
  return out;
}

}  // namespace

std::optional<std::string> remove(std::string_view text, std::string_view servers_key) {
  auto inner = server_members(text, servers_key);
  if (!inner) return std::nullopt;
  const Member* ours = last_named(*inner, server_name);
  if (!ours) return std::nullopt;
  return cut_out(text, member_cuts(text, *inner, static_cast<std::size_t>(ours - inner->data())));
}

std::optional<std::string> drop_duplicates(std::string_view text, std::string_view servers_key) {
  auto inner = server_members(text, servers_key);
  if (!inner) return std::nullopt;
  const Member* last = last_named(*inner, server_name);
  std::vector<Cut> cuts;
  // Every earlier one has a comma after it (a later member follows), so its
  // cuts end before the next member begins and never overlap.
  for (std::size_t i = 0; i < inner->size(); ++i) {
    const Member& m = (*inner)[i];
    if (&m == last || !m.key || *m.key != server_name) continue;
    for (Cut c : member_cuts(text, *inner, i)) cuts.push_back(c);
  }
  if (cuts.empty()) return std::nullopt;
  return cut_out(text, cuts);
}

}  // namespace connect
