// Secret: a byte buffer for key material, overwritten with zeros (by
// sodium_memzero, which the compiler may not leave out) before its memory
// is released. Account keys, derived keys, the intermediate blocks of the
// derivation, decoded recovery keys, recovery key texts and opened
// plaintexts all live in one.
//
// The buffer never grows, so no copy of its bytes is left behind in freed
// memory; a copy of a Secret is a Secret of its own, wiped in its turn.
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
  bool empty() const { return size_ == 0; }
  std::span<std::uint8_t> span() { return {bytes_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {bytes_.get(), size_}; }
  // The bytes as text (a recovery key's characters).
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }

  // Overwrites the bytes with zeros and releases them; the Secret is empty.
  void wipe();

  // Equal sizes and bytes, compared in constant time.
  friend bool operator==(const Secret& a, const Secret& b);

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace corvane::sync::crypt
