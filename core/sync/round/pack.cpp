// Packing the shared document into this device's numbered sealed files.
#include <atomic>

#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/sync/keys/content.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/round/own_files.h"
#include "core/sync/keys/sealed.h"

namespace corvane::sync {

namespace {

// Zero means no override, and sealed_limit() then falls back to crypt::kMaxSealedSize. Being
// atomic, it can be stored while another thread packs.
std::atomic<std::size_t> file_limit{0};

std::size_t sealed_limit() {
  const std::size_t limit = file_limit.load();
  return limit == 0 ? crypt::kMaxSealedSize : limit;
}

store::Error too_large() { return store::Error::message(l10n::fill("Something is too large to sync.")); }

std::size_t payload_size(std::span<const doc::ByteView> parts) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  return size;
}

// What every file of one packing shares; `at` and `snap` are set per file.
struct Header {
  Content content;
  std::string sent;  // the heads as `sent` stores them
};

// Built once per packing and copied into every file. The heads are read a single time, so the
// headers and the `sent` record written afterwards name the same state of the document.
store::Result<Header> header(store::Connection& db, doc::Doc& document) {
  Header h;
  auto name = state::kv_get(db, kv::kName);
  if (!name) return name.error();
  h.content.name = name->value_or("");
  // A device at position 0 has had nothing read from it, so it is not acknowledged: positions 4, 0
  // and 9 give two entries in `seen`.
  auto q = db.prepare("SELECT id, pos FROM sync_device WHERE pos > 0");
  if (!q) return q.error();
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    h.content.seen.emplace(q->text(0), q->int64(1));
  }
  const std::vector<doc::Hash> heads = doc::heads(document);
  for (const doc::Hash& head : heads) h.content.heads.push_back(crypt::hex(head));
  h.sent = doc::text_of_heads(heads);
  return h;
}

// Whether every piece, with a header like `content`, seals within the limit.
bool fits(const std::vector<std::vector<doc::ByteView>>& pieces, const Content& content) {
  // Each file repeats the whole header, so its length is counted against every piece and not once
  // for the packing.
  const std::size_t fixed = 4 + content.serialize().size() + crypt::kSealOverhead;
  for (const auto& piece : pieces) {
    if (fixed + payload_size(piece) > sealed_limit()) return false;
  }
  return true;
}

// Seals one file and queues it. The plaintext lives in a Secret, so it is
// wiped when this returns, whichever way.
store::Status queue_file(store::Connection& db, const crypt::Keys& keys, const std::string& device,
                         std::int64_t number, const Content& content, std::span<const doc::ByteView> piece) {
  const crypt::Secret plain = plaintext(content, piece);
  // This is the deciding check, made with the final header. fits() only judged the grouped
  // changes; snapshot pieces meet the limit here for the first time.
  if (plain.size() + crypt::kSealOverhead > sealed_limit()) return too_large();
  auto sealed = crypt::seal(keys, file_name(device, number), plain.span());
  if (!sealed) return sealed.error();
  auto insert = db.prepare("INSERT INTO sync_out(n, bytes) VALUES(?1, ?2)");
  if (!insert) return insert.error();
  insert->bind(1, number).bind_blob(2, sealed->data(), sealed->size());
  return insert->run();
}

// Called once every file is queued. The snapshot range and the `need_snap` mark are touched only
// by a snapshot, so a later packing of changes keeps the last snapshot's range.
store::Status record_packing(store::Connection& db, const Header& h, std::int64_t first, std::int64_t last,
                             bool snapshot) {
  if (auto s = state::kv_set(db, kv::kSent, h.sent); !s) return s;
  if (auto s = state::kv_set(db, kv::kUnsent, std::nullopt); !s) return s;
  if (auto s = clear_snap_marks(db); !s) return s;
  if (auto s = state::kv_set(db, kv::kN, std::to_string(last)); !s) return s;
  if (auto s = state::kv_set(db, kv::kSentAt, std::to_string(store::now())); !s) return s;
  if (!snapshot) return {};
  if (auto s = state::kv_set(db, kv::kSnapFirst, std::to_string(first)); !s) return s;
  if (auto s = state::kv_set(db, kv::kSnapLast, std::to_string(last)); !s) return s;
  return state::kv_set(db, kv::kNeedSnap, std::nullopt);
}

// On a device that has never packed there are no stored heads, so every change in the document
// comes back.
store::Result<std::vector<doc::Bytes>> changes(store::Connection& db, doc::Doc& document) {
  auto sent = state::kv_get(db, kv::kSent);
  if (!sent) return sent.error();
  const std::vector<doc::Hash> since = doc::parse_heads(sent->value_or(""));
  return doc::changes_since(document, since);
}

}  // namespace

// Returns views into `frames`, which must outlive the result. There is at least one piece even for
// no frames, which is how a packing with nothing new still yields a file.
std::vector<std::vector<doc::ByteView>> group_frames(std::span<const doc::Bytes> frames) {
  std::vector<std::vector<doc::ByteView>> pieces(1);
  std::size_t size = 0;
  for (const doc::Bytes& frame : frames) {
    // Frames are never split. An oversized one gets a piece to itself, and the size > 0 test keeps
    // an empty piece from opening ahead of it: 5 bytes, 3 MiB, 5 bytes become three pieces.
    if (size > 0 && size + frame.size() > kPieceSize) {
      pieces.emplace_back();
      size = 0;
    }
    pieces.back().emplace_back(frame);
    size += frame.size();
  }
  return pieces;
}

std::vector<std::vector<doc::ByteView>> cut_save(std::span<const doc::ByteView> save) {
  std::vector<std::vector<doc::ByteView>> pieces(1);
  std::size_t size = 0;
  for (doc::ByteView rest : save) {
    while (!rest.empty()) {
      // A new piece opens only when bytes remain for it, so a save of exactly one full piece is
      // not followed by an empty one.
      if (size == kPieceSize) {
        pieces.emplace_back();
        size = 0;
      }
      const std::size_t n = std::min(rest.size(), kPieceSize - size);
      pieces.back().push_back(rest.first(n));
      rest = rest.subspan(n);
      size += n;
    }
  }
  return pieces;
}

// Reads the last number, builds the shared header, chooses changes or a snapshot, queues each file
// and then records the packing. It opens no transaction of its own, so the caller must hold one
// for a failure halfway to leave no queued rows behind.
store::Status pack(store::Connection& db, const crypt::Keys& keys, doc::Doc& document, bool snapshot) {
  auto device = state::kv_get(db, kv::kDevice);
  if (!device) return device.error();
  auto n = state::kv_int(db, kv::kN);
  if (!n) return n.error();
  const std::string id = device->value_or("");
  const std::int64_t first = n->value_or(0) + 1;
  auto h = header(db, document);
  if (!h) return h.error();

  std::vector<doc::Bytes> frames;
  std::vector<std::vector<doc::ByteView>> pieces;
  if (!snapshot) {
    auto got = changes(db, document);
    if (!got) return got.error();
    frames = std::move(*got);
    pieces = group_frames(frames);
    h->content.at = store::now();
    // A frame cannot be cut but a save can, so changes that do not fit go out as a snapshot
    // instead.
    snapshot = !fits(pieces, h->content);
  }
  // A snapshot is sealed from the parts' own bodies: the whole document
  // is not copied into one buffer beside them first.
  doc::FramedSave save;
  if (snapshot) {
    save = doc::save_framed(document);
    // The old views into `frames` are replaced here by views into `save`, which has to stay alive
    // until the last file is sealed.
    pieces = cut_save(save.pieces);
  }

  const auto count = static_cast<std::int64_t>(pieces.size());
  // With `n` at 6 and three pieces, the files are 7, 8 and 9. There is at least one piece, so last
  // is never below first.
  const std::int64_t last = first + count - 1;
  for (std::int64_t i = 0; i < count; ++i) {
    Content c = h->content;
    c.at = store::now();
    // Every part names the full range, which lets a reader check that a file belongs to the
    // snapshot it is joining.
    if (snapshot) c.snap = std::pair(first, last);
    if (auto s = queue_file(db, keys, id, first + i, c, pieces[i]); !s) return s;
  }
  return record_packing(db, *h, first, last, snapshot);
}

store::Status clear_snap_marks(store::Connection& db) { return db.run("UPDATE sync_device SET snap = 0"); }

void set_file_limit_for_testing(std::size_t bytes) { file_limit.store(bytes); }

}  // namespace corvane::sync
