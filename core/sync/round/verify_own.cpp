// The round's check of what the place holds under this device's name.
#include <algorithm>
#include <limits>

#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/round/own_files.h"
#include "core/sync/keys/sealed.h"

namespace corvane::sync {

namespace {

// Looks at strays from each end, at most this many from each.
constexpr std::size_t kStrayWalk = 16;
// Files sampled from the not yet acknowledged window each round.
constexpr std::int64_t kWindow = 8;
// Rounds in a row with a number missing before a snapshot is asked for,
// and looks in a row at one damaged stray before it is deleted.
constexpr std::int64_t kPatience = 2;

// The verdict on one get, or none when it deserves a second look.
std::optional<FileCheck> judge(const Fetched& got, const crypt::Keys& keys, std::string_view name,
                               std::optional<std::string_view> digest, bool second) {
  if (got.state == Fetched::State::Missing) return FileCheck::Missing;
  if (got.state == Fetched::State::Bytes) {
    if (digest && crypt::digest_text(got.bytes) == *digest) return FileCheck::Expected;
    // The opened plaintext is a Secret: wiped as it goes out of scope.
    if (crypt::open_sealed(keys, name, got.bytes)) return digest ? FileCheck::Other : FileCheck::Expected;
  }
  if (second) return FileCheck::Unusable;
  return std::nullopt;
}

store::Result<std::int64_t> int_or_zero(store::Connection& db, std::string_view key) {
  auto v = state::kv_int(db, key);
  if (!v) return v.error();
  return v->value_or(0);
}

struct Round {
  store::Connection& db;
  Carrier& carrier;
  const crypt::Keys& keys;
  std::string device;
};

// One look at stray number `s`; true when it is a conflict.
store::Result<bool> look_at_stray(Round& r, std::int64_t s, std::int64_t highest_ack) {
  const std::string name = file_name(r.device, s);
  const std::string key = std::string(kv::kStrikesPrefix) + std::to_string(s);
  auto code = check_file(r.carrier, r.keys, name, std::nullopt);
  if (!code) return code.error();
  if (*code == FileCheck::Expected) return true;
  if (*code != FileCheck::Unusable || highest_ack >= s) {
    if (auto d = r.db.run("DELETE FROM sync_kv WHERE key = ?1", key); !d) return d.error();
    return false;
  }
  auto again = fetch(r.carrier, name);
  if (!again) return again.error();
  if (again->state != Fetched::State::Bytes) return false;  // the next round looks again
  const std::string digest = crypt::digest_text(again->bytes);
  auto strikes = state::kv_get(r.db, key);
  if (!strikes) return strikes.error();
  std::int64_t count = 1;
  if (*strikes) {
    const std::string_view text = **strikes;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.substr(colon + 1) == digest) {
      auto before = state::decimal_int(text.substr(0, colon));
      if (before && *before >= 0 && *before < std::numeric_limits<std::int64_t>::max()) count = *before + 1;
    }
  }
  if (count > kPatience) {
    if (auto d = r.carrier.remove(name); !d) return d.error();
    if (auto d = state::kv_set(r.db, key, std::nullopt); !d) return d.error();
    return false;
  }
  if (auto d = state::kv_set(r.db, key, std::to_string(count) + ":" + digest); !d) return d.error();
  return false;
}

store::Result<bool> look_at_strays(Round& r, std::span<const std::int64_t> own, std::int64_t n) {
  std::vector<std::int64_t> strays;
  for (std::int64_t s : own) {
    if (s > n) strays.push_back(s);
  }
  if (strays.empty()) return false;
  auto highest = r.db.query_int("SELECT coalesce(max(ack), 0) FROM sync_device WHERE id <> ?1", r.device);
  if (!highest) return highest.error();
  const std::int64_t highest_ack = highest->value_or(0);
  const std::size_t walk = std::min(kStrayWalk, strays.size());
  std::vector<std::int64_t> looks(strays.begin(), strays.begin() + static_cast<std::ptrdiff_t>(walk));
  looks.insert(looks.end(), strays.rbegin(), strays.rbegin() + static_cast<std::ptrdiff_t>(walk));
  for (std::int64_t s : looks) {
    auto conflict = look_at_stray(r, s, highest_ack);
    if (!conflict) return conflict.error();
    if (*conflict) return true;
  }
  return false;
}

// The newest written file as `last` names it: its number and digest.
struct Last {
  std::int64_t n = 0;
  std::string digest;
};

std::optional<Last> split_last(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::size_t colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto n = state::decimal_int(std::string_view(*text).substr(0, colon));
  if (!n) return std::nullopt;
  return Last{*n, text->substr(colon + 1)};
}

std::int64_t positive_mod(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

// The files checked this round: a window of eight moving through those not
// yet acknowledged by every live device, and one moving through them all.
std::vector<std::int64_t> sample(std::span<const std::int64_t> own, std::int64_t first, std::int64_t last,
                                 std::int64_t lowest_ack, std::int64_t v) {
  std::vector<std::int64_t> all, unacked;
  for (std::int64_t x : own) {
    if (x < first || x >= last) continue;
    all.push_back(x);
    if (x > lowest_ack) unacked.push_back(x);
  }
  std::vector<std::int64_t> picked;
  if (!unacked.empty()) {
    const auto size = static_cast<std::int64_t>(unacked.size());
    const std::int64_t shift = positive_mod(v, size) * kWindow;
    for (std::int64_t i = 0; i < std::min(size, kWindow); ++i) picked.push_back(unacked[positive_mod(i + shift, size)]);
  }
  if (!all.empty()) picked.push_back(all[positive_mod(v, static_cast<std::int64_t>(all.size()))]);
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  return picked;
}

// Whether a number of the range that the place does not show is missing.
store::Result<bool> any_hole(Round& r, std::span<const std::int64_t> own, std::int64_t first, std::int64_t last) {
  bool missing = false;
  for (std::int64_t i = first; i <= last; ++i) {
    if (std::binary_search(own.begin(), own.end(), i)) continue;
    auto got = fetch(r.carrier, file_name(r.device, i));
    if (!got) return got.error();
    missing = missing || got->state == Fetched::State::Missing;
  }
  return missing;
}

store::Result<bool> check_written(Round& r, std::span<const std::int64_t> own, const Last& last) {
  auto newest = check_file(r.carrier, r.keys, file_name(r.device, last.n), last.digest);
  if (!newest) return newest.error();
  if (*newest == FileCheck::Other) return true;
  bool bad = *newest == FileCheck::Unusable;

  auto snap_first = int_or_zero(r.db, kv::kSnapFirst);
  if (!snap_first) return snap_first.error();
  const std::int64_t first = std::max<std::int64_t>(1, *snap_first);
  auto lowest = r.db.query_int("SELECT coalesce(min(ack), 0) FROM sync_device d WHERE " + std::string(kv::kLiveDevice),
                               r.device);
  if (!lowest) return lowest.error();
  auto v = int_or_zero(r.db, kv::kVerify);
  if (!v) return v.error();
  const std::int64_t next = *v == std::numeric_limits<std::int64_t>::max() ? 0 : *v + 1;
  if (auto s = state::kv_set(r.db, kv::kVerify, std::to_string(next)); !s) return s.error();

  for (std::int64_t x : sample(own, first, last.n, lowest->value_or(0), *v)) {
    auto code = check_file(r.carrier, r.keys, file_name(r.device, x), std::nullopt);
    if (!code) return code.error();
    bad = bad || *code == FileCheck::Unusable;
  }
  auto hole = any_hole(r, own, first, last.n);
  if (!hole) return hole.error();
  auto missing = int_or_zero(r.db, kv::kMissing);
  if (!missing) return missing.error();
  const std::int64_t count = *hole ? std::min(*missing, kPatience) + 1 : 0;
  bad = bad || count > kPatience;
  if (auto s = state::kv_set(r.db, kv::kMissing, std::to_string(count)); !s) return s.error();
  if (bad) {
    if (auto s = state::kv_set(r.db, kv::kNeedSnap, "1"); !s) return s.error();
    if (auto s = state::kv_set(r.db, kv::kMissing, std::nullopt); !s) return s.error();
  }
  return false;
}

}  // namespace

store::Result<FileCheck> check_file(Carrier& carrier, const crypt::Keys& keys, std::string_view name,
                                    std::optional<std::string_view> digest) {
  for (bool second : {false, true}) {
    auto got = fetch(carrier, name);
    if (!got) return got.error();
    if (auto verdict = judge(*got, keys, name, digest, second)) return *verdict;
  }
  return FileCheck::Unusable;  // not reached: the second look always judges
}

store::Result<bool> verify_own(store::Connection& db, Carrier& carrier, const crypt::Keys& keys,
                               std::span<const std::int64_t> own) {
  auto device = state::kv_get(db, kv::kDevice);
  if (!device) return device.error();
  Round r{db, carrier, keys, device->value_or("")};
  auto n = int_or_zero(db, kv::kN);
  if (!n) return n.error();
  auto strays = look_at_strays(r, own, *n);
  if (!strays) return strays.error();
  if (*strays) return true;
  auto last_text = state::kv_get(db, kv::kLast);
  if (!last_text) return last_text.error();
  const auto last = split_last(*last_text);
  if (!last) return false;
  return check_written(r, own, *last);
}

}  // namespace corvane::sync
