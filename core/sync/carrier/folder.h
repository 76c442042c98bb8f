// The sync place and the carriers that reach it.
//
// Every sync file lives at one place, and the sync engine reaches it only
// through a Carrier: four operations over flat byte files with names made
// of "/"-separated parts. Exactly three shapes of name are sync files:
//
//   "manifest.cvn"  "account.key"  "devices/<16 hex digits>/<n>.cvn"
//
// The contract every carrier keeps, and on which the engine relies:
// - list() names every sync file at the place, each once, in no particular
//   order; other names may come along and are ignored by the callers.
// - get() gives nothing for a file that is not there or cannot be read yet
//   (not downloaded); an unusable-file error (is_unusable) for a file that
//   is there but cannot be used, which callers treat as damaged; any other
//   error is a failure of the transport.
// - put() writes the whole content, creating folders as needed; once it
//   succeeded, a get() through the same carrier gives the same bytes.
// - remove() of a file that is not there succeeds.
//
// Folder is the carrier over a plain folder of the file system. It keeps
// no state beyond its fields, holds no open files between calls and
// takes no locks: any thread may use it, and other processes may change
// the folder at the same time. A reader always sees a whole old or a whole
// new file, because put() writes a temporary file and renames it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace corvane::sync {

inline constexpr std::string_view kAccountKeyFile = "account.key";
inline constexpr std::string_view kManifestFile = "manifest.cvn";
// No sync file may be larger; a file of exactly this size is fine.
inline constexpr std::size_t kMaxFileSize = std::size_t{32} << 20;

using Bytes = std::vector<std::uint8_t>;

class Carrier {
 public:
  virtual ~Carrier() = default;
  virtual store::Result<std::vector<std::string>> list() = 0;
  virtual store::Result<std::optional<Bytes>> get(std::string_view name) = 0;
  virtual store::Status put(std::string_view name, std::span<const std::uint8_t> bytes) = 0;
  // Deletes the file (`delete` is taken by the language).
  virtual store::Status remove(std::string_view name) = 0;
};

// ---- Names (folder_names.cpp) ----

struct DeviceFile {
  std::string device;  // 16 lower-case hexadecimal digits
  std::int64_t n = 0;  // 1 and up
  friend bool operator==(const DeviceFile&, const DeviceFile&) = default;
};

// The device and number of a name "devices/<device>/<n>.cvn" whose device
// is 16 lower-case hexadecimal digits and whose n is a positive decimal in
// its canonical form (no sign, no leading zero, at most 2^63 - 1); nothing
// for any other name.
std::optional<DeviceFile> parse_device_file(std::string_view name);
// "devices/<device>/<n>.cvn".
std::string file_name(std::string_view device, std::int64_t n);
// "manifest.cvn", "account.key" or a device file.
bool is_sync_file(std::string_view name);

// An unusable-file error with this (already translated) text.
store::Error unusable(std::string text);
bool is_unusable(const store::Error& error);

// What the engine made of one get.
struct Fetched {
  enum class State { Bytes, Missing, Unusable };
  State state = State::Missing;
  Bytes bytes;  // with State::Bytes
};

// The one way the engine reads a file: its bytes; missing when the carrier
// has no such file or cannot give it yet; unusable when the carrier fails
// with an unusable-file error. Any other error is returned.
store::Result<Fetched> fetch(Carrier& carrier, std::string_view name);

// ---- The folder carrier (folder.cpp) ----

class Folder final : public Carrier {
 public:
  // The folder that is the place; it may itself be a link to a folder.
  std::filesystem::path root;
  // Asked to download a file that is at the place only as a cloud
  // placeholder ("." + name + ".icloud"); unset, such a file is simply not
  // there yet. Linux has no such files of its own: folders shared from a
  // cloud drive may still hold placeholders written by other systems.
  std::function<void(const std::filesystem::path&)> fetch;

  // The folder the root named when the place was found (hold). Once it is
  // set the root is never made again, and every call fails with the
  // missing-folder sentence when the root is gone or names another folder:
  // a drive pulled out leaves its bare mount point, or nothing, under the
  // name, and what went there would sit hidden on this computer's disk.
  struct Found {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    friend bool operator==(const Found&, const Found&) = default;
  };
  std::optional<Found> found;

  Folder() = default;
  explicit Folder(std::filesystem::path root_folder) : root(std::move(root_folder)) {}

  // Takes the folder the root names now as the place (sets `found`); fails
  // with the missing-folder sentence when there is none.
  store::Status hold();

  // "manifest.cvn" and "account.key" when present, then every valid device
  // file. Only plain files (and placeholders) are named; temporary files
  // and stray entries never are.
  store::Result<std::vector<std::string>> list() override;
  // The whole file, read without following links and without blocking.
  store::Result<std::optional<Bytes>> get(std::string_view name) override;
  // Writes a temporary file (mode 0600), flushes it, renames it over the
  // name and flushes the folder; folders made on the way get mode 0700 and
  // are flushed into their parents. Temporary files an interrupted put left
  // in the same folder more than an hour ago are removed. With `found` set,
  // a put whose place went away while it wrote fails.
  store::Status put(std::string_view name, std::span<const std::uint8_t> bytes) override;
  store::Status remove(std::string_view name) override;
};

// The sentence for a folder place that is not there: missing, or another
// folder than the one found (a drive that is not connected).
std::string folder_missing_text();

// The flush to stable storage behind every put, with fsync's contract.
// Tests replace it to see a flush fail; nullptr puts fsync back.
using FlushCall = int (*)(int fd);
void set_flush_for_testing(FlushCall flush);

// What a directory entry is, by the type its listing gave (a DT_ value) or,
// where that is DT_UNKNOWN, by its status read without following a link:
// a plain file, a real directory, or anything else (a link among them).
enum class EntryKind { File, Folder, Other };
EntryKind entry_kind(int dir_fd, const char* name, unsigned char type);

// Entry names of one folder as a listing gives them: a placeholder
// ("." + name + ".icloud", at least 8 characters) stands for its name, and
// a name given twice (a file and its placeholder) is given once. In no
// particular order.
std::vector<std::string> placeholder_names(std::vector<std::string> raw);

}  // namespace corvane::sync
