// Chunks: the 4-byte mark, a checksum (the first 4 bytes of SHA-256 over
// type, length and body), the type byte, the body length (LEB128, at most
// 6 bytes) and the body.
//
// A saved document's body: a version byte, the number of changes, then
// each change's plain body with its length, in the one order (dependencies
// first, ties by hash), every change once.
#include <algorithm>

#include "core/crdt/codec.h"

namespace corvane::crdt {

namespace {

constexpr std::size_t kChecksumSize = 4;
constexpr std::size_t kMaxLengthBytes = 6;
constexpr std::uint8_t kSavedVersion = 1;
// Length byte, actor, seq, start_op, dependency count, operation count and
// the smallest operation.
constexpr std::size_t kMinSavedChange = 1 + kActorSize + 4 + 3;

Hash digest_of(ChunkType type, ByteView body) {
  Bytes head{static_cast<std::uint8_t>(type)};
  codec::put_uleb(head, body.size());
  return codec::sha256(head, body);
}

}  // namespace

Bytes make_chunk(ChunkType type, ByteView body) {
  Hash digest = digest_of(type, body);
  Bytes out;
  out.reserve(kMagic.size() + kChecksumSize + 1 + codec::uleb_size(body.size()) + body.size());
  for (std::uint8_t b : kMagic) out.push_back(b);
  for (std::size_t i = 0; i < kChecksumSize; ++i) out.push_back(digest[i]);
  out.push_back(static_cast<std::uint8_t>(type));
  codec::put_uleb(out, body.size());
  codec::put_bytes(out, body);
  return out;
}

Result<std::pair<Chunk, std::size_t>> peek_chunk(ByteView bytes) {
  codec::Reader r(bytes);
  ByteView mark, sum;
  std::uint8_t type = 0;
  if (!r.take(kMagic.size(), mark) || !std::equal(mark.begin(), mark.end(), kMagic.begin())) {
    return Error{"a chunk does not begin with the document mark"};
  }
  if (!r.take(kChecksumSize, sum) || !r.byte(type)) return Error{"a chunk is cut short"};
  if (type > 2) return Error{"a chunk has an unknown type"};
  std::uint64_t len = 0;
  if (!r.uleb(len, kMaxLengthBytes)) return Error{"a chunk's length is malformed"};
  ByteView body;
  if (!r.take(len, body)) return Error{"a chunk is cut short"};
  return std::pair{Chunk{static_cast<ChunkType>(type), body, {}}, r.at()};
}

Result<std::vector<Chunk>> split_chunks(ByteView bytes) {
  std::vector<Chunk> chunks;
  while (!bytes.empty()) {
    auto peeked = peek_chunk(bytes);
    if (!peeked) return peeked.error();
    auto [chunk, size] = *peeked;
    chunk.digest = digest_of(chunk.type, chunk.body);
    if (!std::equal(chunk.digest.begin(), chunk.digest.begin() + kChecksumSize, bytes.begin() + kMagic.size())) {
      return Error{"a chunk's checksum is wrong"};
    }
    chunks.push_back(chunk);
    bytes = bytes.subspan(size);
  }
  return chunks;
}

Result<std::vector<Change>> decode_saved(const Chunk& chunk, bool pack) {
  if (chunk.type != ChunkType::Document) return Error{"a chunk is not a saved document"};
  codec::Reader r(chunk.body);
  std::uint8_t version = 0;
  std::uint64_t n = 0;
  if (!r.byte(version) || version != kSavedVersion) return Error{"a saved document has an unknown version"};
  if (!r.uleb(n) || n > r.left() / kMinSavedChange) return Error{"a saved document is cut short"};
  std::vector<Change> changes;
  changes.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t len = 0;
    ByteView body;
    if (!r.uleb(len) || !r.take(len, body)) return Error{"a saved document is cut short"};
    auto c = Change::decode_body(Bytes(body.begin(), body.end()));
    if (!c) return c.error();
    if (pack && c->body_size() >= kPackFrom) c->pack();
    changes.push_back(std::move(*c));
  }
  if (!r.done()) return Error{"a saved document has bytes left over"};
  std::vector<const Change*> ptrs;
  ptrs.reserve(changes.size());
  for (const Change& c : changes) ptrs.push_back(&c);
  auto order = codec::canonical_order(ptrs);
  if (!order) return Error{"a saved document holds a change twice"};
  for (std::size_t i = 0; i < order->size(); ++i) {
    if ((*order)[i] != i) return Error{"a saved document is not in its one order"};
  }
  return changes;
}

namespace {

std::size_t saved_body_size(std::span<const Change* const> ordered) {
  std::size_t size = 1 + codec::uleb_size(ordered.size());
  for (const Change* c : ordered) size += codec::uleb_size(c->body_size()) + c->body_size();
  return size;
}

// The pieces the body of a saved chunk is handed out in, about this large.
constexpr std::size_t kSavedPiece = std::size_t{1} << 20;

}  // namespace

std::size_t saved_chunk_size(std::span<const Change* const> ordered) {
  const std::size_t size = saved_body_size(ordered);
  return kMagic.size() + kChecksumSize + 1 + codec::uleb_size(size) + size;
}

void write_saved_chunk(std::span<const Change* const> ordered,
                       const std::function<void(std::size_t at, ByteView bytes)>& write) {
  const std::size_t size = saved_body_size(ordered);
  Bytes out(kMagic.size() + kChecksumSize + 1, 0);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  out[kMagic.size() + kChecksumSize] = static_cast<std::uint8_t>(ChunkType::Document);
  out.reserve(std::min(size, kSavedPiece) + 2 * kMaxLengthBytes + kChecksumSize + kMagic.size() + 1);
  codec::put_uleb(out, size);
  codec::Sha256 digest;
  digest.add(ByteView(out).subspan(kMagic.size() + kChecksumSize));
  // The header goes out with the body's first piece; the body is hashed
  // piece by piece as it goes.
  std::size_t at = 0;
  const std::size_t header = out.size();
  out.push_back(kSavedVersion);
  codec::put_uleb(out, ordered.size());
  std::size_t hashed_from = header;
  auto give = [&] {
    digest.add(ByteView(out).subspan(hashed_from));
    if (at == 0) {
      // The checksum's place is left for the checksum.
      write(0, ByteView(out).first(kMagic.size()));
      write(kMagic.size() + kChecksumSize, ByteView(out).subspan(kMagic.size() + kChecksumSize));
    } else {
      write(at, out);
    }
    at += out.size();
    out.clear();
    hashed_from = 0;
  };
  for (const Change* c : ordered) {
    codec::put_uleb(out, c->body_size());
    c->append_body(out);
    if (out.size() >= kSavedPiece) give();
  }
  give();
  const Hash sum = digest.done();
  write(kMagic.size(), ByteView(sum).first(kChecksumSize));
}

Bytes saved_chunk(std::span<const Change* const> ordered) {
  // The chunk is written in one buffer, its checksum filled in once the
  // body is there: a document of years would otherwise be held twice, as
  // a body and as the chunk made of it.
  Bytes out(saved_chunk_size(ordered));
  write_saved_chunk(ordered, [&](std::size_t at, ByteView bytes) {
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  });
  return out;
}

}  // namespace corvane::crdt
