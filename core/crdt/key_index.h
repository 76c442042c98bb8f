// The operations made at each key: an open-addressing table of keys with
// each key's first operation inline, so the usual key, written once, costs
// no allocation of its own. A slot holds no text: a key is read from the
// body of the change its first operation sits in, through the `key_of`
// callable each lookup is given (an OpRef to the key's text), and a slot
// is 16 bytes. Loading a document fills it with every operation, so it
// must be cheap to build, to drop and to keep.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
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
    while (want * 3 < keys * 4) want *= 2;
    if (want > slots_.size()) grow(want);
  }

  template <class KeyOf>
  void add(std::string_view key, OpRef ref, const KeyOf& key_of) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow(slots_.empty() ? 16 : slots_.size() * 2);
    const std::uint32_t h = hash(key);
    Slot& s = find(key, h, key_of);
    if (s.first.change == kFree) {
      s = Slot{h, 0, ref};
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
  template <class KeyOf, class F>
  void each(std::string_view key, const KeyOf& key_of, F&& f) const {
    if (slots_.empty()) return;
    const Slot& s = const_cast<KeyIndex*>(this)->find(key, hash(key), key_of);
    if (s.first.change == kFree) return;
    f(s.first);
    if (s.more != 0) {
      for (OpRef r : more_[s.more - 1]) f(r);
    }
  }

  std::size_t size() const { return used_; }

  // Calls `f` with the first operation at every key, in no order.
  template <class F>
  void each_first(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.first.change != kFree) f(s.first);
    }
  }

 private:
  // A free slot's first operation names this change.
  static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint32_t hash;
    std::uint32_t more;  // 1 + index into more_, or 0
    OpRef first;
  };
  static_assert(sizeof(Slot) == 16);

  static std::uint32_t hash(std::string_view key) {
    const std::uint64_t h = std::hash<std::string_view>{}(key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  template <class KeyOf>
  Slot& find(std::string_view key, std::uint32_t h, const KeyOf& key_of) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.first.change == kFree) return s;
      if (s.hash == h && std::string_view(key_of(s.first)) == key) return s;
    }
  }

  void grow(std::size_t size) {
    std::vector<Slot> old(size, Slot{0, 0, {kFree, 0}});
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.first.change == kFree) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].first.change != kFree) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::vector<std::vector<OpRef>> more_;
};

}  // namespace corvane::crdt
