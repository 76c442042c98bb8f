// Changes: the plain body, its one chunk form and their decoding.
//
// Plain body: the actor (17 bytes); seq and start_op (LEB128, at least 1);
// the number of dependencies and their hashes, strictly ascending; the
// number of operations (1 to kMaxOps) and each operation: an action byte
// (0 put, 1 delete), the key (length and bytes), for a put the value
// (length and bytes), the number of preds and each pred's counter (at
// least 1) and actor, strictly ascending by (counter, actor). Nothing may
// follow.
//
// A deflated chunk's body is the plain body's length and the raw deflate
// stream this build makes of it; the hash is always the plain chunk's.
#include <algorithm>
#include <cstring>

#include "core/crdt/codec.h"

namespace corvane::crdt {

namespace {

using codec::Reader;

// The fewest bytes a change or an operation can take, for checking a count
// against the bytes left before reserving room for it.
constexpr std::size_t kMinOp = 3;       // action, key length, pred count
constexpr std::size_t kMinPred = 1 + kActorSize;
constexpr std::uint64_t kMaxStartOp = std::uint64_t{1} << 53;

Error bad(const char* why) { return Error{why}; }

Hash plain_hash(ByteView body) {
  Bytes head{static_cast<std::uint8_t>(ChunkType::Change)};
  codec::put_uleb(head, body.size());
  return codec::sha256(head, body);
}

}  // namespace

Op Change::op(std::size_t i) const {
  const OpRec& r = ops_[i];
  const char* base = reinterpret_cast<const char*>(body_.data());
  const std::string_view key(base + r.key_at, r.key_len);
  std::string_view value;
  if (r.action == Action::Put)
    value = std::string_view(base + r.key_at + r.key_len + codec::uleb_size(r.value_len), r.value_len);
  std::span<const OpId> pred;
  if (!pred_at_.empty()) pred = std::span<const OpId>(preds_.data() + pred_at_[i], pred_at_[i + 1] - pred_at_[i]);
  return Op{r.action, key, value, pred};
}

Result<Change> Change::decode_body(Bytes body) { return decode(std::move(body), nullptr); }

Result<Change> Change::decode(Bytes body, const Hash* known_hash) {
  if (body.size() > kMaxChange) return bad("a change is too large");
  Change c;
  c.body_ = std::move(body);
  Reader r(c.body_);
  ByteView v;
  if (!r.take(kActorSize, v)) return bad("a change is cut short");
  std::copy(v.begin(), v.end(), c.actor_.begin());
  if (!r.uleb(c.seq_) || !r.uleb(c.start_op_)) return bad("a change is cut short or has a number in a long form");
  if (c.seq_ == 0 || c.start_op_ == 0 || c.start_op_ > kMaxStartOp) return bad("a change has a number out of range");

  std::uint64_t n = 0;
  if (!r.uleb(n) || n > r.left() / kHashSize) return bad("a change's dependencies are cut short");
  c.deps_.resize(n);
  for (Hash& d : c.deps_) {
    (void)r.take(kHashSize, v);
    std::copy(v.begin(), v.end(), d.begin());
  }
  for (std::size_t i = 1; i < c.deps_.size(); ++i) {
    if (!(c.deps_[i - 1] < c.deps_[i])) return bad("a change's dependencies are not sorted");
  }

  if (!r.uleb(n) || n == 0 || n > kMaxOps || n > r.left() / kMinOp) return bad("a change has a wrong number of operations");
  c.ops_.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    OpRec op{};
    std::uint8_t action = 0;
    std::uint64_t len = 0;
    if (!r.byte(action) || action > 1) return bad("an operation is neither a put of text nor a delete");
    op.action = static_cast<Action>(action);
    if (!r.uleb(len) || len > kMaxKey) return bad("a key is too long");
    op.key_at = static_cast<std::uint32_t>(r.at());
    op.key_len = static_cast<std::uint16_t>(len);
    if (!r.take(len, v)) return bad("an operation is cut short");
    if (op.action == Action::Put) {
      const std::size_t at = r.at();
      if (!r.uleb(len) || len > kMaxValue) return bad("a value is too long");
      // The reader takes only the one (shortest) form, so the value's
      // place follows from its length.
      if (r.at() - at != codec::uleb_size(len)) return bad("a change is cut short or has a number in a long form");
      op.value_len = static_cast<std::uint32_t>(len);
      if (!r.take(len, v)) return bad("an operation is cut short");
    }
    std::uint64_t preds = 0;
    if (!r.uleb(preds) || preds > r.left() / kMinPred) return bad("an operation's preds are cut short");
    if (preds > 0 && c.pred_at_.empty()) c.pred_at_.assign(i + 1, 0);
    if (!c.pred_at_.empty()) c.pred_at_.push_back(static_cast<std::uint32_t>(c.preds_.size() + preds));
    for (std::uint64_t k = 0; k < preds; ++k) {
      OpId id;
      if (!r.uleb(id.counter) || id.counter == 0 || !r.take(kActorSize, v)) return bad("an operation's preds are malformed");
      std::copy(v.begin(), v.end(), id.actor.begin());
      if (k > 0 && !(c.preds_.back() < id)) return bad("an operation's preds are not sorted");
      c.preds_.push_back(id);
    }
    c.ops_.push_back(op);
  }
  if (!r.done()) return bad("a change has bytes left over");
  c.hash_ = known_hash ? *known_hash : plain_hash(c.body_);
  return c;
}

Bytes Change::chunk() const {
  if (body_.size() < kDeflateFrom) return make_chunk(ChunkType::Change, body_);
  Bytes body;
  codec::put_uleb(body, body_.size());
  codec::put_bytes(body, codec::deflate(body_));
  return make_chunk(ChunkType::Deflated, body);
}

Result<Change> decode_change(const Chunk& chunk) {
  if (chunk.type == ChunkType::Change) {
    if (chunk.body.size() >= kDeflateFrom) return bad("a large change is not deflated");
    // The chunk's own digest is the change's hash.
    return Change::decode(Bytes(chunk.body.begin(), chunk.body.end()), &chunk.digest);
  }
  if (chunk.type != ChunkType::Deflated) return bad("a chunk is not a change");
  Reader r(chunk.body);
  std::uint64_t size = 0;
  if (!r.uleb(size) || size < kDeflateFrom || size > kMaxChange) return bad("a deflated change has a wrong size");
  ByteView stream = chunk.body.subspan(r.at());
  // Deflate shrinks by at most about 1:1032; a larger claim is a lie, and
  // checking it first keeps a forged size from costing a large buffer.
  if (size > stream.size() * 1032 + 64) return bad("a deflated change has a wrong size");
  Bytes body;
  if (!codec::inflate(stream, size, body)) return bad("a deflated change does not inflate");
  Bytes again = codec::deflate(body);
  if (again.size() != stream.size() || !std::equal(again.begin(), again.end(), stream.begin())) {
    return bad("a deflated change is not in its one form");
  }
  return Change::decode(std::move(body), nullptr);
}

// Builds the plain body of a new change; the writer of Document::commit.
Bytes ChangeBuilder::body(const Actor& actor, std::uint64_t seq, std::uint64_t start_op, std::span<const Hash> deps,
                          std::span<const BuiltOp> ops) {
  Bytes b;
  codec::put_bytes(b, actor);
  codec::put_uleb(b, seq);
  codec::put_uleb(b, start_op);
  codec::put_uleb(b, deps.size());
  for (const Hash& d : deps) codec::put_bytes(b, d);
  codec::put_uleb(b, ops.size());
  for (const BuiltOp& op : ops) {
    b.push_back(static_cast<std::uint8_t>(op.action));
    codec::put_uleb(b, op.key.size());
    codec::put_bytes(b, ByteView(reinterpret_cast<const std::uint8_t*>(op.key.data()), op.key.size()));
    if (op.action == Action::Put) {
      codec::put_uleb(b, op.value.size());
      codec::put_bytes(b, ByteView(reinterpret_cast<const std::uint8_t*>(op.value.data()), op.value.size()));
    }
    codec::put_uleb(b, op.pred.size());
    for (const OpId& p : op.pred) {
      codec::put_uleb(b, p.counter);
      codec::put_bytes(b, p.actor);
    }
  }
  return b;
}

}  // namespace corvane::crdt
