// A sync place in memory, built from untrusted bytes, read by everything
// that reads a place: the names through parse_device_file, the whole place
// through exists, account_key, carried_retired, check_manifest and
// check_files. Nothing may crash, memory stays bounded by the input, and
// the only thing ever stored is a `retired` list holding exactly the key's
// own proof (a manifest may retire this key, never record anything else).
//
// The input is a run of entries: a state byte (plain, unusable, not there
// yet, failing), a name byte (one of the sync names, a device file, or a
// raw name taken from the input), a content byte (raw bytes, a manifest of
// this or another key listing proofs, or a sealed device file) and a
// length byte for the raw parts.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>

#include "core/store/db.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/carrier/sync_place.h"
#include "core/sync/keys/sealed.h"
#include "core/testing/memory_carrier.h"

namespace ps = corvane::sync;
namespace pc = corvane::sync::crypt;
using testing_support::MemoryCarrier;

namespace {

const pc::Keys& keys(int which) {
  static const pc::Keys k[2] = {[] {
                                     std::array<std::uint8_t, 32> a{};
                                     std::iota(a.begin(), a.end(), 0);
                                     return pc::derive_keys(a);
                                   }(),
                                   [] {
                                     std::array<std::uint8_t, 32> a{};
                                     std::iota(a.begin(), a.end(), 100);
                                     return pc::derive_keys(a);
                                   }()};
  return k[which];
}

struct Reader {
  const std::uint8_t* at;
  std::size_t left;
  std::uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *at++;
  }
  std::string take(std::size_t n) {
    n = std::min(n, left);
    std::string s(reinterpret_cast<const char*>(at), n);
    at += n;
    left -= n;
    return s;
  }
};

std::string name_of(Reader& in) {
  const std::uint8_t pick = in.byte();
  static const char* devices[] = {"0123456789abcdef", "fedcba9876543210"};
  switch (pick % 5) {
    case 0: return std::string(ps::kManifestFile);
    case 1: return std::string(ps::kAccountKeyFile);
    case 2:
    case 3: return ps::file_name(devices[pick & 1], 1 + (pick >> 3));
    default: return in.take(in.byte() % 48);
  }
}

ps::Bytes content_of(Reader& in, const std::string& name) {
  const std::uint8_t pick = in.byte();
  const std::string raw = in.take(in.byte());
  ps::Bytes bytes(raw.begin(), raw.end());
  switch (pick % 4) {
    case 0: return bytes;
    case 1: {
      // A manifest of either key, listing the raw bytes as proofs and,
      // maybe, this key's own proof.
      std::vector<std::string> proofs;
      for (std::size_t i = 0; i + 32 <= bytes.size(); i += 32)
        proofs.push_back(pc::hex(std::span(bytes).subspan(i, 32)));
      if (pick & 4) proofs.push_back(pc::proof_text(keys(0)));
      auto m = pc::seal_manifest(keys((pick >> 3) & 1), proofs);
      return m ? *m : bytes;
    }
    case 2: {
      auto s = pc::seal(keys((pick >> 3) & 1), name, bytes);
      if (!s) return bytes;
      if (pick & 4) (*s)[(pick >> 4) % s->size()] ^= 1;
      return *s;
    }
    default: {
      // An account key text around the raw bytes.
      std::string text = pc::hex(bytes.size() >= 32 ? std::span(bytes).first(32) : std::span(bytes));
      if (pick & 4) text = " " + text + "\n";
      return ps::Bytes(text.begin(), text.end());
    }
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  MemoryCarrier place;
  for (int entries = 0; in.left > 0 && entries < 32; ++entries) {
    const std::uint8_t state = in.byte();
    const std::string name = name_of(in);
    (void)ps::parse_device_file(name);
    switch (state % 6) {
      case 0: place.unusable.insert(name); break;
      case 1: place.not_yet.insert(name); break;
      case 2: place.errors.emplace(name, store::Error::file(5)); break;
      default: place.files[name] = content_of(in, name);
    }
  }

  auto db = store::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  check(db.ok());
  check(db->exec("CREATE TABLE sync_kv(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID").ok());
  const std::string own = pc::proof_text(keys(0));
  check(corvane::sync::state::kv_set(*db, "proof", own).ok());
  check(corvane::sync::state::kv_set(*db, "retired_ids", pc::key_id_text(keys(1)) + " " +
                                                            pc::key_id_text(keys(0))).ok());

  (void)ps::exists(place);
  (void)ps::account_key(place);
  (void)ps::carried_retired(*db, place);
  (void)ps::check_manifest(*db, place, keys(0), true);
  (void)ps::check_manifest(*db, place, keys(1), false);
  if (auto names = place.list(); names.ok()) {
    (void)ps::check_files(place, keys(0), *names);
    (void)ps::check_files(place, keys(1), *names);
  }

  // Only `retired` may have changed, and only to this key's own proof: the
  // place can retire the key in use, nothing else.
  auto retired = ps::kv_words(*db, "retired");
  check(retired.ok());
  check(retired->empty() || (retired->size() == 1 && retired->front() == own));
  auto rows = db->query_int("SELECT count(*) FROM sync_kv");
  check(rows.ok() && **rows == 2 + (retired->empty() ? 0 : 1));
  return 0;
}
