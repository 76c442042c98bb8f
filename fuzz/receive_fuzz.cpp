// Another device's files from untrusted input, received into a seeded
// document: receiving never crashes or fails on what a place holds, and
// what it reports stays within what the place shows. The whole input is
// also read as one plaintext and as a snapshot part.
//
// The input is a run of segments: a tag byte, a 2-byte big-endian length,
// then that many bytes (the last segment takes what is left). The tag picks
// the device (bit 0), what the bytes are (bits 1-3: a change body, a saved
// document body as a one-file snapshot, a whole plaintext, raw sealed
// bytes, a plaintext under another key, or frames under a plain header
// with a two-file snapshot claim when bit 4 is set), leaves a number out
// before the file (bit 5) and moves the file to the top of the number
// range (bit 7). The fuzzer seals, so it gets past the seal into the
// header, the snapshot assembly and the merge.
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>

#include "core/crdt/doc.h"
#include "core/sync/keys/content.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/doc.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/state/kv.h"
#include "core/sync/round/receive.h"
#include "core/sync/keys/sealed.h"
#include "core/testing/memory_carrier.h"

namespace cs = corvane::sync;
namespace sd = corvane::sync::doc;
namespace crdt = corvane::crdt;

namespace {

constexpr const char* kMe = "aaaaaaaaaaaaaaaa";
constexpr const char* kDevices[] = {"bbbbbbbbbbbbbbbb", "cccccccccccccccc"};

const cs::crypt::Keys& keys(std::uint8_t first) {
  static std::array<cs::crypt::Keys*, 2> made{};
  auto& k = made[first == 1 ? 0 : 1];
  if (!k) {
    std::array<std::uint8_t, 32> bytes{};
    std::iota(bytes.begin(), bytes.end(), first);
    k = new cs::crypt::Keys(cs::crypt::derive_keys(bytes));
  }
  return *k;
}

// The tables receiving reads, in memory.
store::Connection database() {
  auto db = store::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) std::abort();
  const char* schema =
      "CREATE TABLE sync_kv(key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
      "CREATE TABLE sync_doc(n INTEGER PRIMARY KEY, bytes BLOB NOT NULL);"
      "CREATE TABLE sync_stash(n INTEGER PRIMARY KEY, bytes BLOB NOT NULL);"
      "CREATE TABLE sync_device(id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, seen INTEGER NOT NULL,"
      " pos INTEGER NOT NULL, ack INTEGER NOT NULL, snap INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;"
      "CREATE TABLE sync_reg(kind TEXT NOT NULL, uid TEXT NOT NULL, field TEXT NOT NULL, ms INTEGER NOT NULL,"
      " dev TEXT NOT NULL, val TEXT NOT NULL, out INTEGER NOT NULL, home TEXT, under TEXT,"
      " PRIMARY KEY(uid, kind, field)) WITHOUT ROWID;"
      "INSERT INTO sync_kv VALUES ('device', 'aaaaaaaaaaaaaaaa');";
  if (!db->exec(schema)) std::abort();
  return std::move(*db);
}

// A small document written by fixed actors, the same in every run.
sd::Doc seeded() {
  static const crdt::Bytes bytes = [] {
    crdt::Document d;
    crdt::Actor a{};
    a.fill(1);
    a[16] = 0;
    std::vector<crdt::Write> first{{"t aaaa note", "10 dev1 \"milk\""}};
    (void)d.commit(a, first);
    return d.save();
  }();
  sd::Doc d;
  d.parts[0].bytes = bytes;
  d.parts[0].chunks = 1;
  return d;
}

cs::Bytes framed(crdt::ChunkType type, crdt::ByteView body) {
  cs::Bytes out;
  const crdt::Bytes chunk = crdt::make_chunk(type, body);
  sd::put_frame(out, 0, chunk);
  return out;
}

cs::Bytes plain(std::int64_t n, std::optional<std::pair<std::int64_t, std::int64_t>> snap, crdt::ByteView payload) {
  cs::Content c;
  c.at = 1;
  c.name = "fuzz";
  c.snap = snap;
  c.seen = {{kMe, n}};
  const std::span<const std::uint8_t> parts[] = {payload};
  const cs::crypt::Secret p = cs::plaintext(c, parts);
  return cs::Bytes(p.span().begin(), p.span().end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)cs::read_header(std::span(data, size));
  (void)cs::snapshot_part(cs::crypt::Secret(std::span(data, size)), 1, 2);

  testing_support::MemoryCarrier place;
  cs::DeviceMap map;
  std::array<std::int64_t, 2> next{1, 1};
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t tag = data[at];
    std::size_t len = at + 3 <= size ? (std::size_t{data[at + 1]} << 8 | data[at + 2]) : 0;
    at = std::min(size, at + 3);
    len = std::min(len, size - at);
    const crdt::ByteView bytes(data + at, len);
    at += len;
    const int dev = tag & 1;
    std::int64_t& n = next[dev];
    if ((tag & 0x20) && n < std::numeric_limits<std::int64_t>::max()) ++n;
    if ((tag & 0x80) && n < std::numeric_limits<std::int64_t>::max() - 8) n = std::numeric_limits<std::int64_t>::max() - 8;
    const std::string name = cs::file_name(kDevices[dev], n);
    cs::Bytes plaintext;
    const cs::crypt::Keys* with = &keys(1);
    switch ((tag >> 1) & 7) {
      case 0: plaintext = plain(n, std::nullopt, framed(crdt::ChunkType::Change, bytes)); break;
      case 1: plaintext = plain(n, std::pair{n, n}, framed(crdt::ChunkType::Document, bytes)); break;
      case 2: plaintext.assign(bytes.begin(), bytes.end()); break;
      case 3: place.files[name] = cs::Bytes(bytes.begin(), bytes.end()); break;
      case 4:
        plaintext.assign(bytes.begin(), bytes.end());
        with = &keys(2);
        break;
      default: {
        // A two-file claim needs a number after this one.
        const bool two = (tag & 0x10) && n < std::numeric_limits<std::int64_t>::max();
        plaintext = plain(n, two ? std::optional(std::pair{n, n + 1}) : std::nullopt, bytes);
        break;
      }
    }
    if (((tag >> 1) & 7) != 3) {
      auto sealed = cs::crypt::seal(*with, name, plaintext);
      if (!sealed) continue;  // too large to seal
      place.files[name] = std::move(*sealed);
    }
    auto& numbers = map[kDevices[dev]];
    if (numbers.empty() || numbers.back() < n) numbers.push_back(n);
    if (n == std::numeric_limits<std::int64_t>::max()) break;
    ++n;
  }

  store::Connection db = database();
  sd::Doc document = seeded();
  auto got = cs::receive(db, place, keys(1), map, document);
  if (!got) std::abort();  // nothing at a place in memory may fail receiving
  for (const cs::DeviceRow& row : got->devices) {
    const auto& numbers = map.at(row.id);
    if (row.pos < 1 || row.pos > numbers.back() || row.name.size() > 4 * cs::kMaxDeviceName) std::abort();
  }
  if (got->read < 0 || got->waiting < 0 || got->stash.size() > got->payloads.size()) std::abort();
  return 0;
}
