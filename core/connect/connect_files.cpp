// Reading, backing up and replacing other apps' configuration files, and
// starting the command-line tools of apps that configure themselves.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/connect/connect.h"
#include "core/connect/connect_io.h"
#include "core/base/l10n.h"

extern char** environ;

namespace connect {
namespace {

// No configuration file comes near this; a bigger one is not read at all.
constexpr off_t max_size = 16 * 1024 * 1024;

std::string sys_error(int e) { return l10n::system_error(e); }

// Closes the descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; close reports late write errors on some file systems.
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

Expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sys_error(errno));
    if (n == 0) return fail(sys_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Expected<void, std::string> flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(sys_error(errno));
  }
  return {};
}

// Makes a rename in `dir` survive a crash. The rename has happened by then,
// so a failure here changes nothing the caller could act on.
void flush_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Creates a new file at the first free name that `name_at(n)` gives, never
// opening anything that already stands there.
Expected<std::pair<int, fs::path>, std::string> create_new(const auto& name_at, mode_t mode) {
  for (int n = 1; n <= 1000; ++n) {
    fs::path candidate = name_at(n);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, candidate};
    if (errno != EEXIST) return fail(sys_error(errno));
  }
  return fail(sys_error(EEXIST));
}

// Fills a freshly created file: bytes, permissions, flush, close.
Expected<void, std::string> fill_new(Fd& fd, std::string_view bytes, std::optional<mode_t> mode) {
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(sys_error(errno));
  if (auto f = flush(fd.get()); !f) return f;
  if (fd.close() != 0) return fail(sys_error(errno));
  return {};
}

int rename_new(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: a hard link fails the same way
  // when the target exists.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

namespace io {

Expected<Text, ReadError> read_text(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(ReadError{errno == ENOENT, sys_error(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(ReadError{false, sys_error(errno)});
  if (S_ISDIR(st.st_mode)) return fail(ReadError{false, sys_error(EISDIR)});
  if (!S_ISREG(st.st_mode)) return fail(ReadError{false, l10n::fill("it is not a regular file")});
  if (st.st_size > max_size) return fail(ReadError{false, sys_error(EFBIG)});
  Text out;
  out.mode = st.st_mode & 07777;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ReadError{false, sys_error(errno)});
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
    if (out.bytes.size() > static_cast<std::size_t>(max_size))
      return fail(ReadError{false, sys_error(EFBIG)});
  }
  return out;
}

Expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes, Expect expect,
                                         std::string_view old) {
  fs::path dir = folder_of(path);
  std::string name = path.filename().string();
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  std::string stem = "." + name + ".corvane-tmp-" + std::to_string(::getpid());
  // A new file holds nothing but our entry and may follow the umask; an
  // existing one may hold secrets, so its copy starts private.
  auto made = create_new(
      [&](int n) { return dir / (n == 1 ? stem : stem + "-" + std::to_string(n)); },
      exists ? 0600 : 0666);
  if (!made) return fail(made.error());
  auto [raw, tmp] = *made;
  Fd fd(raw);
  auto done = [&, tmp = tmp]() -> Expected<void, std::string> {
    std::optional<mode_t> mode;
    if (exists) mode = st.st_mode & 07777;
    if (auto f = fill_new(fd, bytes, mode); !f) return f;
    if (expect == Expect::Same) {
      auto now = read_text(path);
      if (!now || now->bytes != old) return fail(l10n::fill("it changed while Corvane was editing it"));
    }
    if (expect == Expect::Absent) {
      if (rename_new(tmp, path) != 0) {
        if (errno == EEXIST) return fail(l10n::fill("it changed while Corvane was editing it"));
        return fail(sys_error(errno));
      }
    } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
      return fail(sys_error(errno));
    }
    return {};
  }();
  if (!done) {
    ::unlink(tmp.c_str());
    return done;
  }
  flush_folder(dir);
  return {};
}

}  // namespace io

Expected<void, std::string> write_safely(const fs::path& path, std::string_view bytes,
                                         const std::optional<std::string>& expected) {
  if (expected) return io::replace_file(path, bytes, io::Expect::Same, *expected);
  return io::replace_file(path, bytes, io::Expect::Anything);
}

Expected<fs::path, std::string> back_up(const fs::path& path, std::string_view text, unsigned mode,
                                        std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path dir = folder_of(path);
  std::string base = path.filename().string() + ".corvane-backup-" + stamp;
  auto made = create_new(
      [&](int n) { return dir / (n == 1 ? base : base + "-" + std::to_string(n)); }, 0600);
  if (!made) return fail(made.error());
  auto [raw, copy] = *made;
  Fd fd(raw);
  // The copy keeps the original's permissions: it may hold other servers'
  // tokens, and it must stay readable to whoever could read the original.
  if (auto f = fill_new(fd, text, static_cast<mode_t>(mode & 0777)); !f) {
    ::unlink(copy.c_str());
    return fail(f.error());
  }
  return copy;
}

void prune_backups(const fs::path& path, const fs::path& keep) {
  const std::string prefix = path.filename().string() + ".corvane-backup-";
  // Exactly the names back_up gives: the prefix, "YYYYMMDD-HHMMSS" and
  // perhaps "-N"; any other file is the user's.
  auto ours = [&](std::string_view name) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    auto digits = [&](std::size_t n) {
      if (name.size() < n) return false;
      for (std::size_t i = 0; i < n; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
      name.remove_prefix(n);
      return true;
    };
    if (!digits(8) || !name.starts_with('-')) return false;
    name.remove_prefix(1);
    if (!digits(6)) return false;
    if (name.empty()) return true;
    if (!name.starts_with('-') || name.size() < 2) return false;
    name.remove_prefix(1);
    return digits(name.size());
  };
  std::error_code ec;
  for (fs::directory_iterator it(folder_of(path), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& found = it->path();
    if (found.filename() == keep.filename() || !ours(found.filename().string())) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    fs::remove(found, kind);
  }
}

std::optional<std::vector<std::string>> tool_command(std::string_view word, const fs::path& cli) {
  if (word == "claude")
    return std::vector<std::string>{"claude", "mcp", "add", "--scope", "user", "corvane", "--",
                                    cli.string(), "mcp"};
  if (word == "codex")
    return std::vector<std::string>{"codex", "mcp", "add", "corvane", "--", cli.string(), "mcp"};
  return std::nullopt;
}

Expected<int, std::string> run_program(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return fail(sys_error(EINVAL));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (err != 0) return fail(sys_error(err));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(sys_error(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace connect
