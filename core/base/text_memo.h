// A memory of values worked out from a text, keyed by the text itself, so
// that a change of the text is all it takes to forget: nothing has to be
// cleared on a write. It holds at most `bound` bytes (as `size_of` counts a
// key and its value), the least recently used going first, and is safe to
// share between threads.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace base {

template <class Value>
class TextMemo {
 public:
  using SizeOf = std::size_t (*)(const std::string& key, const Value& value);

  TextMemo(std::size_t bound, SizeOf size_of) : bound_(bound), size_of_(size_of) {}

  // Hands the value kept under `key` to `use`, under the memory's lock,
  // and makes it the most recent; false when none is kept.
  template <class Use>
  bool find(std::string_view key, Use&& use) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    order_.splice(order_.begin(), order_, it->second);
    use(it->second->second);
    return true;
  }

  // Keeps `value` under `key`, unless the key is kept already or the two
  // would take more than a sixteenth of the bound.
  void keep(std::string key, Value value) {
    const std::size_t size = size_of_(key, value);
    if (size > bound_ / 16) return;
    std::lock_guard lock(mutex_);
    if (index_.count(key) != 0) return;
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(order_.front().first, order_.begin());
    bytes_ += size;
    while (bytes_ > bound_ && !order_.empty()) {
      auto& last = order_.back();
      bytes_ -= size_of_(last.first, last.second);
      index_.erase(last.first);
      order_.pop_back();
    }
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

 private:
  using Entry = std::pair<std::string, Value>;
  const std::size_t bound_;
  const SizeOf size_of_;
  std::mutex mutex_;
  std::list<Entry> order_;  // newest first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;  // views into order_'s keys
  std::size_t bytes_ = 0;
};

}  // namespace base
