#include "core/store/derived.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/text_memo.h"
#include "core/rules/links.h"
#include "core/rules/place.h"

namespace store {
namespace {

// What is remembered, in bytes (keys and results, roughly): a few thousand
// detailed tasks, whatever their notes' length.
constexpr std::size_t kMemoBytes = 8 << 20;

struct Derived {
  std::optional<std::string> note_html;
  std::vector<links::Link> links;
  std::optional<place::Place> place;
  std::vector<links::Link> maps;
};

Derived work_out(const md::Task& task, const std::optional<std::string>& place_json) {
  Derived d;
  if (!task.note.empty()) d.note_html = md::render(task.note);
  d.links = links::of_task(task.link, task.source, task.note);
  if (place_json) d.place = place::read(*place_json);
  if (d.place) d.maps = d.place->maps();
  return d;
}

std::size_t size_of(const std::vector<links::Link>& all) {
  std::size_t n = 0;
  for (const auto& l : all) n += sizeof l + l.url.size() + l.name.size();
  return n;
}

std::size_t size_of(const std::string& key, const Derived& d) {
  std::size_t n = 2 * key.size() + sizeof d + 64;
  if (d.note_html) n += d.note_html->size();
  if (d.place) n += d.place->name.size() + d.place->address.size() + d.place->url.size();
  return n + size_of(d.links) + size_of(d.maps);
}

// Least recently used entries go first once the size is passed.
using Memo = base::TextMemo<Derived>;

Memo& memo() {
  static Memo m(kMemoBytes, size_of);
  return m;
}

// The four texts, each led by its length so that no two different sets of
// texts make the same key (any byte may occur inside a text); "-" stands
// for a row without a place.
std::string key_of(const md::Task& task, const std::optional<std::string>& place_json) {
  std::string key;
  key.reserve(task.note.size() + task.link.size() + task.source.size() + (place_json ? place_json->size() : 0) + 48);
  const std::string_view parts[] = {task.note, task.link, task.source};
  for (std::string_view part : parts) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  if (place_json) {
    key += std::to_string(place_json->size());
    key += ':';
    key += *place_json;
  } else {
    key += '-';
  }
  return key;
}

void apply(md::Task& task, Derived d) {
  task.note_html = std::move(d.note_html);
  task.links = std::move(d.links);
  task.place = std::move(d.place);
  task.maps = std::move(d.maps);
}

}  // namespace

void fill_derived(md::Task& task, const std::optional<std::string>& place_json) {
  // A task with no note, link or place has only the links of its own
  // line to find, which costs less than making and looking up its key.
  if (task.note.empty() && task.link.empty() && !place_json) {
    apply(task, work_out(task, place_json));
    return;
  }
  std::string key = key_of(task, place_json);
  std::optional<Derived> known;
  if (memo().find(key, [&](const Derived& kept) { known = kept; })) {
    apply(task, std::move(*known));
    return;
  }
  Derived d = work_out(task, place_json);
  memo().keep(std::move(key), d);
  apply(task, std::move(d));
}

// As work_out, from the texts remembered; the memory is bounded as the
// day views' is, and starts afresh when full.
void DerivedOnce::fill(md::Task& task, const std::optional<std::string>& place_json) {
  if (bytes_ > kMemoBytes) {
    html_.clear();
    places_.clear();
    bytes_ = 0;
  }
  Derived d;
  if (!task.note.empty()) {
    auto found = html_.find(task.note);
    if (found == html_.end()) {
      found = html_.emplace(task.note, md::render(task.note)).first;
      bytes_ += 2 * task.note.size() + found->second.size() + 64;
    }
    d.note_html = found->second;
  }
  d.links = links::of_task(task.link, task.source, task.note);
  if (place_json) {
    auto found = places_.find(*place_json);
    if (found == places_.end()) {
      Placed placed;
      placed.place = place::read(*place_json);
      if (placed.place) placed.maps = placed.place->maps();
      bytes_ += 2 * place_json->size() + size_of(placed.maps) + 256;
      found = places_.emplace(*place_json, std::move(placed)).first;
    }
    d.place = found->second.place;
    d.maps = found->second.maps;
  }
  apply(task, std::move(d));
}

std::size_t derived_remembered() { return memo().count(); }

}  // namespace store
