#include "core/sync/state/list_merge.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/rules/labels.h"
#include "core/sync/state/json.h"

namespace corvane::sync::state {
namespace {

struct Entry {
  std::string key;  // the lower-cased name: one label however it is spelt
  std::string name;
  std::string color;
};
using List = std::vector<Entry>;

// The list a setting text holds, as the store reads it: no row reads as
// the two first labels.
std::optional<List> read_list(const Reg* reg) {
  if (!reg) return List{{"work", "work", "blue"}, {"private", "private", "green"}};
  auto value = parse_json(reg->val);
  if (!value) return std::nullopt;
  if (value->is_null()) return read_list(nullptr);
  if (!value->is_string()) return std::nullopt;
  auto list = parse_json(value->get_ref<const std::string&>(), 2);
  if (!list || !list->is_array()) return std::nullopt;
  List out;
  for (const auto& e : *list) {
    if (!e.is_object() || !e.contains("name") || !e.contains("color") || !e["name"].is_string() ||
        !e["color"].is_string())
      return std::nullopt;
    std::string name = e["name"].get<std::string>();
    out.push_back({labels::lower(name), std::move(name), e["color"].get<std::string>()});
  }
  return out;
}

List::iterator find(List& list, const std::string& key) {
  return std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.key == key; });
}
const Entry* find(const List& list, const std::string& key) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.key == key; });
  return it == list.end() ? nullptr : &*it;
}

// Whether `list` holds the entry as `base` had it: left alone there.
bool untouched(const List& base, const Entry& e) {
  const Entry* b = find(base, e.key);
  return b && b->name == e.name && b->color == e.color;
}

// Carries into `out` what `other` did to `other_base`; `out_base` is what
// `out` was written over, so that a label `out` changed itself keeps its
// own change.
void carry(List& out, const List& out_base, const List& other, const List& other_base) {
  for (const Entry& gone : other_base) {
    if (find(other, gone.key)) continue;
    auto it = find(out, gone.key);
    if (it != out.end() && untouched(out_base, *it)) out.erase(it);
  }
  for (std::size_t i = 0; i < other.size(); ++i) {
    const Entry& e = other[i];
    if (untouched(other_base, e)) continue;
    auto it = find(out, e.key);
    if (it == out.end()) {
      if (find(out_base, e.key)) continue;  // removed on the winning side
      auto at = out.begin();
      for (std::size_t k = i; k-- > 0;) {
        auto before = find(out, other[k].key);
        if (before != out.end()) {
          at = before + 1;
          break;
        }
      }
      // Labels both sides put at the same spot go by name, whichever won.
      while (at != out.end() && !find(out_base, at->key) && at->key < e.key) ++at;
      out.insert(at, e);
    } else if (untouched(out_base, *it)) {
      it->color = e.color;
    }
  }
}

}  // namespace

bool is_label_list_key(std::string_view key) { return key == "s labels v"; }

std::optional<std::string> merged_label_list(std::span<const ListValue> values) {
  if (values.size() < 2) return std::nullopt;
  std::vector<List> lists, bases;
  for (const ListValue& v : values) {
    auto list = read_list(v.reg);
    auto base = read_list(v.base);
    if (!list || !base) return std::nullopt;
    lists.push_back(std::move(*list));
    bases.push_back(std::move(*base));
  }
  List out = lists[0];
  for (std::size_t i = 1; i < lists.size(); ++i) carry(out, bases[0], lists[i], bases[i]);
  nlohmann::ordered_json text = nlohmann::ordered_json::array();
  for (const Entry& e : out) text.push_back({{"name", e.name}, {"color", e.color}});
  return compact(nlohmann::json(text.dump()));
}

}  // namespace corvane::sync::state
