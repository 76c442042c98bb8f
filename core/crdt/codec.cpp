#include "core/crdt/codec.h"
#include "core/crdt/loaded.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>
#include <unordered_map>

namespace corvane::crdt::codec {

void put_uleb(Bytes& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
}

std::size_t uleb_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >>= 7) ++n;
  return n;
}

void put_bytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

bool Reader::uleb(std::uint64_t& v, std::size_t max_bytes) {
  v = 0;
  for (std::size_t i = 0; i < max_bytes && at_ < bytes_.size(); ++i) {
    std::uint8_t b = bytes_[at_++];
    std::uint64_t low = b & 0x7F;
    // The tenth byte may only carry the 64th bit.
    if (i == 9 && low > 1) return false;
    v |= low << (7 * i);
    if (!(b & 0x80)) return i == 0 || b != 0;  // a last byte of 0 is padding
  }
  return false;
}

bool Reader::take(std::size_t n, ByteView& out) {
  if (n > left()) return false;
  out = bytes_.subspan(at_, n);
  at_ += n;
  return true;
}

bool Reader::byte(std::uint8_t& b) {
  if (at_ >= bytes_.size()) return false;
  b = bytes_[at_++];
  return true;
}

namespace {

// libcrypto's SHA-256 uses the processor's SHA instructions where it has
// them, several times as fast as libsodium's portable one: a document of
// years is hashed change by change each time it is loaded.
bool sha256_fast(ByteView a, ByteView b, ByteView c, Hash& out) {
  const loaded::Crypto* lib = loaded::crypto();
  if (!lib) return false;
  EVP_MD_CTX* ctx = lib->md_ctx_new();
  if (!ctx) return false;
  bool ok = lib->digest_init(ctx, lib->sha256(), nullptr) == 1;
  for (ByteView part : {a, b, c}) {
    if (ok && !part.empty()) ok = lib->digest_update(ctx, part.data(), part.size()) == 1;
  }
  unsigned int size = 0;
  ok = ok && lib->digest_final(ctx, out.data(), &size) == 1 && size == out.size();
  lib->md_ctx_free(ctx);
  return ok;
}

}  // namespace

Hash sha256(ByteView a, ByteView b, ByteView c) {
  Hash fast;
  if (sha256_fast(a, b, c, fast)) return fast;
  // The same digest, for when libcrypto cannot set one up.
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  for (ByteView part : {a, b, c}) {
    if (!part.empty()) crypto_hash_sha256_update(&st, part.data(), part.size());
  }
  Hash h;
  crypto_hash_sha256_final(&st, h.data());
  return h;
}

struct Sha256::State {
  EVP_MD_CTX* fast = nullptr;
  crypto_hash_sha256_state slow;
};

Sha256::Sha256() : s_(std::make_unique<State>()) {
  const loaded::Crypto* lib = loaded::crypto();
  if (lib) {
    s_->fast = lib->md_ctx_new();
    if (s_->fast && lib->digest_init(s_->fast, lib->sha256(), nullptr) != 1) {
      lib->md_ctx_free(s_->fast);
      s_->fast = nullptr;
    }
  }
  crypto_hash_sha256_init(&s_->slow);
}

Sha256::~Sha256() {
  if (s_->fast) loaded::crypto()->md_ctx_free(s_->fast);
}

void Sha256::add(ByteView bytes) {
  if (bytes.empty()) return;
  if (s_->fast && loaded::crypto()->digest_update(s_->fast, bytes.data(), bytes.size()) == 1) return;
  if (s_->fast) {
    // Whatever libcrypto was fed is lost with it: the digest is made
    // again from the start, so a failing update must not be given up on
    // half way. It never fails for SHA-256 in practice.
    std::fputs("corvane: SHA-256 could not take more bytes\n", stderr);
    std::abort();
  }
  crypto_hash_sha256_update(&s_->slow, bytes.data(), bytes.size());
}

Hash Sha256::done() {
  Hash h;
  unsigned int size = 0;
  if (s_->fast) {
    if (loaded::crypto()->digest_final(s_->fast, h.data(), &size) != 1 || size != h.size()) {
      std::fputs("corvane: SHA-256 could not be finished\n", stderr);
      std::abort();
    }
    return h;
  }
  crypto_hash_sha256_final(&s_->slow, h.data());
  return h;
}

std::optional<std::vector<std::size_t>> canonical_order(std::span<const Change* const> changes) {
  const std::size_t n = changes.size();
  std::unordered_map<Hash, std::size_t, HashOfHash> at;
  at.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!at.emplace(changes[i]->hash(), i).second) return std::nullopt;
  }
  // Dependents as one flat list per change (counting sort by dependency).
  std::vector<std::size_t> waiting(n, 0), first(n + 1, 0);
  std::vector<std::pair<std::size_t, std::size_t>> edges;  // (dependency, dependent)
  for (std::size_t i = 0; i < n; ++i) {
    for (const Hash& d : changes[i]->deps()) {
      auto it = at.find(d);
      if (it == at.end()) continue;
      edges.emplace_back(it->second, i);
      ++waiting[i];
      ++first[it->second + 1];
    }
  }
  for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  std::vector<std::size_t> next(first.begin(), first.end() - 1), dependents(edges.size());
  for (auto [dep, child] : edges) dependents[next[dep]++] = child;

  auto later = [&](std::size_t a, std::size_t b) { return changes[a]->hash() > changes[b]->hash(); };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> ready(later);
  for (std::size_t i = 0; i < n; ++i) {
    if (waiting[i] == 0) ready.push(i);
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  while (!ready.empty()) {
    std::size_t i = ready.top();
    ready.pop();
    order.push_back(i);
    for (std::size_t k = first[i]; k < first[i + 1]; ++k) {
      if (--waiting[dependents[k]] == 0) ready.push(dependents[k]);
    }
  }
  // A cycle cannot be built (a hash would have to name itself), but a
  // forged set could claim one: leave its members in hash order at the end.
  if (order.size() < n) {
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < n; ++i) {
      if (waiting[i] > 0) rest.push_back(i);
    }
    std::sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) { return later(b, a); });
    order.insert(order.end(), rest.begin(), rest.end());
  }
  return order;
}

namespace {

// Fixed so that every build deflates a body to the same bytes.
constexpr int kLevel = 6;
constexpr int kWindowBits = -15;  // raw deflate: no zlib header or trailer
constexpr int kMemLevel = 8;

}  // namespace

Bytes deflate(ByteView in) {
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = ::deflate(&z, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

bool inflate(ByteView in, std::size_t size, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, kWindowBits) != Z_OK) return false;
  out.assign(size, 0);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = ::inflate(&z, Z_FINISH);
  // The stream must end exactly at the end of the input and of the output:
  // no more output than announced (a bomb stops at the cap), no trailing
  // input.
  bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

}  // namespace corvane::crdt::codec
