// The synced document: every register of every device as one entry of a
// replicated document (core/crdt), which merges the devices' writes and
// keeps concurrent values side by side; the register picking chooses the
// winner among them.
//
// Key of a register: kind, space, uid, space, field. Value: the time in
// milliseconds, space, the device id, space, the value's JSON text.
//
// Stored form: the rows of sync_doc in order of `n`, concatenated, are a
// sequence of frames (a part-index byte, always 0; a 4-byte big-endian
// length, never 0; that many bytes of the document's binary form): a saved
// document, then the changes recorded or merged since. sync_kv `doc` holds
// a fresh random stamp after every write of those rows, so a holder of a
// loaded Doc can tell that they changed behind it.
//
// A Doc is used by one thread at a time. Parts are loaded on first need;
// operations that touch the database run on the caller's connection,
// inside the caller's transaction. Failures are store errors: "The synced
// document could not be read: {e}", the random source's error, or SQLite's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/crdt/doc.h"
#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/state/reg.h"

namespace corvane::sync::doc {

using Hash = corvane::crdt::Hash;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// What a part holds, kept without the loaded document: its heads (sorted)
// and every change hash it holds.
struct Known {
  std::vector<Hash> heads;
  std::unordered_set<Hash, corvane::crdt::HashOfHash> hashes;
};

struct Part {
  // The stored form: a saved document and the chunks appended since.
  Bytes bytes;
  // Chunks appended to `bytes` since it was last one full save.
  int chunks = 0;
  std::optional<corvane::crdt::Document> doc;
  // The stored form was let go while `doc` is loaded (drop_bytes): a full
  // save of `doc` stands for it, and `bytes` is empty until unload.
  bool dropped = false;
  std::optional<Known> known;
  // Plain bytes of the changes merged into `doc` since they were last
  // packed.
  std::size_t merged = 0;
};

struct Doc {
  // Always exactly one part (index 0); the frames carry the index so that
  // the format allows more.
  std::vector<Part> parts = std::vector<Part>(1);
};

// After this many appended chunks a part's bytes become one full save.
inline constexpr int kCompactAfter = 32;

// ---- Keys, values, heads and frames (doc_text.cpp) ----

struct KeyParts {
  std::string kind, uid, field;
};
// "kind uid field".
std::string key(std::string_view kind, std::string_view uid, std::string_view field);
// Splits at the first two spaces (the field keeps any further ones); none
// for a key with fewer than two spaces.
std::optional<KeyParts> split_key(std::string_view key);
// "ms dev val".
std::string value_text(const state::Reg& reg);
// The register of a key's parts and a value text: the first token is `ms`
// (an optional sign and decimal digits fitting 64 bits), the second `dev`
// (possibly empty), the rest `val`. None with fewer than two spaces.
std::optional<state::Reg> parse_register(const KeyParts& key, std::string_view value);

// Each head as 64 lower-case hexadecimal digits, joined by single spaces.
std::string text_of_heads(std::span<const Hash> heads);
// The change hashes of a text split at white space; other tokens skipped.
std::vector<Hash> parse_heads(std::string_view text);

struct Frame {
  std::uint8_t part;
  ByteView bytes;
};
// Splits a frame sequence; none ("not frames") when a part index is not 0,
// a length is 0, or a header or body runs past the end. Empty bytes are
// an empty sequence.
std::optional<std::vector<Frame>> frames(ByteView bytes);
// One frame around `bytes` (at most 4 GiB - 1, never empty).
void put_frame(Bytes& out, std::uint8_t part, ByteView bytes);

// ---- The document (doc.cpp) ----

// The document stored in sync_doc; nothing is loaded into memory yet.
store::Result<Doc> load(store::Connection& db);

// Writes the registers as one change under a fresh actor. Result: the
// frames of the change's bytes, or none when nothing changed (every value
// was there already). The caller appends them with `append`.
store::Result<std::optional<Bytes>> record(Doc& doc, std::span<const state::Reg> regs);

// Takes received frames in. Result: the keys changed since the heads
// before (as changed_keys). Frames taken in before a failing one stay.
store::Result<std::vector<std::string>> merge(Doc& doc, ByteView received);
// As merge, without working out the keys changed: a round works them out
// once every file is in, and for a computer joining they are every key of
// the account, a list as large as the document's plain bodies.
store::Status merge_in(Doc& doc, ByteView received);

// The whole document as frames: a fresh full save of a part with appended
// chunks (which becomes the part's bytes), else its bytes as they are.
// Empty for an empty document.
Bytes save(Doc& doc);
// A full save as each part's body, in part order (empty for a part that
// holds nothing): a view of the part's own bytes where those are one full
// save already, else a fresh save held in `made`. The frames of the
// bodies are what save gives. The views hold while the document is
// neither changed nor dropped.
struct WholeSave {
  std::vector<crdt::Bytes> made;
  std::vector<ByteView> bodies;
};
WholeSave save_whole(Doc& doc);
// A full save as the pieces save() puts one after another, so that it can
// be used without being copied into one buffer: each non-empty body's
// frame header, then the body. The views hold while `whole` does and the
// document is neither changed nor dropped.
struct FramedSave {
  WholeSave whole;
  std::vector<std::array<std::uint8_t, 5>> headers;
  std::vector<ByteView> pieces;
};
FramedSave save_framed(Doc& doc);
// Frames of what each part gained since the heads (incremental saves).
store::Result<Bytes> save_since(Doc& doc, std::span<const Hash> heads);
// Each change made since the heads as its own frame; every change when
// the document does not know all of the heads.
store::Result<std::vector<Bytes>> changes_since(Doc& doc, std::span<const Hash> heads);
// The register keys touched since the heads, sorted, without duplicates;
// every key when a part knows none of them. Parts that cannot be loaded
// are left out.
std::vector<std::string> changed_keys(Doc& doc, std::span<const Hash> heads);

// Every register held under the key, concurrent values included, in the
// document's order; values that do not parse are skipped.
store::Result<std::vector<state::Reg>> values(Doc& doc, std::string_view key);
// A register held under a key together with what the key held just
// before the change that wrote it (the values it overwrote, empty when it
// was the key's first value).
struct HeldValue {
  state::Reg reg;
  std::vector<state::Reg> before;
};
// Every register held under the key as `values` gives them, each with the
// values it was written over.
store::Result<std::vector<HeldValue>> values_with_bases(Doc& doc, std::string_view key);
// Whether the key holds a value; false when the document cannot be read.
bool contains(Doc& doc, std::string_view key);
// Whether, for some value key A holds now, the document as of the change
// that wrote it already held a value under key B.
bool ordered(Doc& doc, std::string_view key_a, std::string_view key_b);

// The current heads, sorted.
std::vector<Hash> heads(Doc& doc);
// Whether the document holds every one of the changes (an empty list is
// always known).
bool knows(Doc& doc, std::span<const Hash> hashes);
// Whether a loaded part holds changes whose dependencies have not arrived.
bool incomplete(const Doc& doc);
// Compacts each loaded part with appended chunks into one full save and
// drops the loaded documents (what they hold stays known).
void unload(Doc& doc);
// Lets go of the stored form of each loaded part, for a holder that keeps
// the document loaded between uses: the loaded document holds the same
// changes, and a full save of it (which is the stored form, compacted)
// stands for the bytes from then on, in save and unload. Recording and
// merging then keep only the loaded document current. The loaded
// document's larger changes are packed (crdt::Document::pack), also those
// it gained since the last call.
void drop_bytes(Doc& doc);
// Packs the larger changes of each loaded part (crdt::Document::pack),
// leaving its stored form as it is.
void pack(Doc& doc);

// Appends a row to sync_doc, then a new stamp.
store::Status append(store::Connection& db, ByteView frames);
// Replaces every row of sync_doc with one, then a new stamp.
store::Status replace(store::Connection& db, ByteView frames);
// replace(db, save(doc)), the same bytes stored, written from the parts'
// bodies: years of registers are not copied into one buffer first.
store::Status replace(store::Connection& db, const WholeSave& whole);
// replace(db, save_whole(doc)), the same bytes stored, with the save of a
// part whose bytes were let go written into the row as it is made rather
// than held whole first.
store::Status replace(store::Connection& db, Doc& doc);
// A new `doc` stamp: 16 lower-case hexadecimal digits of 8 random bytes.
store::Status stamp(store::Connection& db);

// Whether received bytes may be read at all: they are frames, each a run
// of whole chunks, and every chunk decodes and holds only register puts
// and deletes whose keys split and whose values pass the value check.
bool acceptable(ByteView received);
// What the deflated changes in received frames claim to inflate to, in
// bytes, read from their headers without inflating anything (a claim that
// is not the truth fails `acceptable`); none when the bytes are not frames
// of chunks.
std::optional<std::uint64_t> inflated_bytes(ByteView received);

}  // namespace corvane::sync::doc
