// The byte-level pieces of the document's binary form: unsigned LEB128
// numbers in their shortest form, a bounded reader, and SHA-256.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "core/crdt/doc.h"

namespace corvane::crdt::codec {

// Appends `v` as unsigned LEB128 in its shortest form.
void put_uleb(Bytes& out, std::uint64_t v);
std::size_t uleb_size(std::uint64_t v);
void put_bytes(Bytes& out, ByteView bytes);

// Reads from a byte span without ever passing its end. Every read answers
// false instead of running past the end or accepting a second byte form.
class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}
  // An unsigned LEB128 number: at most `max_bytes` bytes, fitting 64 bits,
  // and without a redundant last byte of zero.
  bool uleb(std::uint64_t& v, std::size_t max_bytes = 10);
  bool take(std::size_t n, ByteView& out);
  bool byte(std::uint8_t& b);
  std::size_t left() const { return bytes_.size() - at_; }
  std::size_t at() const { return at_; }
  bool done() const { return at_ == bytes_.size(); }

 private:
  ByteView bytes_;
  std::size_t at_ = 0;
};

Hash sha256(ByteView a, ByteView b = {}, ByteView c = {});

// SHA-256 fed in pieces: the digest sha256 gives of them one after another.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(ByteView bytes);
  Hash done();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The one order of a set of changes: dependencies first (those outside the
// set count as met), ties broken by the smaller hash. Answers positions in
// `changes`; none when two changes have the same hash.
std::optional<std::vector<std::size_t>> canonical_order(std::span<const Change* const> changes);

// Raw deflate (no header), as this build makes it; and inflate of exactly
// `size` bytes from a stream that must end where `in` ends.
Bytes deflate(ByteView in);
bool inflate(ByteView in, std::size_t size, Bytes& out);

}  // namespace corvane::crdt::codec

namespace corvane::crdt {

// An operation of a change being written.
struct BuiltOp {
  Action action = Action::Put;
  std::string key;
  std::string value;
  std::vector<OpId> pred;  // sorted
};

// The saved-document chunk holding `ordered`, already in the one order (as
// make_chunk would make it of their body).
Bytes saved_chunk(std::span<const Change* const> ordered);
// The length of that chunk, and the chunk handed out in pieces as
// Document::save_to does.
std::size_t saved_chunk_size(std::span<const Change* const> ordered);
void write_saved_chunk(std::span<const Change* const> ordered,
                       const std::function<void(std::size_t at, ByteView bytes)>& write);

struct ChangeBuilder {
  static Bytes body(const Actor& actor, std::uint64_t seq, std::uint64_t start_op, std::span<const Hash> deps,
                    std::span<const BuiltOp> ops);
};

}  // namespace corvane::crdt
