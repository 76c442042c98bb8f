// Received bytes for the synced document, from untrusted input: through
// the framing, the check of received bytes and the merge into an empty and
// a seeded document. Nothing may crash or take memory beyond the decoding
// caps, and bytes that were accepted and merged once change nothing when
// merged again.
//
// The first byte picks what the rest is, so the fuzzer gets past checksums
// and framing into the decoders: raw bytes; the body of one frame; a
// change body sealed into a correct chunk and frame; or a saved-document
// body likewise.
#include <cstdint>
#include <cstdlib>

#include "core/crdt/doc.h"
#include "core/sync/state/doc.h"

namespace sd = corvane::sync::doc;
namespace crdt = corvane::crdt;

namespace {

// A small document with a few registers, written by fixed actors so that
// every run starts from the same bytes.
const crdt::Bytes& seed_bytes() {
  static const crdt::Bytes bytes = [] {
    crdt::Document d;
    crdt::Actor a{};
    a.fill(1);
    a[16] = 0;
    std::vector<crdt::Write> first{{"t aaaa s", "10 dev1 \"milk\""}, {"t aaaa o", "10 dev1 \"a\""}};
    (void)d.commit(a, first);
    a.fill(2);
    a[16] = 0;
    std::vector<crdt::Write> second{{"t aaaa s", "11 dev2 \"bread\""}, {"r bbbb min", "11 dev2 30"}};
    (void)d.commit(a, second);
    return d.save();
  }();
  return bytes;
}

sd::Doc seeded() {
  sd::Doc d;
  d.parts[0].bytes = seed_bytes();
  d.parts[0].chunks = 1;
  return d;
}

crdt::Bytes framed(crdt::ByteView body) {
  crdt::Bytes out;
  if (!body.empty()) sd::put_frame(out, 0, body);
  return out;
}

void check(sd::Doc d, crdt::ByteView in, bool accepted) {
  auto first = sd::merge(d, in);
  if (!accepted) return;
  const crdt::Bytes saved = sd::save(d);
  const auto heads = sd::heads(d);
  auto second = sd::merge(d, in);
  if (first.ok() && (!second.ok() || !second->empty())) std::abort();
  if (sd::save(d) != saved || sd::heads(d) != heads) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const crdt::ByteView rest(data + 1, size - 1);
  crdt::Bytes in;
  switch (data[0] % 4) {
    case 0: in.assign(rest.begin(), rest.end()); break;
    case 1: in = framed(rest); break;
    case 2: in = framed(crdt::make_chunk(crdt::ChunkType::Change, rest)); break;
    case 3: in = framed(crdt::make_chunk(crdt::ChunkType::Document, rest)); break;
  }
  (void)sd::frames(in);
  const bool accepted = sd::acceptable(in);
  check(sd::Doc(), in, accepted);
  check(seeded(), in, accepted);
  return 0;
}
