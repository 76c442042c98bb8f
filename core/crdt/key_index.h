// The operations made at each key: an open-addressing table of keys (views
// into change bodies) with each key's first operation inline, so the usual
// key, written once, costs no allocation of its own. Loading a document
// fills it with every operation, so it must be cheap to build and to drop.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace corvane::crdt {

struct OpRef {
  std::uint32_t change;
  std::uint32_t op;
};

class KeyIndex {
 public:
  // Room for `keys` keys without growing.
  void reserve(std::size_t keys) {
    std::size_t want = 16;
    while (want < keys * 2) want *= 2;
    if (want > slots_.size()) grow(want);
  }

  void add(std::string_view key, OpRef ref) {
    if ((used_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 16 : slots_.size() * 2);
    const std::uint64_t h = hash(key);
    Slot& s = find(key, h);
    if (s.key == nullptr) {
      s = Slot{h, key.data(), static_cast<std::uint32_t>(key.size()), ref, 0};
      if (s.key == nullptr) s.key = kEmptyKey;
      ++used_;
      return;
    }
    if (s.more == 0) {
      more_.emplace_back();
      s.more = static_cast<std::uint32_t>(more_.size());
    }
    more_[s.more - 1].push_back(ref);
  }

  // Calls `f` with every operation at the key.
  template <class F>
  void each(std::string_view key, F&& f) const {
    if (slots_.empty()) return;
    const Slot& s = const_cast<KeyIndex*>(this)->find(key, hash(key));
    if (s.key == nullptr) return;
    f(s.first);
    if (s.more != 0) {
      for (OpRef r : more_[s.more - 1]) f(r);
    }
  }

  // Calls `f` with every key.
  template <class F>
  void each_key(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.key != nullptr) f(std::string_view(s.key == kEmptyKey ? "" : s.key, s.len));
    }
  }

 private:
  struct Slot {
    std::uint64_t hash;
    const char* key;  // nullptr: a free slot
    std::uint32_t len;
    OpRef first;
    std::uint32_t more;  // 1 + index into more_, or 0
  };
  // Stands for the empty key, whose view may have no data pointer.
  static inline const char kEmptyKey[1] = {0};

  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  Slot& find(std::string_view key, std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.key == nullptr) return s;
      if (s.hash == h && s.len == key.size() &&
          std::string_view(s.key == kEmptyKey ? "" : s.key, s.len) == key) {
        return s;
      }
    }
  }

  void grow(std::size_t size) {
    std::vector<Slot> old(size, Slot{0, nullptr, 0, {0, 0}, 0});
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.key == nullptr) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].key != nullptr) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::vector<std::vector<OpRef>> more_;
};

}  // namespace corvane::crdt
