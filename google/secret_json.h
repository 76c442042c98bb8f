// JSON read from Google's answers, whose strings may be tokens: every string
// of the tree (and the reader's own text buffer) lives in memory that is
// overwritten with zeros before it goes back. Keys sort by their bytes.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sync/keys/secret.h"

namespace google {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    sodium_memzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

using secret_string = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using secret_json = nlohmann::basic_json<std::map, std::vector, secret_string, bool, std::int64_t, std::uint64_t,
                                         double, WipingAllocator>;

// The bytes as JSON; none when they are not JSON or nest too deeply.
std::optional<secret_json> read_json(std::span<const std::uint8_t> bytes);

// The string member `key` of an object as a Secret; empty when missing or
// not a string.
corvane::sync::crypt::Secret secret_member(const secret_json& object, std::string_view key);
// A signed 64-bit integer member; none when missing or not an integer in
// that range.
std::optional<std::int64_t> int_member(const secret_json& object, std::string_view key);

}  // namespace google
