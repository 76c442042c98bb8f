/*
 * Implements a fixed-size heap buffer whose bytes are zeroed before the memory goes. Constructors
 * allocate and copy, assignment and destruction pass through wipe(), and a moved-from Secret is
 * left empty.
 */
#include "core/sync/secret.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace corvane::sync::crypt {

Secret::Secret(std::size_t size) : bytes_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

Secret::Secret(std::span<const std::uint8_t> bytes) : Secret(bytes.size()) {
  if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

Secret Secret::of_text(std::string_view text) {
  return Secret(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Secret::Secret(const Secret& other) : Secret(other.span()) {}

Secret& Secret::operator=(const Secret& other) {
  // The copy is complete before move assignment wipes the old bytes, so a failed allocation leaves
  // this Secret as it was.
  if (this != &other) *this = Secret(other);
  return *this;
}

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() {
  if (bytes_) sodium_memzero(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

bool operator==(const Secret& a, const Secret& b) {
  if (a.size_ != b.size_) return false;
  // Empty Secrets hold null pointers, so two of them are equal without calling sodium_memcmp.
  return a.size_ == 0 || sodium_memcmp(a.data(), b.data(), a.size_) == 0;
}

}  // namespace corvane::sync::crypt
