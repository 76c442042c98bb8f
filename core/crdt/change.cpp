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
//
// In memory a large body may be packed: cut into pieces, each compressed
// with zstd's fastest level, which packs and unpacks many times faster
// than deflate (a document of years packs as it is loaded); the pieces an
// operation lies in are unpacked into a few buffers of the reading thread
// when it is read. The packed form never leaves the process, so it needs
// no one form.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crdt/codec.h"
#include "core/crdt/loaded.h"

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

// A packed body is cut into pieces of this many plain bytes, each packed
// on its own, so that reading one operation of a large change unpacks a
// few kilobytes, not the whole change: a round reads the values of keys
// spread over years of changes in no order.
constexpr std::size_t kPiece = 8192;
// How many unpacked runs of pieces a thread keeps, and in how much room:
// a lookup compares a key with the one it finds, a value is copied out as
// it is read, and the reads of a round come back to the same few places.
// Past either limit the oldest go first (the one just unpacked stays).
constexpr std::size_t kUnpackedKept = 64;
constexpr std::size_t kUnpackedRoom = 32u << 20;
constexpr int kPackLevel = 1;

std::atomic<std::uint64_t> g_serial{0};

// The plain bytes of pieces `first` to `last` of one packed body.
struct Unpacked {
  std::uint64_t serial;
  std::uint32_t first, last;
  Bytes plain;
};

// The thread's unpacked runs, the most recently read last. Entries move
// within the list but their buffers stay where they are, so a view into
// one holds until that run is let go.
struct Shelf {
  std::vector<Unpacked> kept;
  std::size_t bytes = 0;
  ZSTD_DCtx* dctx = nullptr;
  ZSTD_CCtx* cctx = nullptr;
  ~Shelf() {
    if (dctx) loaded::zstd()->free_dctx(dctx);
    if (cctx) loaded::zstd()->free_cctx(cctx);
  }
  // Null without zstd: then nothing is packed, and so nothing unpacked.
  ZSTD_DCtx* d() {
    const loaded::Zstd* z = loaded::zstd();
    return dctx || !z ? dctx : (dctx = z->create_dctx());
  }
  ZSTD_CCtx* c() {
    const loaded::Zstd* z = loaded::zstd();
    return cctx || !z ? cctx : (cctx = z->create_cctx());
  }
};

Shelf& shelf() {
  thread_local Shelf s;
  return s;
}

bool unpack(ByteView packed, std::uint8_t* out, std::size_t size) {
  if (!shelf().d()) return false;
  const loaded::Zstd* z = loaded::zstd();
  const std::size_t n = z->decompress(shelf().d(), out, size, packed.data(), packed.size());
  return !z->is_error(n) && n == size;
}

}  // namespace

void forget_unpacked() {
  Shelf& s = shelf();
  std::vector<Unpacked>().swap(s.kept);
  s.bytes = 0;
  // The packing context holds its tables for the largest piece it packed.
  if (s.cctx) loaded::zstd()->free_cctx(s.cctx);
  s.cctx = nullptr;
}

ByteView Change::plain(std::size_t from, std::size_t to) const {
  if (!packed_) return ByteView(body_).subspan(from, to - from);
  const auto first = static_cast<std::uint32_t>(from / kPiece);
  const auto last = static_cast<std::uint32_t>(to > from ? (to - 1) / kPiece : first);
  const std::size_t base = std::size_t{first} * kPiece;
  Shelf& s = shelf();
  std::vector<Unpacked>& kept = s.kept;
  for (std::size_t i = kept.size(); i-- > 0;) {
    const Unpacked& u = kept[i];
    if (u.serial != serial_ || u.first > first || u.last < last) continue;
    std::rotate(kept.begin() + static_cast<std::ptrdiff_t>(i), kept.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                kept.end());
    return ByteView(kept.back().plain).subspan(from - std::size_t{kept.back().first} * kPiece, to - from);
  }
  const std::size_t end = std::min<std::size_t>(plain_size_, (std::size_t{last} + 1) * kPiece);
  Bytes out(end - base);
  for (std::uint32_t p = first; p <= last; ++p) {
    const std::size_t from_packed = p == 0 ? 0 : piece_end_[p - 1];
    const std::size_t at = std::size_t{p} * kPiece;
    const ByteView piece = ByteView(body_).subspan(from_packed, piece_end_[p] - from_packed);
    // Every piece was checked to unpack when it was made; failing now
    // means the process's memory is no longer what it wrote.
    if (!unpack(piece, out.data() + (at - base), std::min(kPiece, plain_size_ - at))) {
      std::fputs("corvane: a packed change no longer unpacks\n", stderr);
      std::abort();
    }
  }
  s.bytes += out.size();
  kept.push_back(Unpacked{serial_, first, last, std::move(out)});
  while (kept.size() > 1 && (kept.size() > kUnpackedKept || s.bytes > kUnpackedRoom)) {
    s.bytes -= kept.front().plain.size();
    kept.erase(kept.begin());
  }
  return ByteView(kept.back().plain).subspan(from - base, to - from);
}

ByteView Change::body() const { return plain(0, body_size()); }

void Change::append_body(Bytes& out) const {
  if (!packed_) {
    out.insert(out.end(), body_.begin(), body_.end());
    return;
  }
  const std::size_t base = out.size();
  out.resize(base + plain_size_);
  for (std::size_t p = 0; p < piece_end_.size(); ++p) {
    const std::size_t from_packed = p == 0 ? 0 : piece_end_[p - 1];
    const std::size_t at = p * kPiece;
    const ByteView piece = ByteView(body_).subspan(from_packed, piece_end_[p] - from_packed);
    if (!unpack(piece, out.data() + base + at, std::min(kPiece, std::size_t{plain_size_} - at))) {
      std::fputs("corvane: a packed change no longer unpacks\n", stderr);
      std::abort();
    }
  }
}

std::span<const OpId> Change::pred(std::size_t i) const {
  if (pred_at_.empty()) return {};
  return std::span<const OpId>(preds_.data() + pred_at_[i], pred_at_[i + 1] - pred_at_[i]);
}

Op Change::op(std::size_t i) const {
  const OpRec& r = ops_[i];
  const std::size_t value_at = r.key_len + (r.action == Action::Put ? codec::uleb_size(r.value_len) : 0);
  const std::size_t len = value_at + (r.action == Action::Put ? r.value_len : 0);
  const ByteView bytes = plain(r.key_at, r.key_at + len);
  const char* base = reinterpret_cast<const char*>(bytes.data());
  const std::string_view key(base, r.key_len);
  std::string_view value;
  if (r.action == Action::Put) value = std::string_view(base + value_at, r.value_len);
  return Op{r.action, key, value, pred(i)};
}

void Change::pack() {
  if (packed_ || body_.empty() || !shelf().c()) return;
  const loaded::Zstd* z = loaded::zstd();
  Bytes out;
  std::vector<std::uint32_t> ends;
  Bytes back(kPiece);
  for (std::size_t at = 0; at < body_.size(); at += kPiece) {
    const std::size_t len = std::min(kPiece, body_.size() - at);
    const std::size_t was = out.size();
    out.resize(was + z->compress_bound(len));
    const std::size_t n = z->compress(shelf().c(), out.data() + was, out.size() - was, body_.data() + at, len, kPackLevel);
    if (z->is_error(n)) return;
    out.resize(was + n);
    // Packed only once every piece is known to unpack to its bytes, so
    // reading it later cannot fail.
    if (!unpack(ByteView(out).subspan(was), back.data(), len) ||
        !std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(len), body_.begin() + static_cast<std::ptrdiff_t>(at)))
      return;
    if (out.size() >= body_.size()) return;  // nothing to gain
    ends.push_back(static_cast<std::uint32_t>(out.size()));
  }
  out.shrink_to_fit();
  ends.shrink_to_fit();
  plain_size_ = static_cast<std::uint32_t>(body_.size());
  serial_ = ++g_serial;
  body_ = std::move(out);
  piece_end_ = std::move(ends);
  packed_ = true;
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
  const ByteView plain = body();
  if (plain.size() < kDeflateFrom) return make_chunk(ChunkType::Change, plain);
  Bytes body;
  codec::put_uleb(body, plain.size());
  codec::put_bytes(body, codec::deflate(plain));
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
