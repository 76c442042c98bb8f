// The synced document's operations: lazy loading of parts, recording and
// merging changes while keeping each part's stored bytes and known hashes
// current, the saves and reads the sync round asks for, and the rows of
// sync_doc.
#include "core/sync/state/doc.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

#include "core/base/l10n.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"

namespace corvane::sync::doc {

namespace {

store::Error unreadable(std::string_view why) {
  return store::Error::message(l10n::fill("The synced document could not be read: {e}", {{"e", why}}));
}

store::Error not_frames() { return unreadable(l10n::fill("not frames")); }

// The library's reasons are fixed English texts, each with an entry in the
// message table.
store::Error unreadable(const crdt::Error& e) { return unreadable(l10n::fill(e.text)); }

// Loads the part's document from its bytes unless it is loaded already.
store::Status ensure_loaded(Part& p) {
  if (p.doc) return {};
  if (p.bytes.empty()) {
    p.doc.emplace();
    return {};
  }
  auto d = crdt::Document::load(p.bytes);
  if (!d) return unreadable(d.error());
  p.doc.emplace(std::move(*d));
  return {};
}

Known known_of(const crdt::Document& d) {
  Known k;
  k.heads = d.heads();
  for (const crdt::Change* c : d.changes_after({})) k.hashes.insert(c->hash());
  return k;
}

// Works out what the part holds, loading the part when it is not loaded:
// whoever asks what a part holds goes on to read or grow it (a round asks
// for the heads first), and loading it twice, once just for this, would
// double the cost of a round's load. False when it cannot be loaded.
bool ensure_known(Part& p) {
  if (p.known) return true;
  if (!ensure_loaded(p)) return false;
  p.known = known_of(*p.doc);
  return true;
}

store::Status ready(Part& p) {
  if (auto s = ensure_loaded(p); !s) return s;
  ensure_known(p);
  return {};
}

// The given heads that the part holds.
std::vector<Hash> known_of_given(const Part& p, std::span<const Hash> heads) {
  std::vector<Hash> out;
  for (const Hash& h : heads) {
    if (p.known && p.known->hashes.contains(h)) out.push_back(h);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A part has the given heads when those of them it holds are exactly its
// heads: it gained nothing since.
bool same_heads(Part& p, std::span<const Hash> heads) {
  if (!ensure_known(p)) return false;
  return known_of_given(p, heads) == p.known->heads;
}

// The most plain bytes of changes appended to a part's bytes at once; a
// larger gain lets them go.
constexpr std::size_t kLargestAppend = std::size_t{8} << 20;

// After the loaded part's heads moved on from `before`: what it holds now,
// and its bytes with the new changes appended. Once enough chunks were
// appended, or when the gain is large, the bytes are let go (as drop_bytes
// does) rather than made one full save: a first round appends years of
// registers, and a save made beside the bytes it replaces would hold them
// twice, beside the document itself. The rows of sync_doc hold the stored
// form, and a full save gives it back when one is asked for.
// `made`, when given, is the chunk of the one change just made on top of
// `before`, so that it is not encoded (and deflated) a second time.
std::size_t grew(Part& p, const std::vector<Hash>& before, const crdt::Change* change = nullptr,
                 const crdt::Bytes* made = nullptr) {
  p.known->heads = p.doc->heads();
  const std::vector<const crdt::Change*> after = p.doc->changes_after(before);
  std::size_t adding = 0;
  for (const crdt::Change* c : after) {
    p.known->hashes.insert(c->hash());
    adding += c->body_size();
  }
  if (p.dropped) return adding;
  // A merge that brings a whole place in (a computer joining) would copy
  // all of it into the bytes, beside the payload and the document.
  if (++p.chunks > kCompactAfter || adding > kLargestAppend) {
    Bytes().swap(p.bytes);
    p.chunks = 0;
    p.dropped = true;
  } else if (made && after.size() == 1 && after.front() == change) {
    p.bytes.insert(p.bytes.end(), made->begin(), made->end());
  } else {
    // The chunks of the changes after `before`, in order: what
    // Document::save_after gives.
    for (const crdt::Change* c : after) {
      const crdt::Bytes more = c->chunk();
      p.bytes.insert(p.bytes.end(), more.begin(), more.end());
    }
  }
  return adding;
}

}  // namespace

store::Result<Doc> load(store::Connection& db) {
  auto q = db.prepare("SELECT bytes FROM sync_doc ORDER BY n");
  if (!q) return q.error();
  Bytes all;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    Bytes b = q->blob(0);
    if (all.empty()) {
      all = std::move(b);
    } else {
      all.insert(all.end(), b.begin(), b.end());
    }
  }
  auto fr = frames(all);
  if (!fr) return not_frames();
  Doc doc;
  // A compacted document is one frame: its bytes are the part's, without
  // the frame's header, and years of registers are not copied once more.
  if (fr->size() == 1) {
    Part& p = doc.parts[fr->front().part];
    const std::size_t header = static_cast<std::size_t>(fr->front().bytes.data() - all.data());
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(header));
    p.bytes = std::move(all);
    p.chunks = 1;
    return doc;
  }
  for (const Frame& f : *fr) {
    Part& p = doc.parts[f.part];
    p.bytes.insert(p.bytes.end(), f.bytes.begin(), f.bytes.end());
    ++p.chunks;
  }
  return doc;
}

store::Result<std::optional<Bytes>> record(Doc& doc, std::span<const state::Reg> regs) {
  auto random = crypt::random_bytes(16);
  if (!random) return random.error();
  if (regs.empty()) return std::optional<Bytes>();
  Part& p = doc.parts[0];
  if (auto s = ready(p); !s) return s.error();
  const std::vector<Hash> before = p.doc->heads();
  crdt::Actor actor{};
  std::copy(random->begin(), random->end(), actor.begin());
  actor[16] = 0;  // the part's index
  std::vector<crdt::Write> writes;
  writes.reserve(regs.size());
  for (const state::Reg& r : regs) writes.push_back(crdt::Write{key(r.kind, r.uid, r.field), value_text(r)});
  auto made = p.doc->commit(actor, writes);
  if (!made) return unreadable(made.error());
  if (!*made) return std::optional<Bytes>();
  const crdt::Change* change = p.doc->change(**made);
  if (!change) return unreadable(l10n::fill("no change"));
  const crdt::Bytes chunk = change->chunk();
  if (p.doc->heads() != before) grew(p, before, change, &chunk);
  Bytes out;
  put_frame(out, 0, chunk);
  return std::optional<Bytes>(std::move(out));
}

store::Result<std::vector<std::string>> merge(Doc& doc, ByteView received) {
  const std::vector<Hash> start = heads(doc);
  if (auto s = merge_in(doc, received); !s) return s.error();
  return changed_keys(doc, start);
}

store::Status merge_in(Doc& doc, ByteView received) {
  auto fr = frames(received);
  if (!fr) return not_frames();
  for (const Frame& f : *fr) {
    Part& p = doc.parts[f.part];
    if (auto s = ready(p); !s) return s.error();
    const std::vector<Hash> before = p.doc->heads();
    // A large frame (a whole place's snapshot) has its bodies packed as
    // they are decoded, as they would be once it is in.
    auto taken = p.doc->load_incremental(f.bytes, f.bytes.size() > kLargestAppend);
    // What was taken in stays, also when the frame then failed.
    // A computer joining takes the whole place in here, file by file,
    // while it keeps the payloads they came in: once a few megabytes came
    // in, the bodies they brought are packed, so that the place is not
    // held plain beside them.
    if (p.doc->heads() != before) p.merged += grew(p, before);
    if (p.merged > kLargestAppend) {
      p.doc->pack();
      p.merged = 0;
    }
    if (!taken) return unreadable(taken.error());
  }
  return {};
}

namespace {

// The part's body in a whole save, added to `whole`.
void save_part(Part& p, WholeSave& whole) {
  std::vector<crdt::Bytes>& made = whole.made;
  std::vector<ByteView>& bodies = whole.bodies;
  if (p.dropped) {
    // Kept out of memory: the save is made afresh each time.
    made.push_back(p.doc->size() == 0 ? crdt::Bytes() : p.doc->save());
    bodies.emplace_back(made.back());
  } else if (p.chunks > 0 && p.doc) {
    // The fresh save is the part's stored form from now on, so the
    // appended chunks are not saved over again. They go before the save
    // is made: on a first round they are years of registers, in a
    // buffer grown as they came.
    Bytes().swap(p.bytes);
    p.bytes = p.doc->save();
    p.chunks = 0;
    bodies.emplace_back(p.bytes);
  } else if (p.chunks > 0) {
    auto d = crdt::Document::load(p.bytes);
    if (d) {
      made.push_back(d->save());
      bodies.emplace_back(made.back());
    } else {
      bodies.emplace_back(p.bytes);
    }
  } else {
    bodies.emplace_back(p.bytes);
  }
}

}  // namespace

WholeSave save_whole(Doc& doc) {
  WholeSave whole;
  whole.made.reserve(doc.parts.size());
  for (Part& p : doc.parts) save_part(p, whole);
  return whole;
}

namespace {

// The frame header of a body of `size` bytes: the part, then the length.
std::array<std::uint8_t, 5> frame_header(std::uint8_t part, std::size_t size) {
  const auto len = static_cast<std::uint32_t>(size);
  return {part, static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
          static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
}

// A piece of a row of sync_doc: bytes, or the full save of a part's
// document, which the document writes into the row itself.
struct RowPiece {
  ByteView bytes;
  const crdt::Document* saved = nullptr;
  std::size_t saved_size = 0;
  std::size_t size() const { return saved ? saved_size : bytes.size(); }
};

// Adds a row of sync_doc holding the pieces one after another. The row is
// made at its full length and filled in slices: SQLite given the whole
// value at once would copy it, and copy it again into the record it
// writes, so that years of registers would be held three times over.
store::Status insert_row(store::Connection& db, std::span<const RowPiece> pieces) {
  std::size_t total = 0;
  for (const RowPiece& piece : pieces) total += piece.size();
  if (total > static_cast<std::size_t>(std::numeric_limits<int>::max())) return db.error(SQLITE_TOOBIG);
  auto q = db.prepare("INSERT INTO sync_doc(bytes) VALUES(zeroblob(?1))");
  if (!q) return q.error();
  q->bind(1, static_cast<std::int64_t>(total));
  if (auto s = q->run(); !s) return s;
  if (total == 0) return {};
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db.raw(), "main", "sync_doc", "bytes", db.last_insert_rowid(), 1, &blob);
  constexpr std::size_t kSlice = std::size_t{1} << 20;
  std::size_t at = 0;
  auto put = [&](std::size_t offset, ByteView bytes) {
    for (std::size_t from = 0; rc == SQLITE_OK && from < bytes.size(); from += kSlice) {
      const int n = static_cast<int>(std::min(kSlice, bytes.size() - from));
      rc = sqlite3_blob_write(blob, bytes.data() + from, n, static_cast<int>(offset + from));
    }
  };
  for (auto piece = pieces.begin(); rc == SQLITE_OK && piece != pieces.end(); ++piece) {
    if (piece->saved) {
      // Written as the save is made: never held whole. A save that came
      // out of another length than it said would run over the next piece.
      std::size_t wrote = 0;
      piece->saved->save_to([&](std::size_t offset, ByteView bytes) {
        if (offset + bytes.size() > piece->saved_size) {
          rc = SQLITE_CORRUPT;
          return;
        }
        wrote = std::max(wrote, offset + bytes.size());
        put(at + offset, bytes);
      });
      if (rc == SQLITE_OK && wrote != piece->saved_size) rc = SQLITE_CORRUPT;
    } else {
      put(at, piece->bytes);
    }
    at += piece->size();
  }
  const int closed = sqlite3_blob_close(blob);
  if (rc == SQLITE_OK) rc = closed;
  if (rc != SQLITE_OK) return db.error(rc);
  return {};
}

store::Status insert_pieces(store::Connection& db, std::span<const ByteView> pieces) {
  std::vector<RowPiece> row;
  row.reserve(pieces.size());
  for (ByteView piece : pieces) row.push_back(RowPiece{piece});
  return insert_row(db, row);
}

// The frames of a whole save's bodies as pieces; `headers` holds the
// frame headers the pieces view.
std::vector<ByteView> frame_pieces(const WholeSave& whole, std::vector<std::array<std::uint8_t, 5>>& headers) {
  const std::vector<ByteView>& bodies = whole.bodies;
  headers.clear();
  headers.reserve(bodies.size());
  std::vector<ByteView> pieces;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (bodies[i].empty()) continue;
    headers.push_back(frame_header(static_cast<std::uint8_t>(i), bodies[i].size()));
    pieces.emplace_back(headers.back());
    pieces.push_back(bodies[i]);
  }
  return pieces;
}

}  // namespace

FramedSave save_framed(Doc& doc) {
  FramedSave framed;
  framed.whole = save_whole(doc);
  framed.pieces = frame_pieces(framed.whole, framed.headers);
  return framed;
}

Bytes save(Doc& doc) {
  const FramedSave framed = save_framed(doc);
  std::size_t total = 0;
  for (ByteView piece : framed.pieces) total += piece.size();
  Bytes out;
  out.reserve(total);
  for (ByteView piece : framed.pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

store::Status replace(store::Connection& db, const WholeSave& whole) {
  std::vector<std::array<std::uint8_t, 5>> headers;
  const std::vector<ByteView> pieces = frame_pieces(whole, headers);
  if (auto s = db.run("DELETE FROM sync_doc"); !s) return s;
  if (auto s = insert_pieces(db, pieces); !s) return s;
  return stamp(db);
}

store::Status replace(store::Connection& db, Doc& doc) {
  WholeSave whole;
  whole.made.reserve(doc.parts.size());
  std::vector<std::array<std::uint8_t, 5>> headers;
  headers.reserve(doc.parts.size());
  std::vector<RowPiece> pieces;
  for (std::size_t i = 0; i < doc.parts.size(); ++i) {
    Part& p = doc.parts[i];
    const auto part = static_cast<std::uint8_t>(i);
    if (p.dropped) {
      // A part whose bytes were let go would be saved whole here beside
      // the document (on a computer joining, years of registers): it is
      // saved into the row instead.
      if (p.doc->size() == 0) continue;
      const std::size_t size = p.doc->saved_size();
      headers.push_back(frame_header(part, size));
      pieces.push_back(RowPiece{headers.back()});
      pieces.push_back(RowPiece{{}, &*p.doc, size});
      continue;
    }
    save_part(p, whole);
    const ByteView body = whole.bodies.back();
    if (body.empty()) continue;
    headers.push_back(frame_header(part, body.size()));
    pieces.push_back(RowPiece{headers.back()});
    pieces.push_back(RowPiece{body});
  }
  if (auto s = db.run("DELETE FROM sync_doc"); !s) return s;
  if (auto s = insert_row(db, pieces); !s) return s;
  return stamp(db);
}

store::Result<Bytes> save_since(Doc& doc, std::span<const Hash> heads) {
  Bytes out;
  for (std::size_t i = 0; i < doc.parts.size(); ++i) {
    Part& p = doc.parts[i];
    if (same_heads(p, heads)) continue;
    if (auto s = ready(p); !s) return s.error();
    const std::vector<Hash> given = known_of_given(p, heads);
    crdt::Bytes body = given.empty() ? p.doc->save() : p.doc->save_after(given);
    if (!body.empty()) put_frame(out, static_cast<std::uint8_t>(i), body);
  }
  return out;
}

store::Result<std::vector<Bytes>> changes_since(Doc& doc, std::span<const Hash> heads) {
  if (!knows(doc, heads)) heads = {};
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < doc.parts.size(); ++i) {
    Part& p = doc.parts[i];
    if (same_heads(p, heads)) continue;
    if (auto s = ready(p); !s) return s.error();
    for (const crdt::Change* c : p.doc->changes_after(known_of_given(p, heads))) {
      Bytes frame;
      put_frame(frame, static_cast<std::uint8_t>(i), c->chunk());
      out.push_back(std::move(frame));
    }
  }
  return out;
}

std::vector<std::string> changed_keys(Doc& doc, std::span<const Hash> heads) {
  std::vector<std::string> keys;
  for (Part& p : doc.parts) {
    if (same_heads(p, heads)) continue;
    if (!ready(p)) continue;
    const std::vector<Hash> given = known_of_given(p, heads);
    if (given.empty()) {
      // Every key of the part: on a joining computer's first round, every
      // key of the account, taken over rather than copied.
      std::vector<std::string> all = p.doc->keys();
      if (keys.empty()) {
        keys = std::move(all);
      } else {
        keys.insert(keys.end(), std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
      }
      continue;
    }
    for (const crdt::Change* c : p.doc->changes_after(given)) {
      for (std::size_t k = 0; k < c->op_count(); ++k) keys.emplace_back(c->op(k).key);
    }
  }
  // A single part's whole key list comes sorted already.
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

store::Result<std::vector<state::Reg>> values(Doc& doc, std::string_view key) {
  std::vector<state::Reg> out;
  auto parts = split_key(key);
  if (!parts) return out;
  Part& p = doc.parts[0];
  if (auto s = ensure_loaded(p); !s) return s.error();
  for (const crdt::Value& v : p.doc->values(key)) {
    if (auto r = parse_register(*parts, v.text)) out.push_back(std::move(*r));
  }
  return out;
}

store::Result<std::vector<HeldValue>> values_with_bases(Doc& doc, std::string_view key) {
  std::vector<HeldValue> out;
  auto parts = split_key(key);
  if (!parts) return out;
  Part& p = doc.parts[0];
  if (auto s = ensure_loaded(p); !s) return s.error();
  for (const crdt::Value& v : p.doc->values(key)) {
    auto r = parse_register(*parts, v.text);
    if (!r) continue;
    HeldValue held{std::move(*r), {}};
    if (const crdt::Change* c = p.doc->change_of(v.id)) {
      for (const crdt::Value& b : p.doc->values_at(key, c->deps())) {
        if (auto base = parse_register(*parts, b.text)) held.before.push_back(std::move(*base));
      }
    }
    out.push_back(std::move(held));
  }
  return out;
}

bool contains(Doc& doc, std::string_view key) {
  Part& p = doc.parts[0];
  if (!ensure_loaded(p)) return false;
  return !p.doc->values(key).empty();
}

bool ordered(Doc& doc, std::string_view key_a, std::string_view key_b) {
  Part& p = doc.parts[0];
  if (!ensure_loaded(p)) return false;
  for (const crdt::Value& v : p.doc->values(key_a)) {
    const crdt::Change* c = p.doc->change_of(v.id);
    if (!c) continue;
    const Hash at[] = {c->hash()};
    if (!p.doc->values_at(key_b, at).empty()) return true;
  }
  return false;
}

std::vector<Hash> heads(Doc& doc) {
  std::vector<Hash> out;
  for (Part& p : doc.parts) {
    if (ensure_known(p)) out.insert(out.end(), p.known->heads.begin(), p.known->heads.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool knows(Doc& doc, std::span<const Hash> hashes) {
  for (const Hash& h : hashes) {
    bool found = false;
    for (Part& p : doc.parts) {
      if (ensure_known(p) && p.known->hashes.contains(h)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool incomplete(const Doc& doc) {
  return std::any_of(doc.parts.begin(), doc.parts.end(), [](const Part& p) { return p.doc && p.doc->waiting(); });
}

void unload(Doc& doc) {
  for (Part& p : doc.parts) {
    if (!p.doc) continue;
    if (p.dropped) {
      p.bytes = p.doc->size() == 0 ? Bytes() : p.doc->save();
      p.dropped = false;
      p.chunks = 0;
    } else if (p.chunks != 0) {
      p.bytes = p.doc->save();
      p.chunks = 0;
    }
    p.doc.reset();
  }
  crdt::forget_unpacked();
}

void drop_bytes(Doc& doc) {
  for (Part& p : doc.parts) {
    if (!p.doc) continue;
    // Packing passes over what is packed already, so a round that added a
    // change or two packs nothing it packed before.
    p.doc->pack();
    if (p.dropped) continue;
    ensure_known(p);
    Bytes().swap(p.bytes);
    p.chunks = 0;
    p.dropped = true;
  }
}

void pack(Doc& doc) {
  for (Part& p : doc.parts)
    if (p.doc) p.doc->pack();
}

store::Status stamp(store::Connection& db) {
  auto random = crypt::random_bytes(8);
  if (!random) return random.error();
  return db.run("INSERT OR REPLACE INTO sync_kv(key, value) VALUES(?1, ?2)", "doc", crypt::hex(*random));
}

store::Status append(store::Connection& db, ByteView frames) {
  const ByteView pieces[] = {frames};
  if (auto s = insert_pieces(db, pieces); !s) return s;
  return stamp(db);
}

store::Status replace(store::Connection& db, ByteView frames) {
  if (auto s = db.run("DELETE FROM sync_doc"); !s) return s;
  return append(db, frames);
}

}  // namespace corvane::sync::doc
