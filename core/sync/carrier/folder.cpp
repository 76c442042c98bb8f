// The folder carrier on Linux. Every step below the root goes through a
// handle on the folder above it and never follows a link, so a link planted
// at the place (by another program or a cloud client) can neither lead a
// read outside the place nor a write or delete into another folder. The
// root itself may be a link: the user chose it.
//
// Linux has no dataless files; the placeholder names other systems leave in
// a shared folder ("." + name + ".icloud") are still read as the files they
// stand for, so that a download can be asked for through `fetch`.
//
// Each change made here (a file renamed into place, a file removed, a
// folder made) is announced to the process's folder watch just before it
// is made, so that the watch tells this process's changes from another
// writer's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "core/base/l10n.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/carrier/folder_watch.h"
#include "core/base/utf8.h"

namespace corvane::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPrefix = ".corvane-";
constexpr std::string_view kTempSuffix = ".tmp";
// A temporary file this old was left by a put that never finished: no put
// takes that long, and such files would otherwise stay for ever.
constexpr std::time_t kStaleSeconds = 60 * 60;
constexpr std::time_t kOwnStaleSeconds = 60;

// An open file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

store::Error not_a_sync_file() { return store::Error::message(l10n::fill("That is not a sync file.")); }
store::Error folder_refused() { return unusable(l10n::fill("A sync folder is a link, or no folder.")); }
store::Error place_missing() { return store::Error::message(folder_missing_text()); }
store::Error too_large() { return unusable(l10n::fill("A sync file is too large.")); }

// The folder parts of a checked sync name and its last part.
struct Parts {
  std::vector<std::string> folders;
  std::string file;
};

std::optional<Parts> split(std::string_view name) {
  if (name == kManifestFile || name == kAccountKeyFile) return Parts{{}, std::string(name)};
  auto device = parse_device_file(name);
  if (!device) return std::nullopt;
  return Parts{{"devices", device->device}, std::string(name.substr(name.rfind('/') + 1))};
}

FlushCall& flush_call() {
  static FlushCall call = ::fsync;
  return call;
}

// fsync, asked again after an interruption. A failure means the data may
// not be on stable storage, so it fails whatever relied on it.
bool flush(int fd) {
  while (flush_call()(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

store::Status flush_folder(const fs::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || !flush(fd.get())) return store::Error::file(errno);
  return {};
}

// The path without trailing separators ("/" stays "/").
fs::path trimmed(const fs::path& path) {
  std::string s = path.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Makes the root and its missing parents with mode 0700; each folder made
// is flushed into its parent, so that it does not vanish with the files
// written into it after a crash. Folders that exist keep their mode.
store::Status make_root(const fs::path& root) {
  std::vector<fs::path> missing;
  for (fs::path at = trimmed(root); !at.empty();) {
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) return store::Error::file(errno);
    missing.push_back(at);
    fs::path parent = at.parent_path();
    if (parent == at) break;
    at = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return store::Error::file(errno);
    }
    if (auto flushed = flush_folder(it->parent_path()); !flushed) return flushed;
  }
  return {};
}

Folder::Found identity(const struct stat& st) {
  return Folder::Found{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A handle on the root; with `found` set, the missing-folder error when
// the root is not that folder any more. Without, a root that cannot be
// opened gives no handle and its errno in `error`.
store::Result<Fd> open_root(const Folder& folder, int& error) {
  Fd dir(::open(folder.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  error = dir ? 0 : errno;
  if (!folder.found) return dir;
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) return place_missing();
    return store::Error::file(errno);
  }
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return store::Error::file(errno);
  if (identity(st) != *folder.found) return place_missing();
  return dir;
}

// After a change with `found` set: whether the root still names that
// folder, so that a write that went into a drive pulled out meanwhile (its
// handles still reach the detached file system) is not taken as done.
store::Status still_found(const Folder& folder) {
  if (!folder.found) return {};
  struct stat st;
  if (::stat(folder.root.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return place_missing();
    return store::Error::file(errno);
  }
  if (identity(st) != *folder.found) return place_missing();
  return {};
}

// A handle on the folder that holds the file; no handle when not creating
// and the root or a folder part is not there. A root once found is never
// made: a missing one means the place went away.
store::Result<Fd> walk(const Folder& folder, const std::vector<std::string>& folders, bool create) {
  const fs::path& root = folder.root;
  if (create && !folder.found) {
    if (auto made = make_root(root); !made) return made.error();
  }
  int error = 0;
  auto opened = open_root(folder, error);
  if (!opened) return opened.error();
  Fd dir = std::move(*opened);
  if (!dir) {
    if (!create && error == ENOENT) return Fd();
    return store::Error::file(error);
  }
  for (const std::string& part : folders) {
    if (create) {
      OwnChange made(dir.get(), part, OwnChange::Kind::Folder);
      if (::mkdirat(dir.get(), part.c_str(), 0700) == 0) {
        if (!flush(dir.get())) return store::Error::file(errno);
      } else {
        const int error = errno;
        made.not_made();
        if (error != EEXIST) return folder_refused();
      }
    }
    Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (!create && errno == ENOENT) return Fd();
      return folder_refused();
    }
    dir = std::move(next);
  }
  return dir;
}

// Reads every entry of the folder open as `dir` (the handle is used, not
// taken), calling `each` with the reading handle and the entry.
template <class Each>
store::Status each_entry(int dir, Each each) {
  int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return store::Error::file(errno);
  DIR* d = ::fdopendir(own);
  if (!d) {
    const int e = errno;
    ::close(own);
    return store::Error::file(e);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    each(::dirfd(d), *entry);
  }
  const int e = errno;
  ::closedir(d);
  if (e != 0) return store::Error::file(e);
  return {};
}

// The plain files (or real directories) of the folder open as `dir`, by
// name, placeholders read as the names they stand for. A directory named
// like a sync file is never listed: nothing could read or delete it as a
// file, and every round would stop on it.
store::Result<std::vector<std::string>> list_open(int dir, EntryKind want) {
  std::vector<std::string> names;
  auto listed = each_entry(dir, [&](int d, const dirent& entry) {
    if (entry_kind(d, entry.d_name, entry.d_type) != want) return;
    std::string_view name = entry.d_name;
    if (!utf8::valid(name)) return;
    names.emplace_back(name);
  });
  if (!listed) return listed.error();
  return placeholder_names(std::move(names));
}

// The same for the folder `name` inside `dir`, never through a link; a
// folder that is not there, or is no real directory, lists nothing.
store::Result<std::vector<std::string>> list_in(int dir, const char* name, EntryKind want) {
  Fd sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::vector<std::string>();
    return store::Error::file(errno);
  }
  return list_open(sub.get(), want);
}

bool is_temporary(std::string_view name) {
  if (name.size() != kTempPrefix.size() + 16 + kTempSuffix.size()) return false;
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  const std::string_view digits = name.substr(kTempPrefix.size(), 16);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The temporary files this process is writing now, by folder handle's
// device and inode and name: a sweep in the same process leaves them be.
struct Writing {
  dev_t dev;
  ino_t ino;
  std::string name;
  bool operator<(const Writing& o) const { return std::tie(dev, ino, name) < std::tie(o.dev, o.ino, o.name); }
};
std::mutex& writing_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::set<Writing>& writing() {
  static auto* w = new std::set<Writing>();
  return *w;
}

std::optional<Writing> writing_key(int dir, const std::string& name) {
  struct stat st;
  if (::fstat(dir, &st) != 0) return std::nullopt;
  return Writing{st.st_dev, st.st_ino, name};
}

// Marks a temporary as being written by this process while it lives.
class WritingClaim {
 public:
  WritingClaim(int dir, const std::string& name) : key_(writing_key(dir, name)) {
    if (!key_) return;
    std::lock_guard lock(writing_mutex());
    writing().insert(*key_);
  }
  ~WritingClaim() {
    if (!key_) return;
    std::lock_guard lock(writing_mutex());
    writing().erase(*key_);
  }
  WritingClaim(const WritingClaim&) = delete;
  WritingClaim& operator=(const WritingClaim&) = delete;

 private:
  std::optional<Writing> key_;
};

bool written_here(int dir, const char* name) {
  auto key = writing_key(dir, name);
  if (!key) return true;  // unsure: leave it
  std::lock_guard lock(writing_mutex());
  return writing().count(*key) != 0;
}

// Whether no writer holds the temporary: every put locks its own while it
// writes (the lock goes with its process), so one that can be locked now
// was left by a put that never finished.
bool abandoned(int dir, const char* name) {
  Fd file(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return false;
  return ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
}

// Removes the temporary files that puts cut off (a crash, a kill) left in
// this folder, so that they do not pile up unseen: each may be 32 MiB.
// In a device's own folder (`own`: only this device writes there) that is
// every temporary no put is writing now and that is a minute old (a put of
// another process has made its file but not yet locked it for a moment);
// in the top folder, where other devices write too and their puts may come
// in through a syncing client, only those an hour old. Best effort: a
// failure here must not fail the put.
void sweep_stale(int dir, bool own) {
  const std::time_t now = std::time(nullptr);
  (void)each_entry(dir, [&](int d, const dirent& entry) {
    if (!is_temporary(entry.d_name)) return;
    struct stat st;
    if (::fstatat(d, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    const bool old = st.st_mtime < now - kStaleSeconds;
    const bool left = own && st.st_mtime <= now - kOwnStaleSeconds && !written_here(d, entry.d_name) &&
                      abandoned(d, entry.d_name);
    if (old || left) ::unlinkat(d, entry.d_name, 0);
  });
}

store::Result<Bytes> read_whole(int fd, std::size_t size_hint) {
  // Room for one byte more than the limit tells a file that grew past it
  // since its status was read.
  Bytes out(std::min(size_hint, kMaxFileSize) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (out.size() > kMaxFileSize) return too_large();
      out.resize(std::min(out.size() * 2, kMaxFileSize + 1));
    }
    const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unusable(l10n::fill("A sync file can't be read."));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

store::Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return store::Error::file(errno);
    }
    if (put == 0) return store::Error::file(EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

store::Result<std::string> temporary_name() {
  auto random = crypt::random_bytes(8);
  if (!random) return random.error();
  return std::string(kTempPrefix) + crypt::hex(*random) + std::string(kTempSuffix);
}

// Steps 3 to 7 of a put: the temporary file written, flushed and renamed
// over the name, and the folder flushed. `created` tells the caller whether
// there is a temporary file to clean up after a failure.
store::Status write_and_rename(int dir, const std::string& temp, const std::string& name,
                               std::span<const std::uint8_t> bytes, bool& created) {
  Fd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return store::Error::file(errno);
  created = true;
  // Held until the file is closed: a sweep elsewhere sees it is not left
  // over. A file system without locks only loses that safeguard.
  (void)::flock(file.get(), LOCK_EX | LOCK_NB);
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (!flush(file.get())) return store::Error::file(errno);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return store::Error::file(errno);
  // Closed under its temporary name, so that the rename is the one event
  // the file raises under its own (the watch takes that one for ours). The
  // lock goes with it; a sweep leaves a file this fresh be anyway.
  file.reset();
  OwnChange placed(dir, name, OwnChange::Kind::Placed, st.st_ino);
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const int error = errno;
    placed.not_made();
    return store::Error::file(error);
  }
  if (!flush(dir)) return store::Error::file(errno);
  return {};
}

}  // namespace

std::string folder_missing_text() {
  return l10n::fill(
      "Corvane's sync folder is missing or empty. If it is on a drive or network share, connect it; otherwise turn "
      "sync off and on again to make a new copy.");
}

store::Status Folder::hold() {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return place_missing();
    return store::Error::file(errno);
  }
  if (!S_ISDIR(st.st_mode)) return place_missing();
  found = identity(st);
  return {};
}

void set_flush_for_testing(FlushCall flush) { flush_call() = flush ? flush : ::fsync; }

EntryKind entry_kind(int dir, const char* name, unsigned char type) {
  // Some file systems leave the type out of directory entries; then ask,
  // without following a link.
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
    type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
  }
  if (type == DT_REG) return EntryKind::File;
  if (type == DT_DIR) return EntryKind::Folder;
  return EntryKind::Other;
}

store::Result<std::vector<std::string>> Folder::list() {
  struct stat st;
  if (::lstat((root / "devices").c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return unusable(l10n::fill("The sync folder holds a link where its devices should be."));
  int error = 0;
  auto opened = open_root(*this, error);
  if (!opened) return opened.error();
  Fd top = std::move(*opened);
  if (!top) {
    if (error == ENOENT || error == ENOTDIR) return std::vector<std::string>();
    return store::Error::file(error);
  }
  auto names = list_open(top.get(), EntryKind::File);
  if (!names) return names.error();
  std::vector<std::string> out;
  for (std::string& name : *names) {
    if (name == kManifestFile || name == kAccountKeyFile) out.push_back(std::move(name));
  }
  Fd devices(::openat(top.get(), "devices", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!devices) {
    if (errno == ELOOP) return unusable(l10n::fill("The sync folder holds a link where its devices should be."));
    if (errno == ENOENT || errno == ENOTDIR) return out;
    return store::Error::file(errno);
  }
  auto folders = list_open(devices.get(), EntryKind::Folder);
  if (!folders) return folders.error();
  for (const std::string& folder : *folders) {
    auto files = list_in(devices.get(), folder.c_str(), EntryKind::File);
    if (!files) return files.error();
    for (const std::string& file : *files) {
      std::string name = "devices/" + folder + "/" + file;
      if (parse_device_file(name)) out.push_back(std::move(name));
    }
  }
  if (auto there = still_found(*this); !there) return there.error();
  return out;
}

store::Result<std::optional<Bytes>> Folder::get(std::string_view name) {
  auto parts = split(name);
  if (!parts) return not_a_sync_file();
  auto dir = walk(*this, parts->folders, false);
  if (!dir) return dir.error();
  if (!*dir) return std::optional<Bytes>();
  // Non-blocking, so that a pipe or a device under the name cannot hang
  // the call; never through a link.
  Fd file(::openat(dir->get(), parts->file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    if (errno != ENOENT) return unusable(l10n::fill("A sync file is a link, or can't be opened."));
    auto names = list_open(dir->get(), EntryKind::File);
    if (!names) return names.error();
    if (fetch && std::find(names->begin(), names->end(), parts->file) != names->end()) fetch(root / std::string(name));
    return std::optional<Bytes>();
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return store::Error::file(errno);
  if (!S_ISREG(st.st_mode)) return unusable(l10n::fill("A sync file is not a plain file."));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) return too_large();
  auto bytes = read_whole(file.get(), static_cast<std::size_t>(st.st_size));
  if (!bytes) return bytes.error();
  return std::optional<Bytes>(std::move(*bytes));
}

store::Status Folder::put(std::string_view name, std::span<const std::uint8_t> bytes) {
  auto parts = split(name);
  if (!parts) return not_a_sync_file();
  auto dir = walk(*this, parts->folders, true);
  if (!dir) return dir.error();
  sweep_stale(dir->get(), !parts->folders.empty());
  auto temp = temporary_name();
  if (!temp) return temp.error();
  WritingClaim claim(dir->get(), *temp);
  bool created = false;
  auto written = write_and_rename(dir->get(), *temp, parts->file, bytes, created);
  if (!written && created) ::unlinkat(dir->get(), temp->c_str(), 0);
  if (!written) return written;
  return still_found(*this);
}

store::Status Folder::remove(std::string_view name) {
  auto parts = split(name);
  if (!parts) return not_a_sync_file();
  auto dir = walk(*this, parts->folders, false);
  if (!dir) return dir.error();
  if (!*dir) return {};
  const std::string placeholder = "." + parts->file + ".icloud";
  for (const std::string& gone : {placeholder, parts->file}) {
    OwnChange removed(dir->get(), gone, OwnChange::Kind::Removed);
    if (::unlinkat(dir->get(), gone.c_str(), 0) != 0) {
      const int error = errno;
      removed.not_made();
      if (error != ENOENT) return store::Error::file(error);
    }
  }
  return still_found(*this);
}

}  // namespace corvane::sync
