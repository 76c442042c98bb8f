// Receiving other devices' files: once per round, the new numbered files of
// every other device are read from the place, opened with the account key
// and taken into the round's in-memory copy of the shared document.
//
// Receiving writes nothing to the database. What it took in, how far each
// device has been read, what still waits and what is wrong come back as a
// Received, which the round stores in one transaction; when receiving fails
// the round fails and nothing of it is kept.
//
// A device's position is the highest number up to which its files have all
// been read. A file beyond a missing number is taken in, but the position
// stays, so the next round reads it again; a file whose heads the document
// already knows is not merged again. A device whose first files cannot be
// opened is read from its newest file backwards, where a full snapshot lets
// its position jump.
//
// Everything wrong with a single file is absorbed (a notice, a failure
// kind, the device's reading stopped for the round); database errors and
// carrier errors other than a missing or unusable file fail receiving.
// Positions and file numbers are signed 64-bit; every sum over them is
// checked, since another device's names may carry any number up to 2^63 - 1.
//
// Runs on the thread that owns the store connection, outside any
// transaction; carrier calls block it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/keys/content.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/state/doc.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/keys/keys.h"
#include "core/sync/keys/sealed.h"

namespace corvane::sync {

// The read budget of one round: 4,096 bytes for every file asked for and
// the length of every file got.
inline constexpr std::int64_t kReadBudget = std::int64_t{64} << 20;
inline constexpr std::int64_t kFileCharge = 4096;
// The changes a file carries travel deflated and may inflate a thousand
// times over. What they inflate to is charged to the budget as well, and a
// file whose changes would inflate to more than a whole round's budget
// counts as damaged: it is never inflated.
// A full snapshot spans at most this many files.
inline constexpr std::int64_t kMaxSnapshotFiles = 4097;
// The joined payload of a full snapshot is one frame of a whole save: a
// 5-byte frame header and at most 4 GiB - 1 bytes. Collecting stops before
// the parts pass it, so a snapshot that claims thousands of large parts
// never has them all in memory.
inline constexpr std::uint64_t kMaxSnapshotPayload = 5 + 0xffffffffull;
// A device row keeps this many characters of the device's name.
inline constexpr std::size_t kMaxDeviceName = 80;

// Every device id at the place with the numbers of its files, ascending,
// without duplicates.
using DeviceMap = std::map<std::string, std::vector<std::int64_t>, std::less<>>;

// One row of sync_device, for a device whose position advanced.
struct DeviceRow {
  std::string id;
  std::string name;       // from the header that last advanced it
  std::int64_t pos = 0;   // the position reached
  std::int64_t seen = 0;  // that header's `at`
  std::int64_t ack = 0;   // that header's `seen` entry for this device
  int snap = 0;           // 1 when a full snapshot of it was taken in
  friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

struct Received {
  std::vector<Bytes> payloads;  // every payload taken in, in order
  std::vector<Bytes> stash;     // those taken in while dependencies were missing
  std::vector<DeviceRow> devices;
  std::vector<std::string> notices;  // English, as raised
  std::vector<std::string> unread;
  std::vector<std::string> stuck;
  std::optional<std::string> error_notice;  // translated
  std::int64_t read = 0;
  std::int64_t waiting = 0;
  std::optional<std::string> gap_notice;  // English
  std::map<std::string, std::int64_t> claims;
  std::int64_t turn = 0;
  bool changed = false;
};

// A device that still has files above its position when receiving ends.
struct Pending {
  std::string id;
  std::int64_t pos = 0;
  std::optional<crypt::Bad> failure;
  bool touched = false;     // read before this round, or a file of it opened
  bool budget_cut = false;  // the read budget ran out before or while reading it
  bool gap = false;         // the number after `pos` is not at the place
};

// Reads the other devices' new files into `document` (in memory only).
store::Result<Received> receive(store::Connection& db, Carrier& carrier, const crypt::Keys& keys,
                                const DeviceMap& devices, doc::Doc& document);

// An opened file split into its header and payload; none when the header
// length runs past the end or the header does not read.
std::optional<FileContent> read_header(std::span<const std::uint8_t> plaintext);

// The payload of a further part of the full snapshot [first, last]; none
// unless the header reads and its `snap` is exactly that. The plaintext is
// wiped when it is released.
std::optional<Bytes> snapshot_part(crypt::Secret plaintext, std::int64_t first, std::int64_t last);

// Whether the device has been forgotten: the document or sync_reg holds the
// register that forgetting writes.
store::Result<bool> was_forgotten(doc::Doc& document, store::Connection& db, std::string_view device);

// A JSON object of device ids to whole numbers; none for anything else.
std::optional<std::map<std::string, std::int64_t>> read_claims(std::string_view text);

// The stored position of the device; none without a row.
store::Result<std::optional<std::int64_t>> device_pos(store::Connection& db, std::string_view device);

// The first `count` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t count);

// Lowers the snapshot limit so tests reach it without gigabytes; 0 puts
// the real limit back.
void set_snapshot_limit_for_testing(std::uint64_t bytes);
// Lowers the round's read budget (and with it the most a file may inflate
// to) so tests spend it without hundreds of megabytes; 0 puts it back.
void set_read_budget_for_testing(std::int64_t bytes);

}  // namespace corvane::sync
