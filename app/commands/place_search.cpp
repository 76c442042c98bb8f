/*
 * Turns a typed query into a list of places by asking the platform and reading its JSON text.
 * find_places screens the query, repairs the answer's UTF-8 and hands it to parse_answer, which
 * bounds size and depth before parsing and refuses repeated keys. An item that can't be read fails
 * the whole search, while one that place::check refuses is just skipped.
 */
#include "app/commands/place_search.h"

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/json/limits.h"
#include "app/json/place_json.h"
#include "core/base/json_depth.h"
#include "core/base/l10n.h"
#include "core/md/md_text.h"
#include "core/rules/routine.h"
#include "core/base/utf8.h"

namespace app {
namespace {

using Json = nlohmann::json;

// Notes the first key given twice within one object: a parsed object keeps
// only one of them, so it is caught while parsing.
struct RepeatedKeys {
  // One set for each object now open, innermost last, so {"a":{"a":1}} repeats nothing.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> repeated;

  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end: open.pop_back(); break;
      case Json::parse_event_t::key:
        if (!open.back().insert(parsed.get<std::string>()).second && !repeated)
          repeated = "duplicate field `" + parsed.get<std::string>() + "`";
        break;
      default: break;
    }
    // False would make the parser discard the value.
    return true;
  }
};

// The JSON reader's words without its exception's name.
std::string reader_words(const Json::exception& e) {
  std::string_view what = e.what();
  // "[json.exception.parse_error.101] parse error" becomes "parse error"; text without that prefix
  // stays whole.
  if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string_view::npos)
    what.remove_prefix(end + 2);
  return std::string(what);
}

Expected<Json, std::string> parse_answer(const std::string& text) {
  if (text.size() > app::json::kMaxText || json_depth::deeper_than(text, app::json::kMaxDepth))
    return fail(std::string("the answer is too large or nested too deeply"));
  RepeatedKeys keys;
  Json value;
  try {
    // Passed by reference, since parse takes its callback by value and a copy would keep the
    // repeated key to itself.
    value = Json::parse(text, std::ref(keys));
  } catch (const Json::exception& e) {
    return fail(reader_words(e));
  }
  if (keys.repeated) return fail(*keys.repeated);
  return value;
}

}  // namespace

Expected<std::vector<place::Place>, std::string> find_places(Platform& platform, std::string_view query) {
  std::vector<place::Place> places;
  const std::string_view trimmed = md::text::trim(query);
  // The length is in bytes: 300 are still searched, 301 are not.
  if (trimmed.empty() || trimmed.size() > kLongestPlaceQuery) return places;
  // The platform takes a C string, which ends at the first NUL.
  if (auto nul = trimmed.find('\0'); nul != std::string_view::npos)
    return fail(l10n::fill("A place search can't contain a NUL character (byte {byte}).", {{"byte", nul}}));

  auto answer = platform.search_places(trimmed);
  // No answer counts as nothing found, not as a failure.
  if (!answer) return places;
  auto value = parse_answer(utf8::repaired(*answer));
  if (!value) return fail(std::move(value).error());
  if (!value->is_array()) return fail("invalid type: " + routine::found(*value) + ", expected a sequence");
  for (const auto& item : *value) {
    auto read = json::read_place(item);
    if (!read) return fail(std::move(read).error());
    if (auto checked = place::check(std::move(*read))) places.push_back(std::move(*checked));
  }
  return places;
}

}  // namespace app
