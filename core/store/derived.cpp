#include "core/store/derived.h"

#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
class Memo {
 public:
  std::optional<Derived> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void keep(std::string key, const Derived& d) {
    const std::size_t size = size_of(key, d);
    if (size > kMemoBytes / 16) return;  // a huge note is not worth the room
    std::lock_guard lock(mutex_);
    if (index_.count(key) != 0) return;
    order_.emplace_front(std::move(key), d);
    index_.emplace(order_.front().first, order_.begin());
    bytes_ += size;
    while (bytes_ > kMemoBytes && !order_.empty()) {
      auto& last = order_.back();
      bytes_ -= size_of(last.first, last.second);
      index_.erase(last.first);
      order_.pop_back();
    }
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

 private:
  using Entry = std::pair<std::string, Derived>;
  std::mutex mutex_;
  std::list<Entry> order_;  // newest first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // views into order_'s keys
  std::size_t bytes_ = 0;
};

Memo& memo() {
  static Memo m;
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
  if (auto known = memo().find(key)) {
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
