#include "core/base/export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/l10n.h"
#include "core/base/leftover.h"

namespace export_ {

// An open file descriptor, closed when it goes. (Not in the anonymous
// namespace: the folder writer's state holds some.)
namespace detail {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  // Closes now, answering close's own error (0 when fine).
  int close() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace detail

using detail::Fd;

namespace {

// The file in the temporary folder that says which process writes it
// (leftover::owner), taken out just before the folder takes its name. File
// names of an export never begin with ".", so it cannot meet one of them.
// It is written, and taken out, while the folder is under a name that is
// proof of its writer by itself (leftover::proof): a process killed at any
// moment leaves a folder that a later export can prove its own.
constexpr const char* kOwner = ".corvane-owner";
constexpr std::size_t kOwnerMax = 512;
constexpr int kMaxSuffix = 999;
// Other names for the temporary folder, for when its own is taken by
// something that is not provably a leftover of ours.
constexpr int kMaxTmpTries = 100;

std::atomic<StepHook> g_step{nullptr};

// Before each change the writer makes on disk.
void step() {
  if (StepHook hook = g_step.load()) hook();
}

// A failure of the writer: a system error number, or a reason in words.
struct Failure {
  int err = 0;
  std::string reason;
};

bool good_file_name(const std::string& name) {
  return !name.empty() && name.front() != '.' &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool good_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

store::Error sentence(const Failure& f) {
  if (f.err == ENOENT || f.err == ENOTDIR)
    return store::Error::message(
        l10n::fill("That folder is not there any more. Nothing was exported."));
  if (f.err == EACCES || f.err == EPERM || f.err == EROFS)
    return store::Error::message(l10n::fill(
        "Corvane can't write in that folder. Choose another one. Nothing was exported."));
  if (f.err == ENOSPC || f.err == EDQUOT)
    return store::Error::message(
        l10n::fill("There is not enough room on that disk. Nothing was exported."));
  const std::string what = f.err != 0 ? l10n::system_error(f.err) : f.reason;
  return store::Error::message(l10n::fill(
      "The export could not be written ({error}). Nothing was exported.", {{"error", what}}));
}

int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    step();
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Removes the temporary folder and the plain files in it; it never holds
// anything else. Errors are ignored: this runs only after a failure that is
// reported already.
void remove_tmp(int parent, const std::string& tmp) {
  int fd = ::openat(parent, tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    if (DIR* d = ::fdopendir(fd)) {
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          ::unlinkat(::dirfd(d), e->d_name, 0);
      }
      ::closedir(d);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent, tmp.c_str(), AT_REMOVEDIR);
}

// The owner's mark in the folder `name` in `parent`: its first bytes, when
// it is a plain file. Nothing when there is none.
std::optional<std::string> owner_mark(int parent, const char* name) {
  Fd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (dir.get() < 0) return std::nullopt;
  Fd file(::openat(dir.get(), kOwner, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out(kOwnerMax, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(file.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Whether the folder `name` in `parent` holds only what this writer puts
// in its temporary folder: plain files, none hidden but the owner's mark.
bool holds_only_export_files(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool ours = true;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    const bool plain = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (!plain || (e->d_name[0] == '.' && std::strcmp(e->d_name, kOwner) != 0)) {
      ours = false;
      break;
    }
  }
  ::closedir(d);
  return ours;
}

// Removes the temporary folders that killed exports left in the chosen
// folder: hidden folders named ".{stem}.{pid}.tmp" whose owner's mark says
// that this writer made them, on this boot of this machine and in this PID
// namespace, for a process that no longer runs (or this one, not writing
// them), and that hold nothing but export files. Anything else under a name
// of that shape (a user's own folder, another machine's export in progress
// on a shared folder, that of a process in another namespace) is left
// alone; failures are ignored.
void sweep(int parent, const std::filesystem::path& where) {
  int fd = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> gone;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    auto parsed = leftover::parse(name);
    if (name.size() < 2 || name[0] != '.' || !parsed || parsed->stem.size() < 2) continue;
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Proof by its name (".{stem}.{proof}.{pid}.tmp"), or by its mark.
    const auto dot = parsed->stem.rfind('.');
    const bool proven_by_name =
        dot != std::string_view::npos && leftover::stale_proven(where / name, parsed->pid, parsed->stem.substr(dot + 1));
    if (!proven_by_name) {
      auto mark = owner_mark(parent, name.c_str());
      if (!mark || !leftover::stale_marked(where / name, parsed->pid, *mark)) continue;
    }
    if (holds_only_export_files(parent, name.c_str())) gone.push_back(name);
  }
  ::closedir(d);
  for (const auto& name : gone) remove_tmp(parent, name);
}

// Whether something (a dangling link included) is at `name`. Any other
// failure of the look is left to the rename, which reports it.
bool taken(int parent, const std::string& name) {
  struct stat st;
  return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Renames without ever replacing what is at `to`. Where the file system
// lacks RENAME_NOREPLACE, the name is first claimed with an exclusive
// mkdir; renaming onto that empty folder of our own then replaces only it.
int rename_noreplace(int parent, const std::string& from, const std::string& to) {
  step();
  if (::renameat2(parent, from.c_str(), parent, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::mkdirat(parent, to.c_str(), 0700) != 0) return errno;
  step();
  if (::renameat(parent, from.c_str(), parent, to.c_str()) == 0) return 0;
  int err = errno;
  ::unlinkat(parent, to.c_str(), AT_REMOVEDIR);
  return err;
}

// Moves the finished temporary folder to the first free name of `name`,
// "name 2" ... "name 999"; answers that name. A name taken between the
// look and the rename is passed over like any other.
Expected<std::string, Failure> place(int parent, const std::string& tmp, const std::string& name) {
  for (int n = 1; n <= kMaxSuffix; ++n) {
    std::string final_name = n == 1 ? name : name + " " + std::to_string(n);
    if (taken(parent, final_name)) continue;
    int err = rename_noreplace(parent, tmp, final_name);
    if (err == 0) return final_name;
    if (err != EEXIST && err != ENOTEMPTY) return Failure{err, {}};
  }
  return Failure{0, "too many exports in this folder"};
}

}  // namespace

struct Folder::State {
  std::filesystem::path parent;
  // `tmp` is the temporary folder's name while files go in; `proven` the
  // name that proves its writer, which it has while its mark goes in and
  // out (empty when the system does not say who a process is); `now` the
  // one it has at the moment.
  std::string where, name, tmp, proven, now;
  Fd parent_fd;
  Fd dir;
  Fd file;
  std::unique_ptr<leftover::Claim> claim, proven_claim;
  bool finished = false;

  ~State() {
    file.close();
    dir.close();
    if (!finished && parent_fd.get() >= 0 && !now.empty()) remove_tmp(parent_fd.get(), now);
  }
};

namespace {

// Makes the temporary folder `s.tmp`, with the owner's mark in it when it
// can be had. The folder is made under its proving name, gets its mark
// there, and only then takes the temporary name. EEXIST means a name of
// the two is taken by something else; nothing of ours is left then.
int make_tmp(Folder::State& s) {
  const int parent = s.parent_fd.get();
  const auto mark = leftover::owner();
  if (s.proven.empty() || !mark) {
    step();
    if (::mkdirat(parent, s.tmp.c_str(), 0700) != 0) return errno;
    s.now = s.tmp;
    return 0;
  }
  step();
  // The export holds the user's text: only the user reads it, whatever
  // the umask. The folder it goes into keeps its own mode.
  if (::mkdirat(parent, s.proven.c_str(), 0700) != 0) return errno;
  s.now = s.proven;
  Fd dir(::openat(parent, s.proven.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (dir.get() < 0) return errno;
  step();
  Fd file(::openat(dir.get(), kOwner, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return errno;
  if (int err = write_all(file.get(), *mark)) return err;
  step();
  if (int err = file.close()) return err;
  const int err = rename_noreplace(parent, s.proven, s.tmp);
  if (err == ENOTEMPTY) return EEXIST;
  if (err != 0) return err;
  s.now = s.tmp;
  return 0;
}

}  // namespace

Folder::Folder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;
Folder::~Folder() = default;

store::Result<Folder> Folder::open(const std::filesystem::path& parent, const std::string& name) {
  if (!good_folder_name(name))
    return store::Error::message(
        l10n::fill("\"{name}\" is not a folder name.", {{"name", name}}));
  auto state = std::make_unique<State>();
  state->parent = parent;
  state->name = name;
  state->where = parent.empty() ? "." : parent.string();
  state->parent_fd = Fd(::open(state->where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (state->parent_fd.get() < 0) return sentence({errno, {}});
  const std::string pid = std::to_string(::getpid());
  const std::filesystem::path base(state->where);
  // Swept before this writer claims its name: a folder of that very name
  // left by a killed process of the same id must go first.
  sweep(state->parent_fd.get(), base);
  // Without a proof of who writes it the folder is never swept: a process
  // killed meanwhile leaves it for good, which is better than a sweep that
  // guesses.
  const auto proof = leftover::proof();
  // A folder of that name that is not provably a leftover of ours (that of
  // a process of the same id in another namespace, say) stays; the export
  // goes to another hidden name beside it.
  for (int n = 1;; ++n) {
    const std::string stem = "." + name + (n == 1 ? "" : "-" + std::to_string(n));
    state->tmp = stem + "." + pid + ".tmp";
    state->proven = proof ? stem + "." + *proof + "." + pid + ".tmp" : "";
    state->claim = std::make_unique<leftover::Claim>(base / state->tmp);
    if (proof) state->proven_claim = std::make_unique<leftover::Claim>(base / state->proven);
    const int err = make_tmp(*state);
    if (err == 0) break;
    // What is ours goes; what was there already is not ours and stays.
    if (!state->now.empty()) remove_tmp(state->parent_fd.get(), state->now);
    state->now.clear();
    if (err != EEXIST || n == kMaxTmpTries) {
      state->finished = true;
      return sentence({err, {}});
    }
  }
  state->dir = Fd(::openat(state->parent_fd.get(), state->tmp.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (state->dir.get() < 0) return sentence({errno, {}});
  return Folder(std::move(state));
}

// Nobody looks into the hidden folder, so a file needs no flush or rename
// of its own: the folder is flushed once, whole, before it takes its name.
store::Status Folder::begin(const std::string& name) {
  if (int err = state_->file.close()) return sentence({err, {}});
  step();
  state_->file = Fd(::openat(state_->dir.get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (state_->file.get() < 0) return sentence({errno, {}});
  return {};
}

store::Status Folder::append(std::string_view bytes) {
  if (int err = write_all(state_->file.get(), bytes)) return sentence({err, {}});
  return {};
}

store::Status Folder::end() {
  if (int err = state_->file.close()) return sentence({err, {}});
  return {};
}

// Written beside the file in pieces, which stays open meanwhile. The
// file's way to the disk starts at once (not waited for): the one flush
// before the rename then finds most of the export there already, instead
// of starting all of it. Any thread may write whole files at once.
store::Status Folder::write(const std::string& name, std::string_view bytes) {
  step();
  Fd fd(::openat(state_->dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return sentence({errno, {}});
  if (int err = write_all(fd.get(), bytes)) return sentence({err, {}});
  // Only a head start: a failure here is the flush's to report.
  (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (int err = fd.close()) return sentence({err, {}});
  return {};
}

// Flushes every file at once (one flush of the file system instead of one
// per file, which on a folder of thousands of days cost seconds), and the
// folder itself: the folder is renamed into sight only after this, so a
// crash leaves the old state or the whole export.
store::Result<std::filesystem::path> Folder::finish() {
  State& s = *state_;
  if (int err = s.file.close()) return sentence({err, {}});
  // The mark is the writer's, not the user's: it goes before the folder is
  // flushed and takes its name, while the folder's name proves whose it is.
  if (s.now == s.tmp && !s.proven.empty()) {
    if (int err = rename_noreplace(s.parent_fd.get(), s.tmp, s.proven)) return sentence({err, {}});
    s.now = s.proven;
  }
  step();
  if (::unlinkat(s.dir.get(), kOwner, 0) != 0 && errno != ENOENT) return sentence({errno, {}});
  step();
  if (::syncfs(s.dir.get()) != 0) return sentence({errno, {}});
  if (::fsync(s.dir.get()) != 0) return sentence({errno, {}});
  s.dir.close();
  auto placed = place(s.parent_fd.get(), s.now, s.name);
  if (!placed) return sentence(placed.error());
  s.finished = true;
  // The new name should survive a crash too; the folder is complete and in
  // place already, so a failed flush of the parent is not worth failing for.
  Fd sync(::open(s.where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (sync.get() >= 0) ::fsync(sync.get());
  return s.parent / *placed;
}

namespace {

// Whether no two files share a name: then the order they are written in
// cannot change what the folder holds.
bool distinct_names(const std::vector<File>& files) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(files.size());
  for (const auto& file : files)
    if (!seen.insert(file.name).second) return false;
  return true;
}

// Writes the files into the hidden folder. Thousands of small files are
// written by two threads when two processors are there: making a file
// costs the kernel more than its bytes, and two make them side by side.
// The largest file is begun first, so that its bytes go in beside the
// small files rather than after them all. The failure reported is that of
// the first file in list order that failed, as when they are written one
// after the other: after a failure the other files are still tried, so
// that a file that cannot be written is never passed over.
store::Status write_files(Folder& folder, const std::vector<File>& files) {
  constexpr std::size_t kMany = 256;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const bool two = files.size() >= kMany && ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 &&
                   CPU_COUNT(&cpus) > 1 && distinct_names(files);
  if (!two) {
    for (const auto& file : files)
      if (auto ok = folder.write(file.name, file.bytes); !ok) return ok;
    return {};
  }
  std::size_t largest = 0;
  for (std::size_t i = 1; i < files.size(); ++i)
    if (files[i].bytes.size() > files[largest].bytes.size()) largest = i;
  // The n-th file taken: the largest, then the others in list order.
  auto taken = [&](std::size_t n) { return n == 0 ? largest : n - 1 + (n - 1 >= largest ? 1 : 0); };
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::size_t first_failed = files.size();
  std::optional<store::Error> failure;
  auto work = [&] {
    for (;;) {
      const std::size_t n = next.fetch_add(1);
      if (n >= files.size()) return;
      const std::size_t i = taken(n);
      auto ok = folder.write(files[i].name, files[i].bytes);
      if (ok) continue;
      std::lock_guard lock(mutex);
      if (i < first_failed) {
        first_failed = i;
        failure = ok.error();
      }
    }
  };
  std::thread helper(work);
  work();
  helper.join();
  if (failure) return *failure;
  return {};
}

}  // namespace

store::Result<std::filesystem::path> write_folder(const std::filesystem::path& parent,
                                                  const std::string& name,
                                                  const std::vector<File>& files) {
  for (const auto& file : files)
    if (!good_file_name(file.name))
      return store::Error::message("\"" + file.name + "\" is not a file name.");
  auto folder = Folder::open(parent, name);
  if (!folder) return folder.error();
  if (auto ok = write_files(*folder, files); !ok) return ok.error();
  return folder->finish();
}

void set_step_hook_for_testing(StepHook hook) { g_step.store(hook); }

}  // namespace export_
