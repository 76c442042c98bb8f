/*
 * Judges what a place holds from its listing and the leading bytes of its manifest, and keeps a
 * copy of the account key there when a setting in the local database asks for it. The two manifest
 * checks take the caller's listing and divide the cases: broken_manifest speaks only when a device
 * file is listed, unreadable_sync only when none is. The key functions list the place themselves.
 * A failed carrier or database call ends each operation and its error is handed back.
 */
#include "core/sync/carrier/sync_place.h"

#include <sodium.h>

#include <algorithm>

#include "core/sync/keys/crypt.h"
#include "core/sync/keys/sealed.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_list.h"
#include "core/base/utf8.h"

namespace corvane::sync {
namespace {

constexpr std::string_view kKeyAtPlace = "key_at_place";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sizes are compared first, so sodium_memcmp, whose time does not depend on the contents,
// never reads past the shorter key.
bool same_key(const crypt::Secret& kept, AccountKey key) {
  return kept.size() == key.size() && sodium_memcmp(kept.data(), key.data(), key.size()) == 0;
}

// Whether the key kept at the place was given up on this device.
store::Result<bool> kept_key_retired(store::Connection& db, const crypt::Secret& kept) {
  // first<> needs at least kAccountKeySize bytes; read_account_key returns no shorter key. The
  // derived keys are wiped before the result is looked at, so an error leaves none behind either.
  crypt::Keys keys = crypt::derive_keys(kept.span().first<crypt::kAccountKeySize>());
  auto retired = is_retired(db, keys);
  crypt::wipe_keys(keys);
  return retired;
}

store::Status put_key(Carrier& carrier, AccountKey key) {
  // The text goes out through a wiped buffer: it is the key itself.
  crypt::Secret text(2 * key.size());
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < key.size(); ++i) {
    // High half first: the byte 0x3f becomes "3" at 2 * i and "f" after it, the order
    // read_account_key expects.
    text.data()[2 * i] = static_cast<std::uint8_t>(digits[key[i] >> 4]);
    text.data()[2 * i + 1] = static_cast<std::uint8_t>(digits[key[i] & 15]);
  }
  return carrier.put(kAccountKeyFile, text.span());
}

}  // namespace

store::Result<bool> exists(Carrier& carrier) {
  auto names = carrier.list();
  if (!names) return names.error();
  return std::any_of(names->begin(), names->end(), [](const std::string& name) {
    return name == kManifestFile || parse_device_file(name).has_value();
  });
}

namespace {

constexpr std::uint8_t kWritten = 2;  // the one format version every manifest so far was written in

// Whether the manifest, as fetched, cannot be any key's: unusable, too
// short to be sealed, not a sealed file, or of a format older than any
// written.
bool broken(const Fetched& manifest) {
  if (manifest.state == Fetched::State::Unusable) return true;
  if (manifest.state == Fetched::State::Missing) return false;
  const Bytes& bytes = manifest.bytes;
  // The size test stands first, so short content is never indexed. A version above kWritten is not
  // broken: 1 is, 3 is not.
  return bytes.size() < crypt::kSealOverhead || bytes[0] != 'C' || bytes[1] != 'V' || bytes[2] != 'N' ||
         bytes[3] < kWritten;
}

bool any_device_file(std::span<const std::string> listing) {
  return std::any_of(listing.begin(), listing.end(), [](const std::string& n) { return parse_device_file(n); });
}

}  // namespace

store::Result<bool> broken_manifest(Carrier& carrier, std::span<const std::string> listing) {
  if (!any_device_file(listing)) return false;
  auto manifest = fetch(carrier, kManifestFile);
  if (!manifest) return manifest.error();
  return broken(*manifest);
}

store::Result<bool> unreadable_sync(Carrier& carrier, std::span<const std::string> listing,
                                    const crypt::Keys* earlier) {
  if (any_device_file(listing)) return false;
  auto manifest = fetch(carrier, kManifestFile);
  if (!manifest) return manifest.error();
  if (manifest->state == Fetched::State::Missing) return false;
  if (broken(*manifest)) return true;
  const Bytes& bytes = manifest->bytes;
  // A newer format, or no earlier keys to try, leaves the question open and counts as readable.
  if (bytes[3] > kWritten || !earlier) return false;
  // The key id follows the four header bytes. A manifest under another key is not reported, since
  // these keys could not tell whether it is damaged.
  if (!std::equal(earlier->key_id.begin(), earlier->key_id.end(), bytes.begin() + 4)) return false;
  auto opened = crypt::open_sealed(*earlier, kManifestFile, bytes);  // a Secret, wiped as it goes
  return !opened && opened.error() == crypt::Bad::Damaged;
}

std::optional<crypt::Secret> read_account_key(std::span<const std::uint8_t> content) {
  // Read as UTF-8 with white space (any Unicode white space) trimmed at
  // both ends; a byte that is not well-formed stops the trimming and then
  // fails the ASCII test below, as a replacement character would.
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t next = begin;
    if (!utf8::is_space(utf8::next(text, next))) break;
    begin = next;
  }
  while (end > begin) {
    std::size_t before = end;
    // A character that would begin before `begin` ends the trimming, so `end` cannot pass below
    // it.
    if (!utf8::is_space(utf8::previous(text, before)) || before < begin) break;
    end = before;
  }
  if (end - begin != 2 * crypt::kAccountKeySize) return std::nullopt;
  crypt::Secret key(crypt::kAccountKeySize);
  for (std::size_t i = 0; i < crypt::kAccountKeySize; ++i) {
    const int hi = hex_digit(text[begin + 2 * i]), lo = hex_digit(text[begin + 2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "3f" gives 3 << 4 | 15, which is 63; upper case digits give the same.
    key.data()[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

// Empty both when no key file is listed and when its content does not parse as a key; callers
// cannot tell the two apart.
store::Result<std::optional<crypt::Secret>> account_key(Carrier& carrier) {
  auto names = carrier.list();
  if (!names) return names.error();
  if (std::find(names->begin(), names->end(), kAccountKeyFile) == names->end())
    return std::optional<crypt::Secret>();
  auto got = fetch(carrier, kAccountKeyFile);
  if (!got) return got.error();
  std::optional<crypt::Secret> key = read_account_key(got->bytes);
  // The fetched text is the key in the clear, so it is wiped whether or not it parsed.
  sodium_memzero(got->bytes.data(), got->bytes.size());
  return key;
}

store::Status keep_account_key(store::Connection& db, Carrier& carrier, AccountKey key) {
  auto wanted = key_at_place(db);
  if (!wanted) return wanted.error();
  auto kept = account_key(carrier);
  if (!kept) return kept.error();
  // With the setting on, any other content is overwritten, but a matching key is not written
  // again.
  if (*wanted) {
    if (*kept && same_key(**kept, key)) return {};
    return put_key(carrier, key);
  }
  if (!*kept || same_key(**kept, key)) return {};
  auto retired = kept_key_retired(db, **kept);
  if (!retired) return retired.error();
  // With the setting off, only a retired key is removed; an unknown one stays.
  if (*retired) return carrier.remove(kAccountKeyFile);
  return {};
}

store::Result<bool> key_at_place(store::Connection& db) {
  auto value = state::kv_get(db, kKeyAtPlace);
  if (!value) return value.error();
  // A missing value, or one other than "1", means off.
  return *value && **value == "1";
}

store::Status set_key_at_place(store::Connection& db, bool on) {
  return immediate(db, [&]() -> store::Status {
    return state::kv_set(db, kKeyAtPlace, on ? std::optional<std::string_view>("1") : std::nullopt);
  });
}

store::Status set_key_at_place(store::Connection& db, bool on, Carrier& carrier, AccountKey key_in_use) {
  if (on) {
    // Stored first because keep_account_key reads the setting back. If the put then fails, the
    // setting stays on and a later keep_account_key tries again.
    if (auto stored = set_key_at_place(db, true); !stored) return stored;
    return keep_account_key(db, carrier, key_in_use);
  }
  auto kept = account_key(carrier);
  if (!kept) return kept.error();
  if (*kept && same_key(**kept, key_in_use)) {
    // Only the key in use is removed, and before the setting is cleared: a failed removal leaves
    // the setting on.
    if (auto removed = carrier.remove(kAccountKeyFile); !removed) return removed;
  }
  return set_key_at_place(db, false);
}

}  // namespace corvane::sync
