// Memory for one parse of a page. cmark-gfm makes a node, a content buffer
// and often a literal for every block and inline, and frees them one by one
// again; on a large page the system allocator is a good part of the parse.
// A Pool hands out blocks from a few large chunks, keeps freed blocks in
// lists by size for reuse, and gives the chunks back at once when it dies.
// Internal to the md_* sources.
//
// cmark's allocator interface has no context argument, so a pool is made
// current on the calling thread (Pool::Use) while cmark allocates for it.
// Every block records its owner, so frees and reallocations go to the right
// place whenever they happen; a block asked for while no pool is current
// comes from the system allocator. All of a pool's blocks must be freed (or
// given up) before it dies.
#pragma once

#include <cstddef>
#include <vector>

struct cmark_mem;

namespace md::detail {

class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Makes a pool current on this thread for as long as it lives.
  class Use {
   public:
    explicit Use(Pool& pool);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    Pool* previous_;
  };

  // cmark's allocator functions over the current pool.
  static void* calloc(std::size_t count, std::size_t size);
  static void* realloc(void* block, std::size_t size);
  static void free(void* block);

  // The allocator to give cmark: the functions above.
  static cmark_mem* mem();

  // Usable bytes of a block (at least what was asked for).
  static std::size_t capacity(const void* block);

 private:
  struct Header;
  static void* system_block(std::size_t size);
  static void free_system(Header* h);
  void* take(std::size_t size);
  void give_back(Header* h);

  std::vector<char*> chunks_;
  char* next_ = nullptr;
  char* limit_ = nullptr;
  std::vector<Header*> free_;  // one list per size class, linked through the blocks
};

}  // namespace md::detail
