// The packed page folder as the build wrote it (corvane-pack): one entry
// per file, in the order the build lists them, and the hash of every
// script in the same order. Constant data; any thread may read it.
#pragma once

#include <cstddef>
#include <string_view>

namespace pages {

struct Asset {
  std::string_view key;          // "/index.html", "/icons/dawn.png"
  const unsigned char* packed;   // the file's bytes, Brotli-compressed
  std::size_t packed_size;
  std::size_t size;              // the file's own size
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;
// "'sha256-<standard Base64 of the digest>'" of each script, in asset order.
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;

}  // namespace pages
