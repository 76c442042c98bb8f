// The check of received bytes: before the sync round reads a received
// file it makes sure every chunk in it decodes and holds only registers
// that the value check accepts, so that nothing malformed or hostile is
// ever merged into the document.
#include "core/crdt/codec.h"
#include "core/sync/state/doc.h"
#include "core/sync/state/valid.h"

namespace corvane::sync::doc {

namespace {

bool valid_put(std::string_view key, std::string_view value) {
  auto parts = split_key(key);
  if (!parts) return false;
  auto reg = parse_register(*parts, value);
  return reg && state::valid_value(*reg);
}

// A saved document this large (a whole place's snapshot) is checked with
// its bodies packed as they are decoded: the check holds it beside the
// received bytes and the document the round merges them into.
constexpr std::size_t kPackedCheckFrom = std::size_t{8} << 20;

bool valid_saved(ByteView chunk) {
  auto d = crdt::Document::load(chunk, chunk.size() > kPackedCheckFrom);
  if (!d) return false;
  return d->all_values(valid_put);
}

bool valid_change(ByteView chunk) {
  auto chunks = crdt::split_chunks(chunk);
  if (!chunks || chunks->size() != 1) return false;
  auto c = crdt::decode_change(chunks->front());
  if (!c) return false;
  for (std::size_t i = 0; i < c->op_count(); ++i) {
    crdt::Op op = c->op(i);
    bool ok = op.action == crdt::Action::Put ? valid_put(op.key, op.value) : split_key(op.key).has_value();
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> inflated_bytes(ByteView received) {
  auto fr = frames(received);
  if (!fr) return std::nullopt;
  std::uint64_t total = 0;
  for (const Frame& f : *fr) {
    ByteView rest = f.bytes;
    while (!rest.empty()) {
      auto peeked = crdt::peek_chunk(rest);
      if (!peeked) return std::nullopt;
      if (peeked->first.type == crdt::ChunkType::Deflated) {
        // The plain size leads the body; the stream after it is not read.
        crdt::codec::Reader r(peeked->first.body);
        std::uint64_t size = 0;
        if (!r.uleb(size) || size > UINT64_MAX - total) return std::nullopt;
        total += size;
      }
      rest = rest.subspan(peeked->second);
    }
  }
  return total;
}

bool acceptable(ByteView received) {
  auto fr = frames(received);
  if (!fr) return false;
  for (const Frame& f : *fr) {
    ByteView rest = f.bytes;
    while (!rest.empty()) {
      auto peeked = crdt::peek_chunk(rest);
      if (!peeked) return false;
      ByteView chunk = rest.first(peeked->second);
      bool ok = peeked->first.type == crdt::ChunkType::Document ? valid_saved(chunk) : valid_change(chunk);
      if (!ok) return false;
      rest = rest.subspan(peeked->second);
    }
  }
  return true;
}

}  // namespace corvane::sync::doc
