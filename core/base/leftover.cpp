#include "core/base/leftover.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>

namespace leftover {
namespace {

constexpr auto kDay = std::chrono::hours(24);

std::mutex& claims_lock() {
  static std::mutex m;
  return m;
}

std::multiset<std::filesystem::path>& claims() {
  static std::multiset<std::filesystem::path> all;
  return all;
}

// A claim covers the temporary and the files SQLite keeps beside it under
// its name ("-journal", "-wal", "-shm").
bool claimed(const std::filesystem::path& path) {
  std::lock_guard lock(claims_lock());
  for (const auto& claim : claims())
    if (path.native().starts_with(claim.native())) return true;
  return false;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool older_than_a_day(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtime));
  return std::chrono::system_clock::now() - changed > kDay;
}

}  // namespace

std::optional<Parsed> parse(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (!name.ends_with(kTail)) return std::nullopt;
  name.remove_suffix(kTail.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > 10) return std::nullopt;
  long pid = 0;
  for (char c : name.substr(dot + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return Parsed{name.substr(0, dot), static_cast<pid_t>(pid)};
}

bool stale(const std::filesystem::path& path, pid_t pid) {
  if (pid == ::getpid()) return !claimed(path);
  return process_gone(pid) || older_than_a_day(path);
}

Claim::Claim(std::filesystem::path path) : path_(std::move(path)) {
  std::lock_guard lock(claims_lock());
  claims().insert(path_);
}

Claim::~Claim() {
  std::lock_guard lock(claims_lock());
  claims().erase(claims().find(path_));
}

}  // namespace leftover
