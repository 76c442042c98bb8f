/*
 * Keeps secret bytes in one heap block and zeroes that block before it is freed. Blocks are given
 * up through release(), which reserve() calls directly and the destructor and move assignment
 * reach through wipe(). Throughout, size_ is at most capacity_, and bytes_ is null exactly when
 * capacity_ is 0. The test hook is the only state that Secrets share.
 */
#include "core/sync/keys/secret.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace corvane::sync::crypt {

namespace {

// One plain pointer for the whole process, without a lock: set it while no other thread is
// releasing a Secret.
Secret::ReleaseHook release_hook = nullptr;

}  // namespace

void Secret::set_release_hook_for_testing(ReleaseHook hook) { release_hook = hook; }

// The parentheses after new[] zero the block; resize() relies on that. Size 0 allocates nothing.
Secret::Secret(std::size_t size)
    : bytes_(size ? new std::uint8_t[size]() : nullptr), size_(size), capacity_(size) {}

Secret::Secret(std::span<const std::uint8_t> bytes) : Secret(bytes.size()) {
  if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

Secret Secret::of_text(std::string_view text) {
  return Secret(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Secret::Secret(const Secret& other) : Secret(other.span()) {}

Secret& Secret::operator=(const Secret& other) {
  // The copy is made before the old bytes are touched, so if its allocation throws, this Secret is
  // unchanged.
  if (this != &other) *this = Secret(other);
  return *this;
}

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // Must come first: assigning to bytes_ would free the old block without wiping it.
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Secret::~Secret() { wipe(); }

// The whole block is wiped, not only the bytes in use: a shrink or a moved
// tail may have left secret bytes in the room past the size.
void Secret::release() {
  if (!bytes_) return;
  sodium_memzero(bytes_.get(), capacity_);
  if (release_hook) release_hook(bytes_.get(), capacity_);
  bytes_.reset();
}

void Secret::wipe() {
  release();
  size_ = 0;
  capacity_ = 0;
}

void Secret::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[capacity]());
  // The bytes are copied before release(), which wipes and frees the block they are in.
  if (size_) std::memcpy(bigger.get(), bytes_.get(), size_);
  release();
  bytes_ = std::move(bigger);
  capacity_ = capacity;
}

void Secret::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t needed = size_ + bytes.size();
  // With 30 bytes in a room of 32, adding 5 needs 35 and gets 64; a first small piece gets 32. The
  // added bytes must not lie in this Secret's own block, which reserve() frees before they are
  // copied.
  if (needed > capacity_) reserve(std::max({needed, capacity_ * 2, std::size_t{32}}));
  std::memcpy(bytes_.get() + size_, bytes.data(), bytes.size());
  size_ = needed;
}

void Secret::append(std::string_view text) {
  append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Secret::resize(std::size_t size) {
  if (size > capacity_) reserve(size);
  if (size < size_) sodium_memzero(bytes_.get() + size, size_ - size);
  // Room past the old size is already zero: fresh blocks start zeroed and
  // every shrink wipes what it drops.
  size_ = size;
}

bool operator==(const Secret& a, const Secret& b) {
  if (a.size_ != b.size_) return false;
  // sodium_memcmp takes one length for both sides, so the sizes are compared first. Empty Secrets
  // may have no block and are equal without the call.
  return a.size_ == 0 || sodium_memcmp(a.data(), b.data(), a.size_) == 0;
}

}  // namespace corvane::sync::crypt
