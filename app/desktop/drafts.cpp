#include "app/desktop/drafts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/desktop/drafts_testing.h"
#include "app/json/writer.h"
#include "core/base/json_depth.h"
#include "core/base/l10n.h"
#include "core/store/day.h"
#include "core/base/utf8.h"

namespace app {

namespace fs = std::filesystem;

namespace drafts_testing {
int (*rename_file)(const char* from, const char* to) = ::rename;
}

namespace {

// A draft file is put back only when it is of a size a day can have; the
// rest is "not readable" rather than read into memory whole.
constexpr std::size_t kLargest = 64u << 20;
constexpr std::string_view kAside = ".taking";

std::int64_t wall_ms() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

fs::path folder_of(const fs::path& database) {
  fs::path folder = database.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::optional<std::string> errno_text(int e) { return l10n::system_error(e); }

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

bool flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The folder's entry of a renamed file reaches the disk with the folder.
void flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  flush(fd);
  ::close(fd);
}

fs::path part_of(const fs::path& path) {
  fs::path part = path;
  part.replace_extension(".part");
  return part;
}

// A new ".part" beside `path` holding `text`, flushed, locked when
// `lock`; its descriptor, or -1 with errno set (and no ".part" left).
int write_part(const fs::path& part, const std::string& text, bool lock) {
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const bool ok = (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0) && write_all(fd, text) && flush(fd);
  if (!ok) {
    const int e = errno;
    ::unlink(part.c_str());
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

std::string read_fd(int fd, bool& ok, bool& too_big) {
  std::string text;
  char buf[65536];
  ok = true;
  too_big = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      return text;
    }
    if (n == 0) return text;
    text.append(buf, std::size_t(n));
    if (text.size() > kLargest) {
      too_big = true;
      return text;
    }
  }
}

struct Read {
  std::optional<Pending> edit;
  std::string why;  // when there is no edit
};

Read read_draft(int fd) {
  bool ok = false, too_big = false;
  std::string text = read_fd(fd, ok, too_big);
  if (!ok) return {std::nullopt, l10n::system_error(errno)};
  const std::string unreadable = l10n::fill("it is not readable");
  if (too_big || json_depth::deeper_than(text, 8)) return {std::nullopt, unreadable};
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return {std::nullopt, e.what()};
  }
  if (!j.is_object()) return {std::nullopt, unreadable};
  auto date = j.find("date");
  auto rev = j.find("rev");
  auto body = j.find("body");
  if (date == j.end() || !date->is_string() || body == j.end() || !body->is_string() || rev == j.end() ||
      !rev->is_number_integer()) {
    return {std::nullopt, unreadable};
  }
  if (rev->is_number_unsigned() && rev->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return {std::nullopt, unreadable};
  return {Pending{date->get<std::string>(), rev->get<std::int64_t>(), body->get<std::string>()}, ""};
}

bool has_ending(const std::string& name, std::string_view ending) {
  return name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

// One draft file put back; the reason when it could not be.
std::optional<std::string> put_back(const fs::path& path, store::Store& store, fs::path& now_at) {
  now_at = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return l10n::system_error(errno);
  // A live process keeps its own draft locked: it is not ours to take.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return std::string();
  }
  Read read = read_draft(fd);
  ::close(fd);
  if (!read.edit) return read.why;
  // Aside first: a file that cannot be moved would be saved again at every
  // start, merging back lines deleted since.
  fs::path aside = path;
  if (!has_ending(path.filename().string(), kAside)) {
    aside += kAside;
    if (drafts_testing::rename_file(path.c_str(), aside.c_str()) != 0) return l10n::system_error(errno);
    now_at = aside;
  }
  auto saved = store.save(read.edit->date, read.edit->rev, read.edit->body);
  if (!saved) {
    if (aside != path && drafts_testing::rename_file(aside.c_str(), path.c_str()) == 0) now_at = path;
    return saved.error().text();
  }
  if (::unlink(aside.c_str()) != 0) return l10n::system_error(errno);
  return std::nullopt;
}

}  // namespace

std::string draft_prefix(const fs::path& database) {
  return utf8::repaired(database.filename().string()) + ".draft-";
}

fs::path draft_path(const fs::path& database, std::int64_t ms, pid_t pid) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%013lld", static_cast<long long>(std::max<std::int64_t>(0, ms)));
  return folder_of(database) / (draft_prefix(database) + stamp + "-" + std::to_string(pid) + ".json");
}

std::string draft_text(const Pending& edit) {
  json::Writer w;
  w.begin_object().key("body").text(edit.body).key("date").text(edit.date).key("rev").integer(edit.rev).end_object();
  return w.take();
}

std::optional<std::string> write_new_file(const fs::path& path, const std::string& text) {
  const fs::path part = part_of(path);
  const int fd = write_part(part, text, false);
  if (fd < 0) return errno_text(errno);
  if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    ::unlink(part.c_str());
    ::close(fd);
    return errno_text(e);
  }
  ::close(fd);
  flush_folder(folder_of(path));
  return std::nullopt;
}

bool write_draft(const fs::path& database, const Pending& edit, Db& db) {
  auto saved = db.with([&](store::Store& s) { return s.save(edit.date, edit.rev, edit.body); });
  if (saved) return true;
  const std::string& e = saved.error();
  const std::string text = draft_text(edit);
  std::optional<std::string> failure;
  // The name carries the time and the process; a name taken anyway (the
  // clock stood still) moves on to the next millisecond.
  std::int64_t ms = wall_ms();
  for (int attempt = 0; attempt < 8; ++attempt, ++ms) {
    const fs::path path = draft_path(database, ms, ::getpid());
    failure = write_new_file(path, text);
    if (!failure) {
      std::fprintf(stderr, "last edit not saved (%s), kept in %s\n", e.c_str(), path.c_str());
      return true;
    }
    if (*failure != l10n::system_error(EEXIST)) break;
  }
  std::fprintf(stderr, "last edit not saved (%s), and not kept (%s)\n", e.c_str(), failure->c_str());
  return false;
}

std::vector<std::string> restore_drafts(const fs::path& database, store::Store& store) {
  const fs::path folder = folder_of(database);
  const std::string prefix = draft_prefix(database);
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const bool json = has_ending(name, ".json") && name.size() > prefix.size();
    const bool aside = has_ending(name, std::string(".json") + std::string(kAside));
    if (json || aside) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> notices;
  for (const fs::path& path : found) {
    fs::path now_at;
    auto why = put_back(path, store, now_at);
    if (!why || why->empty()) continue;
    notices.push_back(l10n::fill("An edit from last time could not be put back: {e}. It is kept in {file}",
                                 {{"e", *why}, {"file", now_at.string()}}));
  }
  return notices;
}

LiveDraft::LiveDraft(fs::path database, Draft& draft)
    : database_(std::move(database)), draft_(draft), thread_([this] { run(); }) {
  draft_.on_change([this] {
    {
      std::lock_guard lock(mutex_);
      changed_ = true;
    }
    wake_.notify_all();
  });
}

LiveDraft::~LiveDraft() {
  stop();
  if (fd_ >= 0) ::close(fd_);
}

void LiveDraft::stop() {
  draft_.on_change(nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Sleeps until the draft changes, so an app nobody types in never wakes
// for it; after a write, the next waits out the second, so the file is
// replaced at most once a second however fast the page sends.
void LiveDraft::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait(lock, [this] { return stopping_ || changed_; });
    if (stopping_) break;
    changed_ = false;
    keep_locked();
    wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
  }
}

void LiveDraft::keep() {
  std::lock_guard lock(mutex_);
  keep_locked();
}

void LiveDraft::keep_locked() {
  std::optional<Pending> pending = draft_.peek();
  if (pending == written_) return;
  if (!pending) {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    written_.reset();
    return;
  }
  if (path_.empty()) path_ = draft_path(database_, wall_ms(), ::getpid());
  const fs::path part = part_of(path_);
  ::unlink(part.c_str());  // a leftover of this process's own
  const int fd = write_part(part, draft_text(*pending), true);
  if (fd < 0) return;  // tried again at the next look
  if (::rename(part.c_str(), path_.c_str()) != 0) {
    ::unlink(part.c_str());
    ::close(fd);
    return;
  }
  flush_folder(folder_of(path_));
  if (fd_ >= 0) ::close(fd_);  // the replaced file, and its lock
  fd_ = fd;
  written_ = std::move(pending);
}

void LiveDraft::discard() {
  stop();
  if (!path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

std::optional<fs::path> LiveDraft::path() {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return std::nullopt;
  return path_;
}

}  // namespace app
