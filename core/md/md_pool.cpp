#include "core/md/md_pool.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <vector>

namespace md::detail {
namespace {

// Blocks up to this size come from the chunks; larger ones (a long
// paragraph's content, the rendered HTML) from the system.
constexpr std::size_t kLargest = std::size_t{1} << 16;
// Size classes up to kLargest, two per doubling, so a block wastes at most
// a third of itself.
constexpr std::size_t kClasses = 25;
// Chunks are all one size, so a thread can keep the chunks of one parse for
// the next: memory fresh from the system costs a page fault per 4 KB, which
// on a large page takes longer than the allocations themselves. A thread
// keeps about as many as its last parse used (as the system allocator keeps
// freed memory), at least one and at most kMostKept (64 MB). Where the
// system offers huge pages, every chunk but a thread's first is one, so a
// parse larger than what was kept costs a fault per 2 MB.
constexpr std::size_t kChunk = std::size_t{1} << 21;
constexpr std::size_t kLeastKept = 1;
constexpr std::size_t kMostKept = 32;
constexpr std::size_t kLargestKept = std::size_t{1} << 24;

// Class k >= 2 holds 2^(k/2 + 4) bytes for even k and three quarters of
// the next power of two for odd k: 32, 48, 64, 96, 128 ... Class 0 holds 16;
// class 1 (24) is left out so that every block stays 16-byte aligned.
std::size_t class_of(std::size_t size) {
  if (size <= 16) return 0;
  if (size <= 32) return 2;
  const int b = std::bit_width(size - 1);  // 2^(b-1) < size <= 2^b, b >= 6
  const bool lower = size <= (std::size_t{3} << (b - 2));
  return static_cast<std::size_t>(2 * b - (lower ? 9 : 8));
}

std::size_t class_size(std::size_t k) {
  if (k == 0) return 16;
  return k % 2 == 1 ? std::size_t{3} << ((k + 9) / 2 - 2) : std::size_t{1} << ((k + 8) / 2);
}

thread_local Pool* current = nullptr;

[[noreturn]] void out_of_memory() { std::abort(); }

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Whether this thread has had a chunk from the system yet.
thread_local bool had_chunk = false;

// A thread's first chunk is left to small pages: most runs parse a page or
// two, which touch a few dozen kilobytes of it, and a huge page would be
// cleared whole (two megabytes) on its first touch, a good part of a short
// command's time. Every later chunk is aligned to its size, so the system
// can back it with a huge page once a parse has grown that large.
char* new_chunk() {
  if (!had_chunk) {
    had_chunk = true;
    void* p = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) out_of_memory();
    madvise(p, kChunk, MADV_NOHUGEPAGE);  // where huge pages are the default
    return static_cast<char*>(p);
  }
  void* p = mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) out_of_memory();
  auto* start = static_cast<char*>(p);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start);
  char* aligned = start + ((kChunk - at % kChunk) % kChunk);
  if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
  char* end = start + 2 * kChunk;
  if (end > aligned + kChunk) munmap(aligned + kChunk, static_cast<std::size_t>(end - (aligned + kChunk)));
  madvise(aligned, kChunk, MADV_HUGEPAGE);
  return aligned;
}
void free_chunk(char* c) { munmap(c, kChunk); }
#else
char* new_chunk() {
  auto* c = static_cast<char*>(std::malloc(kChunk));
  if (c == nullptr) out_of_memory();
  return c;
}
void free_chunk(char* c) { std::free(c); }
#endif

// Chunks this thread kept from pools that died, and its largest freed
// system block (the rendered HTML of a large page grows into one), kept
// for the same reason.
struct Spare {
  std::vector<char*> chunks;
  void* large = nullptr;  // the block's header
  Spare() = default;
  Spare(const Spare&) = delete;
  Spare& operator=(const Spare&) = delete;
  ~Spare() {
    for (char* c : chunks) free_chunk(c);
    std::free(large);
  }
};
thread_local Spare spare;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Whether a new block of `size` bytes comes from the current pool. Under
// AddressSanitizer every block is the system's (behind the same header), so
// overruns in the parser and in the readers of its buffers are still caught.
bool pooled(std::size_t size) { return !kSanitized && current != nullptr && size <= kLargest; }

}  // namespace

struct Pool::Header {
  Pool* owner;            // null for a block of the system allocator
  std::size_t capacity;   // usable bytes after the header
};
// The header keeps the blocks after it 16-byte aligned, as malloc's are.
constexpr std::size_t kHeader = 16;

Pool::Pool() : free_(kClasses, nullptr) { static_assert(sizeof(Header) <= kHeader); }

Pool::~Pool() {
  std::vector<char*>& kept = spare.chunks;
  const std::size_t keep = std::clamp(chunks_.size(), kLeastKept, kMostKept);
  for (char* c : chunks_) {
    if (kept.size() < keep) {
      kept.push_back(c);
    } else {
      free_chunk(c);
    }
  }
  while (kept.size() > keep) {
    free_chunk(kept.back());
    kept.pop_back();
  }
}

Pool::Use::Use(Pool& pool) : previous_(current) { current = &pool; }
Pool::Use::~Use() { current = previous_; }

void* Pool::take(std::size_t size) {
  const std::size_t k = class_of(size);
  Header* h = free_[k];
  if (h != nullptr) {
    std::memcpy(&free_[k], reinterpret_cast<char*>(h) + kHeader, sizeof(Header*));
    return reinterpret_cast<char*>(h) + kHeader;
  }
  const std::size_t need = kHeader + class_size(k);
  if (static_cast<std::size_t>(limit_ - next_) < need) {
    char* chunk = nullptr;
    if (!spare.chunks.empty()) {
      chunk = spare.chunks.back();
      spare.chunks.pop_back();
    } else {
      chunk = new_chunk();
    }
    chunks_.push_back(chunk);
    next_ = chunk;
    limit_ = chunk + kChunk;
  }
  h = reinterpret_cast<Header*>(next_);
  next_ += need;
  h->owner = this;
  h->capacity = class_size(k);
  return reinterpret_cast<char*>(h) + kHeader;
}

void Pool::give_back(Header* h) {
  const std::size_t k = class_of(h->capacity);
  std::memcpy(reinterpret_cast<char*>(h) + kHeader, &free_[k], sizeof(Header*));
  free_[k] = h;
}

void* Pool::system_block(std::size_t size) {
  auto* kept = static_cast<Header*>(spare.large);
  if (!kSanitized && size > kLargest && kept != nullptr && kept->capacity >= size) {
    spare.large = nullptr;
    return reinterpret_cast<char*>(kept) + kHeader;
  }
  auto* h = static_cast<Header*>(std::malloc(kHeader + size));
  if (h == nullptr) out_of_memory();
  h->owner = nullptr;
  h->capacity = size;
  return reinterpret_cast<char*>(h) + kHeader;
}

void Pool::free_system(Header* h) {
  auto* kept = static_cast<Header*>(spare.large);
  if (kSanitized || h->capacity <= kLargest || h->capacity > kLargestKept ||
      (kept != nullptr && kept->capacity >= h->capacity)) {
    std::free(h);
    return;
  }
  std::free(kept);
  spare.large = h;
}

void* Pool::calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > (SIZE_MAX - kHeader) / size) out_of_memory();
  const std::size_t bytes = count * size;
  void* p = pooled(bytes) ? current->take(bytes) : system_block(bytes);
  std::memset(p, 0, bytes);
  return p;
}

void* Pool::realloc(void* block, std::size_t size) {
  if (block == nullptr) {
    return pooled(size) ? current->take(size) : system_block(size);
  }
  if (size > SIZE_MAX - kHeader) out_of_memory();
  auto* h = reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader);
  if (h->owner == nullptr) {
    if (size <= h->capacity) return block;
    const auto* kept = static_cast<const Header*>(spare.large);
    if (!kSanitized && kept != nullptr && kept->capacity >= size) {
      void* moved = system_block(size);
      std::memcpy(moved, block, h->capacity);
      free_system(h);
      return moved;
    }
    auto* grown = static_cast<Header*>(std::realloc(h, kHeader + size));
    if (grown == nullptr) out_of_memory();
    grown->capacity = size;
    return reinterpret_cast<char*>(grown) + kHeader;
  }
  if (size <= h->capacity) return block;
  Pool* owner = h->owner;
  void* moved = size <= kLargest ? owner->take(size) : system_block(size);
  std::memcpy(moved, block, h->capacity);
  owner->give_back(h);
  return moved;
}

void Pool::free(void* block) {
  if (block == nullptr) return;
  auto* h = reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader);
  if (h->owner == nullptr) {
    free_system(h);
  } else {
    h->owner->give_back(h);
  }
}

std::size_t Pool::capacity(const void* block) {
  const auto* h = reinterpret_cast<const Header*>(static_cast<const char*>(block) - kHeader);
  return h->capacity;
}

cmark_mem* Pool::mem() {
  static cmark_mem functions{&Pool::calloc, &Pool::realloc, &Pool::free};
  return &functions;
}

}  // namespace md::detail
