// libcrypto and zstd, opened on first use. Only sync's document uses them
// (SHA-256 of its changes, packing of old ones in memory), and a program
// that loads them at start pays for both on every run: libcrypto alone is
// several thousand relocations, bound at start in a hardened build. Each
// is opened once under its soname, with the few functions the document
// calls; a library that cannot be opened is none, and its callers take
// their other way (libsodium's SHA-256; changes kept unpacked).
#pragma once

#include <openssl/evp.h>
#include <zstd.h>

namespace corvane::crdt::loaded {

struct Crypto {
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&EVP_DigestUpdate) digest_update = nullptr;
  decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
};

struct Zstd {
  decltype(&ZSTD_createDCtx) create_dctx = nullptr;
  decltype(&ZSTD_freeDCtx) free_dctx = nullptr;
  decltype(&ZSTD_createCCtx) create_cctx = nullptr;
  decltype(&ZSTD_freeCCtx) free_cctx = nullptr;
  decltype(&ZSTD_decompressDCtx) decompress = nullptr;
  decltype(&ZSTD_compressCCtx) compress = nullptr;
  decltype(&ZSTD_compressBound) compress_bound = nullptr;
  decltype(&ZSTD_isError) is_error = nullptr;
};

// The library's functions, or null when it cannot be opened. Any thread;
// the first call opens it.
const Crypto* crypto();
const Zstd* zstd();

}  // namespace corvane::crdt::loaded
