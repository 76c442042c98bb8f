// A small replicated document: a map from text keys to text values that
// any number of writers change independently and that merges their changes
// into the same state whatever order they arrive in.
//
// A document is a set of changes. A change names its writer (an actor of
// 17 bytes), its sequence number among that actor's changes, the counter
// of its first operation, the hashes of the changes it builds on (its
// dependencies, sorted) and its operations. An operation puts a text at a
// key or deletes the key, naming in its pred the ids of the operations at
// that key it overwrites; an operation's id is (counter, actor). A key's
// values are the puts at it that no held operation at the same key names
// in a pred, in id order: concurrent writes stay side by side until a
// later write overwrites them all.
//
// A change whose dependencies have not all arrived waits; it is kept (and
// saved) but has no effect until they come. The heads are the applied
// changes nothing applied depends on.
//
// Binary form (chunks.cpp, change.cpp): every value has exactly one byte
// form and the decoder refuses any other, so encoding a decoded chunk gives
// its bytes back, and two replicas holding the same changes save the same
// bytes. Decoding is bounded: every count and length is checked against
// the bytes left before anything is allocated, and changes are capped in
// operations, key and value length and inflated size.
//
// A Document is used by one thread at a time. Errors are values: an
// English reason for the caller to wrap in a sentence of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.h"

namespace corvane::crdt {

inline constexpr std::size_t kActorSize = 17;
inline constexpr std::size_t kHashSize = 32;
using Actor = std::array<std::uint8_t, kActorSize>;
// SHA-256 of a change's plain chunk: its type, its length and its body.
using Hash = std::array<std::uint8_t, kHashSize>;
using Bytes = std::vector<std::uint8_t>;

// For hash tables keyed by change hash: its first bytes are already
// uniformly spread.
struct HashOfHash {
  std::size_t operator()(const Hash& h) const;
};
using ByteView = std::span<const std::uint8_t>;

// Caps on what one change may hold; a decoder refuses anything larger and
// a writer refuses to make it.
inline constexpr std::size_t kMaxOps = 100'000;
inline constexpr std::size_t kMaxKey = 4096;
inline constexpr std::size_t kMaxValue = 4u << 20;
// The largest plain change body, also the most one deflated change may
// inflate to.
inline constexpr std::size_t kMaxChange = 64u << 20;
// A change whose plain body has at least this many bytes travels deflated;
// a smaller one plain. Each change has one chunk form.
inline constexpr std::size_t kDeflateFrom = 256;

struct Error {
  std::string text;  // an English reason, lower case, no full stop
};
template <class T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

struct OpId {
  std::uint64_t counter = 0;
  Actor actor{};
  friend auto operator<=>(const OpId&, const OpId&) = default;
};

enum class Action : std::uint8_t { Put = 0, Delete = 1 };

// One operation of a decoded change; the views point into the change.
struct Op {
  Action action = Action::Put;
  std::string_view key;
  std::string_view value;  // empty for a delete
  std::span<const OpId> pred;
};

struct Chunk;

// A decoded change. Its views stay valid while the Change lives, also
// across moves.
class Change {
 public:
  Change() = default;
  Change(Change&&) noexcept = default;
  Change& operator=(Change&&) noexcept = default;
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  const Hash& hash() const { return hash_; }
  const Actor& actor() const { return actor_; }
  std::uint64_t seq() const { return seq_; }
  std::uint64_t start_op() const { return start_op_; }
  // The counter of its last operation.
  std::uint64_t max_op() const { return start_op_ + ops_.size() - 1; }
  const std::vector<Hash>& deps() const { return deps_; }
  std::size_t op_count() const { return ops_.size(); }
  // The operation's key and value point into the plain body: for a packed
  // change, into the pieces of it this thread unpacked last, so they are
  // to be read (or copied) before other packed operations are read.
  Op op(std::size_t i) const;
  OpId op_id(std::size_t i) const { return OpId{start_op_ + i, actor_}; }
  // What an operation does and overwrites, read without the body.
  Action action(std::size_t i) const { return ops_[i].action; }
  std::span<const OpId> pred(std::size_t i) const;
  // The plain body, as hashed and as a saved document holds it (for a
  // packed change, valid as the views of `op` are).
  ByteView body() const;
  // Appends the plain body to `out`. A packed body is unpacked straight
  // into `out`, piece by piece, and nothing of it is kept for reading: a
  // save of years passes every body once.
  void append_body(Bytes& out) const;
  std::size_t body_size() const { return packed_ ? plain_size_ : body_.size(); }
  // The change's one chunk form: plain, or deflated from kDeflateFrom.
  Bytes chunk() const;

  // Keeps the body compressed in memory and unpacks what is read of it.
  // Nothing a reader sees changes; reading a packed body costs a moment.
  void pack();
  bool packed() const { return packed_; }

  // Decodes a plain body, checking it is in its one form.
  static Result<Change> decode_body(Bytes body);

 private:
  friend Result<Change> decode_change(const Chunk& chunk);
  // `known_hash`: the hash when the caller has already computed it.
  static Result<Change> decode(Bytes body, const Hash* known_hash);
  // Where an operation sits in the body, in 12 bytes: a document holds one
  // for every operation it was ever sent. The value follows the key after
  // its length's one LEB128 form.
  struct OpRec {
    std::uint32_t key_at;
    std::uint32_t value_len;
    std::uint16_t key_len;
    Action action;
  };
  // Bytes `from` to `to` of the plain body; for a packed change, unpacked
  // from the pieces they lie in (valid as the views of `op` are).
  ByteView plain(std::size_t from, std::size_t to) const;
  // The plain body, or once packed its pieces, compressed one after the
  // other: piece i ends at piece_end_[i].
  Bytes body_;
  std::vector<std::uint32_t> piece_end_;
  bool packed_ = false;
  std::uint32_t plain_size_ = 0;
  // Names the packed body among those unpacked for reading; never reused.
  std::uint64_t serial_ = 0;
  Hash hash_{};
  Actor actor_{};
  std::uint64_t seq_ = 0;
  std::uint64_t start_op_ = 0;
  std::vector<Hash> deps_;
  std::vector<OpRec> ops_;
  std::vector<OpId> preds_;
  static_assert(sizeof(OpRec) == 12);
  // Where each operation's preds start in preds_, and one past the last;
  // empty when no operation has any.
  std::vector<std::uint32_t> pred_at_;
};

// Bodies smaller than this stay plain when a document is packed: they
// shrink little, and a change made in one sitting is usually read again
// soon.
inline constexpr std::size_t kPackFrom = 4096;
// Lets go of the bodies this thread unpacked for reading, and of what it
// set up to pack.
void forget_unpacked();

// ---- Chunks (chunks.cpp) ----

enum class ChunkType : std::uint8_t { Document = 0, Change = 1, Deflated = 2 };

// The fixed first bytes of every chunk.
inline constexpr std::array<std::uint8_t, 4> kMagic{0x85, 0x6F, 0x4A, 0x83};

struct Chunk {
  ChunkType type;
  ByteView body;
  // SHA-256 of type, length and body, as split_chunks computed it to check
  // the checksum (peek_chunk leaves it zero).
  Hash digest{};
};

// The header alone: mark, type, a length of at most 6 bytes and a body
// within `bytes`; the checksum is not verified. Answers the chunk and its
// whole size. For a quick look at received bytes.
Result<std::pair<Chunk, std::size_t>> peek_chunk(ByteView bytes);
// Splits `bytes` into whole chunks, each checked in full (header, checksum,
// shortest length). Nothing is returned unless every chunk passes.
Result<std::vector<Chunk>> split_chunks(ByteView bytes);
// A chunk with its header: mark, checksum, type, length, body.
Bytes make_chunk(ChunkType type, ByteView body);

// The change of a change or deflated-change chunk (a deflated one must be
// the deflation this build makes of its plain body).
Result<Change> decode_change(const Chunk& chunk);
// The changes of a saved-document chunk, in its order, which must be the
// one order (dependencies first, ties by hash). With `pack`, each change
// of at least kPackFrom bytes is packed as soon as it is decoded.
Result<std::vector<Change>> decode_saved(const Chunk& chunk, bool pack = false);

// ---- The document (document.cpp) ----

// A value at a key, with the id of the put that wrote it.
struct Value {
  OpId id;
  std::string text;
};

// One write of a commit: a put, or a delete when there is no value.
struct Write {
  std::string key;
  std::optional<std::string> value;
};

class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  // A saved document followed by any number of change chunks or further
  // saved documents. Refuses bytes that do not decode; a change that
  // decodes but does not fit its history is left out.
  // With `pack`, each change of at least kPackFrom bytes is packed as soon
  // as it is decoded (as `pack` would leave it), so that the plain bodies
  // of a large save are never all held at once beside its bytes.
  static Result<Document> load(ByteView bytes, bool pack = false);
  // Takes more chunks in. Refuses the whole input when any chunk does not
  // decode; a change that does not fit its history is left out and
  // reported after the others were taken in. `pack` as for load.
  Status load_incremental(ByteView bytes, bool pack = false);
  // Takes one decoded change in (as load_incremental).
  Status add(Change change);

  // Every change held, waiting ones too, as one saved-document chunk.
  Bytes save() const;
  // That chunk handed out in pieces, never held whole: `write(at, bytes)`
  // puts bytes at offset `at` of the chunk. The body comes in order, some
  // megabyte at a time; the checksum at offset 4, known once the body is
  // through, comes last. `saved_size` is the chunk's length.
  void save_to(const std::function<void(std::size_t at, ByteView bytes)>& write) const;
  std::size_t saved_size() const;
  // The chunks of the changes after `heads` (see changes_after), one after
  // the other; empty when there are none.
  Bytes save_after(std::span<const Hash> heads) const;

  // One change of puts and deletes by `actor`, building on the current
  // heads. A put of the key's one current value, and a delete of a key
  // without values, write nothing; with nothing to write there is no
  // change. Refuses writes over the caps.
  Result<std::optional<Hash>> commit(const Actor& actor, std::span<const Write> writes);

  // The heads, sorted.
  std::vector<Hash> heads() const;
  // Dependencies of waiting changes that the document does not hold,
  // sorted; empty when nothing waits on a missing change.
  std::vector<Hash> missing_deps() const;
  // Whether any change waits.
  bool waiting() const;
  // Whether the change is held and applied.
  bool has(const Hash& hash) const;
  // The applied change, or none.
  const Change* change(const Hash& hash) const;
  // The applied changes not in the history of the given heads (heads the
  // document does not hold are passed over), dependencies first, ties by
  // hash.
  std::vector<const Change*> changes_after(std::span<const Hash> heads) const;
  // The number of changes held, waiting ones included.
  std::size_t size() const;

  // The keys that hold at least one value, sorted by their bytes.
  std::vector<std::string> keys() const;
  // The key's values in id order (all concurrent ones).
  std::vector<Value> values(std::string_view key) const;
  // Whether `ok` holds for every value of every key, visited in no
  // particular order; stops at the first value it rejects. Cheaper than
  // asking `values` of each of `keys`, which sorts them first.
  bool all_values(const std::function<bool(std::string_view key, std::string_view value)>& ok) const;
  // The key's values as of the given heads: only changes in their history
  // count. Heads the document does not hold are passed over.
  std::vector<Value> values_at(std::string_view key, std::span<const Hash> heads) const;
  // The applied change that made the operation, or none.
  const Change* change_of(const OpId& id) const;

  // Keeps the bodies of the changes held of at least `from` bytes
  // compressed in memory (Change::pack): a document kept loaded for long
  // holds its history in a fraction of the room, and what is read of it
  // stays the same. Changes taken in later stay plain until packed.
  void pack(std::size_t from = kPackFrom);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace corvane::crdt
