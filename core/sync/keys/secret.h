// Secret: a byte buffer for key material and other secrets, overwritten with
// zeros (by sodium_memzero, which the compiler may not leave out) before its
// memory is released. Account keys, derived keys, the intermediate blocks of
// the derivation, decoded recovery keys, recovery key texts, opened
// plaintexts, and Google's tokens, form bodies and answers all live in one.
//
// The buffer may grow (an answer read piece by piece, a form built pair by
// pair). Growing moves the bytes to a larger block and wipes the old block
// whole before giving it back, so no copy of a secret is left behind in
// freed memory; a shrink wipes the bytes it drops. A copy of a Secret is a
// Secret of its own, wiped in its turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace corvane::sync::crypt {

class Secret {
 public:
  Secret() = default;
  // `size` zero bytes.
  explicit Secret(std::size_t size);
  explicit Secret(std::span<const std::uint8_t> bytes);
  static Secret of_text(std::string_view text);

  Secret(const Secret& other);
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<std::uint8_t> span() { return {bytes_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {bytes_.get(), size_}; }
  // The bytes as text (a recovery key's characters, a token).
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }

  // Room for `capacity` bytes without a further move; never shrinks.
  void reserve(std::size_t capacity);
  // Adds bytes at the end, growing to at least twice the old room when the
  // bytes do not fit.
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text);
  void push_back(std::uint8_t byte) { append(std::span<const std::uint8_t>(&byte, 1)); }
  // New bytes are zeros; dropped bytes are wiped at once. The room stays.
  void resize(std::size_t size);

  // Overwrites the bytes with zeros and releases them; the Secret is empty.
  void wipe();

  // Equal sizes and bytes, compared in constant time.
  friend bool operator==(const Secret& a, const Secret& b);

  // Called with every block just before its memory goes back, after the
  // wipe, so tests can see that nothing is released unwiped. nullptr ends it.
  using ReleaseHook = void (*)(const std::uint8_t* block, std::size_t size);
  static void set_release_hook_for_testing(ReleaseHook hook);

 private:
  void release();

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace corvane::sync::crypt
