#include <brotli/decode.h>

#include <algorithm>
#include <vector>

#include "app/pages/pages.h"

namespace pages {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string_view type_of(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html; charset=utf-8";
  if (ends_with(key, ".css")) return "text/css; charset=utf-8";
  if (ends_with(key, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(key, ".png")) return "image/png";
  return "application/octet-stream";
}

// The keys sorted once, so that a request is one binary search.
const std::vector<const Asset*>& by_key() {
  static const std::vector<const Asset*> sorted = [] {
    std::vector<const Asset*> v;
    for (const Asset& a : assets()) v.push_back(&a);
    std::sort(v.begin(), v.end(), [](const Asset* x, const Asset* y) { return x->key < y->key; });
    return v;
  }();
  return sorted;
}

const Asset* find(std::string_view path) {
  const auto& v = by_key();
  auto it = std::lower_bound(v.begin(), v.end(), path, [](const Asset* a, std::string_view p) { return a->key < p; });
  if (it == v.end() || (*it)->key != path) return nullptr;
  return *it;
}

}  // namespace

std::span<const Asset> assets() { return {kAssets, kAssetCount}; }
std::span<const std::string_view> script_hashes() { return {kScriptHashes, kScriptHashCount}; }

Response serve(std::string_view path) {
  Response r;
  const Asset* asset = find(path);
  if (!asset) return r;
  r.body.resize(asset->size);
  std::size_t size = asset->size;
  auto result = BrotliDecoderDecompress(asset->packed_size, asset->packed, &size,
                                        reinterpret_cast<uint8_t*>(r.body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset->size) {
    // The build wrote both the stream and its size; a mismatch is a broken
    // build, answered as a server fault rather than as half a file.
    r.status = 500;
    r.body.clear();
    return r;
  }
  r.status = 200;
  r.type = type_of(asset->key);
  if (ends_with(asset->key, ".html")) r.policy = policy();
  return r;
}

}  // namespace pages
