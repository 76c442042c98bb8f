/*
 * Keeps a list of words in a single value of the key-value table, joined on writing and split on
 * reading. A list comes back item for item only if no item is empty or holds white space.
 */
#include "core/sync/state/kv_list.h"

#include "core/sync/state/kv.h"

namespace corvane::sync {

store::Result<std::vector<std::string>> kv_words(store::Connection& db, std::string_view key) {
  auto value = state::kv_get(db, key);
  if (!value) return value.error();
  std::vector<std::string> words;
  if (!*value) return words;
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::string_view text = **value;
  for (std::size_t at = text.find_first_not_of(kSpace); at != std::string_view::npos;) {
    const std::size_t end = text.find_first_of(kSpace, at);
    // For the last word `end` is npos, and npos - at is at least the length left, so substr takes
    // the rest.
    words.emplace_back(text.substr(at, end - at));
    at = end == std::string_view::npos ? end : text.find_first_not_of(kSpace, end);
  }
  return words;
}

store::Status kv_set_list(store::Connection& db, std::string_view key, std::span<const std::string> items) {
  if (items.empty()) return state::kv_set(db, key, std::nullopt);
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += items[i];
  }
  return state::kv_set(db, key, joined);
}

}  // namespace corvane::sync
