// Opening libcrypto and zstd on first use.
#include "core/crdt/loaded.h"

#include <dlfcn.h>

#include <optional>

namespace corvane::crdt::loaded {
namespace {

// Fills a table of function pointers by symbol name when a library is first asked for, and keeps
// it for the rest of the process. Each table sits in a function-local static, which C++
// initializes once even when several threads arrive together. A failure is kept as well, so it is
// not tried again. One missing symbol gives up the whole table, so callers get a full one or null.
template <typename F>
bool find(void* lib, const char* name, F& out) {
  void* at = ::dlsym(lib, name);
  out = reinterpret_cast<F>(at);
  return at != nullptr;
}

}  // namespace

const Crypto* crypto() {
  // Never closed: other threads may hash at any time until the end.
  static const std::optional<Crypto> loaded = []() -> std::optional<Crypto> {
    Crypto c;
    // RTLD_NOW resolves the library's symbols here, so a missing one fails the open and not a
    // later call.
    void* lib = ::dlopen(CORVANE_CRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib || !find(lib, "EVP_MD_CTX_new", c.md_ctx_new) || !find(lib, "EVP_MD_CTX_free", c.md_ctx_free) ||
        !find(lib, "EVP_sha256", c.sha256) || !find(lib, "EVP_DigestInit_ex", c.digest_init) ||
        !find(lib, "EVP_DigestUpdate", c.digest_update) || !find(lib, "EVP_DigestFinal_ex", c.digest_final))
      return std::nullopt;
    return c;
  }();
  return loaded ? &*loaded : nullptr;
}

const Zstd* zstd() {
  static const std::optional<Zstd> loaded = []() -> std::optional<Zstd> {
    Zstd z;
    void* lib = ::dlopen(CORVANE_ZSTD_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib || !find(lib, "ZSTD_createDCtx", z.create_dctx) || !find(lib, "ZSTD_freeDCtx", z.free_dctx) ||
        !find(lib, "ZSTD_createCCtx", z.create_cctx) || !find(lib, "ZSTD_freeCCtx", z.free_cctx) ||
        !find(lib, "ZSTD_decompressDCtx", z.decompress) || !find(lib, "ZSTD_compressCCtx", z.compress) ||
        !find(lib, "ZSTD_compressBound", z.compress_bound) || !find(lib, "ZSTD_isError", z.is_error))
      return std::nullopt;
    return z;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace corvane::crdt::loaded
