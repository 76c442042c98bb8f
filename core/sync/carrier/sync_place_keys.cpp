// The manifest and the keys retired here.
#include <algorithm>
#include <map>

#include "core/base/l10n.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_list.h"
#include "core/sync/carrier/sync_place.h"
#include "core/sync/keys/sealed.h"

namespace corvane::sync {
namespace {

// Both lists are words in the key-value store. Proofs answer whether a key may still be used,
// while ids let carried_retired recognise a manifest by the key id in its header.
constexpr std::string_view kRetired = "retired";
constexpr std::string_view kRetiredIds = "retired_ids";

store::Error message(std::string text) { return store::Error::message(std::move(text)); }

store::Error still_downloading() {
  return message(l10n::fill("The synced data is still being downloaded. Try again in a moment."));
}
store::Error other_key() {
  return message(l10n::fill(
      "The synced data belongs to another recovery key. If sync was reset on another device, join again with the "
      "new one."));
}
store::Error newer() { return message(l10n::fill("The synced data was written by a newer Corvane. Update the app on this device.")); }
store::Error damaged() { return message(l10n::fill("The synced data is damaged or not fully downloaded.")); }

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::vector<std::string> manifest_proofs(std::span<const std::uint8_t> manifest) {
  std::vector<std::string> proofs;
  // Also keeps subspan from starting past the end: a 69-byte manifest leaves here with no proofs.
  if (manifest.size() <= crypt::kManifestSealedSize) return proofs;
  auto rest = manifest.subspan(crypt::kManifestSealedSize);
  // With 110 bytes the rest is 40: the piece at 0 fits, the one at 32 would need 64, so one proof
  // comes out.
  for (std::size_t at = 0; at + 32 <= rest.size() && proofs.size() < crypt::kMaxRetiredProofs; at += 32)
    proofs.push_back(crypt::hex(rest.subspan(at, 32)));
  return proofs;
}

store::Result<bool> is_retired(store::Connection& db, const crypt::Keys& keys) {
  auto retired = kv_words(db, kRetired);
  if (!retired) return retired.error();
  return contains(*retired, crypt::proof_text(keys));
}

store::Status retire_proof(store::Connection& db, std::string_view proof) {
  auto retired = kv_words(db, kRetired);
  if (!retired) return retired.error();
  // The comparison is exact, so a proof must come in the lower-case form that crypt::hex gives.
  if (!contains(*retired, proof)) retired->emplace_back(proof);
  return kv_set_list(db, kRetired, *retired);
}

// Reads the stored "proof" and "key" without clearing them, so a second call finds both already
// listed and changes nothing. Either may be absent and is then skipped. The two lists are written
// one after the other, so only a transaction of the caller makes them change together.
store::Status retire_key(store::Connection& db) {
  auto proof = state::kv_get(db, "proof");
  if (!proof) return proof.error();
  if (*proof) {
    if (auto s = retire_proof(db, **proof); !s) return s;
  }
  auto ids = kv_words(db, kRetiredIds);
  if (!ids) return ids.error();
  auto key = state::kv_get(db, "key");
  if (!key) return key.error();
  if (*key && !contains(*ids, **key)) ids->push_back(**key);
  return kv_set_list(db, kRetiredIds, *ids);
}

store::Result<std::vector<std::string>> retired_list(store::Connection& db, const crypt::Keys& keys,
                                                     std::span<const std::string> extra) {
  auto all = kv_words(db, kRetired);
  if (!all) return all.error();
  // This is a copy read from the store, so appending here leaves the stored list alone. Local
  // proofs stand first, so the limit cuts the extra ones first.
  all->insert(all->end(), extra.begin(), extra.end());
  const std::string own = crypt::proof_text(keys);
  std::vector<std::string> out;
  for (std::string& proof : *all) {
    // Counted on the output, so the key's own proof and repeats use up none of the 256 places.
    if (out.size() == crypt::kMaxRetiredProofs) break;
    if (proof != own && !contains(out, proof)) out.push_back(std::move(proof));
  }
  return out;
}

store::Result<std::optional<std::vector<std::string>>> carried_retired(store::Connection& db, Carrier& carrier) {
  using Answer = std::optional<std::vector<std::string>>;
  auto ids = kv_words(db, kRetiredIds);
  if (!ids) return ids.error();
  // With no key retired here no manifest can match, so the carrier is not asked at all.
  if (ids->empty()) return Answer();
  auto got = fetch(carrier, kManifestFile);
  if (!got) return got.error();
  const Bytes& bytes = got->bytes;
  // A missing or unusable manifest is an answer of nothing, not an error. The length must be known
  // before the magic and the id at bytes 4 to 11 are read.
  if (got->state != Fetched::State::Bytes || bytes.size() < crypt::kHeaderSize) return Answer();
  if (bytes[0] != 'C' || bytes[1] != 'V' || bytes[2] != 'N') return Answer();
  // Only the id in the header is compared; the manifest is not opened, as just the ids and proofs
  // of retired keys are listed here.
  if (!contains(*ids, crypt::hex(std::span(bytes).subspan(4, 8)))) return Answer();
  // An empty list differs from nothing: it means a retired key's manifest was found and carries no
  // proofs.
  return Answer(manifest_proofs(bytes));
}

store::Status write_manifest(Carrier& carrier, const crypt::Keys& keys, std::span<const std::string> retired) {
  auto bytes = crypt::seal_manifest(keys, retired);
  if (!bytes) return bytes.error();
  if (auto put = carrier.put(kManifestFile, *bytes); !put) return put;
  auto back = fetch(carrier, kManifestFile);
  if (!back) return back.error();
  // Missing and unusable get the same answer here, since the put itself succeeded.
  if (back->state != Fetched::State::Bytes) return still_downloading();
  // What is there now decides, not what was written: another device may
  // have written its own manifest of the same key in between.
  return open_manifest(keys, back->bytes);
}

store::Status open_manifest(const crypt::Keys& keys, std::span<const std::uint8_t> manifest) {
  // The file name takes part in opening, so a device's file put in the manifest's place does not
  // pass even with the right key.
  auto opened = crypt::open_sealed(keys, kManifestFile, manifest);
  if (opened) return {};  // the plaintext is wiped as it goes
  switch (opened.error()) {
    case crypt::Bad::Newer: return newer();
    case crypt::Bad::OtherKey: return other_key();
    case crypt::Bad::Damaged: break;
  }
  return damaged();
}

store::Status check_manifest(store::Connection& db, Carrier& carrier, const crypt::Keys& keys, bool expected) {
  auto retired = is_retired(db, keys);
  if (!retired) return retired.error();
  // Asked before any fetch, so a retired key is refused even when the place is empty or cannot be
  // reached.
  if (*retired) return other_key();
  auto got = fetch(carrier, kManifestFile);
  if (!got) return got.error();
  if (got->state == Fetched::State::Unusable) return damaged();
  if (got->state == Fetched::State::Missing) {
    if (expected) return still_downloading();
    return message(l10n::fill("The cloud copy is gone, or not here yet. Nothing was changed on this device."));
  }
  const std::string own = crypt::proof_text(keys);
  // Differs from `own` while joining: a device using K1 that joins K2 finds K1's proof in K2's
  // manifest, records it, and still passes with K2.
  auto in_use = state::kv_get(db, "proof");
  if (!in_use) return in_use.error();
  // A manifest that lists our proof was written by a holder of our key
  // that has since moved the sync to a new key.
  for (const std::string& proof : manifest_proofs(got->bytes)) {
    if (proof != own && (!*in_use || proof != **in_use)) continue;
    if (auto s = retire_proof(db, proof); !s) return s;
  }
  // The first answer may be stale, as the loop may just have recorded this key's own proof. This
  // must precede open_manifest so that the refusal rests on the stored list.
  retired = is_retired(db, keys);
  if (!retired) return retired.error();
  if (*retired) return other_key();
  return open_manifest(keys, got->bytes);
}

store::Status check_files(Carrier& carrier, const crypt::Keys& keys, std::span<const std::string> names) {
  std::map<std::string, std::vector<std::int64_t>> devices;
  for (const std::string& name : names) {
    if (auto file = parse_device_file(name)) devices[file->device].push_back(file->n);
  }
  if (devices.empty()) return message(l10n::fill("There is no Corvane sync in this place yet."));
  for (auto& [device, numbers] : devices) {
    // Highest number first, so the newest file that opens ends the search. std::unique needs the
    // sorted order to drop repeated numbers.
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::optional<crypt::Bad> why;
    bool proven = false;
    for (std::int64_t n : numbers) {
      const std::string name = file_name(device, n);
      auto got = fetch(carrier, name);
      if (!got) return got.error();
      if (got->state == Fetched::State::Unusable) continue;
      // Ends the whole check, even if an older file of the device would open.
      if (got->state == Fetched::State::Missing) return still_downloading();
      auto opened = crypt::open_sealed(keys, name, got->bytes);
      if (opened) {
        proven = true;
        break;
      }
      // Keeps the first telling reason, that of the newest such file; damage alone says nothing
      // about the key.
      if (!why && opened.error() != crypt::Bad::Damaged) why = opened.error();
    }
    if (proven || !why) continue;
    if (*why == crypt::Bad::OtherKey)
      return message(l10n::fill(
          "The cloud copy has lost its first file, and not all of it opens with this recovery key. Nothing was "
          "changed."));
    return newer();
  }
  return {};
}

}  // namespace corvane::sync
